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
  char peeked[kPeekWindowBytes];
  while (head.size() < kHeadBufferBytes - 1) {
    // The lines that lie whole in one peek are taken with one read, exactly as reading
    // them one by one would take them.
    ssize_t got = PeekSome(connection, peeked, sizeof peeked);
    if (got <= 0) return false;
    std::size_t count = static_cast<std::size_t>(got);
    std::size_t taken = 0;
    bool complete = false;
    while (head.size() < kHeadBufferBytes - 1) {
      std::size_t size = kHeadBufferBytes - head.size();
      if (size <= 3) break;
      const void* feed = std::memchr(peeked + taken, '\n', count - taken);
      if (feed == nullptr) break;
      std::size_t end = static_cast<std::size_t>(static_cast<const char*>(feed) - peeked);
      std::size_t length = end - taken;
      if (length > size - 3) break;  // a line to cut: ReadLine's business
      if (length > 0 && peeked[end - 1] == '\r') --length;
      head.append(peeked + taken, length);
      head.append("\r\n");
      taken = end + 1;
      if (length == 0) {
        complete = true;
        break;
      }
    }
    if (taken > 0) {
      if (ReceiveSome(connection, peeked, taken) != static_cast<ssize_t>(taken)) return false;
      if (complete || head.size() >= kHeadBufferBytes - 1) return true;
      continue;
    }
    // No whole line in view: one line the slow way.
    std::size_t lineStart = head.size();
    if (ReadLine(connection, head, kHeadBufferBytes - lineStart) == 0) return false;
    bool empty = head.size() == lineStart;
    head.append("\r\n");
    if (empty) return true;
  }
  return true;
}

bool ReadBody(Connection& connection, std::size_t length, std::string& body) {
  body.clear();
  body.resize(length);
  std::size_t have = 0;
  while (have < length) {
    ssize_t got = ReceiveSome(connection, body.data() + have, length - have);
    if (got <= 0) {
      body.resize(have);
      return false;
    }
    have += static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace parvane::web
