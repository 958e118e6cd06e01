// The server context and the sessions over non-blocking sockets.
#include <errno.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <cstdint>
#include <mutex>
#include <string>

#include "tls/tls.h"
#include "tls/tls_internal.h"

namespace parvane::tls {
namespace {

// The socket under a session: recv and send, never raising SIGPIPE on a peer that left,
// whatever thread runs the session and whatever its signal mask.
int SocketWrite(BIO* bio, const char* data, int size) {
  // A flag left from an earlier call would make a real error look like a wait.
  BIO_clear_retry_flags(bio);
  for (;;) {
    // MSG_DONTWAIT keeps this one call from blocking, even if the socket itself was left in
    // blocking mode.
    const ssize_t sent = send(static_cast<int>(BIO_get_fd(bio, nullptr)), data, static_cast<std::size_t>(size),
                              MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0) return static_cast<int>(sent);
    if (errno == EINTR) continue;
    // The retry flag is what SSL_get_error later reports as a wait for writing. A -1 without it
    // reaches Outcome as a failure and ends the session.
    if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_write(bio);
    return -1;
  }
}

int SocketRead(BIO* bio, char* buffer, int size) {
  BIO_clear_retry_flags(bio);
  for (;;) {
    const ssize_t got = recv(static_cast<int>(BIO_get_fd(bio, nullptr)), buffer, static_cast<std::size_t>(size),
                             MSG_DONTWAIT);
    if (got >= 0) return static_cast<int>(got);
    if (errno == EINTR) continue;
    // The same signal for reading: with the flag the session reports WantRead, without it Failed.
    if (errno == EAGAIN || errno == EWOULDBLOCK) BIO_set_retry_read(bio);
    return -1;
  }
}

long SocketControl(BIO* bio, int command, long number, void* pointer) {
  switch (command) {
    case BIO_C_SET_FD:
      // The descriptor number itself is stored in the BIO's data pointer, so there is nothing to
      // allocate or free. BIO_set_fd passes the address of an int, hence the dereference.
      BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(*static_cast<int*>(pointer))));
      // OpenSSL refuses to read or write through a BIO that is not marked as initialised.
      BIO_set_init(bio, 1);
      (void)number;
      return 1;
    // SocketRead and SocketWrite fetch the descriptor this way with a null pointer and use the
    // returned value alone.
    case BIO_C_GET_FD: {
      const int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
      if (pointer != nullptr) *static_cast<int*>(pointer) = fd;
      return fd;
    }
    // Nothing is held back here, since send hands the bytes straight to the kernel. It must still
    // report success, because the handshake flushes its messages and takes 0 as an error.
    case BIO_CTRL_FLUSH:
      return 1;
    default:
      return 0;
  }
}

BIO_METHOD* SocketMethod() {
  // Made once, on first use; C++ makes other threads wait for it meanwhile. All sessions share it
  // and it is never freed. If it cannot be made it stays null, which the Session constructor
  // checks.
  static BIO_METHOD* method = [] {
    BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR,
                                    "parvane socket");
    if (made != nullptr) {
      BIO_meth_set_write(made, SocketWrite);
      BIO_meth_set_read(made, SocketRead);
      BIO_meth_set_ctrl(made, SocketControl);
    }
    return made;
  }();
  return method;
}

// Keys and certificates that ask for a pass phrase are refused, never prompted for.
int NoPassPhrase(char*, int, int, void*) { return 0; }

// The caller owns the returned key. Null stands alike for a file that cannot be opened, a broken
// key and one that needs a pass phrase.
EVP_PKEY* ReadKey(const std::string& path) {
  BIO* file = BIO_new_file(path.c_str(), "r");
  if (file == nullptr) return nullptr;
  // Without the callback OpenSSL would ask for the pass phrase on the terminal and hold up the
  // service.
  EVP_PKEY* key = PEM_read_bio_PrivateKey(file, nullptr, NoPassPhrase, nullptr);
  BIO_free(file);
  return key;
}

}  // namespace

