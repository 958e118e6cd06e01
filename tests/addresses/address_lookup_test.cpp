/*
 * Runs the address lookup functions against real HTTP exchanges on loopback instead of mocks. A
 * small server thread plays back canned responses chosen by request path, while the test thread
 * calls HttpGetText, PublicAddress and AddressLine and compares the returned text. What the server
 * recorded is the second source of evidence: request heads show what was sent or that nothing was
 * sent, and the count of whole responses shows whether a long body was cut off. The fixture builds
 * a fresh server for each test, so recorded heads start from none. Expectations about local
 * addresses are computed from LocalAddresses at run time, because they depend on the machine.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "addresses/address_lookup.h"

namespace parvane::testing {
namespace {

// A small HTTP server on 127.0.0.1 that answers each path with a fixed response and
// remembers every request head it got.
class TinyHttpServer {
 public:
  // The port stays 0 in the zeroed address, so the kernel picks a free one and getsockname reads
  // it back. The thread starts last, when the socket listens and all members are built. After a
  // failed setup no thread runs and port_ stays 0.
  explicit TinyHttpServer(std::map<std::string, std::string> responses) : responses_(std::move(responses)) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 16) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "no listening socket";
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  // The order matters: shutdown ends the accept loop, join waits for the thread to leave the
  // members alone, and only then is the descriptor closed, so its number cannot be reused while
  // accept4 still holds it.
  ~TinyHttpServer() {
    shutdown(listener_, SHUT_RDWR);  // wakes the blocked accept
    if (thread_.joinable()) thread_.join();
    close(listener_);
  }
  TinyHttpServer(const TinyHttpServer&) = delete;
  TinyHttpServer& operator=(const TinyHttpServer&) = delete;

  // The path must bring its own leading slash, since it is put straight after the port number.
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  // Returns a copy made under the lock, so the caller can look at it while the server thread goes
  // on appending.
  std::vector<std::string> Heads() {
    std::lock_guard guard(lock_);
    return heads_;
  }
  // How many responses went out whole; a client that stops reading cuts the others short.
  int WholeResponses() {
    std::lock_guard guard(lock_);
    return wholeResponses_;
  }

 private:
  // Serves one connection at a time, so heads_ keeps the order in which requests were handled. A
  // failing accept4 ends the loop, which is how the destructor stops the thread.
  void Serve() {
    for (;;) {
      int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) return;
      Answer(connection);
      // The close also marks the end of a response without Content-Length, such as /unframed;
      // without it the client would keep waiting for more.
      close(connection);
    }
  }

  void Answer(int connection) {
    std::string head;
    char chunk[4096];
    // A head may arrive in several pieces, so reading goes on until the blank line that ends it. A
    // client that stays silent for 5 seconds or hangs up early is dropped without being recorded.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      pollfd ready{connection, POLLIN, 0};
      if (poll(&ready, 1, 5000) <= 0) return;
      ssize_t got = recv(connection, chunk, sizeof chunk, 0);
      if (got <= 0) return;
      head.append(chunk, static_cast<std::size_t>(got));
    }
    {
      // The head is stored before anything is sent, so a test that has its response in hand is
      // sure to find the request in Heads(). The inner scope releases the lock before the sends,
      // which may block.
      std::lock_guard guard(lock_);
      heads_.push_back(head);
    }
    // Cuts out the text between the first two spaces. In "GET /big HTTP/1.1" start is 4 and the
    // next space is at 8, which gives "/big". With no space at all, npos + 1 wraps to 0 and the
    // whole head becomes the path, which ends in a 404.
    const std::size_t start = head.find(' ') + 1;
    const std::string path = head.substr(start, head.find(' ', start) - start);
    auto found = responses_.find(path);
    const std::string response = found != responses_.end() ? found->second : "HTTP/1.0 404 Not Found\r\n\r\n";
    std::string_view rest(response);
    while (!rest.empty()) {
      // send may take just part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer into
      // an error return; otherwise SIGPIPE would end the whole test program.
      ssize_t sent = send(connection, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (sent <= 0) return;  // the client stopped reading, as it may
      rest.remove_prefix(static_cast<std::size_t>(sent));
    }
    std::lock_guard guard(lock_);
    ++wholeResponses_;
  }

  // Set in the constructor and not changed afterwards, so the server thread reads it without the
  // lock.
  std::map<std::string, std::string> responses_;
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  // Guards heads_ and wholeResponses_, which the server thread writes and the test thread reads.
  std::mutex lock_;
  std::vector<std::string> heads_;
  int wholeResponses_ = 0;
};

std::string Ok(const std::string& body) {
  return "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

class AddressLookupTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The tests talk to 127.0.0.1 only, never through a proxy someone configured.
    setenv("no_proxy", "127.0.0.1", 1);
    // Both spellings are set because programs differ in which one they read; the final 1
    // overwrites a value already there.
    setenv("NO_PROXY", "127.0.0.1", 1);
  }

  // The 404 and 302 responses carry well-formed addresses in their bodies, so a lookup that
  // ignored the status would be caught. "123.123.123.1234" has 16 characters, one more than the
  // longest dotted IPv4 address.
  TinyHttpServer server_{{
      {"/plain/getip.php", Ok("203.0.113.5")},
      {"/blanks/getip.php", Ok(" \r\n203.0.113.5 \r\nseen from the outside\r\n")},
      {"/html/getip.php", Ok("<html><body><h1>Service Unavailable</h1></body></html>")},
      {"/notfound/getip.php", "HTTP/1.0 404 Not Found\r\nContent-Type: text/plain\r\n\r\n203.0.113.5"},
      {"/redirect/getip.php", "HTTP/1.0 302 Found\r\nLocation: /plain/getip.php\r\n\r\n198.51.100.1"},
      {"/toolong/getip.php", Ok("123.123.123.1234")},
      {"/badnumber/getip.php", Ok("256.1.1.1")},
      {"/glued/getip.php", Ok("203.0.113.5<br>")},
      {"/empty/getip.php", Ok("")},
      {"/big", Ok(std::string(5000, 'x'))},
      {"/exact", Ok(std::string(1023, 'y'))},
      {"/unframed", "HTTP/1.0 200 OK\r\n\r\nuntil the connection closes"},
  }};
};

TEST_F(AddressLookupTest, GetsTheBodyWithTheTwoRequestHeaders) {
  EXPECT_EQ(HttpGetText(server_.Url("/plain/getip.php")), "203.0.113.5");
  const std::vector<std::string> heads = server_.Heads();
  ASSERT_EQ(heads.size(), 1u);
  // rfind with position 0 can match only at the very start, so this is a prefix test. The minor
  // HTTP version is left open.
  EXPECT_EQ(heads[0].rfind("GET /plain/getip.php HTTP/1.", 0), 0u) << heads[0];
  EXPECT_NE(heads[0].find("\r\nAccept: text/*\r\n"), std::string::npos) << heads[0];
  EXPECT_NE(heads[0].find("\r\nUser-Agent: HttpClient\r\n"), std::string::npos) << heads[0];
  EXPECT_EQ(heads[0].find("*/*"), std::string::npos) << heads[0];
}

