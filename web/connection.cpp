// Waits, receives and sends on one connection, each bounded in time.
#include "web/connection.h"

#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace parvane::web {
namespace {

// Largest piece handed to one sendfile call; the kernel streams it from the page cache.
constexpr std::size_t kSendFilePieceBytes = 1 << 20;

int WaitMilliseconds(const Connection& connection, short events) {
  auto limit = connection.idle;
  if (events == POLLIN && connection.headDeadline != Connection::Clock::time_point::max()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(connection.headDeadline -
                                                                      Connection::Clock::now());
    limit = std::min(limit, left);
  }
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, limit.count()));
}

}  // namespace

bool WaitReady(Connection& connection, short events) {
  if (connection.broken) return false;
  for (;;) {
    pollfd entry{connection.fd, events, 0};
    int ready = poll(&entry, 1, WaitMilliseconds(connection, events));
    if (ready < 0 && errno == EINTR) continue;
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

static ssize_t ReceiveWithFlags(Connection& connection, char* buffer, std::size_t size, int flags) {
  if (size == 0) return -1;
  for (;;) {
    if (connection.broken) return -1;
    ssize_t got = recv(connection.fd, buffer, size, flags | MSG_DONTWAIT);
    if (got >= 0) return got;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      connection.broken = true;
      return -1;
    }
    if (!WaitReady(connection, POLLIN)) return -1;
  }
}

ssize_t PeekSome(Connection& connection, char* buffer, std::size_t size) {
  return ReceiveWithFlags(connection, buffer, size, MSG_PEEK);
}

ssize_t ReceiveSome(Connection& connection, char* buffer, std::size_t size) {
  return ReceiveWithFlags(connection, buffer, size, 0);
}

bool SendAll(Connection& connection, const char* data, std::size_t size, bool more) {
  const int flags = MSG_NOSIGNAL | MSG_DONTWAIT | (more ? MSG_MORE : 0);
  while (size > 0) {
    if (connection.broken) return false;
    ssize_t sent = send(connection.fd, data, size, flags);
    if (sent > 0) {
      data += sent;
      size -= static_cast<std::size_t>(sent);
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!WaitReady(connection, POLLOUT)) return false;
      continue;
    }
    connection.broken = true;
    return false;
  }
  return true;
}

bool SendFileRange(Connection& connection, int fileFd, std::int64_t offset, std::int64_t count) {
  off_t position = static_cast<off_t>(offset);
  while (count > 0) {
    if (connection.broken) return false;
    std::size_t piece = static_cast<std::size_t>(std::min<std::int64_t>(count, kSendFilePieceBytes));
    // The worker threads block SIGPIPE, so a peer that went away gives EPIPE here.
    ssize_t sent = sendfile(connection.fd, fileFd, &position, piece);
    if (sent > 0) {
      count -= sent;
      continue;
    }
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!WaitReady(connection, POLLOUT)) return false;
      continue;
    }
    // 0: the file ended before the promised bytes (it shrank); anything else: the peer.
    if (sent < 0) connection.broken = true;
    return false;
  }
  return true;
}

}  // namespace parvane::web
