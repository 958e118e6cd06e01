// The zip archive's records, little-endian as the format has them.
#include "web/zip_archive.h"

#include <array>
#include <climits>
#include <ctime>
#include <set>
#include <unordered_set>

#include "base/base.h"

namespace parvane::web {
namespace {

// Put32 writes the low byte first, so 0x04034b50 goes out as 50 4b 03 04, the "PK" a reader looks
// for.
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kDescriptorSignature = 0x08074b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
// Bit 3: sizes and CRC follow the data; bit 11: names are UTF-8.
constexpr std::uint16_t kFlags = 0x0808;
// The format version a reader must support, times ten: 2.0 for plain entries, 4.5 once zip64
// fields are used.
constexpr std::uint16_t kVersionPlain = 20;
constexpr std::uint16_t kVersionZip64 = 45;
// Made on Unix (3), by a writer of version 4.5.
constexpr std::uint16_t kVersionMadeBy = (3 << 8) | kVersionZip64;
// A regular file readable by all (Unix mode 0644 in the high half).
constexpr std::uint32_t kExternalAttributes = 0100644u << 16;
// A field full of ones sends the reader to the zip64 value instead. A real value equal to the
// marker must therefore take the 64-bit form too, hence the >= in the tests against it.
constexpr std::uint32_t kNo32 = 0xffffffffu;
constexpr std::uint16_t kNo16 = 0xffff;
constexpr std::uint16_t kZip64ExtraTag = 0x0001;

// These lengths must match what LocalHeader writes: offsets are computed from them before any
// header is built.
constexpr std::size_t kLocalHeaderBytes = 30;
constexpr std::size_t kLocalZip64ExtraBytes = 20;

void Put16(std::string& out, std::uint16_t value) {
  out += static_cast<char>(value & 0xff);
  out += static_cast<char>(value >> 8);
}
void Put32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}
void Put64(std::string& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

// An entry whose size needs 64 bits: its sizes are 8 bytes long in the descriptor.
bool IsLarge(const ZipEntry& entry) { return static_cast<std::uint64_t>(entry.size) >= kNo32; }
// Matters to the central directory alone, as a local header does not record its own offset.
bool IsFar(const ZipEntry& entry) { return static_cast<std::uint64_t>(entry.offset) >= kNo32; }

std::int64_t LocalHeaderBytes(const ZipEntry& entry) {
  return static_cast<std::int64_t>(kLocalHeaderBytes + entry.name.size() +
                                   (IsLarge(entry) ? kLocalZip64ExtraBytes : 0));
}
// Signature and CRC take 4 bytes each, then two sizes of 8 or 4 bytes: 24 or 16.
std::int64_t DescriptorBytes(const ZipEntry& entry) { return IsLarge(entry) ? 24 : 16; }
// First byte after the entry's descriptor. A 5-byte name with 100 bytes of data at offset 0 ends
// at 30 + 5 + 100 + 16 = 151.
std::int64_t EntryEnd(const ZipEntry& entry) {
  return entry.offset + LocalHeaderBytes(entry) + entry.size + DescriptorBytes(entry);
}

// MS-DOS time and date in local time; moments before 1980 are 1980-01-01.
void DosTime(std::int64_t seconds, std::uint16_t& time, std::uint16_t& date) {
  std::time_t moment = static_cast<std::time_t>(seconds);
  std::tm parts{};
  // tm_year counts from 1900 and the date has seven bits for years since 1980, so 80 to 207 (1980
  // to 2107) is what fits. Later years and failed conversions also get the fallback date.
  if (localtime_r(&moment, &parts) == nullptr || parts.tm_year < 80 || parts.tm_year > 207) {
    time = 0;
    date = (1 << 5) | 1;
    return;
  }
  // Seconds are kept in steps of two to fit five bits: 13:45:31 gives 26624 + 1440 + 15 = 28079.
  time = static_cast<std::uint16_t>((parts.tm_hour << 11) | (parts.tm_min << 5) | (parts.tm_sec / 2));
  date = static_cast<std::uint16_t>(((parts.tm_year - 80) << 9) | ((parts.tm_mon + 1) << 5) | parts.tm_mday);
}

// Length of the valid UTF-8 sequence at `at`, or 0.
std::size_t Utf8Length(std::string_view text, std::size_t at) {
  unsigned char c = static_cast<unsigned char>(text[at]);
  // The lead byte's high bits give the length; a continuation byte in this place matches none of
  // them and yields 0.
  std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
  if (length == 0 || at + length > text.size()) return 0;
  // The mask strips the length bits, leaving 0x1f, 0x0f or 0x07. For e2 82 ac the code grows from
  // 0x2 to 0x82 to 0x20ac.
  std::uint32_t code = length == 1 ? c : c & (0x7f >> length);
  for (std::size_t i = 1; i < length; ++i) {
    unsigned char next = static_cast<unsigned char>(text[at + i]);
    if ((next >> 6) != 0x2) return 0;
    code = (code << 6) | (next & 0x3f);
  }
  // Overlong forms, surrogates and values past the last code point are not UTF-8.
  static constexpr std::uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  // Without the first test c0 af would pass as a two-byte "/"; refused here, its bytes each become
  // '_' in SafeEntryName.
  if (code < kLeast[length] || (code >= 0xd800 && code <= 0xdfff) || code > 0x10ffff) return 0;
  return length;
}

using CrcTables = std::array<std::array<std::uint32_t, 256>, 8>;

// Table 0 advances the CRC by one byte; table t gives the effect of a byte that t zero bytes
// follow. Each is derived from the one before, so t must run upwards.
constexpr CrcTables MakeCrcTables() {
  CrcTables tables{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
    tables[0][i] = c;
  }
  for (std::uint32_t i = 0; i < 256; ++i) {
    for (int t = 1; t < 8; ++t) tables[t][i] = (tables[t - 1][i] >> 8) ^ tables[0][tables[t - 1][i] & 0xff];
  }
  return tables;
}

constexpr CrcTables kCrcTables = MakeCrcTables();

// "report.txt" as "report (2).txt"; a name without an extension gets the number at its end.
std::string NumberedName(const std::string& name, int number) {
  // The last dot splits the name, so "a.tar.gz" becomes "a.tar (2).gz". A sole leading dot starts
  // no extension: ".profile" becomes ".profile (2)".
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) dot = name.size();
  return name.substr(0, dot) + " (" + std::to_string(number) + ")" + name.substr(dot);
}

// On false the numbers found so far stay in the list, and the caller clears them. The caller also
// owns `seen`, so that repeats are caught across several fields.
bool AddNumbers(std::string_view value, std::vector<std::int32_t>& numbers,
                std::unordered_set<std::int32_t>& seen) {
  std::size_t i = 0;
  while (i <= value.size()) {
    // A token runs to the next comma, written plain or as %2C.
    std::size_t end = i;
    // One past the end stops the outer loop when no comma follows. With a trailing comma `next`
    // equals the size instead, which costs one more pass with an empty token.
    std::size_t next = value.size() + 1;
    for (; end < value.size(); ++end) {
      if (value[end] == ',') {
        next = end + 1;
        break;
      }
      if (value[end] == '%' && end + 2 < value.size() && value[end + 1] == '2' &&
          (value[end + 2] == 'C' || value[end + 2] == 'c')) {
        next = end + 3;
        break;
      }
    }
    std::string_view token = value.substr(i, end - i);
    i = next;
    if (token.empty()) continue;  // "3,,7" and a trailing comma name nothing
    std::int64_t number = 0;
    for (char c : token) {
      if (c < '0' || c > '9') return false;
      number = number * 10 + (c - '0');
      // Tested after each digit, so the 64-bit number cannot overflow however long the token is.
      if (number > INT32_MAX) return false;
    }
    if (seen.insert(static_cast<std::int32_t>(number)).second) {
      // The limit is tested for new numbers alone, so repeats do not count towards it.
      if (numbers.size() >= kZipMaxFiles) return false;
      numbers.push_back(static_cast<std::int32_t>(number));
    }
  }
  return true;
}

}  // namespace

