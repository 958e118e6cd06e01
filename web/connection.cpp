// Waits, receives and sends on one connection, each bounded in time, through its byte
// transport.
#include "web/connection.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace parvane::web {
namespace {

// Largest piece handed to one sendfile call; the kernel streams it from the page cache.
constexpr std::size_t kSendFilePieceBytes = 1 << 20;
// Whether a response that would have to wait stays with its worker: an encrypted
// response costs its encryption wherever it goes out, so it stays on the worker (and
// its core) while the client keeps up. A slower client's goes to the service thread.
bool KeepsUp(const Connection& connection, short events) {
  // False at once for a connection without an encrypting transport, so SendAll and SendFileRange
  // queue the rest without any delay. True makes them retry the send; ReadyWithin also reports
  // true for a socket error, which that retry then meets.
  return connection.transport != nullptr && connection.transport->Encrypted() &&
         ReadyWithin(connection.fd, events, kKeepUpWait);
}

// The idle time-out, shortened for reads to what is left until the head deadline: with 30 s of
// idle time and 4 s to the deadline, a POLLIN wait gets 4000 ms and a POLLOUT wait 30000.
int WaitMilliseconds(const Connection& connection, short events) {
  auto limit = connection.idle;
  if (events == POLLIN && connection.headDeadline != Connection::Clock::time_point::max()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(connection.headDeadline -
                                                                      Connection::Clock::now());
    limit = std::min(limit, left);
  }
  // A deadline already passed gives a negative remainder, and poll takes a negative time-out as
  // "wait for ever"; 0 makes it only look.
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, limit.count()));
}

// Tries the transport first and waits only when it would block, for the direction the transport
// names. A close by the peer returns 0 and leaves `broken` unset, so a response can still be
// tried.
ssize_t ReceiveWaiting(Connection& connection, char* buffer, std::size_t size, bool peek) {
  // A zero-size request must not return 0, which callers read as the peer having closed.
  if (size == 0) return -1;
  for (;;) {
    if (connection.broken) return -1;
    IoResult result = WithTransport(connection, [&](Transport& transport) {
      return peek ? transport.Peek(buffer, size) : transport.Receive(buffer, size);
    });
    if (result.status == IoStatus::Done) return static_cast<ssize_t>(result.bytes);
    if (result.status == IoStatus::Closed) return 0;
    if (result.status == IoStatus::Failed) {
      connection.broken = true;
      return -1;
    }
    if (!WaitReady(connection, result.waitFor)) return -1;
  }
}

}  // namespace

void OutgoingData::AddBytes(const char* data, std::size_t size) {
  if (size == 0) return;
  // Only a piece still unsent may grow, hence the Empty test. Appending to a half-sent piece is
  // fine, since its offset counts from the start of its bytes.
  if (!Empty() && pieces_.back().file < 0) {
    pieces_.back().bytes.append(data, size);
    return;
  }
  Piece piece;
  piece.bytes.assign(data, size);
  pieces_.push_back(std::move(piece));
}

bool OutgoingData::AddFileRange(int fileFd, std::int64_t offset, std::int64_t count) {
  if (count <= 0) return true;
  Piece piece;
  // The duplicate lets the caller close its own descriptor while the range still waits here. Piece
  // has no destructor, so SendSome or Clear has to close it.
  piece.file = fcntl(fileFd, F_DUPFD_CLOEXEC, 0);
  if (piece.file < 0) return false;
  piece.offset = offset;
  piece.left = count;
  pieces_.push_back(std::move(piece));
  return true;
}

void OutgoingData::Clear() {
  for (Piece& piece : pieces_) {
    if (piece.file >= 0) close(piece.file);
  }
  pieces_.clear();
  next_ = 0;
}

IoResult OutgoingData::SendSome(Transport& transport, std::size_t budget, bool& progressed) {
  progressed = false;
  std::size_t sent = 0;
  while (!Empty()) {
    // Checked between sends, so the last one may overshoot: with a budget of 1.5 MiB, a file can
    // go out as two pieces of 1 MiB.
    if (sent >= budget) return {IoStatus::WouldBlock, 0, POLLOUT};  // the others' turn; the socket is writable
    Piece& piece = pieces_[next_];
    IoResult result;
    if (piece.file < 0) {
      std::size_t start = static_cast<std::size_t>(piece.offset);
      bool more = next_ + 1 < pieces_.size();
      result = transport.Send(piece.bytes.data() + start, piece.bytes.size() - start, more);
      // The piece keeps its offset, so a later call resumes there: with 400 of 1000 bytes taken,
      // the next send starts at 400 and offers 600.
      if (result.status != IoStatus::Done) return result;
      piece.offset += static_cast<std::int64_t>(result.bytes);
      if (static_cast<std::size_t>(piece.offset) == piece.bytes.size()) {
        // Frees the memory now; the emptied piece itself stays in the vector until Clear.
        piece.bytes = std::string();
        ++next_;
      }
    } else {
      std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(piece.left, kSendFilePieceBytes));
      result = transport.SendFile(piece.file, piece.offset, want);
      if (result.status != IoStatus::Done) return result;
      // A file that became shorter ends the response where it ends.
      if (result.bytes == 0) break;
      piece.offset += static_cast<std::int64_t>(result.bytes);
      piece.left -= static_cast<std::int64_t>(result.bytes);
      if (piece.left == 0) {
        close(piece.file);
        // Marks the descriptor as closed, or Clear would close the same number again, which may by
        // then belong to another file.
        piece.file = -1;
        piece.bytes = std::string();
        ++next_;
      }
    }
    if (result.bytes > 0) progressed = true;
    sent += result.bytes;
  }
  // Also reached when a file ended early: this closes that file and drops the pieces queued behind
  // it.
  Clear();
  return {IoStatus::Done, sent, 0};
}

