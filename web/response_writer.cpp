// Heads, bodies and files on the wire.
#include "web/response_writer.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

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

std::string_view LastComponent(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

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

std::string FileHead(std::string_view contentType, std::string_view disposition, std::string_view name,
                     std::int64_t size, std::int64_t start) {
  std::string head;
  head += start == 0 ? "HTTP/1.0 200 OK\r\n" : "HTTP/1.0 206 Partial Content\r\n";
  head += "Accept-Ranges: bytes\r\n";
  head += "Content-Type: ";
  head += contentType;
  head += "\r\n";
  head += "Content-Length: " + std::to_string(size - start) + "\r\n";
  if (start > 0) {
    head += "Content-Range: bytes " + std::to_string(start) + "-" + std::to_string(size - 1) + "/" +
            std::to_string(size) + "\r\n";
  }
  head += DispositionLine(disposition, name);
  head += "\r\n";
  return head;
}

bool SendData(Connection& connection, std::string_view data) {
  return SendAll(connection, data.data(), data.size());
}

bool SendPage(Connection& connection, std::string_view page) {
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

bool SendFile(Connection& connection, const std::string& path, std::string_view contentType,
              std::string_view disposition, std::int64_t rangeStart) {
  // Non-blocking open, so a named pipe put where a file was cannot hold the worker.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat facts {};
  if (fstat(fd, &facts) != 0 || !S_ISREG(facts.st_mode)) {
    close(fd);
    return false;
  }
  std::int64_t size = facts.st_size;
  std::int64_t start = std::clamp<std::int64_t>(rangeStart, 0, size);
  std::string head = FileHead(contentType, disposition, LastComponent(path), size, start);
  if (SendAll(connection, head.data(), head.size(), size > start)) SendFileRange(connection, fd, start, size - start);
  close(fd);
  return true;
}

bool SendNotFound(Connection& connection) { return SendData(connection, kNotFoundHead); }

void SendAuthResponse(Connection& connection, ShareStore& store, std::int32_t accountNumber, bool challenge) {
  std::string page = BuildAuthPage(store, accountNumber);
  std::string response(challenge ? kChallengeHead : kPlainHead);
  response += page;
  SendData(connection, response);
}

bool SendRedirectHome(Connection& connection) {
  std::string response(kPlainHead);
  response += kRedirectHomeBody;
  return SendData(connection, response);
}

}  // namespace parvane::web