struct ServerContext::Native {
  SSL_CTX* context = nullptr;
  ~Native() { SSL_CTX_free(context); }
};

ServerContext::ServerContext() : native_(std::make_unique<Native>()) {}
// Defined here and not in the header because the unique_ptr needs the complete Native to delete
// it.
ServerContext::~ServerContext() = default;

bool ServerContext::Load(const std::string& certificatePath, const std::string& keyPath, std::string& error) {
  // The new context is built to the side and takes its place only at the end. A failed load
  // therefore leaves an earlier context and its fingerprint as they were.
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  if (context == nullptr) {
    error = "TLS is not available";
    return false;
  }
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  // A client that closes without the closing alert ends the connection as a plain one
  // would: HTTP/1.0 bodies carry their own length.
  SSL_CTX_set_options(context, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_IGNORE_UNEXPECTED_EOF);
  // Writes from a large buffer in parts; idle sessions give their buffers back.
  SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER |
                                SSL_MODE_RELEASE_BUFFERS);
  // This covers reading the certificate file through the context; ReadKey passes the same callback
  // itself.
  SSL_CTX_set_default_passwd_cb(context, NoPassPhrase);
  ERR_clear_error();
  bool good = true;
  if (SSL_CTX_use_certificate_chain_file(context, certificatePath.c_str()) != 1) {
    error = "The certificate " + certificatePath + " cannot be read.";
    good = false;
  } else if (EVP_PKEY* key = ReadKey(keyPath); key == nullptr) {
    error = "The key " + keyPath + " cannot be read.";
    good = false;
  } else {
    // The certificate is already in the context, so the key is compared with it here. The context
    // takes its own reference to the key, so ours is released either way.
    good = SSL_CTX_use_PrivateKey(context, key) == 1 && SSL_CTX_check_private_key(context) == 1;
    EVP_PKEY_free(key);
    if (!good) error = "The key " + keyPath + " does not belong to the certificate " + certificatePath + ".";
  }
  // OpenSSL's error queue belongs to the thread. Entries left in it could make a later
  // SSL_get_error on this thread report a failure that is not its own.
  ERR_clear_error();
  if (!good) {
    SSL_CTX_free(context);
    return false;
  }
  // Running sessions hold their own reference to the old context, so this drops only ours and they
  // carry on with the old certificate.
  SSL_CTX_free(native_->context);
  native_->context = context;
  fingerprint_ = FingerprintOf(SSL_CTX_get0_certificate(context));
  return true;
}

bool ServerContext::Ready() const { return native_->context != nullptr; }

struct Session::Native {
  SSL* ssl = nullptr;
  // Freeing the SSL also frees the BIO attached to it, but not the socket.
  ~Native() { SSL_free(ssl); }
};

Session::Session(ServerContext& context, int fd) : native_(std::make_unique<Native>()) {
  // A constructor that cannot finish leaves ssl null. The calls below check for that: most answer
  // Failed, ShutdownSend answers Done.
  if (context.native_->context == nullptr || SocketMethod() == nullptr) return;
  native_->ssl = SSL_new(context.native_->context);
  BIO* bio = BIO_new(SocketMethod());
  if (native_->ssl == nullptr || bio == nullptr) {
    // Until SSL_set_bio joins them the two are owned separately, so each is freed by itself.
    // Either may be null here.
    BIO_free(bio);
    SSL_free(native_->ssl);
    native_->ssl = nullptr;
    return;
  }
  BIO_set_fd(bio, fd, BIO_NOCLOSE);
  // One BIO serves both directions. When both arguments are the same, SSL_set_bio takes over a
  // single reference, so nothing is left to free here.
  SSL_set_bio(native_->ssl, bio, bio);
  SSL_set_accept_state(native_->ssl);
}

Session::~Session() = default;

