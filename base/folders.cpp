// The program folder and the user's folders.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/base.h"

namespace parvane {
namespace {

// /proc/self/exe names the running executable; its folder holds the program's files.
std::string ExecutableFolder() {
  // readlink neither terminates the text nor reports a cut one. A result that fills the whole
  // buffer may be cut, so it is treated like a failure.
  std::string path(4096, '\0');
  ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) return ".";
  path.resize(static_cast<std::size_t>(length));
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // For "/prog" the result is "" and not "/", so that ProgramFile, which adds its own "/", gives
  // "/name".
  return slash == 0 ? std::string() : path.substr(0, slash);
}

// The folder a test put in place of the executable's; "" when none.
struct FolderOverride {
  std::mutex lock;
  std::string folder;
};

FolderOverride& Override() {
  // Built at the first call, so it is ready even when another file's static initialiser asks for
  // the program folder.
  static FolderOverride instance;
  return instance;
}

// The variable's value when it is an absolute path, else "".
std::string AbsoluteFromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  // An empty value fails this test too, as its first character is the terminator.
  if (value == nullptr || value[0] != '/') return "";
  return WithoutTrailingSlashes(value);
}

// The variable's folder, else `underHome` below the home folder; "" without either.
std::string XdgFolder(const char* variable, std::string_view underHome) {
  std::string folder = AbsoluteFromEnvironment(variable);
  if (!folder.empty()) return folder;
  const std::string home = HomeFolder();
  if (home.empty()) return "";
  // A home of "/" is dropped before joining, which gives "/.config" and not "//.config".
  return (home == "/" ? "" : home) + "/" + std::string(underHome);
}

}  // namespace

std::string ProgramFolder() {
  {
    FolderOverride& o = Override();
    std::lock_guard guard(o.lock);
    // The copy to return is made while the lock is still held, so a test that sets the folder
    // meanwhile cannot disturb it.
    if (!o.folder.empty()) return o.folder;
  }
  // Looked up once and kept for the life of the process, while the override above is asked at each
  // call.
  static const std::string executableFolder = ExecutableFolder();
  return executableFolder;
}

std::string ProgramFile(std::string_view name, std::string_view subfolder) {
  std::string path = ProgramFolder();
  path += '/';
  if (!subfolder.empty()) {
    path += subfolder;
    path += '/';
  }
  path += name;
  return path;
}

void SetProgramFolderForTesting(std::string folder) {
  folder = WithoutTrailingSlashes(std::move(folder));
  FolderOverride& o = Override();
  std::lock_guard guard(o.lock);
  o.folder = std::move(folder);
}

std::string StateFolder(StateKind kind) {
  const std::string program = ProgramFolder();
  const std::string marker = program + "/" + std::string(kInstalledMarker);
  // The marker is needed beside the write test because root passes that test nearly everywhere. A
  // program folder that does not exist fails it and counts as installed.
  const bool installed = ::access(marker.c_str(), F_OK) == 0 || ::access(program.c_str(), W_OK) != 0;
  if (!installed) return program;
  const std::string home = kind == StateKind::Settings ? ConfigHomeFolder() : DataHomeFolder();
  if (home.empty()) return program;
  const std::string folder = home + "/parvane";
  // Each missing folder on the way is made, the home's own ones too (a new account may
  // have no ~/.local/share yet).
  for (std::size_t slash = 1; slash != std::string::npos; slash = folder.find('/', slash + 1)) {
    // For "/home/u/.config/parvane" the parts are "/home", "/home/u", "/home/u/.config" and then
    // the whole path.
    const std::string part = folder.substr(0, folder.find('/', slash + 1));
    // An existing part is the normal case. After any other error the deeper parts cannot be made
    // either; the path is still returned, and the failure shows when a file there is opened.
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) break;
  }
  return folder;
}

std::string StateFile(StateKind kind, std::string_view name) {
  // Asking for a path can already create folders, through StateFolder.
  std::string path = StateFolder(kind);
  path += '/';
  path += name;
  return path;
}

std::string HomeFolder() { return AbsoluteFromEnvironment("HOME"); }

std::string ConfigHomeFolder() { return XdgFolder("XDG_CONFIG_HOME", ".config"); }

std::string DataHomeFolder() { return XdgFolder("XDG_DATA_HOME", ".local/share"); }

std::vector<std::string> ConfigDirFolders() {
  std::vector<std::string> folders;
  const char* dirs = std::getenv("XDG_CONFIG_DIRS");
  std::string_view list = dirs != nullptr ? dirs : "";
  while (!list.empty()) {
    const std::size_t colon = list.find(':');
    const std::string_view dir = list.substr(0, colon);
    // "/a::rel:/b/" gives "/a" and "/b"; the empty and the relative entry are passed over.
    if (!dir.empty() && dir[0] == '/') folders.push_back(WithoutTrailingSlashes(std::string(dir)));
    // Needed before the next line: npos + 1 wraps to 0, so nothing would be removed and the loop
    // would never end.
    if (colon == std::string_view::npos) break;
    list.remove_prefix(colon + 1);
  }
  if (folders.empty()) folders.emplace_back("/etc/xdg");
  return folders;
}

std::string RuntimeFolder() {
  const std::string runtime = AbsoluteFromEnvironment("XDG_RUNTIME_DIR");
  if (!runtime.empty()) {
    struct stat st {};
    // A variable left over from a session whose folder is gone fails here, and the folder under
    // /tmp is used.
    if (::stat(runtime.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return runtime;
  }
  return UserFolderUnder("/tmp");
}

std::string UserFolderUnder(const std::string& parent) {
  if (parent.empty()) return "";
  // The effective user owns what mkdir creates, so the owner check below compares with the same
  // id.
  const uid_t uid = ::geteuid();
  std::string folder = parent + "/parvane-" + std::to_string(uid);
  // EEXIST is usual from the second call on; whether the thing found there is acceptable is
  // decided below.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return "";
  // Opened without following a symlink, then checked on the open folder itself, so what
  // is checked is what is used.
  Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return "";
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid) return "";
  // 077 covers the rights of group and others: 0755 leaves 055 and is narrowed, 0700 leaves 0 and
  // is not touched.
  if ((st.st_mode & 077) != 0 && ::fchmod(fd.get(), 0700) != 0) return "";
  return folder;
}

// The caller owns the returned descriptor and must close it.
int ConnectInstanceSocket() {
  const std::string folder = RuntimeFolder();
  if (folder.empty()) return -1;
  const std::string path = folder + "/Parvane";
  sockaddr_un address{};
  // The path must leave one byte of sun_path for its terminator, which the copy below includes. A
  // longer path is refused, since a cut one would name another socket.
  if (path.size() >= sizeof address.sun_path) return -1;
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace parvane
