// The multipart/form-data body of an upload (RFC 7578, RFC 2046 section 5.1), parsed as
// it streams in: the body is fed in pieces and every part's data is handed on as soon as
// it cannot be the start of a delimiter, so no part is ever held in memory.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace parvane::web {

class MultipartSink {
 public:
  virtual ~MultipartSink() = default;
  // A part's head is complete; its Content-Disposition line ("" when it has none).
  virtual void PartBegin(std::string_view dispositionLine) = 0;
  virtual void PartData(std::string_view bytes) = 0;
  // The part's data ended at a delimiter: it is complete.
  virtual void PartEnd() = 0;
};

class MultipartParser {
 public:
  // A part head larger than this is no part head.
  static constexpr std::size_t kMaxPartHeadBytes = 16384;

  enum class State { Preamble, PartHead, PartData, Done, Malformed };

  explicit MultipartParser(std::string_view boundary);
  // Hands the next bytes of the body to the parser; events go to `sink`. Bytes after
  // the closing delimiter, or after the body was found malformed, are ignored.
  void Feed(std::string_view bytes, MultipartSink& sink);
  State CurrentState() const { return state_; }
  bool Finished() const { return state_ == State::Done || state_ == State::Malformed; }

 private:
  enum class Delimiter { NeedMore, NotOne, NextPart, Closing };
  // Looks at what follows a delimiter candidate ending at `after`; `length` gets the
  // bytes through its line end.
  Delimiter Classify(std::size_t after, std::size_t& length) const;
  bool StepPreamble();
  bool StepPartHead(MultipartSink& sink);
  bool StepPartData(MultipartSink& sink);

  std::string delimiter_;  // LF "--" boundary; a CR before the LF belongs to it too
  std::string pending_;    // bytes not decided yet
  State state_ = State::Preamble;
  std::string disposition_;
  std::size_t headBytes_ = 0;
};

// The local path for an uploaded file named by a part's Content-Disposition line: the
// upload folder, "/" and the name after `filename="` up to the line's last quote,
// without any folder part. "" when there is no usable name: none, empty, "." or "..",
// a zero byte, text that is not UTF-8, a name of the service's own temporary files, or
// a path longer than a path may be.
std::string UploadTargetPath(std::string_view dispositionLine, std::string_view uploadFolder);
// The name a part's Content-Disposition line gives its file, without any folder part, as
// sent (not checked); "" when it gives none.
std::string_view UploadFileName(std::string_view dispositionLine);
// Whether the bytes are well-formed UTF-8.
bool IsUtf8(std::string_view text);

// Files being received are written under this prefix in the upload folder.
inline constexpr std::string_view kUploadTempPrefix = ".parvane-upload-";

}  // namespace parvane::web
