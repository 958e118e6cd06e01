// The TLS module against real OpenSSL peers: the certificate as the openssl tool reads
// it, the loading of good and bad files, and sessions over a socket pair driven
// without blocking from both ends, with the protocol versions it refuses and the
// handshakes that break.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>

#include "command_output.h"
#include "temp_program_folder.h"
#include "tls/tls.h"

namespace parvane::testing {
namespace {

// Gives each test a new certificate and key in an otherwise empty program folder, so tests share
// no files and may add their own beside them.
class TlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    certificate_ = folder_.File("parvane.crt");
    key_ = folder_.File("parvane.key");
    std::string error;
    ASSERT_TRUE(tls::MakeSelfSignedCertificate(
        certificate_, key_, {"friendly-host", {"192.168.1.20", "10.0.0.3"}, {"files.dyn.example", "bad name"}}, error))
        << error;
  }

  TempProgramFolder folder_{TempProgramFolder::Contents::Empty};
  std::string certificate_;
  std::string key_;
};

TEST_F(TlsTest, TheMadeCertificateIsASelfSignedP256ServerCertificateForTenYears) {
  struct stat facts {};
  ASSERT_EQ(stat(key_.c_str(), &facts), 0);
  // The mask drops the file type bits and leaves the permissions: the private key may be read and
  // written by its owner alone.
  EXPECT_EQ(facts.st_mode & 0777, 0600u);
  const std::string text = RunCommand("openssl x509 -noout -text -in '" + certificate_ + "'");
  for (const char* expected :
       {"Issuer: O = Parvane, CN = friendly-host", "Subject: O = Parvane, CN = friendly-host", "ASN1 OID: prime256v1",
        "Signature Algorithm: ecdsa-with-SHA256", "CA:FALSE", "TLS Web Server Authentication",
        "DNS:friendly-host, DNS:localhost, DNS:files.dyn.example, IP Address:192.168.1.20, IP Address:10.0.0.3, IP Address:127.0.0.1"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  }
  // Ten years: the certificate is still valid in 3649 days and no longer in 3651.
  EXPECT_NE(RunCommand("openssl x509 -noout -checkend " + std::to_string(3649LL * 86400) + " -in '" + certificate_ + "'")
                .find("will not expire"),
            std::string::npos);
  // -checkend counts seconds from now, so 3651 days are 315,446,400. One day on either side of
  // 3650 absorbs the time between making and checking. "will expire" is not part of "will not
  // expire", so the two searches cannot be mistaken for each other.
  EXPECT_NE(RunCommand("openssl x509 -noout -checkend " + std::to_string(3651LL * 86400) + " -in '" + certificate_ + "'")
                .find("will expire"),
            std::string::npos);
  // The fingerprint is the one the openssl tool shows.
  std::string tool = RunCommand("openssl x509 -noout -fingerprint -sha256 -in '" + certificate_ + "'");
  // The tool prints a label, an equals sign and the fingerprint. Without an equals sign find gives
  // npos, npos + 1 wraps to 0, and the whole text stays, to show up in the failed comparison.
  tool = tool.substr(tool.find('=') + 1);
  tool.erase(tool.find_last_not_of('\n') + 1);
  EXPECT_EQ(tls::FingerprintOfFile(certificate_), tool);
  tls::ServerContext context;
  std::string error;
  ASSERT_TRUE(context.Load(certificate_, key_, error)) << error;
  EXPECT_EQ(context.Fingerprint(), tool);
  // A SHA-256 digest has 32 bytes, each shown as two hex digits, with a colon between neighbours:
  // 32 * 3 - 1 = 95 characters.
  EXPECT_EQ(tool.size(), 32u * 3 - 1);
}

TEST_F(TlsTest, FilesThatCannotServeGiveOneClearLineAndKeepNothing) {
  folder_.WriteFile("garbage.crt", "not a certificate\n");
  const std::string other = folder_.File("other.crt");
  const std::string otherKey = folder_.File("other.key");
  std::string error;
  ASSERT_TRUE(tls::MakeSelfSignedCertificate(other, otherKey, {"other", {}, {}}, error));
  struct Case {
    std::string certificate, key, message;
  };
  // The first three cases break one file and keep its partner good. In the last both files are
  // readable but come from different pairs, so only a check of the key against the certificate can
  // find the error.
  const Case cases[] = {
      {folder_.File("missing.crt"), key_, "The certificate " + folder_.File("missing.crt") + " cannot be read."},
      {folder_.File("garbage.crt"), key_, "The certificate " + folder_.File("garbage.crt") + " cannot be read."},
      {certificate_, folder_.File("missing.key"), "The key " + folder_.File("missing.key") + " cannot be read."},
      {certificate_, otherKey,
       "The key " + otherKey + " does not belong to the certificate " + certificate_ + "."},
  };
  for (const Case& c : cases) {
    // A new context for each case, so that Ready() and Fingerprint() show what this failed load
    // left behind and nothing from the case before.
    tls::ServerContext context;
    error.clear();
    EXPECT_FALSE(context.Load(c.certificate, c.key, error));
    EXPECT_EQ(error, c.message);
    EXPECT_FALSE(context.Ready());
    EXPECT_EQ(context.Fingerprint(), "");
  }
  EXPECT_EQ(tls::FingerprintOfFile(folder_.File("garbage.crt")), "");
}

// A client session of the test's own at the other end of a socket pair.
class SessionTest : public TlsTest {
 protected:
  // Both sockets are non-blocking because one thread drives both ends; a blocking read on one side
  // would keep the other from ever sending what it waits for.
  void SetUp() override {
    TlsTest::SetUp();
    std::string error;
    ASSERT_TRUE(server_.Load(certificate_, key_, error)) << error;
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair), 0);
    serverFd_ = pair[0];
    clientFd_ = pair[1];
    session_ = std::make_unique<tls::Session>(server_, serverFd_);
    client_context_ = SSL_CTX_new(TLS_client_method());
    // The certificate is self-signed, so it serves as its own trust anchor. With SSL_VERIFY_PEER
    // the client's handshake breaks if the server presents another one.
    ASSERT_EQ(SSL_CTX_load_verify_locations(client_context_, certificate_.c_str(), nullptr), 1);
    SSL_CTX_set_verify(client_context_, SSL_VERIFY_PEER, nullptr);
  }
  // The session and the client's SSL object go before the descriptors they work on. SSL_set_fd
  // leaves the descriptor's ownership with the caller, so SSL_free does not close it and it is
  // closed here.
  void TearDown() override {
    session_.reset();
    SSL_free(client_);
    SSL_CTX_free(client_context_);
    if (clientFd_ >= 0) close(clientFd_);
    close(serverFd_);
  }
  // Call once per test, before HandshakeBoth. A maxVersion of 0 keeps the library's own version
  // limits.
  void MakeClient(int maxVersion = 0) {
    if (maxVersion != 0) SSL_CTX_set_max_proto_version(client_context_, maxVersion);
    if (maxVersion != 0 && maxVersion < TLS1_2_VERSION) {
      SSL_CTX_set_min_proto_version(client_context_, maxVersion);
      // OpenSSL's higher security levels can keep the client from offering such old versions.
      // Level 0 lets the hello go out, so the refusal comes from the server.
      SSL_CTX_set_security_level(client_context_, 0);
    }
    client_ = SSL_new(client_context_);
    SSL_set_fd(client_, clientFd_);
    SSL_set_connect_state(client_);
    // Turns on the host name check against localhost; a certificate without that name would break
    // the client's handshake.
    SSL_set1_host(client_, "localhost");
  }
  // Both ends go on until each is done or broken, waiting on their sockets in turn.
  bool HandshakeBoth(tls::SessionStatus* serverEnd = nullptr) {
    bool clientDone = false;
    bool clientBroken = false;
    // Starting as WantRead makes the first round call the server's Handshake().
    tls::SessionResult server{tls::SessionStatus::WantRead, 0};
    for (int round = 0; round < 1000; ++round) {
      if (!clientDone && !clientBroken) {
        const int r = SSL_do_handshake(client_);
        const int e = SSL_get_error(client_, r);
        clientDone = r == 1;
        // Wanting to read or write is only a wait on a non-blocking socket; any other error is
        // final.
        clientBroken = r != 1 && e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE;
      }
      if (server.status == tls::SessionStatus::WantRead || server.status == tls::SessionStatus::WantWrite) {
        server = session_->Handshake();
      }
      const bool serverSettled =
          server.status != tls::SessionStatus::WantRead && server.status != tls::SessionStatus::WantWrite;
      // A broken client alone does not end the loop. The server still has to read the alert or
      // refuse the hello, and its final status is what the caller asks for.
      if ((clientDone || clientBroken) && serverSettled) break;
      pollfd ends[2] = {{serverFd_, POLLIN, 0}, {clientFd_, POLLIN, 0}};
      // The timeout bounds each wait, so a peer that stays silent uses up rounds and does not hang
      // the test.
      poll(ends, 2, 100);
    }
    if (serverEnd != nullptr) *serverEnd = server.status;
    return clientDone && server.status == tls::SessionStatus::Done;
  }
  // All of `size` decrypted bytes, waiting on the socket whenever the session asks.
  std::string ReceiveAll(std::size_t size) {
    std::string got;
    char buffer[65536];
    for (int round = 0; got.size() < size && round < 100000; ++round) {
      // Asks for no more than is still missing, so bytes beyond `size` stay in the session for a
      // later call.
      tls::SessionResult r = session_->Receive(buffer, std::min(sizeof buffer, size - got.size()));
      if (r.status == tls::SessionStatus::Done) {
        got.append(buffer, r.bytes);
      } else if (r.status == tls::SessionStatus::WantRead) {
        pollfd end{serverFd_, POLLIN, 0};
        poll(&end, 1, 1000);
      } else {
        // A close or a failure ends the reading, and the caller gets what had arrived by then.
        break;
      }
    }
    return got;
  }

  tls::ServerContext server_;
  std::unique_ptr<tls::Session> session_;
  // The -1 and null defaults let TearDown run even when an assertion stops SetUp before the
  // sockets or the client exist.
  int serverFd_ = -1;
  int clientFd_ = -1;
  SSL_CTX* client_context_ = nullptr;
  SSL* client_ = nullptr;
};