// "x=1&files=3,7&files=7%2C12" gives 3, 7, 12. A bare "files=" returns true with an empty list, so
// success does not promise a number.
bool ParseZipFileList(std::string_view fields, std::vector<std::int32_t>& numbers) {
  numbers.clear();
  std::unordered_set<std::int32_t> seen;
  bool found = false;
  while (!fields.empty()) {
    std::size_t amp = fields.find('&');
    std::string_view field = fields.substr(0, amp);
    fields = amp == std::string_view::npos ? std::string_view() : fields.substr(amp + 1);
    // A form body may end in a line end.
    while (!field.empty() && (field.back() == '\r' || field.back() == '\n')) field.remove_suffix(1);
    constexpr std::string_view kName = "files=";
    if (field.substr(0, kName.size()) != kName) continue;
    found = true;
    if (!AddNumbers(field.substr(kName.size()), numbers, seen)) {
      numbers.clear();
      return false;
    }
  }
  return found;
}

// Works sequence by sequence, so multi-byte characters are copied whole. Different names can
// become equal ("a/b" and "a:b" both give "a_b"); Plan separates them afterwards.
std::string SafeEntryName(std::string_view name) {
  std::string safe;
  safe.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    std::size_t length = Utf8Length(name, i);
    if (length == 0) {
      safe += '_';
      ++i;
      continue;
    }
    // Separators would make folders; the rest are refused by other systems' file names.
    if (length == 1 && (c < 0x20 || c == 0x7f || std::string_view("/\\:*?\"<>|").find(static_cast<char>(c)) !=
                                                     std::string_view::npos)) {
      safe += '_';
    } else {
      safe.append(name.substr(i, length));
    }
    i += length;
  }
  if (safe.empty() || safe == "." || safe == "..") safe = "_" + safe;
  return safe;
}

