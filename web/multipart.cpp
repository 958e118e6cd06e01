// Delimiter search over a streamed multipart body, and the upload's target name.
#include "web/multipart.h"

#include "base/base.h"
#include "web/http_request.h"

namespace parvane::web {

// Splits a multipart body into parts as it arrives, and works out the local path for an uploaded
// file. Bytes that cannot be judged yet wait in pending_, and Feed runs the step of the current
// state until that step needs more input or the body is finished. The preamble and data steps
// search pending_ for delimiter_ and let Classify judge what follows it, while the head step reads
// line by line. The functions after the parser turn a Content-Disposition line, such as PartBegin
// receives, into a path, or into "" when the name is refused.
MultipartParser::MultipartParser(std::string_view boundary) {
  delimiter_ = "\n--";
  delimiter_ += boundary;
  // The first delimiter may open the body without a line end before it.
  pending_ = "\n";
  if (boundary.empty()) state_ = State::Malformed;
}

// `length` is set for NextPart and Closing alone and counts from `after`. NeedMore leaves the
// candidate undecided: the caller keeps it in pending_, and it is judged from its start again
// after the next Feed.
MultipartParser::Delimiter MultipartParser::Classify(std::size_t after, std::size_t& length) const {
  std::size_t i = after;
  auto need = [&](std::size_t k) { return k >= pending_.size(); };
  if (need(i)) return Delimiter::NeedMore;
  if (pending_[i] == '-') {
    if (need(i + 1)) return Delimiter::NeedMore;
    if (pending_[i + 1] == '-') {
      length = i + 2 - after;
      return Delimiter::Closing;
    }
    return Delimiter::NotOne;
  }
  // RFC 2046, section 5.1.1: blanks may follow a delimiter before its line end.
  while (!need(i) && (pending_[i] == ' ' || pending_[i] == '\t')) ++i;
  // The limit keeps an endless run of blanks from growing pending_ without bound, as each NeedMore
  // holds the whole run back.
  if (need(i)) return i - after > 1024 ? Delimiter::NotOne : Delimiter::NeedMore;
  if (pending_[i] == '\n') {
    length = i + 1 - after;
    return Delimiter::NextPart;
  }
  if (pending_[i] == '\r') {
    if (need(i + 1)) return Delimiter::NeedMore;
    if (pending_[i + 1] == '\n') {
      length = i + 2 - after;
      return Delimiter::NextPart;
    }
  }
  return Delimiter::NotOne;
}

bool MultipartParser::StepPreamble() {
  for (;;) {
    std::size_t at = pending_.find(delimiter_);
    if (at == std::string::npos) {
      // Keep only what could be the start of a delimiter.
      std::size_t keep = delimiter_.size() - 1;
      // A whole delimiter would have been found, so at most its first size - 1 bytes can be
      // waiting at the end: 5 for "\n--abc".
      if (pending_.size() > keep) pending_.erase(0, pending_.size() - keep);
      return false;
    }
    std::size_t length = 0;
    switch (Classify(at + delimiter_.size(), length)) {
      case Delimiter::NeedMore:
        pending_.erase(0, at);
        return false;
      case Delimiter::NotOne:
        // Dropping the candidate's LF is enough to move on; leaving it would find the same
        // candidate forever.
        pending_.erase(0, at + 1);
        continue;
      case Delimiter::Closing:
        state_ = State::Done;
        pending_.clear();
        return false;
      case Delimiter::NextPart:
        pending_.erase(0, at + delimiter_.size() + length);
        state_ = State::PartHead;
        disposition_.clear();
        headBytes_ = 0;
        return true;
    }
  }
}

bool MultipartParser::StepPartHead(MultipartSink& sink) {
  for (;;) {
    std::size_t feed = pending_.find('\n');
    if (feed == std::string::npos) {
      // The unfinished line counts towards the limit here but is not added to headBytes_, since it
      // is counted in full once its LF arrives.
      if (headBytes_ + pending_.size() > kMaxPartHeadBytes) {
        state_ = State::Malformed;
        pending_.clear();
      }
      return false;
    }
    headBytes_ += feed + 1;
    if (headBytes_ > kMaxPartHeadBytes) {
      state_ = State::Malformed;
      pending_.clear();
      return false;
    }
    // Head lines end with CR LF or with a bare LF.
    std::string_view line(pending_.data(), feed);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) {
      // `line` points into pending_, so it must not be used after this erase.
      pending_.erase(0, feed + 1);
      state_ = State::PartData;
      sink.PartBegin(disposition_);
      return true;
    }
    // The first such line wins; it is copied because the erase below invalidates `line`.
    if (disposition_.empty() && StartsWithNoCase(line, "Content-Disposition:")) disposition_ = line;
    pending_.erase(0, feed + 1);
  }
}

