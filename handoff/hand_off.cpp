#include "handoff/hand_off.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "base/base.h"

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
constexpr unsigned kHandOffFileMode = 0600;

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
  Descriptor fd_;
  bool locked_ = false;
};

}  // namespace

bool MarkerFromText(std::string_view text, HandOffMarker& marker) {
  if (EqualsNoCase(text, "AUTH")) {
    marker = HandOffMarker::Auth;
  } else if (EqualsNoCase(text, "FREE")) {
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

bool ParseHandOffText(std::string_view text, HandOffMarker& marker, std::vector<std::string>& paths) {
  paths.clear();
  text = text.substr(0, text.find('\0'));
  if (text.size() < kHeadLength) return false;
  if (!MarkerFromText(text.substr(0, kMarkerLength), marker)) return false;
  std::string_view rest = text.substr(kHeadLength);
  for (std::size_t end = rest.find(kLineEnd); end != std::string_view::npos; end = rest.find(kLineEnd)) {
    paths.emplace_back(rest.substr(0, end));
    rest.remove_prefix(end + kLineEnd.size());
  }
  return true;
}

std::string HandOffFilePath() {
  std::string folder = RuntimeFolder();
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

  const std::string folder = RuntimeFolder();
  if (folder.empty()) return false;
  const std::string target = folder + "/" + std::string(kHandOffFileName);
  HandOffLock lock(folder);
  if (!lock.locked()) return false;

  // Only the user may read what they share; the folder is theirs alone already.
  return ReplaceFileAtomically(target, text, kHandOffFileMode);
}

bool TakeHandOff(HandOffMarker& marker, std::vector<std::string>& paths) {
  paths.clear();
  const std::string folder = RuntimeFolder();
  if (folder.empty()) return false;
  const std::string file = folder + "/" + std::string(kHandOffFileName);
  HandOffLock lock(folder);
  if (!lock.locked()) return false;

  std::string text;
  // Without blocking on, or following, anything but a plain file: the window thread reads.
  const ReadResult read = ReadWholeFile(file, text, kMaxHandOffBytes, FollowLink::No);
  if (read != ReadResult::Done && read != ReadResult::TooLarge) return false;
  if (!ParseHandOffText(text, marker, paths)) return false;
  ::unlink(file.c_str());
  return true;
}

}  // namespace parvane
