// The zip archive on the wire: headers from the layout, data read and checksummed
// piece by piece.
#include "web/zip_response.h"

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "web/response_writer.h"

namespace parvane::web {
namespace {

// The one buffer a zip response reads its files through.
constexpr std::size_t kZipPieceBytes = 256 * 1024;

// Sends the file's `size` bytes and sets the entry's CRC; false when the file could
// not give them all or the client went away.
bool SendEntryData(Connection& connection, ZipEntry& entry, char* buffer) {
  int fd = open(entry.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  std::uint32_t crc = 0;
  std::int64_t left = entry.size;
  bool complete = true;
  while (left > 0) {
    std::size_t want = left < static_cast<std::int64_t>(kZipPieceBytes) ? static_cast<std::size_t>(left)
                                                                        : kZipPieceBytes;
    ssize_t got = read(fd, buffer, want);
    if (got <= 0) {
      complete = false;
      break;
    }
    crc = Crc32(crc, buffer, static_cast<std::size_t>(got));
    if (!SendAll(connection, buffer, static_cast<std::size_t>(got), true)) {
      complete = false;
      break;
    }
    left -= got;
  }
  close(fd);
  entry.crc = crc;
  return complete;
}

}  // namespace

void SendZip(Connection& connection, std::vector<ZipEntry>& entries, bool withBody) {
  ZipLayout layout;
  layout.Plan(entries);
  std::string head = "HTTP/1.0 200 OK\r\nContent-Type: application/zip\r\nContent-Length: " +
                     std::to_string(layout.TotalSize()) + "\r\n" + DispositionLine("attachment", kZipFileName) +
                     "\r\n";
  if (!SendAll(connection, head.data(), head.size(), withBody) || !withBody) return;
  auto buffer = std::make_unique<char[]>(kZipPieceBytes);
  for (ZipEntry& entry : entries) {
    std::string local = ZipLayout::LocalHeader(entry);
    if (!SendAll(connection, local.data(), local.size(), true)) return;
    if (!SendEntryData(connection, entry, buffer.get())) {
      // The promised length can no longer be kept: the client must not take the
      // archive for complete.
      connection.broken = true;
      return;
    }
    std::string descriptor = ZipLayout::DataDescriptor(entry);
    if (!SendAll(connection, descriptor.data(), descriptor.size(), true)) return;
  }
  std::string directory = ZipLayout::Directory(entries);
  SendAll(connection, directory.data(), directory.size());
}

}  // namespace parvane::web
