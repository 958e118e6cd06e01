// Reading the request head from a connection line by line, with peeks, so that not a
// single byte of a body is taken from the connection.
#pragma once

#include <cstddef>
#include <string>

#include "web/connection.h"

namespace parvane::web {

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
