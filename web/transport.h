// The byte transport of one connection: how bytes are received from and sent to the
// client over its socket. The connection engine (head reading and parked responses on
// the service thread; handshake steps, bodies and first sends on a worker) moves every
// byte through this seam and never calls the socket itself, so a session layer can
// stand between the two.
//
// The rules an implementation follows:
// - Every operation is non-blocking. When it cannot go on now it answers WouldBlock
//   and names in `waitFor` the readiness of the socket that lets it go on (POLLIN or
//   POLLOUT; a session layer may need to write while the engine reads, or the other
//   way round). The engine then waits for that readiness and calls the same operation
//   again.
// - The engine waits for readiness only after an operation answered WouldBlock, so
//   bytes an implementation holds inside itself (already decrypted, say) are always
//   asked for first and never stranded.
// - Peek gives bytes without consuming them; a following Receive of at most as many
//   bytes gives the same bytes. The head reader relies on it to take exactly the head
//   and leave every byte of a body for the upload receiver.
// - Send and SendFile report the bytes they took; those bytes are then the transport's
//   to deliver. After WouldBlock the engine offers the same bytes again, from the same
//   position of the response but perhaps from another buffer and with more after them. SendFile reads the file with pread-like semantics at `offset` and takes
//   at most `count` bytes; Done with 0 bytes means the file holds no more there.
// - Handshake runs before the head is read, within the head time-out; the plain socket
//   has none. Its `bytes` are what the call sent to the client, whatever its status.
// - ShutdownSend ends the sending direction once everything taken is sent (for a
//   session: its closing alert first).
// - The transport does not own the socket: the connection closes it after the
//   transport is gone.
// - One thread at a time uses a transport: the service thread, or the worker that holds
//   the connection; the hand-overs between them go through a lock.
//
// The plain socket is the one implementation here. OpenTransport is where the engine
// picks the transport of a new connection from its first byte.
#pragma once

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace parvane::tls {
class ServerContext;
}

namespace parvane::web {

enum class IoStatus {
  Done,        // `bytes` were moved (0 only where the operation says what that means)
  WouldBlock,  // nothing now; wait for `waitFor` and call again
  Closed,      // the peer closed its sending direction: nothing more will arrive
  Failed,      // the connection is unusable
};

struct IoResult {
  IoStatus status = IoStatus::Failed;
  std::size_t bytes = 0;
  short waitFor = 0;  // POLLIN or POLLOUT, with WouldBlock
};

class Transport {
 public:
  virtual ~Transport() = default;

  virtual IoResult Handshake() = 0;
  virtual IoResult Peek(char* buffer, std::size_t size) = 0;
  virtual IoResult Receive(char* buffer, std::size_t size) = 0;
  // With `more`, the bytes may wait briefly for what follows, so a head and the start
  // of its body leave together.
  virtual IoResult Send(const char* data, std::size_t size, bool more) = 0;
  virtual IoResult SendFile(int fileFd, std::int64_t offset, std::size_t count) = 0;
  virtual void ShutdownSend() = 0;
  // Whether the bytes travel encrypted (HTTPS).
  virtual bool Encrypted() const { return false; }
};

// The plain TCP socket: recv, send and sendfile(2), never raising SIGPIPE.
class SocketTransport final : public Transport {
 public:
  explicit SocketTransport(int fd) : fd_(fd) {}

  IoResult Handshake() override { return {IoStatus::Done, 0, 0}; }
  IoResult Peek(char* buffer, std::size_t size) override;
  IoResult Receive(char* buffer, std::size_t size) override;
  IoResult Send(const char* data, std::size_t size, bool more) override;
  IoResult SendFile(int fileFd, std::int64_t offset, std::size_t count) override;
  void ShutdownSend() override;

 private:
  int fd_;
};

// The transport for a new connection whose first byte is `firstByte` (peeked, still
// unread): a TLS session when the byte opens a TLS handshake (0x16) and `tls` holds a
// certificate, else the plain socket, whatever the byte.
std::unique_ptr<Transport> OpenTransport(int fd, unsigned char firstByte,
                                         const std::shared_ptr<tls::ServerContext>& tls);

// Blocks SIGPIPE on the calling thread, so that a send to a peer that went away fails
// with EPIPE instead of ending the process. Every thread that sends calls it first.
void BlockBrokenPipeSignal();

}  // namespace parvane::web
