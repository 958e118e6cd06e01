// Whole-file reads and atomic replacement.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "base/base.h"

namespace parvane {
namespace {

// Another writer's temporary file may hold a name; this many are tried before giving up.
constexpr int kTemporaryNameAttempts = 16;
// The buffer of this size lies on the stack of ReadOpened, so each thread that reads a file needs
// 64 KiB of stack for it.
constexpr std::size_t kReadChunkBytes = 64 * 1024;

// A new, exclusively created temporary file beside `path`; its name goes to `name`.
int CreateTemporaryBeside(const std::string& path, std::string& name) {
  // The counter is shared by all threads and the pid keeps processes apart, so two writers of one
  // path get different names: "/a/b.ini" in process 42 gives "/a/b.ini.tmp-42-0", then
  // "/a/b.ini.tmp-42-1".
  static std::atomic<unsigned> sequence{0};
  for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
    name = path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(sequence++);
    // With O_EXCL the open fails when anything, even a dangling link, has the name, so no existing
    // file is truncated.
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    // Only a taken name is worth another try. Any other error, such as a missing folder, would
    // come back for every name.
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

Descriptor::~Descriptor() {
  if (fd_ >= 0) ::close(fd_);
}

bool Descriptor::Close() {
  // The field is cleared first so that the destructor does not close the number again; another
  // thread may have been given it by then.
  const int fd = fd_;
  fd_ = -1;
  return ::close(fd) == 0;
}

namespace {

std::atomic<bool> withoutOpenat2{false};

// Where openat2 is missing (kernels before 5.6, or a sandbox that refuses it): each
// component opened on its own with O_NOFOLLOW, so no link is followed at all.
int OpenEachStepWithoutLinks(int folderFd, std::string_view relative, int flags) {
  // `at` is the folder reached so far. folderFd stays the caller's, which is why each close
  // compares with it. For "a//b/c" the walk opens a, skips the empty step, opens b, then opens c
  // with the caller's flags.
  int at = folderFd;
  int result = -1;
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = relative.find('/', start);
    const bool last = slash == std::string_view::npos;
    std::string component(relative.substr(start, last ? std::string_view::npos : slash - start));
    if (!last && (component.empty() || component == ".")) {
      start = slash + 1;
      continue;
    }
    // Refused wherever it stands, even in "a/../b". EXDEV is also what openat2 reports for a path
    // that leaves the folder.
    if (component == "..") {
      errno = EXDEV;
      break;
    }
    if (last) {
      result = openat(at, component.empty() ? "." : component.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
      break;
    }
    // O_PATH is enough to open the next step from here and needs no read permission on the folder.
    const int next = openat(at, component.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (at != folderFd) close(at);
    at = next;
    if (at < 0) break;
    start = slash + 1;
  }
  // The close may change errno, and ReadOpened needs the open's own value to tell Missing from
  // Failed.
  const int saved = errno;
  if (at >= 0 && at != folderFd) close(at);
  errno = saved;
  return result;
}

// The rest of ReadWholeFile once the file is open.
ReadResult ReadOpened(int opened, std::string& text, std::size_t limit) {
  Descriptor fd(opened);
  // errno still belongs to the open made in the caller's argument, so it is looked at before any
  // other call.
  if (fd.get() < 0) return errno == ENOENT ? ReadResult::Missing : ReadResult::Failed;
  struct stat facts {};
  if (::fstat(fd.get(), &facts) != 0 || !S_ISREG(facts.st_mode)) return ReadResult::Failed;
  char buffer[kReadChunkBytes];
  for (;;) {
    // One byte past the limit tells a file of exactly `limit` bytes from a longer one.
    const std::size_t room = limit == kNoReadLimit ? sizeof buffer : std::min(sizeof buffer, limit - text.size() + 1);
    // With a limit of 100000 and 65536 bytes read, the room is 34465. A file of exactly 100000
    // bytes fills 34464 of it and the next read returns 0; a longer one reaches 100001 and is cut
    // back.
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

}  // namespace

ReadResult ReadWholeFile(const std::string& path, std::string& text, std::size_t limit, FollowLink follow) {
  // ReadOpened appends and counts text.size() against the limit, so the text must start empty; it
  // also stays empty when the open fails.
  text.clear();
  const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (follow == FollowLink::No ? O_NOFOLLOW : 0);
  return ReadOpened(::open(path.c_str(), flags), text, limit);
}

ReadResult ReadWholeFileBeneath(const std::string& folder, std::string_view relative, std::string& text,
                                std::size_t limit) {
  text.clear();
  return ReadOpened(OpenBeneath(folder, relative, O_RDONLY | O_NONBLOCK | O_NOCTTY), text, limit);
}

int OpenBeneath(const std::string& folder, std::string_view relative, int flags) {
  const int folderFd = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folderFd < 0) return -1;
  int fd = -1;
  bool tried = false;
  if (!withoutOpenat2.load(std::memory_order_relaxed)) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    // openat2 rejects an empty path, while "." opens the folder itself, as the step-by-step walk
    // does.
    const std::string path(relative.empty() ? std::string_view(".") : relative);
    fd = static_cast<int>(syscall(SYS_openat2, folderFd, path.c_str(), &how, sizeof how));
    // ENOSYS and EPERM mean the call itself may be unavailable, so the walk takes over. Any other
    // error, such as ENOENT or EXDEV, is the final answer.
    tried = fd >= 0 || (errno != ENOSYS && errno != EPERM);
  }
  if (!tried) fd = OpenEachStepWithoutLinks(folderFd, relative, flags);
  const int saved = errno;
  close(folderFd);
  errno = saved;
  return fd;
}

void SetOpenBeneathWithoutOpenat2ForTesting(bool without) { withoutOpenat2.store(without); }

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t put = ::write(fd, data.data(), data.size());
    if (put < 0 && errno == EINTR) continue;
    // A write of 0 bytes counts as failure, since repeating it could loop forever.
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

// A path ending in "/" has an empty last component: "a/b/" gives "".
std::string FileNameOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

bool ReplaceFileAtomically(const std::string& path, std::string_view content, std::optional<unsigned> mode) {
  if (!mode) {
    struct stat old {};
    // 07777 keeps the set-id and sticky bits along with the nine permission bits.
    if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) mode = old.st_mode & 07777;
  }
  std::string temporary;
  Descriptor fd(CreateTemporaryBeside(path, temporary));
  if (fd.get() < 0) return false;
  // fchmod is not cut by the umask as the mode given to open is, and it runs before the first byte
  // is written. The flush must come before the rename, or a power cut could leave the new name on
  // a file with incomplete content.
  bool ok = (!mode || ::fchmod(fd.get(), static_cast<mode_t>(*mode)) == 0) && WriteAll(fd.get(), content) &&
            ::fsync(fd.get()) == 0;
  // Close stands first so that && cannot skip it after an earlier failure.
  ok = fd.Close() && ok;
  ok = ok && ::rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(temporary.c_str());
    return false;
  }
  // The rename itself reaches the disk with the folder's entry.
  Descriptor folder(::open(ParentFolder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A failure here is not reported: the path already holds the new file, and false would promise
  // that the old one is still there.
  if (folder.get() >= 0) ::fsync(folder.get());
  return true;
}

}  // namespace parvane