TEST_F(AddressLookupTest, ReadsAtMost1023BytesOfTheBody) {
  EXPECT_EQ(HttpGetText(server_.Url("/big")), std::string(1023, 'x'));
  // A body of exactly 1023 bytes sits on the limit and must come back without losing its last
  // byte.
  EXPECT_EQ(HttpGetText(server_.Url("/exact")), std::string(1023, 'y'));
  EXPECT_EQ(HttpGetText(server_.Url("/unframed")), "until the connection closes");

  // Far more than the socket buffers hold: the server cannot send it all unless read.
  TinyHttpServer huge({{"/huge", Ok(std::string(32 << 20, 'z'))}});
  EXPECT_EQ(HttpGetText(huge.Url("/huge")), std::string(1023, 'z'));
  // The server's send fails or is still blocked at this point; in both cases the counter has not
  // moved.
  EXPECT_EQ(huge.WholeResponses(), 0) << "the rest of a long body is not fetched";
}

TEST_F(AddressLookupTest, FailuresGiveTheEmptyText) {
  // Binding without listening borrows a free port from the kernel; once closed, a connection to it
  // is refused.
  int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
  close(probe);  // nothing listens on this port any more
  const std::string closedPort = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/getip.php";

  const std::string https = server_.Url("/plain/getip.php").replace(0, 4, "https");
  const std::string ftp = server_.Url("/plain/getip.php").replace(0, 4, "ftp");
  const std::string noScheme = server_.Url("/plain/getip.php").substr(7);
  for (const std::string& url :
       {closedPort, server_.Url("/notfound/getip.php"), server_.Url("/redirect/getip.php"), https, ftp, noScheme,
        std::string(), std::string("http://"), std::string("http://no host at all/")}) {
    EXPECT_EQ(HttpGetText(url), "") << url;
  }
  // The redirect was not followed, and the other schemes never reached the server.
  const std::vector<std::string> heads = server_.Heads();
  // Just /notfound and /redirect arrive here. A followed redirect would add a third head, for
  // /plain/getip.php.
  ASSERT_EQ(heads.size(), 2u);
  EXPECT_EQ(heads[1].rfind("GET /redirect/getip.php ", 0), 0u);
}

