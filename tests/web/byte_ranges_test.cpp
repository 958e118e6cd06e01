// Range values against files of several sizes, and the validators' texts.
#include <gtest/gtest.h>

#include <limits>

#include "web/byte_ranges.h"

namespace parvane::web {
namespace {

// Runs DecideRange over a table of header values and file sizes. Malformed values, other units and
// lists of ranges all give Whole, so the header is ignored; Unsatisfiable is kept for well-formed
// ranges that select no byte.
TEST(DecideRange, OneRangeAsRfc9110HasIt) {
  using K = ByteRange::Kind;
  constexpr std::int64_t kHuge = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t k5GiB = 5LL << 30;
  struct Case {
    const char* value;
    std::int64_t size;
    K kind;
    // Both ends are inclusive and compared only for Part; the 0, -1 in the other rows is filler.
    std::int64_t first, last;
  };
  // A suffix counts from the end: -1 of 100 bytes is 99 to 99, and -101 is cut to the whole 0 to
  // 99. Numbers too long for 64 bits act as very large ones and do not make the value malformed.
  // In an empty file "0-" is Unsatisfiable but "-5" is Whole. The last 1073741824 bytes of 5 GiB
  // start at 4 GiB, beyond 32 bits.
  const Case cases[] = {
      {"", 100, K::Whole, 0, -1},
      {"bytes=0-", 100, K::Part, 0, 99},
      {"bytes=10-19", 100, K::Part, 10, 19},
      {"bytes=10-10", 100, K::Part, 10, 10},
      {"bytes=90-500", 100, K::Part, 90, 99},
      {"bytes=99-", 100, K::Part, 99, 99},
      {"bytes=-1", 100, K::Part, 99, 99},
      {"bytes=-100", 100, K::Part, 0, 99},
      {"bytes=-101", 100, K::Part, 0, 99},
      {"bytes=0-99999999999999999999999", 100, K::Part, 0, 99},
      {"bytes=-99999999999999999999999", 100, K::Part, 0, 99},
      {"Bytes=1-2", 100, K::Part, 1, 2},
      {" bytes= 1-2 ", 100, K::Part, 1, 2},
      {"bytes=100-", 100, K::Unsatisfiable, 0, -1},
      {"bytes=100-200", 100, K::Unsatisfiable, 0, -1},
      {"bytes=99999999999999999999999-", 100, K::Unsatisfiable, 0, -1},
      {"bytes=-0", 100, K::Unsatisfiable, 0, -1},
      {"bytes=0-", 0, K::Unsatisfiable, 0, -1},
      {"bytes=-5", 0, K::Whole, 0, -1},
      {"bytes=5-4", 100, K::Whole, 0, -1},
      {"bytes=0-1,3-4", 100, K::Whole, 0, -1},
      {"bytes=0-1,", 100, K::Whole, 0, -1},
      {"bytes=", 100, K::Whole, 0, -1},
      {"bytes=-", 100, K::Whole, 0, -1},
      {"bytes=1", 100, K::Whole, 0, -1},
      {"bytes=+1-2", 100, K::Whole, 0, -1},
      {"bytes=1--2", 100, K::Whole, 0, -1},
      {"bytes=1-2x", 100, K::Whole, 0, -1},
      {"bytes=1 - 2", 100, K::Whole, 0, -1},
      {"items=1-2", 100, K::Whole, 0, -1},
      {"bytes 1-2", 100, K::Whole, 0, -1},
      {"bytes=4294967296-", k5GiB, K::Part, 4294967296LL, k5GiB - 1},
      {"bytes=-1073741824", k5GiB, K::Part, 4LL << 30, k5GiB - 1},
      {"bytes=0-", kHuge, K::Part, 0, kHuge - 1},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message, since all rows share the same checks.
    SCOPED_TRACE(std::string(c.value) + " of " + std::to_string(c.size));
    ByteRange range = DecideRange(c.value, c.size);
    EXPECT_EQ(range.kind, c.kind);
    if (c.kind == K::Part) {
      EXPECT_EQ(range.first, c.first);
      EXPECT_EQ(range.last, c.last);
    }
  }
}

TEST(Validators, TextsAndTheIfRangeComparison) {
  EXPECT_EQ(HttpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(HttpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  // The tag is in hex with the size last: 1000 is 3e8, after 5f and 10 from the other two
  // arguments. The next two checks change one argument by one, and the tag must change too.
  EXPECT_EQ(EntityTag(1000, 0x5f, 0x10), "\"5f.10-3e8\"");
  EXPECT_NE(EntityTag(1000, 0x5f, 0x10), EntityTag(1000, 0x5f, 0x11));
  EXPECT_NE(EntityTag(1000, 0x5f, 0x10), EntityTag(1001, 0x5f, 0x10));

  const std::string tag = "\"5f.10-3e8\"";
  const std::string date = "Sun, 06 Nov 1994 08:49:37 GMT";
  struct Case {
    const char* ifRange;
    bool holds;
  };
  // An empty value sets no condition and holds. Tags must match exactly apart from outer spaces,
  // and the weak form with W/ fails even with the same text. A date one second later fails, as
  // does the older spelling of the very same moment.
  const Case cases[] = {
      {"", true},
      {"\"5f.10-3e8\"", true},
      {" \"5f.10-3e8\" ", true},
      {"W/\"5f.10-3e8\"", false},
      {"\"5f.10-3e9\"", false},
      {"Sun, 06 Nov 1994 08:49:37 GMT", true},
      {"Sun, 06 Nov 1994 08:49:38 GMT", false},
      {"Sunday, 06-Nov-94 08:49:37 GMT", false},
      {"garbage", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ifRange);
    EXPECT_EQ(IfRangeHolds(c.ifRange, tag, date), c.holds);
  }
}

}  // namespace
}  // namespace parvane::web
