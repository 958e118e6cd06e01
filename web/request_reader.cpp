// The line reader of the request head: peek, find the line feed, consume exactly the
// line.
#include "web/request_reader.h"

#include <cstring>

#include "web/http_request.h"

namespace parvane::web {
namespace {
// Bytes looked at per peek: a head line is short; a longer one takes several peeks.
constexpr std::size_t kPeekWindowBytes = 4096;
}  // namespace

int ReadLine(Connection& connection, std::string& text, std::size_t size) {
  if (size <= 3) return 0;
  std::size_t room = size - 3;
  std::size_t lineStart = text.size();
  char peeked[kPeekWindowBytes];
  while (room > 0) {
    std::size_t want = room < sizeof peeked ? room : sizeof peeked;
    ssize_t got = PeekSome(connection, peeked, want);
    if (got <= 0) return 0;
    std::size_t count = static_cast<std::size_t>(got);
    const void* feed = std::memchr(peeked, '\n', count);
    std::size_t take = feed ? static_cast<std::size_t>(static_cast<const char*>(feed) - peeked) + 1 : count;
    // Consume exactly what was looked at; the bytes are those just peeked.
    ssize_t consumed = ReceiveSome(connection, peeked, take);
    if (consumed != static_cast<ssize_t>(take)) return 0;
    if (feed) {
      text.append(peeked, take - 1);
      if (text.size() > lineStart && text.back() == '\r') text.pop_back();
      return 1;
    }
    text.append(peeked, count);
    room -= count;
  }
  return 1;
}

bool ReadRequestHead(Connection& connection, std::string& head) {
  head.clear();
  while (head.size() < kHeadBufferBytes - 1) {
    std::size_t lineStart = head.size();
    if (ReadLine(connection, head, kHeadBufferBytes - lineStart) == 0) return false;
    bool empty = head.size() == lineStart;
    head.append("\r\n");
    if (empty) return true;
  }
  return true;
}

}  // namespace parvane::web
