#include "shell_fixture.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

extern char** environ;

namespace parvane::testing {
namespace {

// Child processes here start a shell or the launcher: far below this.
constexpr std::chrono::seconds kProcessTimeLimit{20};
constexpr std::chrono::milliseconds kFilePollPause{5};

// The script below spells both names out itself, so a change here needs the same change there.
constexpr char kStandInRecord[] = "parvane-start.txt";
constexpr char kStandInRelease[] = "parvane-release";

// Records its arguments, its process and session and its working folder, then stays
// until released or its folder is gone (at most 10 s), so a test sees whether its
// starter waited for it.
constexpr char kStandInScript[] = R"SH(#!/bin/sh
dir=$(dirname "$0")
sid=$(cut -d' ' -f6 /proc/$$/stat)
{ for a in "$@"; do printf 'arg=%s\n' "$a"; done
  printf 'pid=%s\nsid=%s\ncwd=%s\n' "$$" "$sid" "$(pwd)"; } > "$dir/parvane-start.tmp"
mv "$dir/parvane-start.tmp" "$dir/parvane-start.txt"
i=0
while [ -d "$dir" ] && [ ! -e "$dir/parvane-release" ] && [ $i -lt 1000 ]; do sleep 0.01; i=$((i+1)); done
)SH";

// SetUp saves and clears these, and TearDown restores what was saved. A variable that SetUp sets
// must therefore be listed here, or its test value would leak into later tests.
const char* const kVariables[] = {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "XDG_CONFIG_DIRS", "HOME",
                                  "DISPLAY", "WAYLAND_DISPLAY", "NAUTILUS_SCRIPT_SELECTED_FILE_PATHS", "CAJA_SCRIPT_SELECTED_FILE_PATHS",
                                  "NAUTILUS_SCRIPT_SELECTED_URIS", "CAJA_SCRIPT_SELECTED_URIS"};

// The build's program folder, where the library and launcher under test were built.
std::string BuiltProgramFolder() {
  const char* folder = std::getenv("PARVANE_PROGRAM_DIR");
  return folder != nullptr && folder[0] != '\0' ? folder : PARVSHELL_BUILT_PROGRAM_DIR;
}

}  // namespace

ShellFixture::ShellFixture(std::string programFolderName) : programFolderName_(std::move(programFolderName)) {}

