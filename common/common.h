// Common helpers: file facts, texts for times, sizes and numbers, content types and
// file icons, ini files.
// Stateless and lock-free unless noted; any thread may call them.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace parvane {

// ---- Files ----------------------------------------------------------------

struct FileFacts {
  std::string path;           // as given
  std::string name;           // last component
  std::int64_t size = 0;      // bytes
  bool isFolder = false;      // the path names a folder
  std::time_t lastWrite = 0;  // time of the last change
  std::string lastWriteText;  // lastWrite in local time, DateTimeFormat(DateAndTime)
  std::string sizeText;       // GroupedNumber(size)
  std::string extension;      // text after the last "." of the name; "" without one
  std::string folder;         // the path up to, not including, its last "/"; "" without one
};

// True with `facts` filled when the path names an existing regular file; false for "",
// a folder (with isFolder set), a device, pipe or socket, and a missing entry.
// Paths are taken literally: "*" and "?" are ordinary characters. Symbolic links are followed.
bool ReadFileFacts(const std::string& path, FileFacts& facts);
// Whether a file or folder exists at the path; false for "".
bool PathExists(const std::string& path);

// ---- Times, sizes, numbers, labels -----------------------------------------

enum class DateTimeParts { DateAndTime = 0, DateOnly = 1, TimeOnly = 2 };

// strftime-style format with %Y %m %d %H %M %S; the date order follows the
// locale of LC_TIME (month-day-year, day-month-year, else year-month-day).
std::string DateTimeFormat(DateTimeParts parts);
// The order of day, month and year in a strftime date format such as the locale's
// D_FMT: 0 month-day-year, 1 day-month-year, 2 year-month-day, 3 any other.
int DateOrderOf(std::string_view dateFormat);
// The current local time written with `format`.
std::string FormatNow(const std::string& format);
// A given time written with `format` in local time.
std::string FormatLocalTime(std::time_t when, const std::string& format);
// Parses a text written with `format` (codes %Y %m %d %H %M %S) as local time.
// False when the text does not fit the format.
bool ParseLocalTime(const std::string& text, const std::string& format, std::time_t& when);

// "0 K", "0.1 K", "%.1f K", "%.0f K", "%.1f M", "%.0f M" by the size's range.
std::string SizeText(std::int64_t size);
// The number with the locale's (LC_NUMERIC) thousands separator and grouping.
std::string GroupedNumber(std::int64_t n);
// "Visitor(%s)" with the name, or with "?" when the name is empty.
std::string VisitorName(const std::string& accountName);
// Dotted text of an IPv4 address given in network byte order.
std::string AddressText(std::uint32_t addressNetworkOrder);

// ---- Version texts of the database script ------------------------------------

enum class ScriptKey { Version = 0, Release = 1 };
// Section "Parv" of "parvane.dbi": at most 63 bytes; "" when missing.
std::string ScriptValue(ScriptKey key);

// ---- Content types and icons --------------------------------------------------

// By the text after the last "." of the name or path; "application/octet-stream"
// for any other.
std::string ContentTypeFor(std::string_view nameOrPath);
// "<extension>.gif" when the icons folder holds that picture (or that of the extension in
// lower case), else "aaa.gif".
std::string IconFileFor(std::string_view extension);

// ---- Ini files ------------------------------------------------------------------
// Sections and keys match without regard to letter case. Every operation names the
// file anew and is atomic with respect to every other, across threads (a process-wide
// mutex) and processes (flock on "<file>.lock" beside it): a write goes to a temporary
// file beside it, which is then renamed over it, keeping every other line as it was, so
// a reader sees the whole old or the whole new file and a failed write leaves the old.
// Values are the text after the first "=" with blanks trimmed; a UTF-8 byte-order mark,
// CRLF line ends and a missing final line end are read and kept.

// The value of section/key, or nothing when the file, section or key is missing.
bool IniRead(const std::string& file, std::string_view section, std::string_view key,
             std::string& value);
// Writes section/key = value, creating the file, section and key as needed: the value is
// replaced in place, a new key ends its section, a new section ends the file. False, with
// the file untouched, for an empty name, a line break in any of the three, "]" in the
// section or "=" in the key, since they would change other lines of the file.
bool IniWrite(const std::string& file, std::string_view section, std::string_view key,
              std::string_view value);
// The text of a value cut to at most `maxBytes` bytes, never inside a UTF-8 sequence.
std::string CutText(std::string_view text, std::size_t maxBytes);

}  // namespace parvane
