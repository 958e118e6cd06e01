#include <arpa/inet.h>
#include <langinfo.h>
#include <netinet/in.h>

#include <array>
#include <charconv>
#include <climits>

#include "base/base.h"
#include "common/common.h"

namespace parvane {
namespace {

// Room for any text the date and time codes can produce; longer formats are refused.
constexpr std::size_t kMaxTimeTextBytes = 256;
// The database script's version texts are at most this long.
constexpr std::size_t kMaxScriptValueBytes = 63;

std::string FormatTm(const std::tm& parts, const std::string& format) {
  if (format.empty()) return {};
  std::array<char, kMaxTimeTextBytes> text{};
  // The format is data here (a DateTimeFormat text), so the compiler cannot check it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  std::size_t length = std::strftime(text.data(), text.size(), format.c_str(), &parts);
#pragma GCC diagnostic pop
  return std::string(text.data(), length);
}

// "%.<decimals>f" without the locale's decimal comma: the list page writes "2.0 K" everywhere.
std::string Fixed(double value, int decimals) {
  std::array<char, 64> text{};
  auto result = std::to_chars(text.data(), text.data() + text.size(), value,
                              std::chars_format::fixed, decimals);
  return std::string(text.data(), result.ptr);
}

// What may stand between "%" and the code letter of a strftime format.
bool IsFlagOrWidth(char c) { return std::string_view("-_^#").find(c) != std::string_view::npos || (c >= '0' && c <= '9'); }

// Reads 1 to `maxDigits` decimal digits at `pos`.
bool ReadDigits(const std::string& text, std::size_t& pos, int maxDigits, int& value) {
  value = 0;
  int digits = 0;
  while (pos < text.size() && digits < maxDigits && text[pos] >= '0' && text[pos] <= '9') {
    value = value * 10 + (text[pos] - '0');
    ++pos;
    ++digits;
  }
  return digits > 0;
}

}  // namespace

// Reads which of day, month and year comes first ("%m/%d/%Y", "%d.%m.%Y", "%Y年%m月%d日",
// "%D", "%F"), past glibc's flags, widths and E/O modifiers.
int DateOrderOf(std::string_view format) {
  constexpr int kMonthDayYear = 0, kDayMonthYear = 1, kYearMonthDay = 2, kOtherOrder = 3;
  int day = -1, month = -1, year = -1, position = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    ++i;
    while (i < format.size() && IsFlagOrWidth(format[i])) {
      ++i;
    }
    if (i < format.size() && (format[i] == 'E' || format[i] == 'O')) ++i;
    if (i >= format.size()) break;
    const bool first = day < 0 && month < 0 && year < 0;
    switch (format[i]) {
      case 'd': case 'e': if (day < 0) day = position++; break;
      case 'm': case 'b': case 'B': case 'h': if (month < 0) month = position++; break;
      case 'y': case 'Y': case 'C': case 'G': case 'g': if (year < 0) year = position++; break;
      case 'D': return first ? kMonthDayYear : kOtherOrder;  // "%m/%d/%y"
      case 'F': return first ? kYearMonthDay : kOtherOrder;  // "%Y-%m-%d"
      default: break;
    }
  }
  if (day < 0 || month < 0 || year < 0) return kOtherOrder;
  if (month < day && day < year) return kMonthDayYear;
  if (day < month && month < year) return kDayMonthYear;
  if (year < month && month < day) return kYearMonthDay;
  return kOtherOrder;
}

std::string DateTimeFormat(DateTimeParts parts) {
  constexpr const char* kTime = "%H:%M:%S";
  if (parts == DateTimeParts::TimeOnly) return kTime;
  std::string date;
  switch (DateOrderOf(nl_langinfo(D_FMT))) {
    case 0: date = "%m-%d-%Y"; break;
    case 1: date = "%d-%m-%Y"; break;
    default: date = "%Y-%m-%d"; break;
  }
  if (parts == DateTimeParts::DateOnly) return date;
  return date + " " + kTime;
}

std::string FormatNow(const std::string& format) { return FormatLocalTime(std::time(nullptr), format); }

std::string FormatLocalTime(std::time_t when, const std::string& format) {
  std::tm parts{};
  if (localtime_r(&when, &parts) == nullptr) return {};
  return FormatTm(parts, format);
}

