#include "shellext/lum_file_shell_ext.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/base.h"

extern char** environ;

namespace parvane::shell {
namespace {

std::atomic<long> gObjects{0};
std::atomic<long> gLocks{0};

constexpr char kProgramFileName[] = "parvane";
constexpr char kClipboardOption[] = "-clipboard";

constexpr bool IsAscii(const char* text) {
  for (; *text != '\0'; ++text) {
    if (static_cast<unsigned char>(*text) >= 0x80) return false;
  }
  return true;
}
// The wide copy widens byte by byte, which is exact for ASCII only.
static_assert(IsAscii(kHelpText));

template <typename Char>
void CopyCut(const char* text, Char* buffer, unsigned bufferChars) {
  unsigned i = 0;
  for (; i + 1 < bufferChars && text[i] != '\0'; ++i) buffer[i] = static_cast<Char>(text[i]);
  buffer[i] = Char{0};
}

// The path as an absolute one, against the working folder for a relative path: the
// program that imports the hand-off runs elsewhere. "" when the working folder is unknown.
std::string AbsolutePath(const char* path) {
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

void ObjectCreated() { ++gObjects; }
void ObjectDestroyed() { --gObjects; }
void ServerLocked(bool lock) {
  if (lock) {
    ++gLocks;
    return;
  }
  // An unlock without a lock is ignored rather than let the count go below zero.
  long locks = gLocks.load();
  while (locks > 0 && !gLocks.compare_exchange_weak(locks, locks - 1)) {
  }
}
bool CanUnload() { return gObjects == 0 && gLocks == 0; }

std::string LibraryPath() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&LibraryPath), &info) == 0 || info.dli_fname == nullptr) return "";
  char resolved[PATH_MAX];
  if (::realpath(info.dli_fname, resolved) == nullptr) return "";
  return resolved;
}

std::string LibraryFolder() {
  const std::string path = LibraryPath();
  return path.empty() ? "" : ParentFolder(path);
}

bool StartDetached(const std::string& program, const char* argument) {
  if (::access(program.c_str(), X_OK) != 0) return false;
  // Everything the children use is made before fork: after it, the file manager's other
  // threads may hold locks, so the children make async-signal-safe calls only.
  char* const argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(argument), nullptr};
  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigset_t noSignals;
  sigemptyset(&noSignals);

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
    // The file manager's own descriptors are not the program's business.
    ::close_range(3, ~0u, 0);
    // The program finds its files beside itself; "/" keeps no mount point busy.
    if (::chdir("/") != 0) ::_exit(127);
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

LumFileShellExt::LumFileShellExt() { ObjectCreated(); }
LumFileShellExt::~LumFileShellExt() { ObjectDestroyed(); }

Status LumFileShellExt::QueryInterface(const char* interfaceName, void** object) {
  if (object == nullptr) return kInvalidArgument;
  *object = nullptr;
  if (interfaceName == nullptr) return kNoInterface;
  if (std::strcmp(interfaceName, kIUnknown) == 0 || std::strcmp(interfaceName, kIShellExtInit) == 0) {
    *object = static_cast<IShellExtInit*>(this);
  } else if (std::strcmp(interfaceName, kIContextMenu) == 0) {
    *object = static_cast<IContextMenu*>(this);
  } else {
    return kNoInterface;
  }
  AddRef();
  return kOk;
}

std::uint32_t LumFileShellExt::AddRef() { return ++references_; }

std::uint32_t LumFileShellExt::Release() {
  const std::uint32_t left = --references_;
  if (left == 0) delete this;
  return left;
}

Status LumFileShellExt::Initialize(const char* const* paths, std::size_t count) {
  if (paths == nullptr && count != 0) return kInvalidArgument;
  pickedPaths_.clear();
  // No exception leaves the library: a failure to allocate is a failure status.
  try {
    for (std::size_t i = 0; i < count; ++i) {
      if (paths[i] == nullptr || paths[i][0] == '\0') continue;
      std::string path = AbsolutePath(paths[i]);
      // A path that cannot travel unchanged is left out rather than cut to another file.
      if (!FitsHandOff(path) || !IsRegularFile(path)) continue;
      pickedPaths_.push_back(std::move(path));
    }
    const std::string folder = LibraryFolder();
    programPath_ = folder.empty() ? "" : folder + "/" + kProgramFileName;
  } catch (...) {
    pickedPaths_.clear();
    return kOutOfMemory;
  }
  return pickedPaths_.empty() ? kInvalidArgument : kOk;
}