void ZipLayout::Plan(std::vector<ZipEntry>& entries) {
  // Names compare without letter case, as they would on the systems that unpack them.
  std::set<std::string> taken;
  std::int64_t offset = 0;
  for (ZipEntry& entry : entries) {
    std::string name = entry.name;
    // Each try numbers the original name, giving "a (3).txt" and not "a (2) (3).txt". The insert
    // both tests and reserves the name, so a numbered name that is itself taken moves on to the
    // next number.
    for (int number = 2; !taken.insert(LowerAscii(name)).second; ++number) name = NumberedName(entry.name, number);
    entry.name = name;
    // The name must be final before EntryEnd runs, since its length is part of the entry's extent.
    entry.offset = offset;
    offset = EntryEnd(entry);
  }
  // The directory is built here just for its length. The CRCs are not known yet, but they fill
  // four bytes whatever their value, so the later one is equally long.
  totalSize_ = offset + static_cast<std::int64_t>(Directory(entries).size());
}

std::string ZipLayout::LocalHeader(const ZipEntry& entry) {
  std::uint16_t time = 0;
  std::uint16_t date = 0;
  DosTime(entry.modified, time, date);
  const bool large = IsLarge(entry);
  std::string out;
  out.reserve(static_cast<std::size_t>(LocalHeaderBytes(entry)));
  Put32(out, kLocalSignature);
  Put16(out, large ? kVersionZip64 : kVersionPlain);
  Put16(out, kFlags);
  Put16(out, 0);  // stored
  Put16(out, time);
  Put16(out, date);
  Put32(out, 0);  // the CRC and the sizes follow the data
  // For a large entry the marker points to the zip64 extra field below.
  Put32(out, large ? kNo32 : 0);
  Put32(out, large ? kNo32 : 0);
  Put16(out, static_cast<std::uint16_t>(entry.name.size()));
  Put16(out, large ? kLocalZip64ExtraBytes : 0);
  out += entry.name;
  if (large) {
    // Its presence tells a reader that the descriptor's sizes are 8 bytes long.
    Put16(out, kZip64ExtraTag);
    Put16(out, 16);
    Put64(out, 0);
    Put64(out, 0);
  }
  return out;
}

// Needs the entry's final CRC. The size is written twice, as compressed and uncompressed, which
// are equal for stored data.
std::string ZipLayout::DataDescriptor(const ZipEntry& entry) {
  std::string out;
  Put32(out, kDescriptorSignature);
  Put32(out, entry.crc);
  if (IsLarge(entry)) {
    Put64(out, static_cast<std::uint64_t>(entry.size));
    Put64(out, static_cast<std::uint64_t>(entry.size));
  } else {
    Put32(out, static_cast<std::uint32_t>(entry.size));
    Put32(out, static_cast<std::uint32_t>(entry.size));
  }
  return out;
}