bool ReadyWithin(int fd, short events, std::chrono::milliseconds wait) {
  pollfd entry{fd, events, 0};
  int ready;
  do {
    ready = poll(&entry, 1, static_cast<int>(wait.count()));
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

int UnacknowledgedBytes(int fd) {
  int count = 0;
  return ioctl(fd, SIOCOUTQ, &count) == 0 ? count : -1;
}

// On POLLOUT the idle time-out restarts as long as the client acknowledges something in each
// period: from 80,000 bytes down to 60,000 waits again, still 60,000 after the next period breaks
// the connection.
bool WaitReady(Connection& connection, short events) {
  if (connection.broken) return false;
  int unacknowledged = events == POLLOUT ? UnacknowledgedBytes(connection.fd) : -1;
  for (;;) {
    pollfd entry{connection.fd, events, 0};
    int ready = poll(&entry, 1, WaitMilliseconds(connection, events));
    // The time-out is computed afresh on each pass, so interruptions by signals cannot stretch the
    // head deadline.
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0 && events == POLLOUT) {
      // The client took some of what waits for it: it is slow, not gone.
      int now = UnacknowledgedBytes(connection.fd);
      if (now >= 0 && now < unacknowledged) {
        unacknowledged = now;
        continue;
      }
    }
    if (ready <= 0) {
      connection.broken = true;
      return false;
    }
    // An error or hang-up without readable data: nothing more will come.
    if ((entry.revents & events) == 0) {
      connection.broken = true;
      return false;
    }
    return true;
  }
}

ssize_t PeekSome(Connection& connection, char* buffer, std::size_t size) {
  return ReceiveWaiting(connection, buffer, size, true);
}

ssize_t ReceiveSome(Connection& connection, char* buffer, std::size_t size) {
  return ReceiveWaiting(connection, buffer, size, false);
}

// True means sent or, with `parkWhenBlocked`, queued; the caller learns which from `outgoing`.
bool SendAll(Connection& connection, const char* data, std::size_t size, bool more) {
  // Once something is queued, later bytes must queue behind it; sending them directly would put
  // them ahead of the earlier part of the response.
  if (connection.parkWhenBlocked && !connection.outgoing.Empty()) {
    connection.outgoing.AddBytes(data, size);
    return true;
  }
  while (size > 0) {
    if (connection.broken) return false;
    IoResult result = WithTransport(connection, [&](Transport& transport) { return transport.Send(data, size, more); });
    if (result.status == IoStatus::Done) {
      data += result.bytes;
      size -= result.bytes;
      continue;
    }
    if (result.status == IoStatus::WouldBlock) {
      if (connection.parkWhenBlocked) {
        if (KeepsUp(connection, result.waitFor)) continue;
        // `data` and `size` have moved past what was sent, so only the rest is copied: 6,000 bytes
        // if 4,000 of 10,000 went out.
        connection.outgoing.AddBytes(data, size);
        return true;
      }
      if (!WaitReady(connection, result.waitFor)) return false;
      continue;
    }
    connection.broken = true;
    return false;
  }
  return true;
}

bool SendFileRange(Connection& connection, int fileFd, std::int64_t offset, std::int64_t count) {
  if (connection.parkWhenBlocked && !connection.outgoing.Empty()) {
    // Queued behind the earlier pieces for the same reason as in SendAll. False here means the
    // descriptor could not be duplicated.
    return connection.outgoing.AddFileRange(fileFd, offset, count);
  }
  while (count > 0) {
    if (connection.broken) return false;
    std::size_t piece = static_cast<std::size_t>(std::min<std::int64_t>(count, kSendFilePieceBytes));
    IoResult result = WithTransport(connection, [&](Transport& transport) { return transport.SendFile(fileFd, offset, piece); });
    if (result.status == IoStatus::Done) {
      // 0: the file ended before the promised bytes (it shrank).
      if (result.bytes == 0) return false;
      offset += static_cast<std::int64_t>(result.bytes);
      count -= static_cast<std::int64_t>(result.bytes);
      continue;
    }
    if (result.status == IoStatus::WouldBlock) {
      if (connection.parkWhenBlocked) {
        if (KeepsUp(connection, result.waitFor)) continue;
        return connection.outgoing.AddFileRange(fileFd, offset, count);
      }
      if (!WaitReady(connection, result.waitFor)) return false;
      continue;
    }
    connection.broken = true;
    return false;
  }
  return true;
}

// ProcessJob hands the connection on instead of closing it when this is true: closing a TCP socket
// with unread input sends a reset, which can cost the client the end of its response. Nothing to
// read, a closed peer and a failure all give false.
bool HasUnreadBytes(Connection& connection) {
  char probe;
  IoResult result = WithTransport(connection, [&](Transport& transport) { return transport.Peek(&probe, 1); });
  return result.status == IoStatus::Done && result.bytes > 0;
}

}  // namespace parvane::web
