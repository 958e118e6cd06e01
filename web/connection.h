// One accepted connection and the waits on it. Every wait is bounded: while the head
// is read, by the head deadline; afterwards, by the idle time-out of each receive and
// send, so a stalled client cannot hold its worker for ever.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>

namespace parvane::web {

struct Connection {
  using Clock = std::chrono::steady_clock;

  int fd = -1;  // non-blocking socket, owned by the job
  // While the head is read: the moment it must be complete. Clock::time_point::max()
  // afterwards.
  Clock::time_point headDeadline = Clock::time_point::max();
  std::chrono::milliseconds idle{60000};
  // Set once a wait ran out or the peer failed; no further response is attempted then.
  bool broken = false;
};

// Waits until the socket is ready for `events` (POLLIN or POLLOUT); false when the
// time-out passed, the wait failed or the peer hung up without data.
bool WaitReady(Connection& connection, short events);
// Up to `size` bytes without consuming them; 0 when the peer closed, -1 on failure or
// time-out. Waits for at least one byte.
ssize_t PeekSome(Connection& connection, char* buffer, std::size_t size);
// Up to `size` bytes, consumed; as PeekSome otherwise.
ssize_t ReceiveSome(Connection& connection, char* buffer, std::size_t size);
// Sends every byte (never raising SIGPIPE); false when the peer failed or stopped
// taking data for the idle time-out.
// With `more`, the bytes may wait briefly for what follows (MSG_MORE), so a head and
// the start of its body leave in one segment.
bool SendAll(Connection& connection, const char* data, std::size_t size, bool more = false);
// Sends `count` bytes of the open file from `offset` with sendfile(2); false as SendAll.
// The file must hold them; a file that became shorter ends the send early (false).
bool SendFileRange(Connection& connection, int fileFd, std::int64_t offset, std::int64_t count);

}  // namespace parvane::web
