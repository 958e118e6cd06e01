// The TLS session as a byte transport: what a connection that opened with a TLS
// handshake speaks, byte for byte the same web surface as the plain socket.
#pragma once

#include <memory>

#include "tls/tls.h"
#include "web/transport.h"

namespace parvane::web {

class TlsTransport final : public Transport {
 public:
  // The context must outlive the transport.
  TlsTransport(const std::shared_ptr<tls::ServerContext>& context, int fd);

  IoResult Handshake() override;
  IoResult Peek(char* buffer, std::size_t size) override;
  IoResult Receive(char* buffer, std::size_t size) override;
  IoResult Send(const char* data, std::size_t size, bool more) override;
  // Reads the file in blocks and writes them through the session (no kernel TLS here).
  IoResult SendFile(int fileFd, std::int64_t offset, std::size_t count) override;
  void ShutdownSend() override;
  bool Encrypted() const override { return true; }

 private:
  void ReleaseBlock();

  std::shared_ptr<tls::ServerContext> context_;  // kept alive while its session lives
  tls::Session session_;
  int fd_;
  // File bytes read but not yet taken by the session, from `blockOffset_` of `blockFile_`:
  // a send that must wait is retried with the very same bytes.
  std::unique_ptr<char[]> block_;
  std::size_t blockSize_ = 0;
  std::size_t blockStart_ = 0;
  int blockFile_ = -1;
  std::int64_t blockOffset_ = 0;
  bool shutDown_ = false;
};

}  // namespace parvane::web
