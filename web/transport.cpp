// The plain socket as a byte transport.
#include "web/transport.h"

#include <pthread.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/socket.h>

#include <cerrno>

#include "tls/tls.h"
#include "web/tls_transport.h"

namespace parvane::web {
namespace {

// Carries one connection's bytes over a plain TCP socket and chooses the transport of a new
// connection. Receive, Send and SendFile share one pattern: a call interrupted by a signal is
// repeated, a full or empty socket becomes WouldBlock with the readiness to wait for, and other
// errors become Failed. A call may move fewer bytes than asked, so the caller goes on from the
// reported count.
bool IsWouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// Reads errno, so it must directly follow the failed call, before anything else can overwrite it.
IoResult Failure(short waitFor) {
  if (IsWouldBlock(errno)) return {IoStatus::WouldBlock, 0, waitFor};
  return {IoStatus::Failed, 0, 0};
}

IoResult ReceiveWithFlags(int fd, char* buffer, std::size_t size, int flags) {
  for (;;) {
    ssize_t got = recv(fd, buffer, size, flags | MSG_DONTWAIT);
    if (got > 0) return {IoStatus::Done, static_cast<std::size_t>(got), 0};
    // recv also gives 0 when asked for 0 bytes; only with a nonzero size does 0 mean the peer has
    // finished sending.
    if (got == 0) return {size == 0 ? IoStatus::Done : IoStatus::Closed, 0, 0};
    if (errno == EINTR) continue;
    return Failure(POLLIN);
  }
}

}  // namespace

IoResult SocketTransport::Peek(char* buffer, std::size_t size) {
  return ReceiveWithFlags(fd_, buffer, size, MSG_PEEK);
}

IoResult SocketTransport::Receive(char* buffer, std::size_t size) { return ReceiveWithFlags(fd_, buffer, size, 0); }

IoResult SocketTransport::Send(const char* data, std::size_t size, bool more) {
  const int flags = MSG_NOSIGNAL | MSG_DONTWAIT | (more ? MSG_MORE : 0);
  for (;;) {
    ssize_t sent = send(fd_, data, size, flags);
    if (sent >= 0) return {IoStatus::Done, static_cast<std::size_t>(sent), 0};
    if (errno == EINTR) continue;
    return Failure(POLLOUT);
  }
}

IoResult SocketTransport::SendFile(int fileFd, std::int64_t offset, std::size_t count) {
  // sendfile advances this copy and leaves the file's own offset alone, so the caller must pass
  // the next offset itself. It takes no flags: unlike recv and send above, it waits unless the
  // socket itself is in non-blocking mode.
  off_t position = static_cast<off_t>(offset);
  for (;;) {
    // SIGPIPE is blocked on every thread that sends, so a peer that went away gives EPIPE.
    ssize_t sent = sendfile(fd_, fileFd, &position, count);
    if (sent >= 0) return {IoStatus::Done, static_cast<std::size_t>(sent), 0};
    if (errno == EINTR) continue;
    return Failure(POLLOUT);
  }
}

void SocketTransport::ShutdownSend() { shutdown(fd_, SHUT_WR); }

void BlockBrokenPipeSignal() {
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
}

std::unique_ptr<Transport> OpenTransport(int fd, unsigned char firstByte,
                                         const std::shared_ptr<tls::ServerContext>& tls) {
  // The record type of a TLS handshake; no HTTP request begins with it.
  constexpr unsigned char kTlsHandshakeRecord = 0x16;
  // The null test must come before Ready().
  if (firstByte == kTlsHandshakeRecord && tls != nullptr && tls->Ready()) {
    return std::make_unique<TlsTransport>(tls, fd);
  }
  return std::make_unique<SocketTransport>(fd);
}

}  // namespace parvane::web