TEST_F(SessionTest, BytesTravelBothWaysAndAPeekShowsWhatTheNextReceiveTakes) {
  MakeClient();
  ASSERT_TRUE(HandshakeBoth());
  EXPECT_STREQ(SSL_get_version(client_), "TLSv1.3");
  EXPECT_EQ(SSL_get_current_compression(client_), nullptr);

  const std::string head = "GET / HTTP/1.0\r\nHost: x\r\n\r\nbody";
  ASSERT_EQ(SSL_write(client_, head.data(), static_cast<int>(head.size())), static_cast<int>(head.size()));
  char peeked[64];
  tls::SessionResult peek{tls::SessionStatus::WantRead, 0};
  // The client's bytes may not be readable at once, so WantRead is answered by waiting for the
  // socket and peeking again.
  for (int round = 0; round < 100 && peek.status == tls::SessionStatus::WantRead; ++round) {
    peek = session_->Peek(peeked, sizeof peeked);
    if (peek.status == tls::SessionStatus::WantRead) {
      pollfd end{serverFd_, POLLIN, 0};
      poll(&end, 1, 1000);
    }
  }
  ASSERT_EQ(peek.status, tls::SessionStatus::Done);
  // A peek may show only part of the message, so it is compared with a prefix of the same length.
  // The full receive below must then start again at the first byte.
  EXPECT_EQ(std::string(peeked, peek.bytes), head.substr(0, peek.bytes));
  EXPECT_TRUE(session_->HasBuffered());
  EXPECT_EQ(ReceiveAll(head.size()), head);
  EXPECT_FALSE(session_->HasBuffered());

  // A large answer, taken in parts as the socket drains.
  std::string answer(3 << 20, '\0');
  // The i / 4096 term shifts the pattern by one from block to block: byte 0 is 0 and byte 4096 is
  // 1. Swapped or repeated neighbouring blocks therefore spoil the comparison.
  for (std::size_t i = 0; i < answer.size(); ++i) answer[i] = static_cast<char>(i * 7 + i / 4096);
  std::size_t sent = 0;
  std::string arrived;
  char buffer[65536];
  for (int round = 0; round < 100000 && arrived.size() < answer.size(); ++round) {
    if (sent < answer.size()) {
      // The answer is larger than the socket holds, so Send soon stops at WantWrite. The client's
      // read below makes room, and the next round goes on after the r.bytes already taken.
      tls::SessionResult r = session_->Send(answer.data() + sent, answer.size() - sent);
      ASSERT_TRUE(r.status == tls::SessionStatus::Done || r.status == tls::SessionStatus::WantWrite);
      sent += r.bytes;
    }
    // Zero or less usually means that nothing is there yet; the limit on rounds ends the loop if
    // the data never comes.
    const int got = SSL_read(client_, buffer, sizeof buffer);
    if (got > 0) arrived.append(buffer, static_cast<std::size_t>(got));
  }
  EXPECT_TRUE(arrived == answer);

  // The closing alert, then the client's own close.
  EXPECT_EQ(session_->ShutdownSend().status, tls::SessionStatus::Done);
  EXPECT_EQ(SSL_read(client_, buffer, sizeof buffer), 0);
  // SSL_ERROR_ZERO_RETURN means that a closing alert arrived, as opposed to a connection that
  // merely ended.
  EXPECT_EQ(SSL_get_error(client_, 0), SSL_ERROR_ZERO_RETURN);
  SSL_shutdown(client_);
  EXPECT_EQ(ReceiveAll(1), "");
}