void ShellFixture::SetUp() {
  for (const char* name : kVariables) {
    const char* value = std::getenv(name);
    // An unset variable is kept as nullopt, apart from one set to an empty text, so that TearDown
    // can unset the first and set the second again.
    savedEnvironment_[name] = value != nullptr ? std::optional<std::string>(value) : std::nullopt;
    unsetenv(name);
  }
  fs::create_directories(DataHome());
  fs::create_directories(ConfigHome());
  fs::create_directories(RuntimeFolder());
  fs::permissions(RuntimeFolder(), fs::perms::owner_all);
  fs::create_directories(FilesFolder());
  fs::create_directories(ProgramFolder());
  setenv("XDG_DATA_HOME", DataHome().c_str(), 1);
  setenv("XDG_CONFIG_HOME", ConfigHome().c_str(), 1);
  setenv("XDG_RUNTIME_DIR", RuntimeFolder().c_str(), 1);
  // A display as a desktop session has one, so that the actions hand over to the window;
  // the stand-in never connects to it.
  setenv("DISPLAY", ":parvane-test", 1);
  // A home of the test's own: the programs the actions start begin in it.
  fs::create_directories(Root() + "/home");
  setenv("HOME", (Root() + "/home").c_str(), 1);
  // No system-wide Thunar actions unless a test puts some there.
  setenv("XDG_CONFIG_DIRS", (Root() + "/etc-xdg").c_str(), 1);

  const std::string built = BuiltProgramFolder();
  // A fatal failure here skips the test body, yet GoogleTest still calls TearDown, so the
  // environment changed above is put back.
  ASSERT_TRUE(fs::exists(built + "/libparvshell.so")) << built;
  for (const char* name : {"libparvshell.so", "parvshell-invoke"}) {
    fs::copy_file(built + "/" + name, ProgramFolder() + "/" + name, fs::copy_options::overwrite_existing);
  }
  const std::string standIn = ProgramFolder() + "/parvane";
  // The temporary stream closes at the end of the statement, so the script is written out and no
  // longer open for writing before anything executes it.
  std::ofstream(standIn) << kStandInScript;
  fs::permissions(standIn, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  ReleaseStandIn();
}

void ShellFixture::TearDown() {
  ReleaseStandIn();
  if (library_ != nullptr) dlclose(library_);
  library_ = nullptr;
  for (const auto& [name, value] : savedEnvironment_) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
}

std::string ShellFixture::WriteFile(const std::string& relative, const std::string& content) const {
  const fs::path target = fs::path(Root()) / relative;
  fs::create_directories(target.parent_path());
  std::ofstream(target, std::ios::binary | std::ios::trunc) << content;
  return target.string();
}

std::string ShellFixture::ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool ShellFixture::Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

void* ShellFixture::Library() {
  // A failed load leaves library_ null, so the next call tries again. RTLD_NOW makes an unresolved
  // function fail here rather than at its first use.
  if (library_ == nullptr) library_ = dlopen(LibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
  EXPECT_NE(library_, nullptr) << dlerror();
  return library_;
}

void* ShellFixture::dlsymOrNull(const char* name) {
  void* library = Library();
  return library != nullptr ? dlsym(library, name) : nullptr;
}

std::optional<StandInStart> ShellFixture::WaitForStandInStart() {
  const std::string record = ProgramFolder() + "/" + kStandInRecord;
  const auto deadline = std::chrono::steady_clock::now() + kProcessTimeLimit;
  // The script writes under a .tmp name and then renames, so once the record exists it is
  // complete.
  while (!Exists(record)) {
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(kFilePollPause);
  }
  StandInStart start;
  std::istringstream lines(ReadFile(record));
  for (std::string line; std::getline(lines, line);) {
    // The first '=' splits the line, so "arg=--name=x" gives the key "arg" and the value
    // "--name=x".
    const std::size_t equals = line.find('=');
    const std::string key = line.substr(0, equals);
    const std::string value = line.substr(equals + 1);
    if (key == "arg") start.arguments.push_back(value);
    if (key == "pid") start.pid = std::stol(value);
    if (key == "sid") start.session = std::stol(value);
    if (key == "cwd") start.workingFolder = value;
  }
  // Without this the next wait would return at once with the old record.
  ClearStandInStart();
  return start;
}

void ShellFixture::ClearStandInStart() { fs::remove(ProgramFolder() + "/" + kStandInRecord); }

void ShellFixture::ReleaseStandIn() { std::ofstream(ProgramFolder() + "/" + kStandInRelease) << ""; }

void ShellFixture::HoldStandIn() { fs::remove(ProgramFolder() + "/" + kStandInRelease); }

int ShellFixture::Start(const std::vector<std::string>& argv, const std::string& workingFolder,
                        const std::map<std::string, std::string>& environment, const std::string& logFile) {
  // Everything the child needs is made before fork.
  std::vector<std::string> envText;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    // An inherited variable that the caller also gives is dropped: with HOME given as "/x", the
    // inherited HOME is left out and "HOME=/x" is added below as the one entry.
    if (environment.count(text.substr(0, text.find('='))) == 0) envText.push_back(text);
  }
  for (const auto& [name, value] : environment) envText.push_back(name + "=" + value);
  std::vector<char*> envp;
  // The pointers are taken once envText is complete; a later push_back could move the strings and
  // leave them dangling.
  for (std::string& text : envText) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (std::string& arg : args) argp.push_back(arg.data());
  argp.push_back(nullptr);

  const pid_t child = fork();
  if (child == 0) {
    if (!logFile.empty()) {
      // Opened before chdir, so a relative log path counts from the parent's folder. O_CLOEXEC
      // closes this descriptor at execve, while the dup2 copies stay open.
      const int log = open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
      if (log >= 0) {
        dup2(log, STDOUT_FILENO);
        dup2(log, STDERR_FILENO);
      }
    }
    if (chdir(workingFolder.c_str()) != 0) _exit(126);
    // execve does not search PATH, so argv[0] must be a path, and a relative one counts from
    // workingFolder. Exit codes 126 and 127 tell a failed chdir from a failed start.
    execve(argp[0], argp.data(), envp.data());
    _exit(127);
  }
  return child;
}

int ShellFixture::WaitForChild(int pid) {
  // A pidfd becomes readable when the child ends: a bounded wait without polling.
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    pollfd ready{pidfd, POLLIN, 0};
    const int limitMs = static_cast<int>(std::chrono::milliseconds(kProcessTimeLimit).count());
    // Anything but one ready descriptor within 20000 ms kills the child; waitpid then reports a
    // signal instead of an exit, and the result is -1.
    if (poll(&ready, 1, limitMs) != 1) kill(pid, SIGKILL);
    close(pidfd);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) return WEXITSTATUS(status);
  return -1;
}

RunResult ShellFixture::Run(const std::vector<std::string>& argv, const std::string& workingFolder,
                            const std::map<std::string, std::string>& environment) {
  RunResult result;
  const int child = Start(argv, workingFolder, environment);
  if (child > 0) result.exitCode = WaitForChild(child);
  return result;
}

}  // namespace parvane::testing
