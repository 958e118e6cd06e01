// The service's TLS: its certificate (made self-signed on the first start, or the
// user's own), the server context that holds it, and one session per connection over a
// non-blocking socket. Built on OpenSSL alone; nothing is printed, failures come back
// as texts for the programs to show.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace parvane::tls {

// ---- The certificate ----------------------------------------------------------------

struct CertificateSubject {
  std::string hostName;                // the certificate's name and its first DNS name
  std::vector<std::string> addresses;  // IPv4 addresses as dotted text, each an IP name
  std::vector<std::string> otherNames; // further DNS names (a dynamic DNS name)
};

// A certificate made here is valid for this long from the moment it is made.
inline constexpr int kCertificateDays = 3650;

// Writes a new self-signed certificate (ECDSA P-256, SHA-256) and its key (PKCS #8 PEM,
// mode 0600) for the subject, the key first, each file replaced atomically. False,
// with a one-line reason in `error`, when any step fails.
bool MakeSelfSignedCertificate(const std::string& certificatePath, const std::string& keyPath,
                               const CertificateSubject& subject, std::string& error);

// ---- The server context -------------------------------------------------------------

// A certificate and its key, ready for sessions: TLS 1.2 and 1.3 only, OpenSSL's
// default ciphers, no compression, no renegotiation. Sessions may start on any thread.
class ServerContext {
 public:
  ServerContext();
  ~ServerContext();
  ServerContext(const ServerContext&) = delete;
  ServerContext& operator=(const ServerContext&) = delete;

  // Loads a PEM certificate (with any chain after it) and its private key; false, with
  // one line in `error` that names the file, when either cannot be read or they do
  // not belong together. A failed load keeps nothing.
  bool Load(const std::string& certificatePath, const std::string& keyPath, std::string& error);
  bool Ready() const;
  // The SHA-256 fingerprint of the certificate, as upper-case hex pairs joined by ':'
  // (as browsers show it); "" when nothing is loaded.
  const std::string& Fingerprint() const { return fingerprint_; }

 private:
  friend class Session;
  struct Native;
  std::unique_ptr<Native> native_;
  std::string fingerprint_;
};

// The SHA-256 fingerprint of the first certificate in a PEM file; "" when none can be read.
std::string FingerprintOfFile(const std::string& certificatePath);

// ---- A session -----------------------------------------------------------------------

enum class SessionStatus {
  Done,       // `bytes` moved (Receive and Peek: at least one)
  WantRead,   // nothing now; call again once the socket is readable
  WantWrite,  // nothing now; call again once the socket is writable
  Closed,     // the peer ended its side: nothing more arrives
  Failed,     // the session is unusable (a broken handshake, a reset, a protocol error)
};

struct SessionResult {
  SessionStatus status = SessionStatus::Failed;
  std::size_t bytes = 0;
};

// The server side of one TLS connection over a non-blocking socket it does not own.
// Each call does what it can now and says what it waits for; the caller waits on the
// socket and calls the same operation again.
class Session {
 public:
  Session(ServerContext& context, int fd);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // `bytes`: what this call sent to the client (a flight of the handshake), whatever
  // the status.
  SessionResult Handshake();
  // Decrypted bytes without taking them; a following Receive of at most as many bytes
  // gives the same bytes.
  SessionResult Peek(char* buffer, std::size_t size);
  SessionResult Receive(char* buffer, std::size_t size);
  // Takes up to `size` bytes (one record of up to 16 KiB at least when it takes any).
  SessionResult Send(const char* data, std::size_t size);
  // Sends the closing alert; Done once it is out (or cannot be sent any more).
  SessionResult ShutdownSend();
  // Whether decrypted bytes wait inside the session, so no wait on the socket is due.
  bool HasBuffered() const;

 private:
  SessionResult Outcome(int returned);
  struct Native;
  std::unique_ptr<Native> native_;
};

}  // namespace parvane::tls
