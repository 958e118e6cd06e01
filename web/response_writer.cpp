// Heads, bodies and files on the wire.
#include "web/response_writer.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/base.h"
#include "web/pages.h"

namespace parvane::web {
namespace {

bool IsAttrChar(unsigned char c) {
  // RFC 5987, section 3.2.1: attr-char.
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$&+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Pages up to this size are joined to their head and sent in one call.
constexpr std::size_t kJoinedPageBytes = 65536;

}  // namespace

std::string DispositionLine(std::string_view disposition, std::string_view name) {
  std::string line = "Content-Disposition: ";
  line += disposition;
  line += "; filename=\"";
  bool plainAscii = true;
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x80) plainAscii = false;
    if (u < 0x20 || u == 0x7f) {
      line += '_';
    } else if (c == '"' || c == '\\') {
      // RFC 9110, section 5.6.4: quoted-pair.
      line += '\\';
      line += c;
    } else {
      line += c;
    }
  }
  line += '"';
  if (!plainAscii) {
    // RFC 6266, section 4.3: the name in UTF-8 for clients that read filename*.
    static constexpr char kHex[] = "0123456789ABCDEF";
    line += "; filename*=UTF-8''";
    for (char c : name) {
      unsigned char u = static_cast<unsigned char>(c);
      if (IsAttrChar(u)) {
        line += c;
      } else {
        line += '%';
        line += kHex[u >> 4];
        line += kHex[u & 0xf];
      }
    }
  }
  line += "\r\n";
  return line;
}

std::string FileHead(const FileResponse& response, std::string_view name, std::int64_t size,
                     std::int64_t modifiedSeconds, std::int64_t modifiedNanoseconds, const ByteRange& range) {
  const std::string entityTag = EntityTag(size, modifiedSeconds, modifiedNanoseconds);
  const std::string lastModified = HttpDate(modifiedSeconds);
  std::string head;
  if (range.kind == ByteRange::Kind::Unsatisfiable) {
    // RFC 9110, section 15.5.17: the 416 names the current length.
    head += "HTTP/1.0 416 Range Not Satisfiable\r\n";
    head += "Accept-Ranges: bytes\r\n";
    head += "Content-Range: bytes */" + std::to_string(size) + "\r\n";
    head += "Content-Length: 0\r\n";
    head += "ETag: " + entityTag + "\r\n";
    head += "Last-Modified: " + lastModified + "\r\n\r\n";
    return head;
  }
  const bool part = range.kind == ByteRange::Kind::Part;
  const std::int64_t first = part ? range.first : 0;
  const std::int64_t last = part ? range.last : size - 1;
  head += part ? "HTTP/1.0 206 Partial Content\r\n" : "HTTP/1.0 200 OK\r\n";
  head += "Accept-Ranges: bytes\r\n";
  head += "Content-Type: ";
  head += response.contentType;
  head += "\r\n";
  head += "Content-Length: " + std::to_string(last - first + 1) + "\r\n";
  if (part) {
    head += "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" +
            std::to_string(size) + "\r\n";
  }
  head += "ETag: " + entityTag + "\r\n";
  head += "Last-Modified: " + lastModified + "\r\n";
  if (response.guarded) {
    // Pictures, players and viewers need nothing from the page's origin; the file is
    // never taken for a page by its bytes.
    head += "Content-Security-Policy: default-src 'none'; img-src 'self'; media-src 'self'; "
            "style-src 'unsafe-inline'; object-src 'self'\r\n";
    head += "X-Content-Type-Options: nosniff\r\n";
  }
  head += DispositionLine(response.disposition, name);
  head += "\r\n";
  return head;
}

bool SendData(Connection& connection, std::string_view data) {
  return SendAll(connection, data.data(), data.size());
}

bool SendPage(Connection& connection, std::string_view page, bool withBody) {
  if (!withBody) return SendData(connection, kPlainHead);
  // A small page goes out with its head in one piece; a large one is not copied for it.
  if (page.size() <= kJoinedPageBytes) {
    std::string response;
    response.reserve(kPlainHead.size() + page.size());
    response += kPlainHead;
    response += page;
    SendData(connection, response);
  } else if (SendAll(connection, kPlainHead.data(), kPlainHead.size(), true)) {
    SendData(connection, page);
  }
  return true;
}

bool SendFile(Connection& connection, const std::string& path, const FileResponse& response) {
  // Non-blocking open, so a named pipe put where a file was cannot hold the worker.
  const std::string beneath(response.beneath);
  const bool inFolder = !beneath.empty() && path.size() > beneath.size() &&
                        path.compare(0, beneath.size(), beneath) == 0 && path[beneath.size()] == '/';
  if (!beneath.empty() && !inFolder) return false;
  int fd = inFolder ? OpenBeneath(beneath, std::string_view(path).substr(beneath.size() + 1), O_RDONLY | O_NONBLOCK)
                    : open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat facts {};
  if (fstat(fd, &facts) != 0 || !S_ISREG(facts.st_mode)) {
    close(fd);
    return false;
  }
  const std::int64_t size = facts.st_size;
  const std::string entityTag = EntityTag(size, facts.st_mtim.tv_sec, facts.st_mtim.tv_nsec);
  ByteRange range;
  // A range of a file that changed since the client's copy would mix two versions.
  if (IfRangeHolds(response.ifRange, entityTag, HttpDate(facts.st_mtim.tv_sec))) {
    range = DecideRange(response.range, size);
  }
  std::string head = FileHead(response, FileNameOf(path), size, facts.st_mtim.tv_sec, facts.st_mtim.tv_nsec, range);
  std::int64_t first = range.kind == ByteRange::Kind::Part ? range.first : 0;
  std::int64_t count = range.kind == ByteRange::Kind::Part  ? range.last - range.first + 1
                       : range.kind == ByteRange::Kind::Whole ? size
                                                              : 0;
  if (!response.withBody) count = 0;
  if (SendAll(connection, head.data(), head.size(), count > 0) && count > 0) {
    SendFileRange(connection, fd, first, count);
  }
  close(fd);
  return true;
}

bool SendNotFound(Connection& connection) { return SendData(connection, kNotFoundHead); }

void SendAuthResponse(Connection& connection, ShareStore& store, std::int32_t accountNumber, bool withBody) {
  std::string response(kChallengeHead);
  if (withBody) response += BuildAuthPage(store, accountNumber);
  SendData(connection, response);
}

bool SendRedirectHome(Connection& connection, bool withBody) {
  std::string response(kRedirectHomeHead);
  if (withBody) response += kRedirectHomeBody;
  return SendData(connection, response);
}

}  // namespace parvane::web
