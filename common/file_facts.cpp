#include <sys/stat.h>

#include "base/base.h"
#include "common/common.h"

namespace parvane {
namespace {

// A NUL byte would cut the path short at the system call and name another file.
bool IsPlainPath(const std::string& path) {
  return !path.empty() && path.find('\0') == std::string::npos;
}

}  // namespace

bool ReadFileFacts(const std::string& path, FileFacts& facts) {
  facts = FileFacts{};
  facts.path = path;
  if (!IsPlainPath(path)) return false;
  struct stat entry {};
  if (stat(path.c_str(), &entry) != 0) return false;
  if (S_ISDIR(entry.st_mode)) {
    facts.isFolder = true;
    return false;
  }
  // Devices, pipes and sockets have no length to send and would stall a reader.
  if (!S_ISREG(entry.st_mode)) return false;

  std::size_t slash = path.rfind('/');
  facts.name = FileNameOf(path);
  facts.folder = slash == std::string::npos ? std::string() : path.substr(0, slash);
  std::size_t dot = facts.name.rfind('.');
  facts.extension = dot == std::string::npos ? std::string() : facts.name.substr(dot + 1);
  facts.size = static_cast<std::int64_t>(entry.st_size);
  facts.sizeText = GroupedNumber(facts.size);
  facts.lastWrite = entry.st_mtime;
  facts.lastWriteText = FormatLocalTime(facts.lastWrite, DateTimeFormat(DateTimeParts::DateAndTime));
  return true;
}

bool PathExists(const std::string& path) {
  if (!IsPlainPath(path)) return false;
  struct stat entry {};
  return stat(path.c_str(), &entry) == 0;
}

}  // namespace parvane
