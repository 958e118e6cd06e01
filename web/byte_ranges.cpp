// Range requests of one range and the validators of a file.
#include "web/byte_ranges.h"

#include <cstdio>
#include <limits>

#include "base/base.h"
#include "web/http_request.h"

namespace parvane::web {
namespace {

constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();

// The decimal digits of the whole text, saturating at the largest number; -1 when the
// text is empty or holds anything else.
std::int64_t Digits(std::string_view text) {
  if (text.empty()) return -1;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    int digit = c - '0';
    value = value > (kLargest - digit) / 10 ? kLargest : value * 10 + digit;
  }
  return value;
}

}  // namespace

ByteRange DecideRange(std::string_view value, std::int64_t size) {
  ByteRange whole;
  value = TrimBlanks(value);
  // RFC 9110, section 14.1.1: the range unit is case-insensitive.
  constexpr std::string_view kUnit = "bytes=";
  if (!StartsWithNoCase(value, kUnit)) return whole;
  std::string_view rangeSet = TrimBlanks(value.substr(kUnit.size()));
  // Several ranges are answered with the whole file (RFC 9110, section 14.2).
  if (rangeSet.find(',') != std::string_view::npos) return whole;
  std::size_t dash = rangeSet.find('-');
  if (dash == std::string_view::npos) return whole;
  ByteRange range;
  if (dash == 0) {
    // A suffix range: the last N bytes.
    std::int64_t length = Digits(rangeSet.substr(1));
    if (length < 0) return whole;
    // An empty file has no last bytes to name, yet it is all of itself.
    if (size == 0) return whole;
    if (length == 0) {
      range.kind = ByteRange::Kind::Unsatisfiable;
      return range;
    }
    range.kind = ByteRange::Kind::Part;
    range.first = length >= size ? 0 : size - length;
    range.last = size - 1;
    return range;
  }
  std::int64_t first = Digits(rangeSet.substr(0, dash));
  if (first < 0) return whole;
  std::string_view lastText = rangeSet.substr(dash + 1);
  std::int64_t last = lastText.empty() ? kLargest : Digits(lastText);
  if (last < 0 || last < first) return whole;  // an invalid range is ignored
  if (first >= size) {
    range.kind = ByteRange::Kind::Unsatisfiable;
    return range;
  }
  range.kind = ByteRange::Kind::Part;
  range.first = first;
  range.last = last >= size ? size - 1 : last;
  return range;
}

std::string EntityTag(std::int64_t size, std::int64_t modifiedSeconds, std::int64_t modifiedNanoseconds) {
  static constexpr char kHex[] = "0123456789abcdef";
  auto hex = [](std::uint64_t value) {
    std::string digits;
    do {
      digits.insert(digits.begin(), kHex[value & 0xf]);
      value >>= 4;
    } while (value != 0);
    return digits;
  };
  return "\"" + hex(static_cast<std::uint64_t>(modifiedSeconds)) + "." +
         hex(static_cast<std::uint64_t>(modifiedNanoseconds)) + "-" + hex(static_cast<std::uint64_t>(size)) + "\"";
}

std::string HttpDate(std::int64_t seconds) {
  // RFC 9110, section 5.6.7: English names, whatever the user's locale.
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::time_t moment = static_cast<std::time_t>(seconds);
  std::tm parts{};
  if (gmtime_r(&moment, &parts) == nullptr) return {};
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[parts.tm_wday % 7], parts.tm_mday,
                kMonths[parts.tm_mon % 12], parts.tm_year + 1900, parts.tm_hour, parts.tm_min, parts.tm_sec);
  return text;
}

bool IfRangeHolds(std::string_view ifRange, std::string_view entityTag, std::string_view lastModified) {
  ifRange = TrimBlanks(ifRange);
  if (ifRange.empty()) return true;
  // RFC 9110, section 13.1.5: an entity tag compares strongly; a date must be the exact
  // Last-Modified the file carries.
  if (ifRange.front() == '"' || StartsWithNoCase(ifRange, "W/")) return ifRange == entityTag;
  return ifRange == lastModified;
}

}  // namespace parvane::web