Status LumFileShellExt::QueryContextMenu(IMenu& menu, unsigned position, unsigned firstCommand,
                                         unsigned /*lastCommand: not consulted*/, unsigned flags) {
  if ((flags & kMenuDefaultOnly) != 0) return 0;
  menu.InsertSeparator(position);
  menu.InsertItem(position + 1, firstCommand, kAuthMenuText);
  menu.InsertItem(position + 2, firstCommand + 1, kFreeMenuText);
  menu.InsertSeparator(position + 3);
  return static_cast<Status>(kCommandCount);
}

Status LumFileShellExt::GetCommandString(std::uintptr_t /*commandOffset: both items share the text*/,
                                         unsigned requestType, void* buffer, unsigned bufferChars) {
  if (requestType != kHelpTextNarrow && requestType != kHelpTextWide) return kInvalidArgument;
  // Without room for the terminating zero nothing can be given.
  if (buffer == nullptr || bufferChars == 0) return kInvalidArgument;
  if (requestType == kHelpTextWide) {
    CopyCut(kHelpText, static_cast<char16_t*>(buffer), bufferChars);
  } else {
    CopyCut(kHelpText, static_cast<char*>(buffer), bufferChars);
  }
  return kOk;
}

Status LumFileShellExt::InvokeCommand(const InvokeCommandInfo& info) {
  if (info.verb != nullptr) return kInvalidArgument;
  HandOffMarker marker;
  if (info.commandOffset == 0) {
    marker = HandOffMarker::Auth;
  } else if (info.commandOffset == 1) {
    marker = HandOffMarker::Free;
  } else {
    return kInvalidArgument;
  }
  // Neither outcome is checked: with no hand-off written the program still shows
  // itself, and a missing program leaves the hand-off for its next start.
  try {
    WriteHandOff(marker, pickedPaths_);
  } catch (...) {
    pickedPaths_.clear();
  }
  if (!programPath_.empty()) StartDetached(programPath_, kClipboardOption);
  return kOk;
}

// ---- LumFileShellExtFactory ------------------------------------------------------------

LumFileShellExtFactory::LumFileShellExtFactory() { ObjectCreated(); }
LumFileShellExtFactory::~LumFileShellExtFactory() { ObjectDestroyed(); }

Status LumFileShellExtFactory::QueryInterface(const char* interfaceName, void** object) {
  if (object == nullptr) return kInvalidArgument;
  *object = nullptr;
  if (interfaceName == nullptr ||
      (std::strcmp(interfaceName, kIUnknown) != 0 && std::strcmp(interfaceName, kIClassFactory) != 0)) {
    return kNoInterface;
  }
  *object = static_cast<IClassFactory*>(this);
  AddRef();
  return kOk;
}

std::uint32_t LumFileShellExtFactory::AddRef() { return ++references_; }

std::uint32_t LumFileShellExtFactory::Release() {
  const std::uint32_t left = --references_;
  if (left == 0) delete this;
  return left;
}

Status LumFileShellExtFactory::CreateInstance(IUnknown* outer, const char* interfaceName, void** object) {
  if (object == nullptr) return kInvalidArgument;
  *object = nullptr;
  if (outer != nullptr) return kNoAggregation;
  auto* handler = new (std::nothrow) LumFileShellExt();
  if (handler == nullptr) return kOutOfMemory;
  const Status status = handler->QueryInterface(interfaceName, object);
  handler->Release();
  return status;
}

Status LumFileShellExtFactory::LockServer(bool lock) {
  ServerLocked(lock);
  return kOk;
}

}  // namespace parvane::shell
