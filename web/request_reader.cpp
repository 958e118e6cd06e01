// The line reader of the request head: peek, find the line feed, consume exactly the
// line.
#include "web/request_reader.h"

#include <cstring>

#include "web/http_request.h"

namespace parvane::web {
namespace {

// Bytes looked at per peek: a head line is short; a longer one takes several peeks.
constexpr std::size_t kPeekWindowBytes = 4096;

enum class LineProgress { Done, NeedMore, Failed };

// Continues a line that began at `lineStart` of `text` and may take `room` more bytes.
LineProgress ContinueLine(Transport& transport, std::string& text, std::size_t lineStart, std::size_t& room,
                          short& waitFor) {
  char peeked[kPeekWindowBytes];
  while (room > 0) {
    std::size_t want = room < sizeof peeked ? room : sizeof peeked;
    IoResult got = transport.Peek(peeked, want);
    if (got.status == IoStatus::WouldBlock) {
      waitFor = got.waitFor;
      return LineProgress::NeedMore;
    }
    if (got.status != IoStatus::Done || got.bytes == 0) return LineProgress::Failed;
    std::size_t count = got.bytes;
    const void* feed = std::memchr(peeked, '\n', count);
    std::size_t take = feed ? static_cast<std::size_t>(static_cast<const char*>(feed) - peeked) + 1 : count;
    // Consume exactly what was looked at; the bytes are those just peeked.
    IoResult consumed = transport.Receive(peeked, take);
    if (consumed.status != IoStatus::Done || consumed.bytes != take) return LineProgress::Failed;
    if (feed) {
      text.append(peeked, take - 1);
      if (text.size() > lineStart && text.back() == '\r') text.pop_back();
      return LineProgress::Done;
    }
    text.append(peeked, count);
    room -= count;
  }
  return LineProgress::Done;
}

// Runs reading steps on the connection, waiting between them, until one ends it.
template <typename Step>
LineProgress UntilDone(Connection& connection, Step step) {
  return WithTransport(connection, [&](Transport& transport) {
    for (;;) {
      short waitFor = 0;
      LineProgress progress = step(transport, waitFor);
      if (progress != LineProgress::NeedMore) return progress;
      if (!WaitReady(connection, waitFor)) return LineProgress::Failed;
    }
  });
}

}  // namespace

HeadReader::Progress HeadReader::Continue(Transport& transport, short& waitFor) {
  char peeked[kPeekWindowBytes];
  for (;;) {
    if (inLine_) {
      LineProgress line = ContinueLine(transport, head_, lineStart_, room_, waitFor);
      if (line == LineProgress::NeedMore) return Progress::NeedMore;
      if (line == LineProgress::Failed) return Progress::Failed;
      inLine_ = false;
      bool empty = head_.size() == lineStart_;
      head_.append("\r\n");
      if (empty) return Progress::Complete;
      continue;
    }
    if (head_.size() >= kHeadBufferBytes - 1) return Progress::Complete;
    IoResult got = transport.Peek(peeked, sizeof peeked);
    if (got.status == IoStatus::WouldBlock) {
      waitFor = got.waitFor;
      return Progress::NeedMore;
    }
    if (got.status != IoStatus::Done || got.bytes == 0) return Progress::Failed;
    // The lines that lie whole in one peek are taken with one read, exactly as reading
    // them one by one would take them.
    std::size_t count = got.bytes;
    std::size_t taken = 0;
    bool complete = false;
    while (head_.size() < kHeadBufferBytes - 1) {
      std::size_t size = kHeadBufferBytes - head_.size();
      if (size <= 3) break;
      const void* feed = std::memchr(peeked + taken, '\n', count - taken);
      if (feed == nullptr) break;
      std::size_t end = static_cast<std::size_t>(static_cast<const char*>(feed) - peeked);
      std::size_t length = end - taken;
      if (length > size - 3) break;  // a line to cut: the slow way's business
      if (length > 0 && peeked[end - 1] == '\r') --length;
      head_.append(peeked + taken, length);
      head_.append("\r\n");
      taken = end + 1;
      if (length == 0) {
        complete = true;
        break;
      }
    }
    if (taken > 0) {
      IoResult consumed = transport.Receive(peeked, taken);
      if (consumed.status != IoStatus::Done || consumed.bytes != taken) return Progress::Failed;
      if (complete || head_.size() >= kHeadBufferBytes - 1) return Progress::Complete;
      continue;
    }
    // No whole line in view: one line the slow way, as ReadLine reads it.
    lineStart_ = head_.size();
    std::size_t size = kHeadBufferBytes - lineStart_;
    if (size <= 3) return Progress::Failed;
    room_ = size - 3;
    inLine_ = true;
  }
}

int ReadLine(Connection& connection, std::string& text, std::size_t size) {
  if (size <= 3) return 0;
  std::size_t room = size - 3;
  std::size_t lineStart = text.size();
  LineProgress line = UntilDone(connection, [&](Transport& transport, short& waitFor) {
    return ContinueLine(transport, text, lineStart, room, waitFor);
  });
  return line == LineProgress::Done ? 1 : 0;
}

bool ReadRequestHead(Connection& connection, std::string& head) {
  HeadReader reader;
  LineProgress outcome = UntilDone(connection, [&](Transport& transport, short& waitFor) {
    switch (reader.Continue(transport, waitFor)) {
      case HeadReader::Progress::Complete:
        return LineProgress::Done;
      case HeadReader::Progress::NeedMore:
        return LineProgress::NeedMore;
      case HeadReader::Progress::Failed:
        break;
    }
    return LineProgress::Failed;
  });
  head = std::move(reader.Text());
  return outcome == LineProgress::Done;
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