SessionResult Session::Outcome(int returned) {
  // Must directly follow the failed call on the same thread, since SSL_get_error also reads that
  // thread's error queue. The direction need not match the operation: a Send may have to wait for
  // reading.
  switch (SSL_get_error(native_->ssl, returned)) {
    case SSL_ERROR_WANT_READ: return {SessionStatus::WantRead, 0};
    case SSL_ERROR_WANT_WRITE: return {SessionStatus::WantWrite, 0};
    case SSL_ERROR_ZERO_RETURN: return {SessionStatus::Closed, 0};
    default:
      ERR_clear_error();
      return {SessionStatus::Failed, 0};
  }
}

SessionResult Session::Handshake() {
  if (native_->ssl == nullptr) return {};
  ERR_clear_error();
  BIO* socket = SSL_get_wbio(native_->ssl);
  // The BIO counts all bytes sent through it, so the difference is this call's share: 0 before and
  // 1200 after gives 1200.
  const std::uint64_t sentBefore = BIO_number_written(socket);
  const int returned = SSL_do_handshake(native_->ssl);
  SessionResult result = returned == 1 ? SessionResult{SessionStatus::Done, 0} : Outcome(returned);
  // A peer that leaves in the middle of the handshake broke it.
  if (result.status == SessionStatus::Closed) result.status = SessionStatus::Failed;
  // Set for every status, because a call often sends its flight and then returns WantRead for the
  // client's answer.
  result.bytes = static_cast<std::size_t>(BIO_number_written(socket) - sentBefore);
  return result;
}

SessionResult Session::Peek(char* buffer, std::size_t size) {
  // A size of 0 gives Failed and not Done, since Done promises at least one byte.
  if (native_->ssl == nullptr || size == 0) return {};
  ERR_clear_error();
  std::size_t got = 0;
  const int returned = SSL_peek_ex(native_->ssl, buffer, size, &got);
  if (returned == 1) return {SessionStatus::Done, got};
  return Outcome(returned);
}

SessionResult Session::Receive(char* buffer, std::size_t size) {
  if (native_->ssl == nullptr || size == 0) return {};
  ERR_clear_error();
  std::size_t got = 0;
  const int returned = SSL_read_ex(native_->ssl, buffer, size, &got);
  if (returned == 1) return {SessionStatus::Done, got};
  return Outcome(returned);
}

SessionResult Session::Send(const char* data, std::size_t size) {
  if (native_->ssl == nullptr) return {};
  // Unlike the reading calls, sending nothing is a success.
  if (size == 0) return {SessionStatus::Done, 0};
  ERR_clear_error();
  std::size_t sent = 0;
  // With partial writes on, 40000 bytes can come back as 16384 sent, and the caller goes on with
  // the other 23616. After WantRead or WantWrite it must offer the same bytes again, though they
  // may have moved in memory.
  const int returned = SSL_write_ex(native_->ssl, data, size, &sent);
  if (returned == 1) return {SessionStatus::Done, sent};
  return Outcome(returned);
}

SessionResult Session::ShutdownSend() {
  if (native_->ssl == nullptr) return {SessionStatus::Done, 0};
  ERR_clear_error();
  const int returned = SSL_shutdown(native_->ssl);
  // 0: our alert is out, the peer's not yet come, which is all a sender needs.
  if (returned >= 0) return {SessionStatus::Done, 0};
  const SessionResult result = Outcome(returned);
  // Only a full socket is worth another try. Any other outcome means the alert cannot go out, so
  // the caller is told it is finished.
  if (result.status == SessionStatus::WantWrite) return result;
  return {SessionStatus::Done, 0};
}

// SSL_has_pending also counts bytes taken from the socket but not yet decrypted, so a Receive
// after true can still answer WantRead.
bool Session::HasBuffered() const { return native_->ssl != nullptr && SSL_has_pending(native_->ssl) == 1; }

}  // namespace parvane::tls
