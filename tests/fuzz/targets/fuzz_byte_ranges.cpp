// Any Range value against any file size: a part always lies inside the file, and the
// If-Range comparison never fails.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "web/byte_ranges.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace parvane::web;
  if (size < 8) return 0;
  std::uint64_t raw = 0;
  std::memcpy(&raw, data, 8);
  // Sizes up to 2^62, so small and huge files are both reached.
  const std::int64_t fileSize = static_cast<std::int64_t>(raw >> 2);
  std::string_view value(reinterpret_cast<const char*>(data) + 8, size - 8);
  ByteRange range = DecideRange(value, fileSize);
  if (range.kind == ByteRange::Kind::Part &&
      (range.first < 0 || range.first > range.last || range.last >= fileSize)) {
    std::abort();
  }
  if (range.kind == ByteRange::Kind::Unsatisfiable && fileSize == 0 && value.find('-') == std::string_view::npos) {
    std::abort();
  }
  IfRangeHolds(value, EntityTag(fileSize, 1, 2), HttpDate(static_cast<std::int64_t>(raw >> 30)));
  return 0;
}
