#include "shellext/lum_file_shell_ext.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <iterator>

#include "base/base.h"

extern char** environ;

namespace parvane::shellext {
namespace {

constexpr char kProgramFileName[] = "parvane";
constexpr char kClipboardOption[] = "-clipboard";

// The path as an absolute one, against the working folder for a relative path: the
// program that imports the hand-off runs elsewhere. "" when the working folder is unknown.
std::string AbsolutePath(const std::string& path) {
  if (path[0] == '/') return path;
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) == nullptr) return "";
  std::string absolute = cwd;
  if (absolute.back() != '/') absolute += '/';
  return absolute + path;
}

// A picked entry is taken when it is a regular file (through a symlink too): the stand-in
// for the archive attribute without the directory attribute. Folders, devices, sockets,
// pipes and missing paths are left out.
bool IsRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

bool StartDetached(const std::string& program, const char* argument) {
  if (::access(program.c_str(), X_OK) != 0) return false;
  // Everything the children use is made before fork, so that they make async-signal-safe
  // calls only.
  char* const argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(argument), nullptr};
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigset_t noSignals;
  sigemptyset(&noSignals);
  const std::string home = HomeFolder();

  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    // The intermediate child leaves the caller's session and ends at once, so the program
    // is adopted by init and the caller never has a child of its own to reap.
    ::setsid();
    const pid_t grandchild = ::fork();
    if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
    for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &byDefault, nullptr);
    ::sigprocmask(SIG_SETMASK, &noSignals, nullptr);
    const int devNull = ::open("/dev/null", O_RDWR);
    if (devNull >= 0) ::dup2(devNull, STDIN_FILENO);
    // The file manager's descriptors, inherited through the launcher, are not the program's.
    ::close_range(3, ~0u, 0);
    // The program finds its files beside itself and starts in the user's home, where its
    // file dialogs open; "/" when there is no home.
    if (home.empty() || ::chdir(home.c_str()) != 0) {
      if (::chdir("/") != 0) ::_exit(127);
    }
    ::execve(program.c_str(), argv, environ);
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// ---- LumFileShellExt ---------------------------------------------------------------

LumFileShellExt::LumFileShellExt(const std::string& programFolder)
    : programPath_(programFolder + "/" + kProgramFileName) {}

bool LumFileShellExt::Initialize(const std::vector<std::string>& selection) {
  pickedPaths_.clear();
  for (const std::string& entry : selection) {
    if (entry.empty()) continue;
    std::string path = AbsolutePath(entry);
    // A path that cannot travel unchanged is left out rather than cut to another file.
    if (!FitsHandOff(path) || !IsRegularFile(path)) continue;
    pickedPaths_.push_back(std::move(path));
  }
  return !pickedPaths_.empty();
}

std::span<const MenuItem> LumFileShellExt::QueryContextMenu(bool defaultOnly) const {
  if (defaultOnly) return {};
  return kMenuItems;
}

bool LumFileShellExt::InvokeCommand(unsigned commandOffset) {
  if (commandOffset >= std::size(kMenuItems)) return false;
  WriteHandOff(kMenuItems[commandOffset].marker, pickedPaths_);
  StartDetached(programPath_, kClipboardOption);
  return true;
}

}  // namespace parvane::shellext
