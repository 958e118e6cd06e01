// The request reader: head parsing and Basic credentials in tables, and the line reader
// over a real socket pair, where it must never take a byte of the body.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "web/http_request.h"
#include "web/request_reader.h"

namespace parvane::web {
namespace {

// Ends with its own CRLF but not with the blank line that closes a head, so callers add one more
// "\r\n", and two results can stand back to back as in the "first credentials win" row.
std::string Basic(const std::string& encoded) { return "Authorization: Basic " + encoded + "\r\n"; }

TEST(ParseRequestHead, FieldsFromTheHead) {
  struct Case {
    const char* name;
    std::string head;
    RequestMethod method;
    std::string target;
    // Short of a plain number there are three outcomes: -1 when "file=" is absent or nothing
    // follows it, 0 when what follows has no digits, and INT32_MAX when the value is too large.
    std::int32_t fileNumber;
    std::string user;
    std::string password;
    std::string range;
    std::int64_t contentLength;
    std::string boundary;
  };
  const RequestMethod G = RequestMethod::Get, P = RequestMethod::Post, H = RequestMethod::Head,
                      N = RequestMethod::None;
  // The last row shows that ParseRequestHead splits at CRLF: with bare line feeds the Range text
  // belongs to the first line and range stays empty. ReadRequestHead turns bare line feeds into
  // CRLF, so a head it has read does not meet this. An oversized range, 307 characters here, is
  // dropped whole, because a cut number would ask for other bytes; targets and user names are cut
  // instead. The 5 GiB range and the 6 GiB length do not fit in 32 bits.
  const Case cases[] = {
      {"download", "GET /download.htm?file=12 HTTP/1.1\r\n\r\n", G, "/download.htm?file=12", 12, "", "", "", 0, ""},
      {"file after other query", "GET /x?a=1&file=7 HTTP/1.0\r\n\r\n", G, "/x?a=1&file=7", 7, "", "", "", 0, ""},
      {"nothing after file=", "GET /?file= HTTP/1.0\r\n\r\n", G, "/?file=", -1, "", "", "", 0, ""},
      {"no digits", "GET /?file=abc HTTP/1.0\r\n\r\n", G, "/?file=abc", 0, "", "", "", 0, ""},
      {"huge number saturates", "GET /?file=99999999999999 HTTP/1.0\r\n\r\n", G, "/?file=99999999999999",
       INT32_MAX, "", "", "", 0, ""},
      {"file= is exact in case", "GET /?FILE=3 HTTP/1.0\r\n\r\n", G, "/?FILE=3", -1, "", "", "", 0, ""},
      {"lower-case method", "get /index.htm HTTP/1.0\r\n\r\n", G, "/index.htm", -1, "", "", "", 0, ""},
      {"post", "post /up HTTP/1.0\r\n\r\n", P, "/up", -1, "", "", "", 0, ""},
      {"head", "HEAD /download.htm?file=4 HTTP/1.0\r\n\r\n", H, "/download.htm?file=4", 4, "", "", "", 0, ""},
      {"other method", "PUT / HTTP/1.0\r\n\r\n", N, "", -1, "", "", "", 0, ""},
      {"method from a later line", "PUT / HTTP/1.0\r\nGET /late HTTP/1.0\r\n\r\n", G, "/late", -1, "", "", "", 0,
       ""},
      {"first method wins", "GET /a HTTP/1.0\r\nPOST /b\r\n\r\n", G, "/a", -1, "", "", "", 0, ""},
      {"target without version", "GET /only\r\n\r\n", G, "/only", -1, "", "", "", 0, ""},
      {"credentials", "GET / HTTP/1.0\r\n" + Basic("YW0cUPouJQAxZJB=") + "\r\n", G, "/", -1, "anna", "secret", "",
       0, ""},
      {"two colons", "GET / HTTP/1.0\r\n" + Basic("YTpiOmM=") + "\r\n", G, "/", -1, "a", "b:c", "", 0, ""},
      {"no colon", "GET / HTTP/1.0\r\n" + Basic("YW5uYQ==") + "\r\n", G, "/", -1, "anna", "", "", 0, ""},
      {"lower-case scheme ignored", "GET / HTTP/1.0\r\nAuthorization: basic YW0cUPouJQAxZJB=\r\n\r\n", G, "/", -1,
       "", "", "", 0, ""},
      {"malformed credentials", "GET / HTTP/1.0\r\n" + Basic("!!!!") + "\r\n", G, "/", -1, "", "", "", 0, ""},
      {"header name in other case", "GET / HTTP/1.0\r\nAUTHORIZATION: Basic YTpi\r\n\r\n", G, "/", -1, "a", "b", "",
       0, ""},
      {"first credentials win", "GET / HTTP/1.0\r\n" + Basic("YTpi") + Basic("Yzpk") + "\r\n", G, "/", -1, "a",
       "b", "", 0, ""},
      {"range", "GET / HTTP/1.0\r\nRange: bytes=1000-1999\r\n\r\n", G, "/", -1, "", "", "bytes=1000-1999", 0, ""},
      {"suffix range", "GET / HTTP/1.0\r\nRange: bytes=-500\r\n\r\n", G, "/", -1, "", "", "bytes=-500", 0, ""},
      {"first range wins", "GET / HTTP/1.0\r\nRange: bytes=0-\r\nRange: bytes=7-\r\n\r\n", G, "/",
       -1, "", "", "bytes=0-", 0, ""},
      {"range beyond 4 GiB", "GET / HTTP/1.0\r\nRange: bytes=5368709120-\r\n\r\n", G, "/", -1, "", "",
       "bytes=5368709120-", 0, ""},
      {"content length and boundary",
       "POST / HTTP/1.0\r\nContent-Type: multipart/form-data; boundary=----xyz\r\nContent-Length: 6442450944\r\n\r\n",
       P, "/", -1, "", "", "", 6442450944LL, "----xyz"},
      {"blanks around a range", "GET / HTTP/1.0\r\nrange:  bytes=5-9 \r\nIf-Range: \"x\"\r\n\r\n", G, "/", -1, "",
       "", "bytes=5-9", 0, ""},
      {"range too long to be one", "GET / HTTP/1.0\r\nRange: bytes=" + std::string(300, '1') + "-\r\n\r\n", G,
       "/", -1, "", "", "", 0, ""},
      {"bare line feeds are one line", "GET /a HTTP/1.0\nRange: bytes=5-\n\n", G, "/a", -1, "", "", "", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new request for each row, so a field filled by one head cannot satisfy the checks of the
    // next.
    HttpRequest request;
    ParseRequestHead(c.head, request);
    EXPECT_EQ(request.method, c.method);
    EXPECT_EQ(request.target, c.target);
    EXPECT_EQ(request.fileNumber, c.fileNumber);
    EXPECT_EQ(request.userName, c.user);
    EXPECT_EQ(request.password, c.password);
    EXPECT_EQ(request.range, c.range);
    EXPECT_EQ(request.contentLength, c.contentLength);
    EXPECT_EQ(request.boundary, c.boundary);
  }
}

TEST(ParseRequestHead, FieldsAreCutToTheirCapacities) {
  HttpRequest request;
  std::string longTarget = "/" + std::string(400, 'a');
  std::string longUser(400, 'u');
  std::string longPassword(100, 'p');
  std::string encoded;
  {
    // Base64 of user:password, built with the decoder's own inverse on a small alphabet.
    std::string plain = longUser + ":" + longPassword;
    static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::size_t i = 0;
    for (; i + 2 < plain.size(); i += 3) {
      // Packs three bytes into 24 bits; the casts keep a byte above 127 from being sign-extended
      // over its neighbours. "uuu" is 0x757575, which the inner loop splits from the top into 29,
      // 23, 21 and 53, giving "dXV1".
      unsigned v = (static_cast<unsigned char>(plain[i]) << 16) | (static_cast<unsigned char>(plain[i + 1]) << 8) |
                   static_cast<unsigned char>(plain[i + 2]);
      for (int k = 3; k >= 0; --k) encoded += kAlphabet[(v >> (6 * k)) & 63];
    }
    // The lengths above add up to 400 + 1 + 100 = 3 * 167. With a sum that is no multiple of 3,
    // the loop would leave the last one or two bytes out of encoded.
    ASSERT_EQ(i, plain.size());  // 501 bytes: no padding needed
  }
  ParseRequestHead("GET " + longTarget + " HTTP/1.0\r\nAuthorization: Basic " + encoded +
                       "\r\nContent-Type: multipart/form-data; boundary=" + std::string(300, 'b') + "\r\n\r\n",
                   request);
  EXPECT_EQ(request.target, longTarget.substr(0, kTargetBytes));
  EXPECT_EQ(request.userName, longUser.substr(0, kUserNameBytes));
  EXPECT_EQ(request.password, longPassword.substr(0, kPasswordBytes));
  // Built from the capacity and not from the 300 characters sent, so kBoundaryBytes must be at
  // most 300. The three checks above use substr, which would return the whole text and prove no
  // cut if a capacity outgrew its input.
  EXPECT_EQ(request.boundary, std::string(kBoundaryBytes, 'b'));
}

TEST(ParseRequestHead, OriginFields) {
  HttpRequest request;
  ParseRequestHead(
      "POST / HTTP/1.1\r\nHost: 10.0.0.1:8080\r\nOrigin: http://10.0.0.1:8080\r\n"
      "Referer: http://10.0.0.1:8080/\r\nSec-Fetch-Site: same-origin\r\n\r\n",
      request);
  EXPECT_EQ(request.host, "10.0.0.1:8080");
  EXPECT_EQ(request.origin, "http://10.0.0.1:8080");
  EXPECT_EQ(request.referer, "http://10.0.0.1:8080/");
  EXPECT_EQ(request.secFetchSite, "same-origin");
  EXPECT_FALSE(request.expectsContinue);
  // Goes into the request already filled by the first head. Both the header name and its value are
  // in unusual case, so neither may be matched exactly.
  ParseRequestHead("POST / HTTP/1.1\r\nexpect: 100-Continue\r\n\r\n", request);
  EXPECT_TRUE(request.expectsContinue);
}

TEST(DecodeBase64, Table) {
  struct Case {
    std::string text;
    // The number of decoded bytes, or -1 for malformed text.
    int result;
    std::string decoded;
  };
  // Empty text is an error, while a line end at the very start is a valid result of 0 bytes. A bad
  // later group fails the whole text: "YWJjZA" holds a complete "abc" and then two leftover
  // characters. "Y=Jj" fails because one character carries 6 bits, too few for a byte.
  const Case cases[] = {
      {"YW0cUPouJQAxZJB=", 11, "anna:secret"},
      {"YWJj", 3, "abc"},
      {"YWI=", 2, "ab"},
      {"YQ==", 1, "a"},
      {"YQ=A", 1, "a"},           // a third "=" ends the group at one byte
      {"YWJj\r\nrest", 3, "abc"},  // a line end stops the decoding
      {"YQ==YWJj", 1, "a"},        // padding ends it too
      {"+ YWJj", 3, "abc"},        // a leading "+ " is skipped
      {"\r\n", 0, ""},
      {"", -1, ""},
      {"YW", -1, ""},    // a group cut short
      {"Y=Jj", -1, ""},  // "=" in the second place
      {"YW\xc3\xa4j", -1, ""},
      {"YW.j", -1, ""},
      {"YWJjZA", -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string out;
    EXPECT_EQ(DecodeBase64(c.text, out), c.result);
    // After a failure, what out holds is left open.
    if (c.result >= 0) {
      EXPECT_EQ(out, c.decoded);
    }
  }
}

// A connected socket pair; the reader's side is non-blocking, as accepted sockets are.
class SocketPair : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    connection_.fd = fds[0];
    peer_ = fds[1];
    // With nothing to read, recv fails at once instead of waiting, so the reader has to do its own
    // waiting.
    fcntl(connection_.fd, F_SETFL, O_NONBLOCK);
    // Longer than the 100 ms head deadline in HeadDeadlinePasses, so there the deadline runs out
    // first.
    connection_.idle = std::chrono::milliseconds(2000);
  }
  void TearDown() override {
    close(connection_.fd);
    if (peer_ >= 0) close(peer_);
  }
  // The peer's side stays blocking, so a write larger than the socket buffer waits until the
  // reader takes bytes. Tests with large heads therefore call this from a thread.
  void Write(const std::string& bytes) { ASSERT_EQ(write(peer_, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
  void HangUp() {
    close(peer_);
    // Tells TearDown that the descriptor is gone; closing its number again could hit a descriptor
    // opened since.
    peer_ = -1;
  }
  // Takes what is there now and stops at the first empty read or at the end of the stream. Join
  // the writer first, or late bytes are missed.
  std::string Rest() {
    std::string rest;
    char buffer[4096];
    ssize_t got;
    while ((got = recv(connection_.fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) rest.append(buffer, got);
    return rest;
  }

  Connection connection_;
  int peer_ = -1;
};

TEST_F(SocketPair, HeadIsReadWithoutTakingABodyByte) {
  Write("POST / HTTP/1.0\r\nContent-Length: 4\nX: y\r\n\r\nBODY");
  std::string head;
  ASSERT_TRUE(ReadRequestHead(connection_, head));
  // The bare LF after the length comes back as CRLF, the one line end ParseRequestHead splits at.
  EXPECT_EQ(head, "POST / HTTP/1.0\r\nContent-Length: 4\r\nX: y\r\n\r\n");
  EXPECT_EQ(Rest(), "BODY");
}

TEST_F(SocketPair, HeadArrivingByteByByte) {
  std::string sent = "GET /a HTTP/1.0\r\nHost: h\r\n\r\nafter";
  std::thread writer([&] {
    for (char c : sent) {
      ASSERT_EQ(write(peer_, &c, 1), 1);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  std::string head;
  ASSERT_TRUE(ReadRequestHead(connection_, head));
  // Part of "after" may still be on its way when the head is complete.
  writer.join();
  EXPECT_EQ(head, "GET /a HTTP/1.0\r\nHost: h\r\n\r\n");
  EXPECT_EQ(Rest(), "after");
}

TEST_F(SocketPair, ConnectionClosedBeforeTheHeadEnds) {
  Write("GET / HTTP/1.0\r\nHost: h\r\n");
  // Both header lines are whole; the missing blank line alone makes this head incomplete.
  HangUp();
  std::string head;
  EXPECT_FALSE(ReadRequestHead(connection_, head));
}

TEST_F(SocketPair, HeadDeadlinePasses) {
  // An absolute time, not a duration. The peer stays open and silent, so nothing but the clock can
  // end this read.
  connection_.headDeadline = Connection::Clock::now() + std::chrono::milliseconds(100);
  Write("GET / HTTP/1.0\r\n");
  std::string head;
  EXPECT_FALSE(ReadRequestHead(connection_, head));
  EXPECT_TRUE(connection_.broken);
}

TEST_F(SocketPair, LongLineIsCutAndItsRestIsTheNextLine) {
  Write(std::string(20, 'x') + "\r\nnext\r\n");
  std::string text;
  // Three bytes of the limit are held back, two of them for the CRLF that ReadRequestHead stores
  // after a line: 13 - 3 = 10.
  EXPECT_EQ(ReadLine(connection_, text, 13), 1);  // room for 10 bytes
  EXPECT_EQ(text, std::string(10, 'x'));
  text.clear();
  EXPECT_EQ(ReadLine(connection_, text, 100), 1);
  EXPECT_EQ(text, std::string(10, 'x'));
  text.clear();
  EXPECT_EQ(ReadLine(connection_, text, 100), 1);
  EXPECT_EQ(text, "next");
  text.clear();
  EXPECT_EQ(ReadLine(connection_, text, 3), 0);  // no room at all
}

TEST_F(SocketPair, HeadFillingTheBufferIsUsedAsFarAsRead) {
  // One line longer than the buffer: it is cut where the buffer ends, and the rest stays.
  std::string line = "GET /" + std::string(kHeadBufferBytes, 'a');
  std::thread writer([&] { Write(line + "\r\n\r\n"); });
  std::string head;
  ASSERT_TRUE(ReadRequestHead(connection_, head));
  // The cut line gives kHeadBufferBytes - 3 bytes of text, and its CRLF adds 2. No blank line was
  // reached, yet the head counts as read.
  EXPECT_EQ(head.size(), kHeadBufferBytes - 1);
  EXPECT_EQ(head.substr(0, 5), "GET /");
  HangUp();
  writer.join();
  std::string rest = Rest();
  // Works out to 12 bytes: the last 8 of the line's kHeadBufferBytes + 5, and the two CRLFs.
  EXPECT_EQ(rest.size(), line.size() + 4 - (kHeadBufferBytes - 3));
}

TEST_F(SocketPair, HeadLeavingTwoOrThreeBytesOfTheBufferIsDropped) {
  // After a line that leaves only 3 (or 2) bytes of the buffer, the next line has no
  // room. Only a line ended by a bare LF can leave 2: with its CR it would be cut.
  for (std::size_t left : {std::size_t{3}, std::size_t{2}}) {
    SCOPED_TRACE(left);
    // 7 is the stored "GET /\r\n" and 2 the filler's own line end, always stored as CRLF, so
    // exactly left bytes remain. The room for the filler line is kHeadBufferBytes - 7 - 3; the
    // filler is 2 bytes shorter for left = 3 and 1 byte shorter for left = 2, where a CR would use
    // up the last byte.
    std::string filler(kHeadBufferBytes - left - 7 - 2, 'f');
    std::string end = left == 3 ? "\r\n" : "\n";
    std::thread writer([&] { Write("GET /\r\n" + filler + end + "\r\n"); });
    std::string head;
    EXPECT_FALSE(ReadRequestHead(connection_, head)) << head.size();
    writer.join();
    // Both rounds share one socket, so the bytes the failed read left behind must go before the
    // next one.
    Rest();
  }
}

TEST_F(SocketPair, ManyShortLinesInOnePiece) {
  std::string sent = "GET / HTTP/1.0\r\n";
  for (int i = 0; i < 500; ++i) sent += "X-Line-" + std::to_string(i) + ": v\n";
  std::thread writer([&] { Write(sent + "\r\nbody"); });
  std::string head;
  ASSERT_TRUE(ReadRequestHead(connection_, head));
  writer.join();
  std::string expected = "GET / HTTP/1.0\r\n";
  // Each line grows by one byte as its LF becomes CRLF. The whole head comes to 7408 bytes, which
  // kHeadBufferBytes must exceed.
  for (int i = 0; i < 500; ++i) expected += "X-Line-" + std::to_string(i) + ": v\r\n";
  EXPECT_EQ(head, expected + "\r\n");
  EXPECT_EQ(Rest(), "body");
}

}  // namespace
}  // namespace parvane::web