// The endpoints lack the "/getip.php" that the server's paths end in, so the lookup has to add it,
// with one slash whether or not the endpoint ends in one. /nothing is not in the table and gets
// the server's 404.
TEST_F(AddressLookupTest, PublicAddressTakesTheAnswersDottedAddress) {
  const struct {
    const char* endpoint;
    const char* address;
  } cases[] = {
      {"/plain", "203.0.113.5"},   {"/plain/", "203.0.113.5"}, {"/blanks", "203.0.113.5"},
      {"/html", ""},               {"/notfound", ""},          {"/redirect", ""},
      {"/toolong", ""},            {"/badnumber", ""},         {"/glued", ""},
      {"/empty", ""},              {"/nothing", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(PublicAddress(server_.Url(c.endpoint)), c.address) << c.endpoint;
  const std::size_t requests = server_.Heads().size();
  EXPECT_EQ(PublicAddress(""), "");
  EXPECT_EQ(server_.Heads().size(), requests) << "no endpoint, no request";
}

TEST_F(AddressLookupTest, AddressLineJoinsPublicAndLocalAddresses) {
  std::vector<std::string> local;
  const std::size_t count = LocalAddresses(local);
  EXPECT_EQ(count, local.size());
  std::string localPart;
  for (const std::string& address : local) {
    EXPECT_NE(address.rfind("127.", 0), 0u) << "loopback is left out";
    in_addr parsed{};
    EXPECT_EQ(inet_pton(AF_INET, address.c_str(), &parsed), 1) << address;
    localPart += " | " + address;
  }

  // The old entry must be gone after the call: AddressLine refills the list rather than adding to
  // it.
  std::vector<std::string> addresses{"stale"};
  const std::string endpoint = server_.Url("/plain");
  EXPECT_EQ(AddressLine(8080, endpoint, addresses), "http://203.0.113.5" + localPart + ":8080");
  // Port 80 is the HTTP default and is left off the line.
  EXPECT_EQ(AddressLine(80, endpoint, addresses), "http://203.0.113.5" + localPart);
  ASSERT_EQ(addresses.size(), local.size() + 1) << "a second start repeats no address";
  EXPECT_EQ(addresses[0], "203.0.113.5");

  // An endpoint that answers an error page: the line starts with the local addresses.
  const std::string localOnly = localPart.empty() ? "" : localPart.substr(3);
  EXPECT_EQ(AddressLine(8080, server_.Url("/html"), addresses), "http://" + localOnly + ":8080");
  EXPECT_EQ(AddressLine(80, "", addresses), "http://" + localOnly);
  EXPECT_EQ(addresses, local);
}

TEST(LocalAddresses, AppendsToWhatIsThere) {
  std::vector<std::string> addresses{"203.0.113.5"};
  // The return value is the length of the whole list, with the entry that was already there, not
  // the number of addresses added.
  const std::size_t length = LocalAddresses(addresses);
  EXPECT_EQ(length, addresses.size());
  EXPECT_EQ(addresses.front(), "203.0.113.5");
}

}  // namespace
}  // namespace parvane::testing
