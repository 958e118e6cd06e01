// Writing file parts to temporary files and putting them in place.
#include "web/upload_receiver.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>

#include "base/base.h"
#include "web/multipart.h"

namespace parvane::web {
namespace {

// Bytes received from the connection at a time; the parser looks for the boundary in
// each piece as it arrives.
constexpr std::size_t kUploadBufferBytes = 65536;
// Part data is gathered to this size before it is written, so a large file takes few
// write calls.
constexpr std::size_t kStagingBytes = 1 << 20;
// Once this much more of a file is written, the kernel is told to start writing it to
// the disk, so the wait for the whole file at its end covers only the last bytes.
constexpr std::int64_t kWritebackWindowBytes = 32 << 20;
// Attempts to find a temporary name that no other file has.
constexpr int kTempNameAttempts = 16;
// Stored files of one body that may wait for the disk at once, each holding a
// descriptor; a form with more files settles the earlier ones on the way.
constexpr std::size_t kMaxPendingFiles = 16;
// A name sent with a part is kept for the answer up to this length.
constexpr std::size_t kMaxShownNameBytes = 255;

std::atomic<unsigned> tempCounter{0};

// A word drawn once per process for its temporary names, so that files another run left
// under the same process number (a container's process 1, a number used again) never
// stand in the way of new ones.
std::uint64_t TempNameSalt() {
  static const std::uint64_t salt = [] {
    std::uint64_t word = 0;
    if (getrandom(&word, sizeof word, GRND_NONBLOCK) != sizeof word) {
      word = static_cast<std::uint64_t>(getpid()) * 0x9e3779b97f4a7c15ULL ^
             static_cast<std::uint64_t>(time(nullptr));
    }
    return word;
  }();
  return salt;
}

// Takes the lock that marks a temporary file as held by a living service: `fd` is open
// on the file `name` of the folder `dirFd` was opened on. False when the name no longer
// leads to that file (a sweep of another service removed it just before the lock), or
// when the lock cannot be had without waiting and `wait` is false.
bool HoldTempFile(int fd, int dirFd, const char* name, bool wait) {
  int rc;
  do {
    rc = flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return false;
  struct stat open {}, named {};
  return fstat(fd, &open) == 0 && fstatat(dirFd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

// A boundary may be sent in double quotes (RFC 2046, section 5.1.1).
std::string Unquoted(const std::string& boundary) {
  if (boundary.size() >= 2 && boundary.front() == '"' && boundary.back() == '"') {
    return boundary.substr(1, boundary.size() - 2);
  }
  return boundary;
}

class UploadWriter final : public MultipartSink {
 public:
  explicit UploadWriter(const std::string& folder) : folder_(folder) {}
  ~UploadWriter() override {
    Abandon();
    if (staging_ != nullptr) munmap(staging_, kStagingBytes);
  }
  UploadWriter(const UploadWriter&) = delete;
  UploadWriter& operator=(const UploadWriter&) = delete;

  void PartBegin(std::string_view dispositionLine) override {
    Abandon();
    // A form field without a file name carries no file.
    if (dispositionLine.find("filename=\"") == std::string_view::npos) return;
    const std::string_view name = UploadFileName(dispositionLine);
    // An empty name is a file input left empty, unless data comes with it.
    emptyName_ = name.empty();
    if (!emptyName_) Begin(name);
    target_ = UploadTargetPath(dispositionLine, folder_);
    if (target_.empty()) {
      if (!emptyName_) End(PartResult::RefusedName);
      return;
    }
    errno = 0;
    const int dirFd = open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int attempt = 0; dirFd >= 0 && attempt < kTempNameAttempts && fd_ < 0; ++attempt) {
      temp_ = TempName();
      fd_ = open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd_ < 0 && errno != EEXIST) break;
      // Held from its first moment: a service starting meanwhile leaves it alone.
      if (fd_ >= 0 && !HoldTempFile(fd_, dirFd, FileNameOf(temp_).c_str(), true)) {
        close(fd_);
        fd_ = -1;
      }
    }
    const int failure = errno;
    if (dirFd >= 0) close(dirFd);
    if (fd_ < 0) {
      temp_.clear();
      End(ResultOfFailure(failure));
    }
    written_ = 0;
    writebackFrom_ = 0;
    staged_ = 0;
  }

  void PartData(std::string_view bytes) override {
    if (emptyName_ && !bytes.empty()) {
      emptyName_ = false;
      Begin({});
      End(PartResult::RefusedName);
    }
    while (fd_ >= 0 && !bytes.empty()) {
      if (staging_ == nullptr && !MapStaging()) {
        Fail(PartResult::WriteFailed);
        return;
      }
      std::size_t piece = std::min(bytes.size(), kStagingBytes - staged_);
      std::memcpy(staging_ + staged_, bytes.data(), piece);
      staged_ += piece;
      bytes.remove_prefix(piece);
      if (staged_ == kStagingBytes && !Flush()) Fail(ResultOfFailure(errno));
    }
  }

  void PartEnd() override {
    emptyName_ = false;
    if (fd_ < 0) return;
    if (!Flush()) {
      Fail(ResultOfFailure(errno));
      return;
    }
    // All of the file goes to the disk from here on; its blocks are placed now, so the
    // rename below cannot reach the disk before them.
    sync_file_range(fd_, writebackFrom_, 0, SYNC_FILE_RANGE_WRITE);
    // The file of that name stays reachable under a temporary name until its successor
    // is on the disk; the target name itself always names a whole file.
    std::string replaced;
    int replacedFd = -1;
    for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
      std::string aside = TempName();
      if (link(target_.c_str(), aside.c_str()) != 0) {
        // No earlier file, or a file system without links: nothing is kept.
        if (errno != EEXIST) break;
        continue;
      }
      // Held like a file being written. A file some other program holds a lock on is
      // kept all the same, only without the mark.
      replacedFd = open(aside.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      const int dirFd = open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      const bool held = replacedFd >= 0 && dirFd >= 0 && HoldTempFile(replacedFd, dirFd, FileNameOf(aside).c_str(), false);
      const bool gone = dirFd >= 0 && faccessat(dirFd, FileNameOf(aside).c_str(), F_OK, AT_SYMLINK_NOFOLLOW) != 0;
      if (dirFd >= 0) close(dirFd);
      if (!held && replacedFd >= 0) {
        close(replacedFd);
        replacedFd = -1;
      }
      if (gone) continue;  // swept away before the lock: another name
      replaced = std::move(aside);
      break;
    }
    if (rename(temp_.c_str(), target_.c_str()) != 0) {
      const int failure = errno;
      if (!replaced.empty()) unlink(replaced.c_str());
      if (replacedFd >= 0) close(replacedFd);
      Fail(ResultOfFailure(failure));
      return;
    }
    if (pending_.Size() >= kMaxPendingFiles) pending_.Settle();
    pending_.Add(fd_, target_, std::move(replaced), replacedFd);
    fd_ = -1;
    temp_.clear();
    stored_.push_back(target_);
    End(PartResult::Stored);
  }

  // Drops the file of the part in progress, if any: the body ended before the part.
  void Abandon() { Fail(PartResult::CutShort); }

  std::vector<std::string>& Stored() { return stored_; }
  std::vector<UploadedPart>& Parts() { return parts_; }
  PendingWrites& Pending() { return pending_; }

 private:
  static PartResult ResultOfFailure(int error) {
    return error == ENOSPC || error == EDQUOT ? PartResult::DiskFull : PartResult::WriteFailed;
  }
  void Begin(std::string_view name) {
    parts_.push_back({std::string(name.substr(0, kMaxShownNameBytes)), PartResult::CutShort});
    open_ = true;
  }
  // What became of the part in progress, once known.
  void End(PartResult result) {
    if (!open_) return;
    parts_.back().result = result;
    open_ = false;
  }
  // Drops the file of the part in progress, for this reason.
  void Fail(PartResult result) {
    if (fd_ >= 0) {
      close(fd_);
      fd_ = -1;
      unlink(temp_.c_str());
      temp_.clear();
    }
    End(result);
  }

  std::string TempName() const {
    char salt[17];
    std::snprintf(salt, sizeof salt, "%016llx", static_cast<unsigned long long>(TempNameSalt()));
    return folder_ + "/" + std::string(kUploadTempPrefix) + std::to_string(getpid()) + "-" + salt + "-" +
           std::to_string(tempCounter.fetch_add(1));
  }

  // The staging buffer comes from the kernel and goes back to it after the upload, so
  // that no allocator keeps a megabyte for each worker that once received a file.
  bool MapStaging() {
    void* memory = mmap(nullptr, kStagingBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return false;
    staging_ = static_cast<char*>(memory);
    return true;
  }

  // Writes the staged bytes (a full disk or a failing device gives false).
  bool Flush() {
    if (staged_ == 0) return true;
    if (!WriteAll(fd_, std::string_view(staging_, staged_))) return false;
    written_ += static_cast<std::int64_t>(staged_);
    staged_ = 0;
    if (written_ - writebackFrom_ >= kWritebackWindowBytes) {
      // Only a hint to start writing; a failure shows in the final fdatasync.
      sync_file_range(fd_, writebackFrom_, written_ - writebackFrom_, SYNC_FILE_RANGE_WRITE);
      writebackFrom_ = written_;
    }
    return true;
  }

  const std::string& folder_;
  std::string target_;
  std::string temp_;
  int fd_ = -1;
  char* staging_ = nullptr;
  std::size_t staged_ = 0;
  std::int64_t written_ = 0;
  std::int64_t writebackFrom_ = 0;
  std::vector<std::string> stored_;
  std::vector<UploadedPart> parts_;
  bool open_ = false;       // the last of parts_ is in progress
  bool emptyName_ = false;  // the part in progress has an empty name and no data yet
  PendingWrites pending_;
};

// The file `fd` is open on is still the one named `path`.
bool StillNamed(int fd, const std::string& path) {
  struct stat open {}, named {};
  return fstat(fd, &open) == 0 && stat(path.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
         open.st_ino == named.st_ino;
}

}  // namespace

PendingWrites::PendingWrites(PendingWrites&& other) noexcept : entries_(std::move(other.entries_)) {
  other.entries_.clear();
}

PendingWrites& PendingWrites::operator=(PendingWrites&& other) noexcept {
  if (this != &other) {
    Settle();
    entries_ = std::move(other.entries_);
    other.entries_.clear();
  }
  return *this;
}

void PendingWrites::Add(int fd, std::string target, std::string replaced, int replacedFd) {
  entries_.push_back(Entry{fd, std::move(target), std::move(replaced), replacedFd});
}

void PendingWrites::Settle() {
  std::string synced;  // the folder whose entries were last made durable
  for (Entry& entry : entries_) {
    bool good = fdatasync(entry.fd) == 0;
    if (!good && StillNamed(entry.fd, entry.target)) {
      // The new file may not be what was sent: the earlier one, if any, comes back.
      if (entry.replaced.empty() || rename(entry.replaced.c_str(), entry.target.c_str()) != 0) {
        unlink(entry.target.c_str());
      } else {
        entry.replaced.clear();
      }
    }
    close(entry.fd);
    std::string folder = ParentFolder(entry.target);
    if (folder != synced) {
      int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (folderFd >= 0) {
        fsync(folderFd);
        close(folderFd);
      }
      synced = folder;
    }
    if (!entry.replaced.empty()) unlink(entry.replaced.c_str());
    if (entry.replacedFd >= 0) close(entry.replacedFd);
  }
  entries_.clear();
}

UploadOutcome ReceiveUpload(Connection& connection, std::int64_t contentLength, const std::string& boundary,
                            const std::string& uploadFolder) {
  UploadOutcome outcome;
  RemoveAbandonedTempFiles(uploadFolder);
  MultipartParser parser(Unquoted(boundary));
  UploadWriter writer(uploadFolder);
  std::int64_t left = contentLength > 0 ? contentLength : std::numeric_limits<std::int64_t>::max();
  auto buffer = std::make_unique<char[]>(kUploadBufferBytes);
  while (!parser.Finished() && left > 0) {
    std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(left, kUploadBufferBytes));
    ssize_t got = ReceiveSome(connection, buffer.get(), want);
    if (got <= 0) break;
    left -= got;
    parser.Feed(std::string_view(buffer.get(), static_cast<std::size_t>(got)), writer);
  }
  writer.Abandon();
  outcome.bodyConsumed = left == 0 || (contentLength <= 0 && parser.Finished());
  outcome.malformed = parser.CurrentState() == MultipartParser::State::Malformed ||
                      parser.CurrentState() == MultipartParser::State::Preamble;
  outcome.storedPaths = std::move(writer.Stored());
  outcome.parts = std::move(writer.Parts());
  outcome.pending = std::move(writer.Pending());
  return outcome;
}

void RemoveAbandonedTempFiles(const std::string& uploadFolder) {
  DIR* dir = opendir(uploadFolder.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = readdir(dir)) {
    std::string_view name(entry->d_name);
    if (name.substr(0, kUploadTempPrefix.size()) != kUploadTempPrefix) continue;
    const int fd = openat(dirfd(dir), entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat facts {};
    // Removed while the lock is held, so no service can take the name up in between.
    if (fstat(fd, &facts) == 0 && S_ISREG(facts.st_mode) && HoldTempFile(fd, dirfd(dir), entry->d_name, false)) {
      unlinkat(dirfd(dir), entry->d_name, 0);
    }
    close(fd);
  }
  closedir(dir);
}

}  // namespace parvane::web
