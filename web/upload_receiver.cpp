// Writing file parts to temporary files and putting them in place.
#include "web/upload_receiver.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <limits>
#include <memory>

#include "web/multipart.h"

namespace parvane::web {
namespace {

// Bytes received from the connection at a time.
constexpr std::size_t kUploadBufferBytes = 65536;
// Attempts to find a temporary name that no other file has.
constexpr int kTempNameAttempts = 16;

std::atomic<unsigned> tempCounter{0};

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
  ~UploadWriter() override { Abandon(); }

  void PartBegin(std::string_view dispositionLine) override {
    Abandon();
    // A form field without a file name carries no file.
    if (dispositionLine.find("filename=\"") == std::string_view::npos) return;
    target_ = UploadTargetPath(dispositionLine, folder_);
    if (target_.empty()) return;
    for (int attempt = 0; attempt < kTempNameAttempts && fd_ < 0; ++attempt) {
      temp_ = folder_ + "/" + std::string(kUploadTempPrefix) + std::to_string(getpid()) + "-" +
              std::to_string(tempCounter.fetch_add(1));
      fd_ = open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd_ < 0 && errno != EEXIST) break;
    }
    if (fd_ < 0) temp_.clear();
  }

  void PartData(std::string_view bytes) override {
    while (fd_ >= 0 && !bytes.empty()) {
      ssize_t written = write(fd_, bytes.data(), bytes.size());
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) {
        // A full disk or a failing device: this part is not stored.
        Abandon();
        return;
      }
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
  }

  void PartEnd() override {
    if (fd_ < 0) return;
    bool good = fsync(fd_) == 0;
    good = close(fd_) == 0 && good;
    fd_ = -1;
    if (good && rename(temp_.c_str(), target_.c_str()) == 0) {
      stored_.push_back(target_);
    } else {
      unlink(temp_.c_str());
    }
    temp_.clear();
  }

  // Drops the file of the part in progress, if any.
  void Abandon() {
    if (fd_ < 0) return;
    close(fd_);
    fd_ = -1;
    unlink(temp_.c_str());
    temp_.clear();
  }

  std::vector<std::string>& Stored() { return stored_; }

 private:
  const std::string& folder_;
  std::string target_;
  std::string temp_;
  int fd_ = -1;
  std::vector<std::string> stored_;
};

}  // namespace

UploadOutcome ReceiveUpload(Connection& connection, std::int64_t contentLength, const std::string& boundary,
                            const std::string& uploadFolder) {
  UploadOutcome outcome;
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
  outcome.storedPaths = std::move(writer.Stored());
  return outcome;
}

}  // namespace parvane::web