bool ParseLocalTime(const std::string& text, const std::string& format, std::time_t& when) {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  std::size_t pos = 0;
  for (std::size_t f = 0; f < format.size(); ++f) {
    if (format[f] == '%' && f + 1 < format.size() && format[f + 1] != '%') {
      bool ok = false;
      switch (format[++f]) {
        case 'Y': ok = ReadDigits(text, pos, 4, year); break;
        case 'm': ok = ReadDigits(text, pos, 2, month) && month >= 1 && month <= 12; break;
        case 'd': ok = ReadDigits(text, pos, 2, day) && day >= 1 && day <= 31; break;
        case 'H': ok = ReadDigits(text, pos, 2, hour) && hour <= 23; break;
        case 'M': ok = ReadDigits(text, pos, 2, minute) && minute <= 59; break;
        case 'S': ok = ReadDigits(text, pos, 2, second) && second <= 60; break;
        default: return false;
      }
      if (!ok) return false;
      continue;
    }
    if (format[f] == '%') ++f;  // "%%" stands for one "%"
    if (pos >= text.size() || text[pos] != format[f]) return false;
    ++pos;
  }
  if (pos != text.size()) return false;

  std::tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  parts.tm_isdst = -1;
  std::time_t result = std::mktime(&parts);
  if (result == static_cast<std::time_t>(-1)) return false;
  // mktime moves 31 February into March; such a day is no day at all.
  if (parts.tm_mday != day || parts.tm_mon != month - 1 || parts.tm_year != year - 1900) return false;
  when = result;
  return true;
}

std::string SizeText(std::int64_t size) {
  constexpr double kKilo = 1024.0;
  constexpr double kMega = 1048576.0;
  const double bytes = static_cast<double>(size);
  if (size > 104857600) return Fixed(bytes / kMega, 0) + " M";
  if (size > 1048576) return Fixed(bytes / kMega, 1) + " M";
  if (size > 102400) return Fixed(bytes / kKilo, 0) + " K";
  if (size > 103) return Fixed(bytes / kKilo, 1) + " K";
  if (size > 0) return "0.1 K";
  return "0 K";
}

std::string GroupedNumber(std::int64_t n) {
  std::string plain = std::to_string(n);
  // The values localeconv() reports for LC_NUMERIC, read without its shared static
  // result, which two threads calling it at once would both write.
  const char* separator = nl_langinfo(THOUSANDS_SEP);
  const char* grouping = nl_langinfo(GROUPING);
  if (separator == nullptr || *separator == '\0' || grouping == nullptr || *grouping == '\0') {
    return plain;
  }
  const bool negative = n < 0;
  std::string_view digits(plain);
  if (negative) digits.remove_prefix(1);

  // Cut positions counted from the right: each grouping byte is a group's size, the last
  // one repeats, and CHAR_MAX ends the grouping.
  std::size_t remaining = digits.size();
  const char* g = grouping;
  int size = static_cast<unsigned char>(*g);
  std::vector<std::string_view> groups;
  while (remaining > 0) {
    if (size <= 0 || size == CHAR_MAX || static_cast<std::size_t>(size) >= remaining) {
      groups.push_back(digits.substr(0, remaining));
      break;
    }
    groups.push_back(digits.substr(remaining - static_cast<std::size_t>(size), static_cast<std::size_t>(size)));
    remaining -= static_cast<std::size_t>(size);
    if (g[1] != '\0') size = static_cast<unsigned char>(*++g);
  }
  std::string grouped(negative ? "-" : "");
  for (auto it = groups.rbegin(); it != groups.rend(); ++it) {
    if (it != groups.rbegin()) grouped += separator;
    grouped += *it;
  }
  return grouped;
}

std::string VisitorName(const std::string& accountName) {
  return "Visitor(" + (accountName.empty() ? std::string("?") : accountName) + ")";
}

std::string AddressText(std::uint32_t addressNetworkOrder) {
  in_addr address{};
  address.s_addr = addressNetworkOrder;
  std::array<char, INET_ADDRSTRLEN> text{};
  if (inet_ntop(AF_INET, &address, text.data(), text.size()) == nullptr) return {};
  return text.data();
}

std::string ScriptValue(ScriptKey key) {
  std::string value;
  if (!IniRead(ProgramFile("parvane.dbi"), "Parv", key == ScriptKey::Release ? "Release" : "Version", value)) {
    return {};
  }
  return CutText(value, kMaxScriptValueBytes);
}

}  // namespace parvane