TEST_F(SessionTest, TlsOneTwoIsServed) {
  MakeClient(TLS1_2_VERSION);
  ASSERT_TRUE(HandshakeBoth());
  EXPECT_STREQ(SSL_get_version(client_), "TLSv1.2");
}

TEST_F(SessionTest, TlsOneOneIsRefused) {
  MakeClient(TLS1_1_VERSION);
  // Starts as Done, so the Failed expected below can only have come from the handshake.
  tls::SessionStatus server = tls::SessionStatus::Done;
  EXPECT_FALSE(HandshakeBoth(&server));
  EXPECT_EQ(server, tls::SessionStatus::Failed);
}

TEST_F(SessionTest, ARenegotiationIsRefused) {
  // TLS 1.3 has no renegotiation, so the client is held to 1.2.
  MakeClient(TLS1_2_VERSION);
  ASSERT_TRUE(HandshakeBoth());
  // This only marks a renegotiation as wanted; the SSL_do_handshake call after it sends the new
  // hello.
  ASSERT_EQ(SSL_renegotiate(client_), 1);
  SSL_do_handshake(client_);
  // The server answers the new hello with a refusal: the client's renegotiation never completes.
  char buffer[16];
  // Both ends keep reading for a fixed number of rounds, which gives the server's answer time to
  // reach the client before the pending flag is judged.
  for (int round = 0; round < 20; ++round) {
    session_->Receive(buffer, sizeof buffer);
    SSL_read(client_, buffer, sizeof buffer);
    pollfd ends[2] = {{serverFd_, POLLIN, 0}, {clientFd_, POLLIN, 0}};
    poll(ends, 2, 20);
  }
  EXPECT_EQ(SSL_renegotiate_pending(client_), 1);
}

