// Whole-file reads and atomic replacement.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "base/base.h"

namespace parvane {
namespace {

// Another writer's temporary file may hold a name; this many are tried before giving up.
constexpr int kTemporaryNameAttempts = 16;
constexpr std::size_t kReadChunkBytes = 64 * 1024;

// A new, exclusively created temporary file beside `path`; its name goes to `name`.
int CreateTemporaryBeside(const std::string& path, std::string& name) {
  static std::atomic<unsigned> sequence{0};
  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    name = path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(sequence++);
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

Descriptor::~Descriptor() {
  if (fd_ >= 0) ::close(fd_);
}

bool Descriptor::Close() {
  const int fd = fd_;
  fd_ = -1;
  return ::close(fd) == 0;
}

ReadResult ReadWholeFile(const std::string& path, std::string& text, std::size_t limit, FollowLink follow) {
  text.clear();
  const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (follow == FollowLink::No ? O_NOFOLLOW : 0);
  Descriptor fd(::open(path.c_str(), flags));
  if (fd.get() < 0) return errno == ENOENT ? ReadResult::Missing : ReadResult::Failed;
  struct stat facts {};
  if (::fstat(fd.get(), &facts) != 0 || !S_ISREG(facts.st_mode)) return ReadResult::Failed;
  char buffer[kReadChunkBytes];
  for (;;) {
    // One byte past the limit tells a file of exactly `limit` bytes from a longer one.
    const std::size_t room = limit == kNoReadLimit ? sizeof buffer : std::min(sizeof buffer, limit - text.size() + 1);
    const ssize_t got = ::read(fd.get(), buffer, room);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return ReadResult::Failed;
    if (got == 0) return ReadResult::Done;
    text.append(buffer, static_cast<std::size_t>(got));
    if (text.size() > limit) {
      text.resize(limit);
      return ReadResult::TooLarge;
    }
  }
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t put = ::write(fd, data.data(), data.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

std::string ParentFolder(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool ReplaceFileAtomically(const std::string& path, std::string_view content, std::optional<unsigned> mode) {
  if (!mode) {
    struct stat old {};
    if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) mode = old.st_mode & 07777;
  }
  std::string temporary;
  Descriptor fd(CreateTemporaryBeside(path, temporary));
  if (fd.get() < 0) return false;
  bool ok = (!mode || ::fchmod(fd.get(), static_cast<mode_t>(*mode)) == 0) && WriteAll(fd.get(), content) &&
            ::fsync(fd.get()) == 0;
  ok = fd.Close() && ok;
  ok = ok && ::rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(temporary.c_str());
    return false;
  }
  // The rename itself reaches the disk with the folder's entry.
  Descriptor folder(::open(ParentFolder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() >= 0) ::fsync(folder.get());
  return true;
}

}  // namespace parvane
