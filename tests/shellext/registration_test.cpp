// DllRegisterServer and DllUnregisterServer against a temporary home.
#include <dlfcn.h>
#include <sys/stat.h>

#include <filesystem>

#include "shell_fixture.h"

namespace fs = std::filesystem;

namespace parvane::testing {
namespace {

using namespace shellext;

// Checks what registering writes for each file manager and what unregistering takes back. The
// tests call the library's two exports in this process and compare the files below the data and
// config folders before and after. Most action files belong to the registration as a whole, while
// Thunar's uca.xml is shared with the user, so ours is merged into it and later cut out again.
// Several tests therefore place or change a user's files before, between or after the two calls,
// and then check that those parts survive.
constexpr char kMark[] = "# Written by Parvane's file-manager extension; removed when it is unregistered.";

// A user's uca.xml in Thunar's own layout, with a comment that looks like an action.
constexpr char kUserUca[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<actions>\n"
    "<!-- <action><unique-id>parvane-share-auth</unique-id></action> -->\n"
    "<action>\n"
    "\t<icon>utilities-terminal</icon>\n"
    "\t<name>Open Terminal Here</name>\n"
    "\t<unique-id>1700000000000000-1</unique-id>\n"
    "\t<command>exo-open --working-directory %f --launch TerminalEmulator</command>\n"
    "\t<description>Example for a custom action &amp; more</description>\n"
    "\t<patterns>*</patterns>\n"
    "\t<startup-notify/>\n"
    "\t<directories/>\n"
    "</action>\n"
    "<action><name>Mine</name><unique-id>mine-2</unique-id><command>true %F</command></action>\n"
    "</actions>\n";

// The path helpers say where registration is expected to put things: Dolphin, Nautilus and Nemo
// below the data home, Caja, Thunar and the record below the config home. They only build names
// and do not look whether the file exists.
class Registration : public ShellFixture {
 protected:
  int Register() { return Export<DllRegisterServerFunction>("DllRegisterServer")(); }
  int Unregister() { return Export<DllUnregisterServerFunction>("DllUnregisterServer")(); }

  std::string Dolphin() const { return DataHome() + "/kio/servicemenus/parvane-share.desktop"; }
  std::string Nautilus(const char* label) const { return DataHome() + "/nautilus/scripts/" + label; }
  std::string Nemo(const char* name) const {
    return DataHome() + "/nemo/actions/parvane-share-" + name + ".nemo_action";
  }
  std::string Caja(const char* label) const { return ConfigHome() + "/caja/scripts/" + label; }
  std::string Thunar() const { return ConfigHome() + "/Thunar/uca.xml"; }
  std::string Record() const { return ConfigHome() + "/parvane/parvshell-registration.ini"; }
  // The files that registration writes whole. Thunar's file is left out because it may hold the
  // user's actions too and needs checks of its own.
  std::vector<std::string> ActionFiles() const {
    return {Dolphin(),
            Nautilus("Share file(s) as Auth"),
            Nautilus("Share file(s) as Free"),
            Nemo("auth"),
            Nemo("free"),
            Caja("Share file(s) as Auth"),
            Caja("Share file(s) as Free")};
  }
  static unsigned Mode(const std::string& path) {
    struct stat st {};
    // Gives the permission bits without the file type, following symlinks. A missing file gives 0,
    // which matches none of the modes the tests expect.
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
  }
  // Every file below `folder`, with its content.
  static std::map<std::string, std::string> Tree(const std::string& folder) {
    std::map<std::string, std::string> files;
    // The iterator would throw on a missing folder. An empty map can thus mean either an empty or
    // a missing folder, so a test that cares must ask for the folder itself.
    if (!fs::exists(folder)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      // Folders are entries too, so an empty folder left behind still makes the map non-empty.
      files[entry.path().string()] = entry.is_regular_file() ? ReadFile(entry.path().string()) : "<folder>";
    }
    return files;
  }
};

TEST_F(Registration, WritesEveryFileManagersActionsAndTheRecord) {
  ASSERT_EQ(Register(), kOk);
  const std::string invoke = InvokePath();

  // The mark is the second line here, since "#!" has to be the first thing in a script for the
  // system to run it. In the Nemo file below it comes first.
  EXPECT_EQ(ReadFile(Nautilus("Share file(s) as Auth")),
            "#!/bin/sh\n" + std::string(kMark) + "\nexec '" + invoke + "' AUTH\n");
  EXPECT_EQ(ReadFile(Caja("Share file(s) as Free")),
            "#!/bin/sh\n" + std::string(kMark) + "\nexec '" + invoke + "' FREE\n");
  EXPECT_EQ(ReadFile(Nemo("free")), std::string(kMark) +
                                        "\n[Nemo Action]\n"
                                        "Name=Share file(s) as Free\n"
                                        "Comment=Parvane - Select file(s) to Share as Auth or Free.\n"
                                        "Exec='" + invoke + "' FREE %U\n"
                                        "Icon-Name=parvane\n"
                                        "Selection=notnone\n"
                                        "Extensions=any;\n"
                                        "Quote=double\n");
  const std::string dolphin = ReadFile(Dolphin());
  // Each piece is searched for on its own, so the order of the keys in the main group is left
  // open. Each action group is one piece, which ties its Exec line to the right heading.
  for (const std::string& line :
       {std::string("[Desktop Entry]\n"), std::string("Type=Service\n"), std::string("MimeType=all/all;\n"),
        std::string("X-KDE-Protocols=file\n"), std::string("Actions=parvaneShareAuth;parvaneShareFree;\n"),
        std::string("Icon=parvane\n"),
        std::string("[Desktop Action parvaneShareAuth]\nName=Share file(s) as Auth\nIcon=parvane\nExec=\"" + invoke +
                    "\" AUTH %F\n"),
        std::string("[Desktop Action parvaneShareFree]\nName=Share file(s) as Free\nIcon=parvane\nExec=\"" + invoke +
                    "\" FREE %F\n")}) {
    EXPECT_NE(dolphin.find(line), std::string::npos) << line;
  }
  // Scripts run, and KF6 loads only executable service menus.
  for (const std::string& file : ActionFiles()) {
    // Of the seven files only Nemo's two are plain data, expected as 0644; the scripts and the
    // service menu are 0755.
    const bool executable = file.find("/nemo/") == std::string::npos;
    EXPECT_EQ(Mode(file), executable ? 0755u : 0644u) << file;
  }

  const std::string uca = ReadFile(Thunar());
  // rfind with position 0 can match only at the very start, so this tests for a prefix. Neither a
  // user's nor a system file exists here, so our action follows the opening tag directly.
  EXPECT_EQ(uca.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n<action>\n", 0), 0u);
  for (const char* marker : {"AUTH", "FREE"}) {
    // The first letter picks the spelling: "AUTH" gives the label "Share file(s) as Auth" and the
    // id "parvane-share-auth".
    const std::string label = std::string("Share file(s) as ") + (marker[0] == 'A' ? "Auth" : "Free");
    const std::string id = std::string("parvane-share-") + (marker[0] == 'A' ? "auth" : "free");
    const std::string action = "<action>\n\t<icon>parvane</icon>\n\t<name>" + label + "</name>\n\t<unique-id>" + id +
                               "</unique-id>\n\t<command>'" + invoke + "' " + marker +
                               " %F</command>\n\t<description>Parvane - Select file(s) to Share as Auth or "
                               "Free.</description>\n\t<patterns>*</patterns>\n\t<directories/>\n\t<audio-files/>\n"
                               "\t<image-files/>\n\t<other-files/>\n\t<text-files/>\n\t<video-files/>\n"
                               "</action>\n";
    EXPECT_NE(uca.find(action), std::string::npos) << marker;
  }

  const std::string record = ReadFile(Record());
  // The newline at the end of each piece pins the end of the value; without it a longer library
  // path would pass as well.
  for (const std::string& line :
       {std::string("ClassId={4E2A9C71-0B8D-4F36-9A1E-7C5D2B8F3064}\n"),
        std::string("ProgId=LumFileShell.LumFileShellExt.1\n"),
        std::string("VersionIndependentProgId=LumFileShell.LumFileShellExt\n"),
        std::string("Library=" + LibraryPath() + "\n"), std::string("ThreadingModel=Apartment\n"),
        std::string("TypeLib={9B1F6D24-73AE-4C05-B8D2-1E6A0F4C9D57}\n"),
        std::string("ThunarActions=" + Thunar() + "\n")}) {
    EXPECT_NE(record.find(line), std::string::npos) << line;
  }
  for (const std::string& file : ActionFiles()) {
    // The record names each of these files on a File line of its own, while Thunar's file stands
    // under ThunarActions.
    EXPECT_NE(record.find("File=" + file + "\n"), std::string::npos) << file;
  }
}

TEST_F(Registration, RegisteringTwiceWritesTheSameAndUnregisteringTwiceFindsNothing) {
  ASSERT_EQ(Register(), kOk);
  // The snapshots hold names and contents, not modes or times, so the second registration may
  // rewrite the files as long as the text stays the same.
  const auto data = Tree(DataHome());
  const auto config = Tree(ConfigHome());
  ASSERT_EQ(Register(), kOk);
  EXPECT_EQ(Tree(DataHome()), data);
  EXPECT_EQ(Tree(ConfigHome()), config);

  ASSERT_EQ(Unregister(), kOk);
  EXPECT_TRUE(Tree(DataHome()).empty());
  EXPECT_TRUE(Tree(ConfigHome()).empty());  // the folders it made are gone too
  // Tree would be empty for a missing folder too, hence the separate check that the data home
  // itself was kept.
  EXPECT_TRUE(fs::exists(DataHome()));
  // With the record already gone there is nothing to undo, and that counts as success.
  ASSERT_EQ(Unregister(), kOk);
  EXPECT_TRUE(Tree(ConfigHome()).empty());
}

TEST_F(Registration, MergesIntoTheUsersThunarActionsAndRestoresThemByteForByte) {
  const std::string uca = WriteFile("config/Thunar/uca.xml", kUserUca);
  // A mode narrower than the usual one, so that a rewrite which creates the file anew with default
  // permissions shows up.
  fs::permissions(uca, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_EQ(Register(), kOk);
  const std::string merged = ReadFile(uca);
  EXPECT_EQ(Mode(uca), 0600u);
  // The user's part stands unchanged before ours, which comes last.
  const std::string userPart(kUserUca, std::string(kUserUca).rfind("</actions>"));
  EXPECT_EQ(merged.rfind(userPart, 0), 0u);
  // The search starts after the user's part because the comment in kUserUca contains this same id.
  // From the start of the file it would find the comment, and the check would pass without our
  // action.
  EXPECT_NE(merged.find("<unique-id>parvane-share-auth</unique-id>", userPart.size()), std::string::npos);
  EXPECT_NE(merged.find("<unique-id>parvane-share-free</unique-id>", userPart.size()), std::string::npos);
  // "</actions>" and the newline make 11 characters.
  EXPECT_EQ(merged.substr(merged.size() - 11), "</actions>\n");

  // Registering again replaces ours instead of adding them twice.
  ASSERT_EQ(Register(), kOk);
  EXPECT_EQ(ReadFile(uca), merged);

  ASSERT_EQ(Unregister(), kOk);
  // This includes the comment that looks like one of our actions: unregistering must not take it
  // for ours.
  EXPECT_EQ(ReadFile(uca), kUserUca);
  EXPECT_EQ(Mode(uca), 0600u);
}

TEST_F(Registration, ThunarActionsKeptAsASymlinkAreRewrittenWhereTheyPoint) {
  const std::string target = WriteFile("dotfiles/uca.xml", kUserUca);
  fs::create_directories(ConfigHome() + "/Thunar");
  fs::create_symlink(target, Thunar());
  ASSERT_EQ(Register(), kOk);
  // Renaming a new file over this path would replace the link with a regular file and leave the
  // target unchanged, so both the link and the target's text are checked.
  EXPECT_TRUE(fs::is_symlink(Thunar()));
  EXPECT_NE(ReadFile(target).find("parvane-share-free"), std::string::npos);
  ASSERT_EQ(Unregister(), kOk);
  EXPECT_TRUE(fs::is_symlink(Thunar()));
  EXPECT_EQ(ReadFile(target), kUserUca);
}

TEST_F(Registration, ANewThunarFileStartsFromTheSystemActionsAndGoesAgain) {
  // Stands in the system's configuration folder, with no uca.xml of the user's. Registration must
  // carry these actions over into the file it creates.
  WriteFile("etc-xdg/Thunar/uca.xml", kUserUca);
  ASSERT_EQ(Register(), kOk);
  const std::string merged = ReadFile(Thunar());
  EXPECT_NE(merged.find("Open Terminal Here"), std::string::npos);
  EXPECT_NE(merged.find("parvane-share-auth"), std::string::npos);
  ASSERT_EQ(Unregister(), kOk);
  // The file goes although it holds more than our actions: the rest came from the system file,
  // which is still there.
  EXPECT_FALSE(Exists(Thunar()));
}

TEST_F(Registration, AFileThunarRewroteGoesWhenItHoldsNothingOfTheUsers) {
  WriteFile("etc-xdg/Thunar/uca.xml", kUserUca);
  // Thunar's own layout of the same actions, ours among them, as it writes the file back.
  const std::string rewritten =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n"
      "<action>\n\t<icon>utilities-terminal</icon>\n\t<name>Open Terminal Here</name>\n"
      "\t<submenu></submenu>\n\t<unique-id>1700000000000000-1</unique-id>\n"
      "\t<command>exo-open --working-directory %f --launch TerminalEmulator</command>\n"
      "\t<description>Example for a custom action &amp; more</description>\n\t<range></range>\n"
      "\t<patterns>*</patterns>\n\t<startup-notify/>\n\t<directories/>\n</action>\n"
      "<action>\n\t<icon></icon>\n\t<name>Mine</name>\n\t<submenu></submenu>\n"
      "\t<unique-id>mine-2</unique-id>\n\t<command>true %F</command>\n\t<description></description>\n"
      "\t<range></range>\n\t<patterns></patterns>\n</action>\n"
      "<action>\n\t<icon>parvane</icon>\n\t<name>Share file(s) as Auth</name>\n\t<submenu></submenu>\n"
      "\t<unique-id>parvane-share-auth</unique-id>\n\t<command>true AUTH %F</command>\n"
      "\t<description></description>\n\t<range></range>\n\t<patterns>*</patterns>\n</action>\n"
      "<action>\n\t<icon>parvane</icon>\n\t<name>Share file(s) as Free</name>\n\t<submenu></submenu>\n"
      "\t<unique-id>parvane-share-free</unique-id>\n\t<command>true FREE %F</command>\n"
      "\t<description></description>\n\t<range></range>\n\t<patterns>*</patterns>\n</action>\n"
      "</actions>\n";
  ASSERT_EQ(Register(), kOk);
  // Registering first creates the record; the file is then replaced as if Thunar had saved it. The
  // comment is gone, empty elements were added and our commands differ, so neither a comparison of
  // bytes nor one of commands can tell what is ours. The unique ids still do.
  WriteFile("config/Thunar/uca.xml", rewritten);
  ASSERT_EQ(Unregister(), kOk);
  EXPECT_FALSE(Exists(Thunar())) << "nothing of the user's was in it";

  // With an action of the user's added, the file stays without ours.
  ASSERT_EQ(Register(), kOk);
  std::string withOwn = rewritten;
  // Goes in before the last closing tag, so the user's action comes after ours.
  withOwn.insert(withOwn.rfind("</actions>"), "<action><name>Own</name><unique-id>own-3</unique-id></action>\n");
  WriteFile("config/Thunar/uca.xml", withOwn);
  ASSERT_EQ(Unregister(), kOk);
  ASSERT_TRUE(Exists(Thunar()));
  EXPECT_NE(ReadFile(Thunar()).find("own-3"), std::string::npos);
  EXPECT_EQ(ReadFile(Thunar()).find("parvane-share"), std::string::npos);
}

TEST_F(Registration, UnregisteringLeavesTheUsersOwnFiles) {
  // Files of the user's beside ours, one at our very place, and a Thunar action the user
  // added after registration.
  const std::string ownScript = WriteFile("data/nautilus/scripts/My script", "#!/bin/sh\necho mine\n");
  // This script lacks the mark line that the generated ones carry, and registration must neither
  // overwrite it nor, later, remove it.
  const std::string atOurPlace = WriteFile("config/caja/scripts/Share file(s) as Auth", "#!/bin/sh\necho mine\n");
  EXPECT_EQ(Register(), kFail);  // that one file manager could not get its item
  EXPECT_EQ(ReadFile(atOurPlace), "#!/bin/sh\necho mine\n");
  // One refused file does not stop the others: the second Caja script and the Nautilus ones are
  // still written.
  EXPECT_TRUE(Exists(Caja("Share file(s) as Free")));
  EXPECT_TRUE(Exists(Nautilus("Share file(s) as Auth")));
  std::string uca = ReadFile(Thunar());
  uca.insert(uca.rfind("</actions>"), "<action><name>Later</name><unique-id>later-1</unique-id></action>\n");
  WriteFile("config/Thunar/uca.xml", uca);

  ASSERT_EQ(Unregister(), kOk);
  EXPECT_EQ(ReadFile(ownScript), "#!/bin/sh\necho mine\n");
  EXPECT_EQ(ReadFile(atOurPlace), "#!/bin/sh\necho mine\n");
  for (const std::string& file : ActionFiles()) {
    // The user's script at this path is meant to exist still; the other six must be gone.
    if (file != atOurPlace) {
      EXPECT_FALSE(Exists(file)) << file;
    }
  }
  // The file was created by registration, yet it stays because it now holds an action of the
  // user's. What remains is the header, that one action and the closing tag.
  EXPECT_EQ(ReadFile(Thunar()),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n"
            "<action><name>Later</name><unique-id>later-1</unique-id></action>\n</actions>\n");
  EXPECT_FALSE(Exists(Record()));
  EXPECT_TRUE(Exists(DataHome() + "/nautilus/scripts"));  // still holds the user's script
}

TEST_F(Registration, AMalformedThunarFileIsLeftAlone) {
  // Neither the action nor the list is closed, so there is no sound place to insert ours.
  const std::string broken = "<actions>\n<action><name>half";
  WriteFile("config/Thunar/uca.xml", broken);
  EXPECT_EQ(Register(), kFail);
  EXPECT_EQ(ReadFile(Thunar()), broken);
  // The failure concerns Thunar alone; the other file managers still get their files.
  for (const std::string& file : ActionFiles()) EXPECT_TRUE(Exists(file)) << file;
  // Unregistering succeeds after the partial registration and leaves the broken file as it was.
  ASSERT_EQ(Unregister(), kOk);
  EXPECT_EQ(ReadFile(Thunar()), broken);
}

TEST_F(Registration, UsesTheDefaultFoldersOfTheHome) {
  unsetenv("XDG_DATA_HOME");
  unsetenv("XDG_CONFIG_HOME");
  const std::string home = Root() + "/home";
  fs::create_directories(home);
  const char* savedHome = std::getenv("HOME");
  // Copied at once, because the pointer from getenv may no longer be valid after setenv changes
  // the variable.
  const std::string oldHome = savedHome != nullptr ? savedHome : "";
  setenv("HOME", home.c_str(), 1);
  // From here to the restoring of HOME the results are only collected. They are checked
  // afterwards, when the environment is back in place.
  const int registered = Register();
  const bool nautilus = Exists(home + "/.local/share/nautilus/scripts/Share file(s) as Auth");
  const bool thunar = Exists(home + "/.config/Thunar/uca.xml");
  const int unregistered = Unregister();
  // Tree lists folders as well, so this also demands that .local and .config, which registration
  // had to create, are gone.
  const bool empty = Tree(home).empty();
  if (savedHome != nullptr) {
    setenv("HOME", oldHome.c_str(), 1);
  } else {
    // An unset HOME is not the same as an empty one, so it is unset again and not set to "".
    unsetenv("HOME");
  }
  EXPECT_EQ(registered, kOk);
  EXPECT_TRUE(nautilus);
  EXPECT_TRUE(thunar);
  EXPECT_EQ(unregistered, kOk);
  EXPECT_TRUE(empty);
}

// A program folder moved elsewhere registers anew: every entry names the new place.
TEST_F(Registration, ARegistrationFromAnotherFolderReplacesTheEntries) {
  ASSERT_EQ(Register(), kOk);
  const std::string moved = Root() + "/moved";
  fs::create_directories(moved);
  // A real copy is needed: the loader recognises a file it has already loaded, even through a
  // link, and would hand back the first library. The launcher is not copied, and registering must
  // succeed all the same, with entries that name it beside the new library.
  fs::copy_file(LibraryPath(), moved + "/libparvshell.so");
  void* other = dlopen((moved + "/libparvshell.so").c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(other, nullptr);
  auto registerOther = reinterpret_cast<DllRegisterServerFunction>(dlsym(other, "DllRegisterServer"));
  EXPECT_EQ(registerOther(), kOk);
  // The function pointer leads into this library, so closing has to wait until the call has
  // returned.
  dlclose(other);
  for (const std::string& file : ActionFiles()) {
    const std::string text = ReadFile(file);
    EXPECT_NE(text.find(moved + "/parvshell-invoke"), std::string::npos) << file;
    // Finding the new path is not enough; an entry still naming the old launcher beside it would
    // fail here.
    EXPECT_EQ(text.find(InvokePath()), std::string::npos) << file;
  }
  const std::string uca = ReadFile(Thunar());
  // Our Thunar actions keep their ids, so the second registration has to replace the earlier ones
  // and not add to them.
  EXPECT_EQ(uca.find(InvokePath()), std::string::npos);
  EXPECT_NE(ReadFile(Record()).find("Library=" + moved + "/libparvshell.so\n"), std::string::npos);
}

}  // namespace
}  // namespace parvane::testing
