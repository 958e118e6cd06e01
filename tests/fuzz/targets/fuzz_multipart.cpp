// Any body, fed whole and in pieces: the parser hands on the same complete parts either
// way, and every byte it hands on came from the body.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "web/multipart.h"

namespace {

// Cuts the input into a boundary and a body, parses the body once in a single feed and once in
// pieces, and aborts when the two records disagree. Parse feeds a MultipartParser, which calls a
// Recorder, which writes into a Recorded. Its three vectors grow together in PartBegin, so one
// index means the same part in each.
struct Recorded {
  std::vector<std::string> dispositions;
  std::vector<std::string> data;
  std::vector<bool> complete;
  std::size_t bytes = 0;
};

class Recorder : public parvane::web::MultipartSink {
 public:
  explicit Recorder(Recorded& out) : out_(out) {}
  void PartBegin(std::string_view line) override {
    out_.dispositions.emplace_back(line);
    out_.data.emplace_back();
    out_.complete.push_back(false);
  }
  void PartData(std::string_view bytes) override {
    // Data is accepted only between PartBegin and PartEnd; data before the first part or after a
    // finished one aborts.
    if (out_.data.empty() || out_.complete.back()) std::abort();
    out_.data.back().append(bytes);
    out_.bytes += bytes.size();
  }
  void PartEnd() override {
    if (out_.complete.empty() || out_.complete.back()) std::abort();
    out_.complete.back() = true;
  }

 private:
  Recorded& out_;
};

Recorded Parse(std::string_view boundary, std::string_view body, std::size_t piece) {
  Recorded recorded;
  Recorder recorder(recorded);
  parvane::web::MultipartParser parser(boundary);
  // The piece must be at least 1 or the loop would not advance; substr shortens the last piece.
  for (std::size_t at = 0; at < body.size(); at += piece) parser.Feed(body.substr(at, piece), recorder);
  return recorded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // First byte: the boundary's length; second: the piece size of the second feed.
  std::size_t boundaryLength = 1 + data[0] % 16;
  std::size_t piece = 1 + data[1] % 32;
  std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  if (rest.size() < boundaryLength) return 0;
  std::string_view boundary = rest.substr(0, boundaryLength);
  std::string_view body = rest.substr(boundaryLength);
  // The extra 1 keeps the step above zero when the body is empty.
  Recorded whole = Parse(boundary, body, body.size() + 1);
  Recorded pieces = Parse(boundary, body, piece);
  if (whole.bytes > body.size() || pieces.bytes > body.size()) std::abort();
  if (whole.dispositions != pieces.dispositions || whole.complete != pieces.complete) std::abort();
  for (std::size_t i = 0; i < whole.data.size(); ++i) {
    // Data of an unfinished part is not compared. The index fits both records, as their complete
    // lists were found equal above.
    if (whole.complete[i] && whole.data[i] != pieces.data[i]) std::abort();
  }
  return 0;
}
