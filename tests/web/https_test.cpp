// HTTPS on the service's one port, against real curl and openssl: every route the same
// over both, a file beyond 4 GiB resumed, uploads, the certificate made on the first
// start or the user's own, broken and unfinished handshakes, slow readers, and HTTPS
// only.
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <poll.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "settings/settings_file.h"
#include "tls/tls.h"
#include "web_fixture.h"

namespace parvane::testing {
namespace {

namespace fs = std::filesystem;

class HttpsTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    certificate_ = DefaultCertificateFile();
  }
  // curl with the service's certificate trusted; its output (with -i the head too).
  std::string Curl(const std::string& arguments, const std::string& url) {
    return RunCommand("curl -s --max-time 60 --cacert " + ShellQuoted(certificate_) + " " + arguments + " " +
                      ShellQuoted(url));
  }
  std::string Url(const std::string& scheme, const std::string& target) {
    return scheme + "://127.0.0.1:" + std::to_string(port_) + target;
  }

  std::string certificate_;
};

TEST_F(HttpsTest, TheFirstStartMakesTheCertificateAndEveryRouteAnswersTheSameOverBoth) {
  ASSERT_TRUE(fs::exists(certificate_));
  EXPECT_EQ(fs::status(DefaultKeyFile()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  AddAccount(AuthMode::ByPassword, "", "anna", "secret", true, true);
  const std::int32_t free = Share(MakeFile("files/free.txt", "free bytes"), ShareMode::Free);
  const std::int32_t auth = Share(MakeFile("files/auth.txt", "auth bytes"), ShareMode::Auth);
  struct Route {
    const char* name;
    std::string arguments;
    std::string target;
  };
  const Route routes[] = {
      {"list page", "", "/"},
      {"list page signed in", "-u anna:secret", "/"},
      {"sign-in entry", "", "/index.htm"},
      {"sign-in entry signed in", "-u anna:secret", "/index.htm"},
      {"free share", "", "/download.htm?file=" + std::to_string(free)},
      {"auth share refused", "", "/download.htm?file=" + std::to_string(auth)},
      {"auth share", "-u anna:secret", "/download.htm?file=" + std::to_string(auth)},
      {"range", "-u anna:secret -r 2-5", "/download.htm?file=" + std::to_string(auth)},
      {"head", "-I", "/download.htm?file=" + std::to_string(free)},
      {"picture", "", "/images/type_share.png"},
      {"site icon", "", "/favicon.ico"},
      {"missing share", "", "/download.htm?file=999"},
      {"other file", "", "/parvane.ini"},
      {"sign-out", "-u anna:secret", "/logout.htm"},
  };
  for (const Route& route : routes) {
    SCOPED_TRACE(route.name);
    // The visitor rows start afresh, so both requests meet the same state.
    ForgetVisitors();
    const std::string plain = Curl("-i " + route.arguments, Url("http", route.target));
    ForgetVisitors();
    const std::string secure = Curl("-i " + route.arguments, Url("https", route.target));
    EXPECT_FALSE(plain.empty());
    EXPECT_EQ(secure, plain);
  }
}

TEST_F(HttpsTest, AFileBeyondFourGibibytesDownloadsWholeAndResumes) {
  constexpr std::int64_t kSize = 5LL << 30;
  const std::string path = MakeSparseFile("files/big.bin", kSize);
  {
    // Marks near the end and across the 4 GiB line, so a resumed download shows where it began.
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(kSize - 4);
    file.write("tail", 4);
    file.seekp((4LL << 30) - 2);
    file.write("4G", 2);
  }
  const std::int32_t share = Share(path, ShareMode::Free);
  const std::string url = Url("https", "/download.htm?file=" + std::to_string(share));
  EXPECT_EQ(Curl("-o /dev/null -w '%{http_code} %{size_download}'", url), "200 " + std::to_string(kSize));
  const std::string part = folder_.File("part");
  EXPECT_EQ(Curl("-C " + std::to_string(kSize - 8) + " -o " + ShellQuoted(part) + " -w '%{http_code}'", url), "206");
  EXPECT_EQ(folder_.ReadFile("part"), std::string(4, '\0') + "tail");
  EXPECT_EQ(Curl("-r " + std::to_string((4LL << 30) - 3) + "-" + std::to_string(4LL << 30), url),
            std::string("\0" "4G\0", 4));
}

TEST_F(HttpsTest, UploadsArriveWholeOverHttps) {
  AddAccount(AuthMode::ByPassword, "", "anna", "secret", true, false);
  std::string data(3 << 20, '\0');
  std::mt19937 random(7);
  for (char& c : data) c = static_cast<char>(random());
  const std::string source = MakeFile("outside/photo.jpg", data);
  const std::string answer =
      Curl("-u anna:secret -o /dev/null -w '%{http_code}' -F " + ShellQuoted("file=@" + source), Url("https", "/"));
  EXPECT_EQ(answer, "200");
  const std::string stored = UploadFolder() + "/photo.jpg";
  ASSERT_TRUE(fs::exists(stored));
  std::ifstream in(stored, std::ios::binary);
  const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(got == data);
}

TEST_F(HttpsTest, BrokenAndUnfinishedHandshakesAreDroppedAndOthersServed) {
  // A handshake record that holds no ClientHello.
  {
    Client broken(port_);
    ASSERT_TRUE(broken.Send(std::string("\x16\x03\x01\x00\x08", 5) + "garbage!"));
    EXPECT_EQ(broken.ReadAll().find("HTTP/"), std::string::npos);
  }
  // A client that stops in the middle of its hello.
  {
    Client leaving(port_);
    ASSERT_TRUE(leaving.Send(std::string("\x16\x03\x01\x02\x00\x01\x00\x01", 8)));
  }
  // 64 handshakes left half-open (from addresses of their own, each within its
  // allowance of connections), then a 65th client over HTTPS and one over HTTP.
  std::vector<std::unique_ptr<Client>> halfOpen;
  for (int i = 0; i < 64; ++i) {
    halfOpen.push_back(std::make_unique<Client>(port_, "127.0.1." + std::to_string(10 + i)));
    ASSERT_TRUE(halfOpen.back()->Send(std::string("\x16\x03\x01\x02\x00\x01\x00\x01", 8)));
  }
  EXPECT_EQ(Curl("-o /dev/null -w '%{http_code}'", Url("https", "/")), "200");
  EXPECT_EQ(StatusLine(Get(port_, "/")), "HTTP/1.0 200 OK");
  EXPECT_EQ(observer_->begun.load(), 2);
}

TEST_F(HttpsTest, TlsOneTwoAndOneThreeHandshakesBothServe) {
  // TLS 1.2 takes two flights of the client before its request, TLS 1.3 one.
  const std::int32_t free = Share(MakeFile("files/free.txt", "free bytes"), ShareMode::Free);
  for (const char* version : {"--tlsv1.2 --tls-max 1.2", "--tlsv1.3"}) {
    SCOPED_TRACE(version);
    EXPECT_EQ(Curl(version, Url("https", "/download.htm?file=" + std::to_string(free))), "free bytes");
  }
}

TEST_F(HttpsTest, AConnectionOverItsAddresssLimitIsRefusedOverHttpsToo) {
  const std::string refused =
      "HTTP/1.0 503 Service Unavailable\r\nRetry-After: 5\r\nContent-Type: text/plain\r\n\r\n"
      "Too many connections from your address at once. Try again in a few seconds.\r\n";
  // The address's 16 connections, held without a word.
  std::vector<std::unique_ptr<Client>> held;
  for (int i = 0; i < 16; ++i) {
    held.push_back(std::make_unique<Client>(port_, "127.0.0.50"));
    ASSERT_TRUE(held.back()->Connected());
  }
  // The service counts a connection once it has taken it: the first refusal is waited for.
  const std::string url = Url("https", "/");
  std::string answer;
  for (int attempt = 0; attempt < 200 && answer != refused; ++attempt) {
    answer = Curl("--interface 127.0.0.50 -i", url);
  }
  EXPECT_EQ(answer, refused);
  EXPECT_EQ(Curl("--interface 127.0.0.51 -o /dev/null -w '%{http_code}'", url), "200");
}

TEST_F(HttpsTest, SlowReadersOverHttpsHoldNoWorker) {
  const std::int64_t size = 48 << 20;
  const std::string large =
      "/download.htm?file=" + std::to_string(Share(MakeSparseFile("files/large.bin", size), ShareMode::Free));
  // 64 downloads over HTTPS (from addresses of their own, through small receive
  // buffers) that take the first bytes of their response and then nothing more.
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  ASSERT_NE(context, nullptr);
  struct Reader {
    std::unique_ptr<Client> client;
    SSL* session = nullptr;
  };
  std::vector<Reader> readers(64);
  for (int i = 0; i < 64; ++i) {
    Reader& reader = readers[static_cast<std::size_t>(i)];
    reader.client = std::make_unique<Client>(port_, "127.0.1." + std::to_string(10 + i), 32 << 10);
    reader.session = SSL_new(context);
    SSL_set_fd(reader.session, reader.client->Fd());
    ASSERT_EQ(SSL_connect(reader.session), 1) << "reader " << i;
    const std::string head = "GET " + large + " HTTP/1.0\r\n\r\n";
    const int length = static_cast<int>(head.size());
    ASSERT_EQ(SSL_write(reader.session, head.data(), length), length);
    char first[4096];
    ASSERT_GT(SSL_read(reader.session, first, sizeof first), 0) << "reader " << i;
  }
  ASSERT_TRUE(Eventually([&] { return observer_->begun.load() == 64; }));
  // Their responses wait for them without a worker: a 65th client over HTTPS and one
  // over HTTP are served, long before a worker held by a reader would be let go.
  EXPECT_EQ(Curl("-m 15 -o /dev/null -w '%{http_code}'", Url("https", "/")), "200");
  EXPECT_EQ(StatusLine(Get(port_, "/")), "HTTP/1.0 200 OK");
  EXPECT_EQ(observer_->ended.load(), 2);
  for (Reader& reader : readers) SSL_free(reader.session);
  SSL_CTX_free(context);
}

TEST_F(HttpsTest, HellosThatTrickleInTakeNoWorker) {
  // 64 handshakes whose hello comes a byte at a time (from addresses of their own).
  std::vector<std::unique_ptr<Client>> trickling;
  for (int i = 0; i < 64; ++i) {
    trickling.push_back(std::make_unique<Client>(port_, "127.0.1." + std::to_string(10 + i)));
    ASSERT_TRUE(trickling.back()->Send(std::string("\x16\x03\x01\x02\x00\x01\x00\x01", 8)));
  }
  for (int byte = 0; byte < 20; ++byte) {
    for (std::unique_ptr<Client>& client : trickling) ASSERT_TRUE(client->Send(std::string(1, '\0')));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // the pace of a trickling client
  }
  EXPECT_EQ(service_->WorkerCount(), 5) << "a hello still arriving took a worker";
  EXPECT_EQ(Curl("-o /dev/null -w '%{http_code}'", Url("https", "/")), "200");
}

class HttpsShortTimeoutsTest : public HttpsTest {
 protected:
  ServiceTimeouts Timeouts() const override { return ServiceTimeouts{1, 1}; }
};

TEST_F(HttpsShortTimeoutsTest, AHandshakeCountsInsideTheHeadTimeOut) {
  Client stalled(port_);
  ASSERT_TRUE(stalled.Send(std::string("\x16\x03\x01\x02\x00\x01\x00\x01", 8)));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(stalled.ClosedSilently());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  // A finished handshake without a head within the time-out is closed as well.
  const std::string out = RunCommand("(sleep 3) | timeout 20 openssl s_client -quiet -connect 127.0.0.1:" +
                                     std::to_string(port_) + " 2>&1; echo ended");
  EXPECT_NE(out.find("ended"), std::string::npos);
  EXPECT_EQ(observer_->begun.load(), 0);
}

TEST_F(HttpsTest, TheUsersOwnCertificateIsServedAndItsFingerprintShown) {
  const std::string own = folder_.File("own.crt");
  const std::string ownKey = folder_.File("own.key");
  RunCommand("openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj /CN=files.example.test -addext "
             "subjectAltName=DNS:files.example.test -keyout " +
             ShellQuoted(ownKey) + " -out " + ShellQuoted(own) + " 2>/dev/null");
  ASSERT_TRUE(fs::exists(own));
  SettingsFile::Write(Setting::CertificateFile, own);
  SettingsFile::Write(Setting::KeyFile, ownKey);
  std::vector<std::string> addresses;
  ServiceStart start = service_->RestartWebService(port_, addresses);
  std::string tool = RunCommand("openssl x509 -noout -fingerprint -sha256 -in " + ShellQuoted(own));
  tool = tool.substr(tool.find('=') + 1);
  tool.erase(tool.find_last_not_of('\n') + 1);
  EXPECT_EQ(start.fingerprint, tool);
  EXPECT_EQ(start.httpsProblem, "");
  certificate_ = own;
  EXPECT_EQ(Curl("-o /dev/null -w '%{http_code}' --resolve files.example.test:" + std::to_string(port_) + ":127.0.0.1",
                 "https://files.example.test:" + std::to_string(port_) + "/"),
            "200");
}

TEST_F(HttpsTest, TheMadeCertificateNamesTheHostNamesTheOwnerListed) {
  fs::remove(certificate_);
  fs::remove(DefaultKeyFile());
  SettingsFile::Write(Setting::HostNames, "files.dyn.example, other.example.");
  std::vector<std::string> addresses;
  ServiceStart start = service_->StartWebService(addresses);
  ASSERT_EQ(start.port, port_);
  ASSERT_TRUE(fs::exists(certificate_));
  EXPECT_EQ(start.fingerprint, tls::FingerprintOfFile(certificate_));
  EXPECT_EQ(Curl("-o /dev/null -w '%{http_code}' --resolve other.example:" + std::to_string(port_) + ":127.0.0.1",
                 "https://other.example:" + std::to_string(port_) + "/"),
            "200");
}

TEST_F(HttpsTest, ACertificateThatCannotBeReadLeavesPlainHttp) {
  folder_.WriteFile("broken.crt", "no certificate here\n");
  SettingsFile::Write(Setting::CertificateFile, folder_.File("broken.crt"));
  std::vector<std::string> addresses;
  ServiceStart start = service_->RestartWebService(port_, addresses);
  EXPECT_EQ(start.httpsProblem,
            "HTTPS is off: The certificate " + folder_.File("broken.crt") + " cannot be read. Plain HTTP still works.");
  EXPECT_EQ(start.fingerprint, "");
  EXPECT_EQ(start.httpsAddress, "");
  EXPECT_EQ(StatusLine(Get(port_, "/")), "HTTP/1.0 200 OK");
  // A TLS client meets a plain service, as without HTTPS.
  EXPECT_NE(Curl("--max-time 2 -o /dev/null -w '%{http_code}'", Url("https", "/")), "200");
  // Turned off in the settings, HTTPS says nothing at all.
  SettingsFile::Write(Setting::Https, 0);
  start = service_->RestartWebService(port_, addresses);
  EXPECT_EQ(start.httpsProblem, "");
  EXPECT_EQ(start.httpsAddress, "");
}

TEST_F(HttpsTest, HttpsOnlySendsOtherComputersToHttps) {
  SettingsFile::Write(Setting::HttpsOnly, 1);
  std::vector<std::string> addresses;
  ServiceStart start = service_->StartWebService(addresses);
  ASSERT_EQ(start.port, port_);
  EXPECT_EQ(start.statusText.rfind("https://", 0), 0u) << start.statusText;
  EXPECT_EQ(start.httpsAddress.rfind("https://", 0), 0u);
  // From another address: the same target over https://, on the same port.
  const std::string host = "127.0.0.1:" + std::to_string(port_);
  EXPECT_EQ(Get(port_, "/download.htm?file=3", "127.0.0.2"),
            "HTTP/1.0 302 Found\r\nLocation: https://" + host + "/download.htm?file=3\r\n\r\n");
  EXPECT_EQ(Exchange(port_, "GET /x HTTP/1.0\r\nHost: bad host\r\n\r\n", "127.0.0.2"),
            "HTTP/1.0 302 Found\r\nLocation: https://" + host + "/x\r\n\r\n");
  // From this computer's own address, and over HTTPS, the page itself.
  EXPECT_EQ(StatusLine(Get(port_, "/", "127.0.0.1")), "HTTP/1.0 200 OK");
  EXPECT_EQ(Curl("-o /dev/null -w '%{http_code}' --interface 127.0.0.2", Url("https", "/")), "200");
  // Curl follows the redirect to the page.
  EXPECT_EQ(Curl("-L -o /dev/null -w '%{http_code} %{url_effective}' --interface 127.0.0.2", Url("http", "/")),
            "200 https://" + host + "/");
  // Changed in the settings sheet while the port stays: the address line follows at once.
  for (const int only : {0, 1}) {
    SCOPED_TRACE(only);
    SettingsFile::Write(Setting::HttpsOnly, only);
    const std::string scheme = only ? "https://" : "http://";
    const ServiceStart again = service_->RestartWebService(port_, addresses);
    EXPECT_FALSE(again.restarted);
    EXPECT_EQ(again.statusText.rfind(scheme, 0), 0u) << again.statusText;
    EXPECT_EQ(service_->AddressLineNow(port_, addresses).rfind(scheme, 0), 0u);
    EXPECT_EQ(StatusLine(Get(port_, "/", "127.0.0.2")), only ? "HTTP/1.0 302 Found" : "HTTP/1.0 200 OK");
  }
}

}  // namespace
}  // namespace parvane::testing
