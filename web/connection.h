// One accepted connection and the waits on it. Every wait is bounded: while the head
// is read, by the head deadline; afterwards, by the idle time-out of each receive and
// send, so a stalled client cannot hold its worker for ever.
//
// A response may instead be left to the service thread: with `parkWhenBlocked` set, a
// send that would have to wait for the client keeps what is left in `outgoing`, and
// the worker hands the connection over once its response is written (HttpService::Park).
// An encrypted send waits a moment first: a client that keeps up keeps its worker.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "web/transport.h"
#include "web/web.h"

namespace parvane::web {

// The part of a response not yet taken by the client: bytes and file ranges, in order.
class OutgoingData {
 public:
  OutgoingData() = default;
  ~OutgoingData() { Clear(); }
  OutgoingData(const OutgoingData&) = delete;
  OutgoingData& operator=(const OutgoingData&) = delete;

  bool Empty() const { return next_ == pieces_.size(); }
  void AddBytes(const char* data, std::size_t size);
  // Keeps a descriptor of its own on the open file.
  bool AddFileRange(int fileFd, std::int64_t offset, std::int64_t count);
  // Sends as much as the transport takes now, at most about `budget` bytes. Done when
  // everything is sent (or a file ended early), WouldBlock with what to wait for, or
  // the failure; `progressed` tells whether any byte left.
  IoResult SendSome(Transport& transport, std::size_t budget, bool& progressed);
  void Clear();

 private:
  struct Piece {
    std::string bytes;  // sent from `offset` on, when `file` is -1
    int file = -1;
    std::int64_t offset = 0;  // into the bytes or the file
    std::int64_t left = 0;    // file bytes still to send
  };
  std::vector<Piece> pieces_;
  std::size_t next_ = 0;
};

struct Connection {
  using Clock = std::chrono::steady_clock;

  int fd = -1;  // non-blocking socket
  // The way bytes go over `fd`; nullptr means the plain socket.
  Transport* transport = nullptr;
  // While the head is read: the moment it must be complete. Clock::time_point::max()
  // afterwards.
  Clock::time_point headDeadline = Clock::time_point::max();
  std::chrono::milliseconds idle{kIdleTimeout};
  // Set once a wait ran out or the peer failed; no further response is attempted then.
  bool broken = false;
  // A send that would wait leaves the rest in `outgoing` instead (never while a body is
  // still to be read: the client may be waiting for an interim answer).
  bool parkWhenBlocked = false;
  OutgoingData outgoing;
};

// Runs `operation` with the connection's transport (the plain socket when it has none).
template <typename Operation>
auto WithTransport(Connection& connection, Operation operation) {
  if (connection.transport != nullptr) return operation(*connection.transport);
  SocketTransport plain(connection.fd);
  return operation(plain);
}

// How long a worker waits for a client that keeps up (the socket of an encrypted
// response writable again, the next bytes of a handshake) before it leaves the client
// to the service thread.
inline constexpr std::chrono::milliseconds kKeepUpWait{10};
// Whether the socket is ready for `events` (or failed) within `wait`.
bool ReadyWithin(int fd, short events, std::chrono::milliseconds wait);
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
// Bytes sent on the socket that its peer has not yet acknowledged, or -1. A count that
// went down means the client took data, however little: a slow reader is not one that
// takes nothing, even while its socket stays too full to be writable.
int UnacknowledgedBytes(int fd);
// Whether the client sent bytes that were not read (a body or more), without waiting.
bool HasUnreadBytes(Connection& connection);

}  // namespace parvane::web
