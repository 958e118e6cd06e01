// The TLS session as a byte transport.
#include "web/tls_transport.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace parvane::web {
namespace {

// File bytes read per block of a download: large enough that reading costs little
// beside the encryption, and below the size from which the allocator maps fresh pages
// for each block (their faults and clearing cost more than the encryption itself).
constexpr std::size_t kFileBlockBytes = 64 * 1024;

IoResult FromSession(tls::SessionResult result) {
  switch (result.status) {
    case tls::SessionStatus::Done: return {IoStatus::Done, result.bytes, 0};
    case tls::SessionStatus::WantRead: return {IoStatus::WouldBlock, 0, POLLIN};
    case tls::SessionStatus::WantWrite: return {IoStatus::WouldBlock, 0, POLLOUT};
    case tls::SessionStatus::Closed: return {IoStatus::Closed, 0, 0};
    case tls::SessionStatus::Failed: break;
  }
  return {IoStatus::Failed, 0, 0};
}

}  // namespace

TlsTransport::TlsTransport(const std::shared_ptr<tls::ServerContext>& context, int fd)
    : context_(context), session_(*context, fd), fd_(fd) {}

IoResult TlsTransport::Handshake() {
  const tls::SessionResult step = session_.Handshake();
  IoResult result = FromSession(step);
  result.bytes = step.bytes;  // what went to the client, also with WouldBlock
  return result;
}

IoResult TlsTransport::Peek(char* buffer, std::size_t size) {
  if (size == 0) return {IoStatus::Done, 0, 0};
  return FromSession(session_.Peek(buffer, size));
}

IoResult TlsTransport::Receive(char* buffer, std::size_t size) {
  if (size == 0) return {IoStatus::Done, 0, 0};
  return FromSession(session_.Receive(buffer, size));
}

IoResult TlsTransport::Send(const char* data, std::size_t size, bool more) {
  (void)more;  // records leave as they are made
  return FromSession(session_.Send(data, size));
}

IoResult TlsTransport::SendFile(int fileFd, std::int64_t offset, std::size_t count) {
  if (count == 0) return {IoStatus::Done, 0, 0};
  const bool sameBytes = blockFile_ == fileFd && blockOffset_ == offset && blockStart_ < blockSize_;
  if (!sameBytes) {
    const std::size_t want = std::min(count, kFileBlockBytes);
    if (block_ == nullptr) block_.reset(new char[kFileBlockBytes]);  // filled by pread, never cleared first
    ssize_t got;
    do {
      got = pread(fileFd, block_.get(), want, static_cast<off_t>(offset));
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
      ReleaseBlock();
      return {IoStatus::Failed, 0, 0};
    }
    blockSize_ = static_cast<std::size_t>(got);
    blockStart_ = 0;
    blockFile_ = fileFd;
    blockOffset_ = offset;
    if (got == 0) {
      ReleaseBlock();
      return {IoStatus::Done, 0, 0};  // the file holds no more there
    }
  }
  const std::size_t size = std::min(count, blockSize_ - blockStart_);
  IoResult result = FromSession(session_.Send(block_.get() + blockStart_, size));
  if (result.status == IoStatus::Done) {
    blockStart_ += result.bytes;
    blockOffset_ += static_cast<std::int64_t>(result.bytes);
    // Taken whole: the memory goes back until the next block.
    if (blockStart_ == blockSize_) ReleaseBlock();
  }
  return result;
}

void TlsTransport::ReleaseBlock() {
  block_.reset();
  blockSize_ = 0;
  blockStart_ = 0;
  blockFile_ = -1;
}

void TlsTransport::ShutdownSend() {
  if (shutDown_) return;
  shutDown_ = true;
  // The closing alert, when the socket takes it now; then the end of the sending side.
  session_.ShutdownSend();
  shutdown(fd_, SHUT_WR);
}

}  // namespace parvane::web
