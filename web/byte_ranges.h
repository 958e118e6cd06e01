// What a Range request asks of a file, and the file's validators (ETag, Last-Modified)
// that If-Range compares. Pure functions over texts and numbers, so they can be
// tested in tables and fuzzed.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace parvane::web {

// One range of a file, or none.
struct ByteRange {
  enum class Kind {
    Whole,          // no usable range: the whole file with 200
    Part,           // bytes first..last (both included) with 206
    Unsatisfiable,  // a range that lies past the end: 416
  };
  Kind kind = Kind::Whole;
  std::int64_t first = 0;
  std::int64_t last = -1;
};

// The range a Range header value ("bytes=100-199", "bytes=-500", ...) asks of a file of
// `size` bytes. A value that is not one well-formed byte range (another unit, several
// ranges, bad syntax) asks for the whole file.
ByteRange DecideRange(std::string_view value, std::int64_t size);

// The strong entity tag of a file's state: its size and modification time, quoted.
std::string EntityTag(std::int64_t size, std::int64_t modifiedSeconds, std::int64_t modifiedNanoseconds);
// The IMF-fixdate of a moment ("Sun, 06 Nov 1994 08:49:37 GMT"), whatever the locale.
std::string HttpDate(std::int64_t seconds);
// Whether an If-Range value still names the file: an entity tag equal to `entityTag`,
// or a date equal to `lastModified`. A weak tag never does; no If-Range ("") always does.
bool IfRangeHolds(std::string_view ifRange, std::string_view entityTag, std::string_view lastModified);

}  // namespace parvane::web
