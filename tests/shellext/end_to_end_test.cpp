// The extension with the real desktop program on a real X server (Xvfb): the first start
// registers the actions, parvshell-invoke shares files into the running program's store or
// starts a program that imports them, and "-uninstall" takes the actions away again.
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "free_ports.h"
#include "shell_fixture.h"

namespace fs = std::filesystem;

namespace parvane::testing {
namespace {

// The program's start under the sanitizers takes a few seconds; far below this.
constexpr std::chrono::seconds kWaitLimit{60};
constexpr std::chrono::milliseconds kPollPause{20};

std::string BuiltProgram() {
  const char* folder = std::getenv("PARVANE_PROGRAM_DIR");
  const std::string built = folder != nullptr && folder[0] != '\0' ? folder : PARVSHELL_BUILT_PROGRAM_DIR;
  return built + "/parvane";
}

bool XvfbAvailable() { return access("/usr/bin/Xvfb", X_OK) == 0; }

// Waits until `done` holds, bounded by kWaitLimit.
template <typename Condition>
bool WaitUntil(Condition done) {
  const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(kPollPause);
  }
  return true;
}

class EndToEnd : public ShellFixture {
 protected:
  void SetUp() override {
    ASSERT_EQ(access(BuiltProgram().c_str(), X_OK), 0) << "the desktop program is always built beside the extension";
    if (!XvfbAvailable()) GTEST_SKIP() << "Xvfb is not installed";
    ShellFixture::SetUp();
    if (const char* home = std::getenv("HOME")) savedHome_ = home;
    fs::create_directories(Root() + "/home");
    setenv("HOME", (Root() + "/home").c_str(), 1);

    // The real program and the shipped files in place of the stand-in; no state.
    const fs::path built = fs::path(BuiltProgram()).parent_path();
    for (const auto& entry : fs::directory_iterator(built)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("parvane.mdb", 0) == 0 || name == "parvane.ini" || name == "Upload" ||
          name == "libparvshell.so" || name == "parvshell-invoke") {
        continue;
      }
      fs::copy(entry.path(), ProgramFolder() + "/" + name,
               fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }
    // A port of its own and no tips window, so nothing waits on a user.
    std::ofstream(ProgramFolder() + "/parvane.ini")
        << "[System]\nPort=" << FreePort() << "\nMapPort=0\nShowTips=0\n";
    ASSERT_TRUE(StartXvfb());
  }