TEST_F(SessionTest, ABrokenHelloFailsTheSession) {
  // A record header of a handshake, then bytes that are no ClientHello.
  const std::string broken = std::string("\x16\x03\x01\x00\x20", 5) + std::string(32, 'x');
  // The header announces 0x0020 = 32 bytes, just as many as follow, so the record is complete and
  // the failure comes from its content, not from waiting for more. The explicit length 5 keeps the
  // zero byte inside the literal.
  ASSERT_EQ(write(clientFd_, broken.data(), broken.size()), static_cast<ssize_t>(broken.size()));
  tls::SessionResult r{tls::SessionStatus::WantRead, 0};
  for (int round = 0; round < 100 && r.status == tls::SessionStatus::WantRead; ++round) r = session_->Handshake();
  EXPECT_EQ(r.status, tls::SessionStatus::Failed);
}

TEST_F(SessionTest, AClientThatLeavesMidHandshakeFailsIt) {
  MakeClient();
  // The client sends its hello, then goes.
  SSL_do_handshake(client_);
  tls::SessionResult r = session_->Handshake();
  // The server has answered the hello and now needs the client's next message.
  EXPECT_EQ(r.status, tls::SessionStatus::WantRead);
  // shutdown ends the connection but keeps the descriptor open, so TearDown can still close it
  // once.
  shutdown(clientFd_, SHUT_RDWR);
  for (int round = 0; round < 100 && r.status == tls::SessionStatus::WantRead; ++round) {
    pollfd end{serverFd_, POLLIN, 0};
    poll(&end, 1, 100);
    r = session_->Handshake();
  }
  EXPECT_EQ(r.status, tls::SessionStatus::Failed);
}

}  // namespace
}  // namespace parvane::testing
