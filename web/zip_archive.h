// The bytes of a zip archive that is written while it is sent: stored entries (no
// compression), each followed by a data descriptor with its CRC-32, then the central
// directory; zip64 records where a size or an offset does not fit 32 bits. The sizes
// are known before the first byte, so the archive's length is too. No sockets and no
// files here, so the layout can be tested and the request's list fuzzed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace parvane::web {

// At most this many file numbers in one zip request: the list page holds up to
// 10,000 rows and a friend may take them all.
inline constexpr std::size_t kZipMaxFiles = 10000;

// The file numbers of a zip request's "files" fields ("files=3,7,12", the commas
// also as %2C, and several "files=" fields) in `fields`, a query or a form body
// without its "?". Numbers repeated are kept once, in their first place. False for a
// text without a "files" field, with anything but numbers in it, or with more than
// kZipMaxFiles numbers.
bool ParseZipFileList(std::string_view fields, std::vector<std::int32_t>& numbers);

// A name that unpacks safely everywhere: no folder separators, no control characters
// or characters other systems refuse, valid UTF-8 (a stray byte becomes '_'), never
// empty, "." or "..".
std::string SafeEntryName(std::string_view name);

struct ZipEntry {
  std::string name;  // safe and unique within the archive
  std::string path;  // the local file
  std::int64_t size = 0;
  std::int64_t modified = 0;  // seconds since 1970, local time is written
  // Filled in by ZipLayout::Plan.
  std::int64_t offset = 0;  // of the local header
  std::uint32_t crc = 0;    // set once the data has been sent
};

// Where every part of the archive lies, and the bytes of its headers.
class ZipLayout {
 public:
  // Makes the names unique ("a.txt", "a (2).txt") and places every entry.
  void Plan(std::vector<ZipEntry>& entries);
  std::int64_t TotalSize() const { return totalSize_; }

  static std::string LocalHeader(const ZipEntry& entry);
  static std::string DataDescriptor(const ZipEntry& entry);
  // The central directory and the end records, once every CRC is known.
  static std::string Directory(const std::vector<ZipEntry>& entries);

 private:
  std::int64_t totalSize_ = 0;
};

// CRC-32 (ISO 3309, as zip has it) of `size` bytes, continued from `crc` (0 to start).
std::uint32_t Crc32(std::uint32_t crc, const void* data, std::size_t size);

}  // namespace parvane::web
