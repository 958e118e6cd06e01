/*
 * Finds the folder of the running executable and builds paths to files in it or in one of its
 * subfolders. A folder set by a test comes first and is looked up under its lock on every call.
 * The executable's own folder is worked out once and kept.
 */
#include "common/common.h"

#include <unistd.h>

#include <mutex>

namespace parvane {
namespace {

// /proc/self/exe names the running executable; its folder holds the program's files.
std::string ExecutableFolder() {
  std::string path(4096, '\0');
  ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
  // readlink cuts a long target off without saying so, so a full buffer counts as failure.
  if (length <= 0 || static_cast<std::size_t>(length) >= path.size()) return ".";
  path.resize(static_cast<std::size_t>(length));
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // For "/parvaned" this gives "", so ProgramFile yields "/name" with a single slash.
  return slash == 0 ? std::string() : path.substr(0, slash);
}

// The folder a test put in place of the executable's; "" when none.
struct FolderOverride {
  std::mutex lock;
  std::string folder;
};

FolderOverride& Override() {
  static FolderOverride instance;
  return instance;
}

}  // namespace

std::string ProgramFolder() {
  {
    FolderOverride& o = Override();
    std::lock_guard guard(o.lock);
    if (!o.folder.empty()) return o.folder;
  }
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
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  FolderOverride& o = Override();
  std::lock_guard guard(o.lock);
  o.folder = std::move(folder);
}

}  // namespace parvane
