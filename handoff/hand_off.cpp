#include "handoff/hand_off.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace parvane {
namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kHandOffFileName = "parvane-handoff.txt";
// Writer and reader meet on this file's lock; the hand-off file itself is replaced by
// rename, so a lock on it would not be held on the file that is read next.
constexpr std::string_view kLockFileName = "parvane-handoff.lock";
// The lock is held for one small read or write; a holder that takes longer is stuck,
// and neither the file manager's launcher nor the window thread may wait on it.
constexpr int kLockTries = 100;
constexpr auto kLockRetryPause = std::chrono::milliseconds(10);
// The text before the file lines: the marker and two characters.
constexpr std::size_t kHeadLength = 6;
constexpr std::size_t kMarkerLength = 4;

bool SameLetters(std::string_view text, std::string_view upperAscii) {
  if (text.size() != upperAscii.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != upperAscii[i]) return false;
  }
  return true;
}

// Closes a descriptor on every path out.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Holds the hand-off lock of `folder` for its lifetime; locked() says whether it got it.
class HandOffLock {
 public:
  explicit HandOffLock(const std::string& folder)
      : fd_(::open((folder + "/" + std::string(kLockFileName)).c_str(),
                   O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600)) {
    if (fd_.get() < 0) return;
    for (int attempt = 0; attempt < kLockTries; ++attempt) {
      if (::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0) {
        locked_ = true;
        return;
      }
      if (errno != EWOULDBLOCK && errno != EINTR) return;
      std::this_thread::sleep_for(kLockRetryPause);
    }
  }
  ~HandOffLock() {
    if (locked_) ::flock(fd_.get(), LOCK_UN);
  }
  HandOffLock(const HandOffLock&) = delete;
  HandOffLock& operator=(const HandOffLock&) = delete;
  bool locked() const { return locked_; }

 private:
  Fd fd_;
  bool locked_ = false;
};

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// At most `limit` bytes of the file; false when it cannot be read.
bool ReadUpTo(int fd, std::size_t limit, std::string& text) {
  text.clear();
  char buffer[16 * 1024];
  while (text.size() < limit) {
    std::size_t want = std::min(sizeof buffer, limit - text.size());
    ssize_t n = ::read(fd, buffer, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

bool MarkerFromText(std::string_view text, HandOffMarker& marker) {
  if (SameLetters(text, "AUTH")) {
    marker = HandOffMarker::Auth;
  } else if (SameLetters(text, "FREE")) {
    marker = HandOffMarker::Free;
  } else {
    return false;
  }
  return true;
}

bool FitsHandOff(std::string_view path) {
  return !path.empty() && path.size() <= kMaxHandOffPathBytes &&
         path.find(kLineEnd) == std::string_view::npos && path.find('\0') == std::string_view::npos;
}

std::string BuildHandOffText(HandOffMarker marker, const std::vector<std::string>& paths) {
  std::string text = marker == HandOffMarker::Auth ? "AUTH" : "FREE";
  text += kLineEnd;
  for (const std::string& path : paths) {
    if (!FitsHandOff(path)) continue;
    text += path;
    text += kLineEnd;
  }
  return text;
}

bool ParseHandOffText(std::string_view text, int& shareMode, std::vector<std::string>& paths) {
  paths.clear();
  text = text.substr(0, text.find('\0'));
  if (text.size() < kHeadLength) return false;
  HandOffMarker marker;
  if (!MarkerFromText(text.substr(0, kMarkerLength), marker)) return false;
  shareMode = marker == HandOffMarker::Auth ? 1 : 0;
  std::string_view rest = text.substr(kHeadLength);
  for (std::size_t end = rest.find(kLineEnd); end != std::string_view::npos; end = rest.find(kLineEnd)) {
    paths.emplace_back(rest.substr(0, end));
    rest.remove_prefix(end + kLineEnd.size());
  }
  return true;
}

std::string UserFolderUnder(const std::string& parent) {
  if (parent.empty()) return "";
  const uid_t uid = ::geteuid();
  std::string folder = parent + "/parvane-" + std::to_string(uid);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return "";
  // Opened without following a symlink, then checked on the open folder itself, so what
  // is checked is what is used.
  Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return "";
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid) return "";
  if ((st.st_mode & 077) != 0 && ::fchmod(fd.get(), 0700) != 0) return "";
  return folder;
}

std::string UserRuntimeFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') {
    struct stat st {};
    if (::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode)) {
      std::string folder = runtime;
      while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
      return folder;
    }
  }
  return UserFolderUnder("/tmp");
}

std::string HandOffFilePath() {
  std::string folder = UserRuntimeFolder();
  if (folder.empty()) return "";
  return folder + "/" + std::string(kHandOffFileName);
}

bool WriteHandOff(HandOffMarker marker, std::vector<std::string>& paths) {
  if (paths.empty()) return false;
  std::vector<std::string> taken;
  taken.swap(paths);
  bool anyFits = false;
  for (const std::string& path : taken) anyFits = anyFits || FitsHandOff(path);
  if (!anyFits) return false;
  const std::string text = BuildHandOffText(marker, taken);
  if (text.size() > kMaxHandOffBytes) return false;

  const std::string folder = UserRuntimeFolder();
  if (folder.empty()) return false;
  const std::string target = folder + "/" + std::string(kHandOffFileName);
  HandOffLock lock(folder);
  if (!lock.locked()) return false;

  std::string temp = target + ".XXXXXX";
  // mkstemp creates the file with mode 0600.
  Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) return false;
  if (!WriteAll(fd.get(), text) || ::rename(temp.c_str(), target.c_str()) != 0) {
    ::unlink(temp.c_str());
    return false;
  }
  return true;
}

bool TakeHandOff(int& shareMode, std::vector<std::string>& paths) {
  paths.clear();
  const std::string folder = UserRuntimeFolder();
  if (folder.empty()) return false;
  const std::string file = folder + "/" + std::string(kHandOffFileName);
  HandOffLock lock(folder);
  if (!lock.locked()) return false;

  std::string text;
  {
    // Without blocking on, or following, anything but a plain file: the window thread reads.
    Fd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) return false;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (!ReadUpTo(fd.get(), kMaxHandOffBytes, text)) return false;
  }
  if (!ParseHandOffText(text, shareMode, paths)) return false;
  ::unlink(file.c_str());
  return true;
}

}  // namespace parvane
