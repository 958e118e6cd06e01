// Reading the request head from a connection line by line, with peeks, so that not a
// single byte of a body is taken from the connection.
#pragma once

#include <cstddef>
#include <string>

#include "web/connection.h"
#include "web/transport.h"

namespace parvane::web {

// The head of one request, read in steps as its bytes arrive: each step takes what the
// transport has now and stops where it would have to wait, so the service thread can
// read many heads at once. The bytes taken and the head built are exactly those of
// ReadRequestHead.
class HeadReader {
 public:
  enum class Progress { Complete, NeedMore, Failed };

  // NeedMore sets `waitFor` to the readiness to wait for before the next step.
  Progress Continue(Transport& transport, short& waitFor);
  std::string& Text() { return head_; }

 private:
  std::string head_;
  bool inLine_ = false;      // a line is being read the slow way, from `lineStart_`
  std::size_t lineStart_ = 0;
  std::size_t room_ = 0;     // bytes the line may still take
};

// Appends one line (without its LF and a CR before it) to `text`, using at most
// `size` - 3 bytes of room. 1 when a line was read, possibly cut short at the room (its
// rest stays in the connection and comes back as the next line); 0 when the connection
// failed or closed, or there is no room.
int ReadLine(Connection& connection, std::string& text, std::size_t size);

// Reads head lines until the empty line into `head`, each ended by CR LF, the empty
// line included, within kHeadBufferBytes. True when the head is complete or the buffer
// is full; false when a line could not be read.
bool ReadRequestHead(Connection& connection, std::string& head);

// Reads exactly `length` bytes of the body into `body` (a small form: the caller
// bounds the length); false when the connection ended or stalled first.
bool ReadBody(Connection& connection, std::size_t length, std::string& body);

}  // namespace parvane::web