bool MultipartParser::StepPartData(MultipartSink& sink) {
  for (;;) {
    std::size_t at = pending_.find(delimiter_);
    if (at == std::string::npos) {
      // A delimiter may still begin in the last bytes, together with the CR before it.
      if (pending_.size() > delimiter_.size()) {
        // Holds back one byte more than the preamble does, for the CR. With "\n--abc" and 20
        // pending bytes, 14 are handed on and 6 stay.
        std::size_t safe = pending_.size() - delimiter_.size();
        sink.PartData(std::string_view(pending_.data(), safe));
        pending_.erase(0, safe);
      }
      return false;
    }
    // The CR belongs to the delimiter, not to the data: in "x\r\n--abc" `at` is 2 and dataEnd is
    // 1.
    std::size_t dataEnd = (at > 0 && pending_[at - 1] == '\r') ? at - 1 : at;
    std::size_t length = 0;
    switch (Classify(at + delimiter_.size(), length)) {
      case Delimiter::NeedMore:
        // The CR stays in pending_ with the candidate, because it turns into data if the candidate
        // proves to be none.
        if (dataEnd > 0) {
          sink.PartData(std::string_view(pending_.data(), dataEnd));
          pending_.erase(0, dataEnd);
        }
        return false;
      case Delimiter::NotOne:
        // The line end was data after all, so it is handed on with its CR, and the search goes on
        // behind the LF.
        sink.PartData(std::string_view(pending_.data(), at + 1));
        pending_.erase(0, at + 1);
        continue;
      case Delimiter::Closing:
        if (dataEnd > 0) sink.PartData(std::string_view(pending_.data(), dataEnd));
        pending_.clear();
        state_ = State::Done;
        // PartEnd comes from a delimiter alone. A body that breaks off leaves the state at
        // PartData, with its last bytes still pending and no PartEnd.
        sink.PartEnd();
        return false;
      case Delimiter::NextPart:
        if (dataEnd > 0) sink.PartData(std::string_view(pending_.data(), dataEnd));
        pending_.erase(0, at + delimiter_.size() + length);
        state_ = State::PartHead;
        disposition_.clear();
        headBytes_ = 0;
        sink.PartEnd();
        return true;
    }
  }
}

// A step returns true after it has switched to a state that can go on with the bytes left in
// pending_, so one call may pass through several parts.
void MultipartParser::Feed(std::string_view bytes, MultipartSink& sink) {
  if (Finished()) return;
  pending_.append(bytes);
  bool more = true;
  while (more) {
    switch (state_) {
      case State::Preamble: more = StepPreamble(); break;
      case State::PartHead: more = StepPartHead(sink); break;
      case State::PartData: more = StepPartData(sink); break;
      case State::Done:
      case State::Malformed: more = false; break;
    }
  }
}

bool IsUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    std::uint32_t code = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xe0) == 0xc0) {
      extra = 1;
      code = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
      extra = 2;
      code = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
      extra = 3;
      code = c & 0x07;
    } else {
      return false;
    }
    // The sequence is cut off by the end of the text, as with a lone 0xC3: 0 + 1 >= 1.
    if (i + extra >= text.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      unsigned char next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xc0) != 0x80) return false;
      // Each following byte adds six bits: E2 82 AC gives 0x2, 0x82, then 0x20AC.
      code = (code << 6) | (next & 0x3f);
    }
    // Overlong forms, surrogates and values beyond Unicode are no UTF-8.
    static constexpr std::uint32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
    // kSmallest is indexed by the count of following bytes. C0 AF gives 0x2F, below 0x80, and is
    // refused.
    if (code < kSmallest[extra] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return false;
    i += extra + 1;
  }
  return true;
}

std::string_view UploadFileName(std::string_view dispositionLine) {
  constexpr std::string_view kFileName = "filename=\"";
  std::size_t at = dispositionLine.find(kFileName);
  if (at == std::string_view::npos) return {};
  std::size_t start = at + kFileName.size();
  std::size_t lastQuote = dispositionLine.rfind('"');
  // The last quote lies before `start` when the opening one is never closed.
  if (lastQuote == std::string_view::npos || lastQuote < start) return {};
  std::string_view name = dispositionLine.substr(start, lastQuote - start);
  // Some browsers send the full local path of the chosen file.
  std::size_t separator = name.find_last_of("/\\");
  if (separator != std::string_view::npos) name.remove_prefix(separator + 1);
  return name;
}

std::string UploadTargetPath(std::string_view dispositionLine, std::string_view uploadFolder) {
  std::string_view name = UploadFileName(dispositionLine);
  // A name that ended in a separator arrives here empty; "." and ".." would name folders.
  if (name.empty() || name == "." || name == "..") return {};
  // IsUtf8 accepts a zero byte as plain ASCII, so it needs its own check.
  if (name.find('\0') != std::string_view::npos || !IsUtf8(name)) return {};
  if (name.substr(0, kUploadTempPrefix.size()) == kUploadTempPrefix) return {};
  std::string path(uploadFolder);
  path += '/';
  path += name;
  // Cutting the path to fit could name another file: too long is refused instead.
  if (path.size() > kFileToSendBytes) return {};
  return path;
}

}  // namespace parvane::web