  void TearDown() override {
    if (IsSkipped()) return;
    for (int pid : ProgramProcesses()) kill(pid, SIGKILL);
    if (parvanePid_ > 0) {
      kill(parvanePid_, SIGKILL);
      waitpid(parvanePid_, nullptr, 0);
    }
    if (xvfbPid_ > 0) {
      kill(xvfbPid_, SIGTERM);
      WaitForChild(xvfbPid_);
    }
    if (savedHome_) {
      setenv("HOME", savedHome_->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
    ShellFixture::TearDown();
  }

  bool StartXvfb() {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return false;
    const std::string fd = std::to_string(pipeFds[1]);
    xvfbPid_ = fork();
    if (xvfbPid_ == 0) {
      close(pipeFds[0]);
      execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0",
            "1024x768x24", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(pipeFds[1]);
    std::string number;
    pollfd readable{pipeFds[0], POLLIN, 0};
    const int limitMs = static_cast<int>(std::chrono::milliseconds(kWaitLimit).count());
    while (number.find('\n') == std::string::npos && poll(&readable, 1, limitMs) == 1) {
      char buffer[16];
      const ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
      if (n <= 0) break;
      number.append(buffer, static_cast<std::size_t>(n));
    }
    close(pipeFds[0]);
    if (number.find('\n') == std::string::npos) return false;
    display_ = ":" + number.substr(0, number.find('\n'));
    return true;
  }

  std::map<std::string, std::string> Display() const { return {{"DISPLAY", display_}}; }
  std::string Program() const { return ProgramFolder() + "/parvane"; }
  std::string Socket() const { return RuntimeFolder() + "/Parvane"; }
  std::string NautilusScript() const { return DataHome() + "/nautilus/scripts/Share file(s) as Auth"; }

  // Processes running this test's copy of the program (zombies have no exe link).
  std::vector<int> ProgramProcesses() const {
    std::vector<int> pids;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return pids;
    while (dirent* entry = readdir(proc)) {
      const int pid = std::atoi(entry->d_name);
      if (pid <= 0) continue;
      std::error_code error;
      const fs::path exe = fs::read_symlink("/proc/" + std::string(entry->d_name) + "/exe", error);
      if (!error && exe == Program()) pids.push_back(pid);
    }
    closedir(proc);
    return pids;
  }

  // The store's shares: path and mode.
  std::map<std::string, int> Shares() const {
    std::map<std::string, int> shares;
    sqlite3* db = nullptr;
    const std::string file = ProgramFolder() + "/parvane.mdb";
    if (!Exists(file) || sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      sqlite3_close(db);
      return shares;
    }
    sqlite3_busy_timeout(db, 1000);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT filepath, sharemode FROM share", -1, &statement, nullptr) == SQLITE_OK) {
      while (sqlite3_step(statement) == SQLITE_ROW) {
        shares[reinterpret_cast<const char*>(sqlite3_column_text(statement, 0))] = sqlite3_column_int(statement, 1);
      }
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return shares;
  }

  // "-uninstall" ends the running program without a prompt and removes the actions.
  void Uninstall() {
    Run({Program(), "-uninstall"}, "/", Display());
    EXPECT_TRUE(WaitUntil([&] { return ProgramProcesses().empty(); }));
    EXPECT_FALSE(Exists(NautilusScript()));
    EXPECT_FALSE(Exists(ConfigHome() + "/parvane/parvshell-registration.ini"));
  }

  int parvanePid_ = -1;
  int xvfbPid_ = -1;
  std::string display_;
  std::optional<std::string> savedHome_;
};

TEST_F(EndToEnd, InvokeSharesIntoTheRunningProgram) {
  const std::string a = WriteFile("files/a", "a");
  const std::string b = WriteFile("files/b", "b");
  parvanePid_ = Start({Program()}, "/", Display(), Root() + "/parvane.log");
  ASSERT_GT(parvanePid_, 0);
  // The first start registers the actions.
  ASSERT_TRUE(WaitUntil([&] { return Exists(Socket()) && Exists(NautilusScript()); }));

  ASSERT_EQ(Run({InvokePath(), "AUTH", "a", "b"}, FilesFolder(), Display()).exitCode, 0);
  EXPECT_TRUE(WaitUntil([&] { return Shares() == std::map<std::string, int>{{a, 1}, {b, 1}}; }))
      << ::testing::PrintToString(Shares());
  EXPECT_TRUE(WaitUntil([&] { return !Exists(HandOffFile()); }));
  // The "-clipboard" start handed over and ended; the running program stays alone, its
  // window on the screen.
  EXPECT_TRUE(WaitUntil([&] { return ProgramProcesses() == std::vector<int>{parvanePid_}; }));
  if (access("/usr/bin/xdotool", X_OK) == 0) {
    // The window maps itself after its set-up; on a busy machine that may come later.
    EXPECT_TRUE(WaitUntil([&] {
      return Run({"/usr/bin/xdotool", "search", "--onlyvisible", "--name", "^Parvane"}, "/", Display()).exitCode == 0;
    }));
  }

  // Again through the registered Nautilus script, as free, with the selection in its
  // environment as Nautilus gives it: the rows change their mode.
  std::map<std::string, std::string> nautilus = Display();
  nautilus["NAUTILUS_SCRIPT_SELECTED_URIS"] = FileUri(b) + "\n";
  ASSERT_EQ(Run({DataHome() + "/nautilus/scripts/Share file(s) as Free", "b"}, FilesFolder(), nautilus).exitCode, 0);
  EXPECT_TRUE(WaitUntil([&] { return Shares() == std::map<std::string, int>{{a, 1}, {b, 0}}; }))
      << ::testing::PrintToString(Shares());

  Uninstall();
  WaitForChild(parvanePid_);
  parvanePid_ = -1;
}

TEST_F(EndToEnd, InvokeStartsAProgramThatImportsTheFiles) {
  const std::string c = WriteFile("files/c", "c");
  ASSERT_TRUE(ProgramProcesses().empty());
  ASSERT_EQ(Run({InvokePath(), "FREE", c, FilesFolder()}, "/", Display()).exitCode, 0);
  EXPECT_TRUE(WaitUntil([&] { return Shares() == std::map<std::string, int>{{c, 0}}; }))
      << ::testing::PrintToString(Shares());
  EXPECT_EQ(ProgramProcesses().size(), 1u);
  EXPECT_FALSE(Exists(HandOffFile()));
  Uninstall();
}

}  // namespace
}  // namespace parvane::testing
