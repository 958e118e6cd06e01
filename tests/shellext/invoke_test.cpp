// parvshell-invoke, and each file manager's registered command line expanded as that file
// manager expands it and run for real, from a program folder whose name needs quoting.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>

#include "shell_fixture.h"
#include "shell_quoted.h"

namespace fs = std::filesystem;

namespace parvane::testing {
namespace {

using namespace shellext;

// A blank, a quote, a dollar sign and a backslash: each format's quoting is needed.
constexpr char kAwkwardFolder[] = "pro g'am $HOME \\x";


// A key file value as GLib and KDE read it.
std::string KeyFileUnescape(const std::string& value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) {
      const char next = value[++i];
      out += next == 's' ? ' ' : next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : next;
    } else {
      out += value[i];
    }
  }
  return out;
}

std::string XmlUnescape(std::string text) {
  for (const auto& [entity, c] : {std::pair{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"},
                                  {"&amp;", "&"}}) {
    for (std::size_t at = text.find(entity); at != std::string::npos; at = text.find(entity, at + 1)) {
      text.replace(at, std::string(entity).size(), c);
    }
  }
  return text;
}

// Substitutes a field code, and "%%" by "%", as the file managers do.
std::string Expand(const std::string& command, const std::string& code, const std::string& selection) {
  std::string out;
  for (std::size_t i = 0; i < command.size(); ++i) {
    if (command[i] == '%' && i + 1 < command.size()) {
      if (command[i + 1] == '%') {
        out += '%';
        ++i;
        continue;
      }
      if (command.compare(i, code.size(), code) == 0) {
        out += selection;
        i += code.size() - 1;
        continue;
      }
    }
    out += command[i];
  }
  return out;
}


// The value of the first "key=" line after `after` in a key file.
std::string KeyAfter(const std::string& text, const std::string& after, const std::string& key) {
  const std::size_t section = text.find(after);
  if (section == std::string::npos) return "";
  const std::size_t line = text.find("\n" + key + "=", section);
  if (line == std::string::npos) return "";
  const std::size_t start = line + key.size() + 2;
  return text.substr(start, text.find('\n', start) - start);
}

class Invoke : public ShellFixture {
 protected:
  Invoke() : ShellFixture(kAwkwardFolder) {}

  // An environment whose notify-send, first on PATH, notes what it was asked to show in
  // Notified().
  std::map<std::string, std::string> WithNotifier() {
    const std::string bin = Root() + "/bin";
    fs::create_directories(bin);
    WriteScript(bin + "/notify-send", "printf '%s\\n' \"$@\" > '" + Notified() + "'");
    return {{"PATH", bin + ":/usr/bin:/bin"}};
  }
  std::string Notified() const { return Root() + "/notified"; }
  static void WriteScript(const std::string& path, const std::string& body) {
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
  }

  std::string HandOffOf(const char* marker, const std::vector<std::string>& paths) {
    std::string text = std::string(marker) + "\r\n";
    for (const std::string& path : paths) text += path + "\r\n";
    return text;
  }
  // The hand-off the last run wrote; the stand-in must have been started for it.
  std::string TakeHandOff() {
    std::optional<StandInStart> start = WaitForStandInStart();
    EXPECT_TRUE(start);
    if (start) {
      EXPECT_EQ(start->arguments, std::vector<std::string>{"-clipboard"});
    }
    std::string text = ReadFile(HandOffFile());
    fs::remove(HandOffFile());
    return text;
  }
};

TEST_F(Invoke, EveryFileManagersCommandLineSharesTheSelection) {
  ASSERT_EQ(Export<DllRegisterServerFunction>("DllRegisterServer")(), kOk);
  const std::string a = WriteFile("files/a.txt", "a");
  const std::string b = WriteFile("files/b c.txt", "b");
  const std::string quoted = WriteFile("files/it's \"so\".txt", "q");
  const std::string percent = WriteFile("files/a%b 100%.txt", "p");
  const std::string dollar = WriteFile("files/cost $HOME $(id).txt", "d");
  const std::string letters = WriteFile("files/naïve Ünïcødé.txt", "n");
  const std::string folder = FilesFolder() + "/a folder";
  fs::create_directories(folder);
  const std::vector<std::string> picked{a, folder, b, quoted, percent, dollar, letters};
  const std::vector<std::string> shared{a, b, quoted, percent, dollar, letters};

  // Nautilus and Caja: the script, run in the folder shown, with the arguments as they
  // arrive (a name holding "%" mangled: "a%b 100%.txt" as "a 100%.txt") and the
  // selection's URIs, one a line, in the environment.
  std::string uriLines;
  for (const std::string& path : picked) uriLines += FileUri(path) + "\n";
  for (const auto& [script, variable] :
       {std::pair{DataHome() + "/nautilus/scripts/Share file(s) as Auth", "NAUTILUS_SCRIPT_SELECTED_URIS"},
        std::pair{ConfigHome() + "/caja/scripts/Share file(s) as Auth", "CAJA_SCRIPT_SELECTED_URIS"}}) {
    SCOPED_TRACE(script);
    EXPECT_EQ(Run({script, "a.txt", "a folder", "b c.txt", "it's \"so\".txt", "a 100%.txt", "cost $HOME $(id).txt",
                   "naïve Ünïcødé.txt"},
                  FilesFolder(), {{variable, uriLines}})
                  .exitCode,
              0);
    EXPECT_EQ(TakeHandOff(), HandOffOf("AUTH", shared));
  }
  // Nautilus from a view without a folder of its own: only the environment's list.
  EXPECT_EQ(Run({DataHome() + "/nautilus/scripts/Share file(s) as Free"}, "/",
                {{"NAUTILUS_SCRIPT_SELECTED_FILE_PATHS", a + "\n" + folder + "\n" + b + "\n"}})
                .exitCode,
            0);
  EXPECT_EQ(TakeHandOff(), HandOffOf("FREE", {a, b}));
  EXPECT_EQ(Run({ConfigHome() + "/caja/scripts/Share file(s) as Free"}, "/",
                {{"CAJA_SCRIPT_SELECTED_FILE_PATHS", quoted}})
                .exitCode,
            0);
  EXPECT_EQ(TakeHandOff(), HandOffOf("FREE", {quoted}));

  std::string quotedPaths;
  std::string uris;
  for (const std::string& path : picked) {
    quotedPaths += (quotedPaths.empty() ? "" : " ") + parvane::testing::ShellQuoted(path);
    uris += (uris.empty() ? "\"" : " \"") + FileUri(path) + "\"";  // Nemo's Quote=double
  }

  // Dolphin: the desktop action's Exec with %F.
  const std::string dolphin = ReadFile(DataHome() + "/kio/servicemenus/parvane-share.desktop");
  for (const auto& [action, marker] : {std::pair{"[Desktop Action parvaneShareAuth]", "AUTH"},
                                       std::pair{"[Desktop Action parvaneShareFree]", "FREE"}}) {
    const std::string exec = KeyFileUnescape(KeyAfter(dolphin, action, "Exec"));
    ASSERT_FALSE(exec.empty()) << action;
    EXPECT_EQ(Run({"/bin/sh", "-c", Expand(exec, "%F", quotedPaths)}, "/").exitCode, 0) << exec;
    EXPECT_EQ(TakeHandOff(), HandOffOf(marker, shared)) << action;
  }

  // Nemo: Exec with %U, each URI in double quotes.
  for (const auto& [name, marker] : {std::pair{"auth", "AUTH"}, std::pair{"free", "FREE"}}) {
    const std::string action = ReadFile(DataHome() + "/nemo/actions/parvane-share-" + name + ".nemo_action");
    const std::string exec = KeyFileUnescape(KeyAfter(action, "[Nemo Action]", "Exec"));
    EXPECT_EQ(Run({"/bin/sh", "-c", Expand(exec, "%U", uris)}, "/").exitCode, 0) << exec;
    EXPECT_EQ(TakeHandOff(), HandOffOf(marker, shared)) << name;
  }

  // Thunar: the command of each action with %F.
  const std::string uca = ReadFile(ConfigHome() + "/Thunar/uca.xml");
  for (const auto& [id, marker] : {std::pair{"parvane-share-auth", "AUTH"}, std::pair{"parvane-share-free", "FREE"}}) {
    const std::size_t at = uca.find(std::string("<unique-id>") + id);
    ASSERT_NE(at, std::string::npos);
    const std::size_t start = uca.find("<command>", at) + 9;
    const std::string command = XmlUnescape(uca.substr(start, uca.find("</command>", start) - start));
    EXPECT_EQ(Run({"/bin/sh", "-c", Expand(command, "%F", quotedPaths)}, "/").exitCode, 0) << command;
    EXPECT_EQ(TakeHandOff(), HandOffOf(marker, shared)) << id;
  }
}

TEST_F(Invoke, OnlyFoldersShareNothingAndSaySoInANotification) {
  const std::string folder = FilesFolder() + "/a folder";
  fs::create_directories(folder);
  const std::map<std::string, std::string> environment = WithNotifier();
  EXPECT_EQ(Run({InvokePath(), "AUTH", folder, FilesFolder()}, "/", environment).exitCode, 1);
  EXPECT_EQ(ReadFile(Notified()),
            "--app-name=Parvane\n--icon=parvane\nParvane\nParvane shares files, not folders.\n");
  EXPECT_FALSE(Exists(HandOffFile()));
  // A missing file is no folder: nothing to say beyond the error.
  fs::remove(Notified());
  EXPECT_EQ(Run({InvokePath(), "AUTH", folder, FilesFolder() + "/missing.txt"}, "/", environment).exitCode, 1);
  EXPECT_FALSE(Exists(Notified()));
}

TEST_F(Invoke, WithoutADisplayOrBesideTheServiceAloneTheServiceShares) {
  const std::string a = WriteFile("files/a.txt", "a");
  const std::string folder = FilesFolder() + "/a folder";
  fs::create_directories(folder);
  // A parvaned of the program folder that notes its arguments, one a line.
  const std::string noted = Root() + "/parvaned-arguments";
  WriteScript(ProgramFolder() + "/parvaned", "printf '%s\\n' \"$@\" > '" + noted + "'");
  std::map<std::string, std::string> environment = WithNotifier();

  // No display of either kind: no window could open.
  environment["DISPLAY"] = "";
  environment["WAYLAND_DISPLAY"] = "";
  EXPECT_EQ(Run({InvokePath(), "FREE", a, folder}, "/", environment).exitCode, 0);
  EXPECT_EQ(ReadFile(noted), "share\n--free\n" + a + "\n");
  EXPECT_NE(ReadFile(Notified()).find("Shared through the Parvane service: 1 file(s)."), std::string::npos);
  EXPECT_FALSE(Exists(HandOffFile()));

  // A display, no window, and a service holding its marker in the state folder.
  environment.erase("DISPLAY");
  environment.erase("WAYLAND_DISPLAY");
  fs::remove(noted);
  const int marker = open((ProgramFolder() + "/parvane.serving").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(marker, 0);
  ASSERT_EQ(flock(marker, LOCK_EX), 0);
  EXPECT_EQ(Run({InvokePath(), "AUTH", a}, "/", environment).exitCode, 0);
  EXPECT_EQ(ReadFile(noted), "share\n--auth\n" + a + "\n");
  // Once the service has gone, the window is started with the hand-off as before.
  close(marker);
  EXPECT_EQ(Run({InvokePath(), "AUTH", a}, "/", environment).exitCode, 0);
  EXPECT_EQ(TakeHandOff(), HandOffOf("AUTH", {a}));
}

TEST_F(Invoke, TakesFileUrisAndLeavesOtherUrisOut) {
  const std::string b = WriteFile("files/b c.txt", "b");
  EXPECT_EQ(Run({InvokePath(), "free", FileUri(b), "sftp://host/b.txt", "file://localhost" + b}, "/").exitCode, 0);
  EXPECT_EQ(TakeHandOff(), HandOffOf("FREE", {b, b}));
}

TEST_F(Invoke, RefusesABadMarkerAndASelectionWithoutFiles) {
  const std::string a = WriteFile("files/a.txt", "a");
  EXPECT_EQ(Run({InvokePath()}, "/").exitCode, 2);
  EXPECT_EQ(Run({InvokePath(), "SHARE", a}, "/").exitCode, 2);
  EXPECT_EQ(Run({InvokePath(), "AUTH", FilesFolder(), "/dev/null"}, "/").exitCode, 1);
  EXPECT_EQ(Run({InvokePath(), "AUTH"}, "/").exitCode, 1);
  EXPECT_FALSE(Exists(HandOffFile()));
  EXPECT_FALSE(Exists(ProgramFolder() + "/parvane-start.txt"));
}

TEST_F(Invoke, EndsWhileTheProgramItStartedStillRuns) {
  const std::string a = WriteFile("files/a.txt", "a");
  HoldStandIn();
  ASSERT_EQ(Run({InvokePath(), "AUTH", a}, "/").exitCode, 0);
  std::optional<StandInStart> start = WaitForStandInStart();
  ASSERT_TRUE(start);
  EXPECT_EQ(kill(static_cast<pid_t>(start->pid), 0), 0);  // still running, held
  ReleaseStandIn();
}

TEST_F(Invoke, SharesOnItsOwnWithoutTheLibrary) {
  // The library is for the program's registration only; the launcher needs only itself.
  fs::remove(LibraryPath());
  const std::string a = WriteFile("files/a.txt", "a");
  EXPECT_EQ(Run({InvokePath(), "AUTH", a}, "/").exitCode, 0);
  EXPECT_EQ(TakeHandOff(), HandOffOf("AUTH", {a}));
}

}  // namespace
}  // namespace parvane::testing