// Entries must be as Plan left them, in the same order, because offsets and the directory's own
// position come from them.
std::string ZipLayout::Directory(const std::vector<ZipEntry>& entries) {
  std::string out;
  for (const ZipEntry& entry : entries) {
    std::uint16_t time = 0;
    std::uint16_t date = 0;
    DosTime(entry.modified, time, date);
    const bool large = IsLarge(entry);
    const bool far = IsFar(entry);
    std::string extra;
    if (large || far) {
      Put16(extra, kZip64ExtraTag);
      // The extra holds just the values whose 32-bit fields carry the marker, sizes before offset:
      // 16 bytes for large, 8 for far, 24 for both.
      Put16(extra, static_cast<std::uint16_t>((large ? 16 : 0) + (far ? 8 : 0)));
      if (large) {
        Put64(extra, static_cast<std::uint64_t>(entry.size));
        Put64(extra, static_cast<std::uint64_t>(entry.size));
      }
      if (far) Put64(extra, static_cast<std::uint64_t>(entry.offset));
    }
    Put32(out, kCentralSignature);
    Put16(out, kVersionMadeBy);
    Put16(out, large || far ? kVersionZip64 : kVersionPlain);
    Put16(out, kFlags);
    Put16(out, 0);
    Put16(out, time);
    Put16(out, date);
    Put32(out, entry.crc);
    Put32(out, large ? kNo32 : static_cast<std::uint32_t>(entry.size));
    Put32(out, large ? kNo32 : static_cast<std::uint32_t>(entry.size));
    Put16(out, static_cast<std::uint16_t>(entry.name.size()));
    Put16(out, static_cast<std::uint16_t>(extra.size()));
    Put16(out, 0);  // comment
    Put16(out, 0);  // disk
    Put16(out, 0);  // internal attributes
    Put32(out, kExternalAttributes);
    Put32(out, far ? kNo32 : static_cast<std::uint32_t>(entry.offset));
    out += entry.name;
    out += extra;
  }
  const std::uint64_t count = entries.size();
  // Entries lie end to end, so the directory starts where the last one ends.
  const std::uint64_t directoryOffset = entries.empty() ? 0 : static_cast<std::uint64_t>(EntryEnd(entries.back()));
  // Taken before the end records are appended, as they do not belong to the directory's size.
  const std::uint64_t directorySize = out.size();
  if (count >= kNo16 || directorySize >= kNo32 || directoryOffset >= kNo32) {
    // The zip64 end record directly follows the directory; the locator below carries this position
    // so that a reader coming from the end can find it.
    const std::uint64_t zip64EndOffset = directoryOffset + directorySize;
    Put32(out, kZip64EndSignature);
    Put64(out, 44);  // the record's length after this field
    Put16(out, kVersionMadeBy);
    Put16(out, kVersionZip64);
    Put32(out, 0);
    Put32(out, 0);
    Put64(out, count);
    Put64(out, count);
    Put64(out, directorySize);
    Put64(out, directoryOffset);
    Put32(out, kZip64LocatorSignature);
    Put32(out, 0);
    Put64(out, zip64EndOffset);
    // The total number of disks.
    Put32(out, 1);
  }
  // This record closes every archive, even an empty one. Each field is replaced by its marker on
  // its own, so values that fit are still given here.
  Put32(out, kEndSignature);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, count >= kNo16 ? kNo16 : static_cast<std::uint16_t>(count));
  Put16(out, count >= kNo16 ? kNo16 : static_cast<std::uint16_t>(count));
  Put32(out, directorySize >= kNo32 ? kNo32 : static_cast<std::uint32_t>(directorySize));
  Put32(out, directoryOffset >= kNo32 ? kNo32 : static_cast<std::uint32_t>(directoryOffset));
  Put16(out, 0);
  return out;
}

std::uint32_t Crc32(std::uint32_t crc, const void* data, std::size_t size) {
  // Eight bytes a step through eight tables ("slicing by 8").
  const auto* p = static_cast<const unsigned char*>(data);
  // The inversion here undoes the one at the previous call's return, so pieces chain: the CRC of
  // "ab" then "cd" equals that of "abcd". Zero bytes return `crc` unchanged.
  crc = ~crc;
  while (size >= 8) {
    // Assembled by shifts, so neither the host's byte order nor the data's alignment matters.
    std::uint32_t low = crc ^ (static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                               static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24);
    // The first byte has seven more after it in this step and so uses table 7; the last uses table
    // 0.
    crc = kCrcTables[7][low & 0xff] ^ kCrcTables[6][(low >> 8) & 0xff] ^ kCrcTables[5][(low >> 16) & 0xff] ^
          kCrcTables[4][low >> 24] ^ kCrcTables[3][p[4]] ^ kCrcTables[2][p[5]] ^ kCrcTables[1][p[6]] ^
          kCrcTables[0][p[7]];
    p += 8;
    size -= 8;
  }
  while (size-- > 0) crc = kCrcTables[0][(crc ^ *p++) & 0xff] ^ (crc >> 8);
  return ~crc;
}

}  // namespace parvane::web
