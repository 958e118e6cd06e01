// The pool under pressure: its growth, all 64 slots held, time-outs, clients that
// vanish, many clients at once, malformed heads, a file larger than 4 GiB, and slow
// clients (heads a byte at a time, downloads read slowly) beside normal requests.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <filesystem>
#include <random>
#include <thread>

#include "settings/settings_file.h"
#include "web_fixture.h"

namespace parvane::testing {
namespace {

namespace fs = std::filesystem;

bool WellFormed(const std::string& response) {
  return response.rfind("HTTP/1.0 ", 0) == 0 && response.find("\r\n\r\n") != std::string::npos;
}

// Workers are held by work only: an upload whose client stops sending keeps its
// worker (the body is read there), a head that is still arriving keeps none.
class PoolTest : public ServiceTest {
 protected:
  // The clients of these tests all come from 127.0.0.1 and stand for many: one address
  // is not held to its share of the connections here.
  std::string MoreSettings() const override { return "MaxPerAddress=1000\n"; }
  void SetUp() override {
    ServiceTest::SetUp();
    AddAccount(AuthMode::ByPassword, "", "anna", "secret", true, false);
    std::filesystem::create_directories(UploadFolder());
  }
  std::unique_ptr<Client> StalledUpload() {
    auto client = std::make_unique<Client>(port_);
    EXPECT_TRUE(client->Send("POST / HTTP/1.0\r\nAuthorization: Basic " + Base64("anna:secret") +
                             "\r\nContent-Type: multipart/form-data; boundary=B\r\nContent-Length: 5000\r\n\r\n"
                             "--B\r\nContent-Disposition: form-data; filename=\"held.txt\"\r\n\r\npart"));
    return client;
  }
};

TEST_F(PoolTest, IdleHeadsHoldNoWorkerAndSixStalledUploadsGiveTen) {
  EXPECT_EQ(service_->WorkerCount(), 5);
  std::vector<std::unique_ptr<Client>> idle;
  for (int i = 0; i < 20; ++i) {
    idle.push_back(std::make_unique<Client>(port_));
    ASSERT_TRUE(idle.back()->Send("GET / HTTP/1.0\r\n"));
  }
  EXPECT_EQ(StatusLine(Get(port_, "/")), "HTTP/1.0 200 OK");
  EXPECT_EQ(service_->WorkerCount(), 5);
  EXPECT_EQ(observer_->begun.load(), 1);

  std::vector<std::unique_ptr<Client>> uploads;
  for (int i = 0; i < 6; ++i) uploads.push_back(StalledUpload());
  EXPECT_TRUE(Eventually([&] { return service_->WorkerCount() == 10; }));
  EXPECT_TRUE(Eventually([&] { return observer_->begun.load() == 7; }));
}

TEST_F(PoolTest, SixtyFifthRequestIsServedOnceASlotIsFree) {
  std::vector<std::unique_ptr<Client>> held;
  for (int i = 0; i < 64; ++i) {
    held.push_back(StalledUpload());
    ASSERT_TRUE(held.back()->Connected());
  }
  ASSERT_TRUE(Eventually([&] { return service_->WorkerCount() == 64 && observer_->begun.load() == 64; }));
  Client waiting(port_);
  ASSERT_TRUE(waiting.Connected());
  ASSERT_TRUE(waiting.Send("GET /images/type_share.png HTTP/1.0\r\n\r\n"));
  pollfd entry{waiting.Fd(), POLLIN, 0};
  EXPECT_EQ(poll(&entry, 1, 200), 0) << "answered while every slot was held";
  held.front()->Close();
  std::string response = waiting.ReadAll();
  EXPECT_EQ(StatusLine(response), "HTTP/1.0 200 OK");
  EXPECT_EQ(service_->WorkerCount(), 64);
}

class ShortTimeoutsTest : public ServiceTest {
 protected:
  ServiceTimeouts Timeouts() const override { return ServiceTimeouts{1, 1}; }
};

TEST_F(ShortTimeoutsTest, StalledClientsLoseTheirConnection) {
  // A head that never ends: closed without a response.
  Client slowHead(port_);
  ASSERT_TRUE(slowHead.Send("GET / HTTP/1.0\r\nHost: x\r\n"));
  EXPECT_TRUE(slowHead.ClosedSilently());
  EXPECT_EQ(observer_->begun.load(), 0);

  // An upload that stops sending: nothing is stored.
  AddAccount(AuthMode::ByPassword, "", "anna", "secret", true, false);
  fs::create_directories(UploadFolder());
  Client slowUpload(port_);
  ASSERT_TRUE(slowUpload.Send("POST / HTTP/1.0\r\nAuthorization: Basic " + Base64("anna:secret") +
                              "\r\nContent-Type: multipart/form-data; boundary=B\r\nContent-Length: 5000\r\n\r\n"
                              "--B\r\nContent-Disposition: form-data; filename=\"stalled.txt\"\r\n\r\npart"));
  slowUpload.ReadAll();
  EXPECT_TRUE(fs::is_empty(UploadFolder()));

  // A client that takes no data: the download ends, short of the file.
  std::int32_t share = Share(MakeSparseFile("files/big.bin", 64 << 20), ShareMode::Free);
  Client sleeper(port_);
  int ended = observer_->ended.load();
  ASSERT_TRUE(sleeper.Send("GET /download.htm?file=" + std::to_string(share) + " HTTP/1.0\r\n\r\n"));
  EXPECT_TRUE(Eventually([&] { return observer_->ended.load() > ended; }));
  EXPECT_LT(sleeper.ReadAll().size(), std::size_t{64} << 20);
}

// The service made inside the test, so descriptors and threads can be counted around it.
class FaultsTest : public WebStoreTest {
 protected:
  std::unique_ptr<WebService> StartService() {
    port_ = FreePorts(10);
    // Many clients from 127.0.0.1 stand for many clients: no limit of one address here.
    WriteServiceSettings(port_, "MaxPerAddress=1000\n");
    auto service = std::make_unique<WebService>(store_);
    service->StartWorkers();
    std::vector<std::string> addresses;
    EXPECT_TRUE(service->StartWebService(addresses).listening);
    return service;
  }
  int port_ = 0;
};

TEST_F(FaultsTest, VanishingClientsLeakNothing) {
  AddAccount(AuthMode::ByPassword, "", "anna", "secret", true, true);
  fs::create_directories(UploadFolder());
  std::int32_t share = Share(MakeSparseFile("files/big.bin", 32 << 20), ShareMode::Free);
  int descriptors = OpenDescriptors();
  int threads = Threads();
  {
    std::unique_ptr<WebService> service = StartService();
    const int port = port_;
    for (int round = 0; round < 20; ++round) {
      {
        Client head(port);
        head.Send("GET /download.htm?fi");
      }
      {
        Client download(port);
        download.Send("GET /download.htm?file=" + std::to_string(share) + " HTTP/1.0\r\n\r\n");
        char buffer[65536];
        recv(download.Fd(), buffer, sizeof buffer, 0);
      }
      {
        Client upload(port);
        upload.Send("POST / HTTP/1.0\r\nAuthorization: Basic " + Base64("anna:secret") +
                    "\r\nContent-Type: multipart/form-data; boundary=B\r\nContent-Length: 90000\r\n\r\n"
                    "--B\r\nContent-Disposition: form-data; filename=\"gone.txt\"\r\n\r\n" +
                    std::string(30000, 'g'));
      }
    }
    EXPECT_EQ(StatusLine(Get(port, "/")), "HTTP/1.0 200 OK");
    // Every connection above has been served and closed once its worker is idle again.
    EXPECT_TRUE(Eventually([&] { return OpenDescriptors() <= descriptors + 1; }));
  }
  EXPECT_TRUE(fs::is_empty(UploadFolder()));
  EXPECT_EQ(OpenDescriptors(), descriptors);
  EXPECT_EQ(Threads(), threads);
}

TEST_F(FaultsTest, ManyClientsWhileSharesComeAndGo) {
  std::string data(200 * 1024, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31 % 253);
  std::int32_t share = Share(MakeFile("files/steady.bin", data), ShareMode::Free);
  int descriptors = OpenDescriptors();
  int threads = Threads();
  {
    std::unique_ptr<WebService> service = StartService();
    const int port = port_;
    std::atomic<bool> done{false};
    std::atomic<int> pagesBad{0};
    std::thread changer([&] {
      for (int i = 0; !done.load(); ++i) {
        std::string path = folder_.File("files/churn" + std::to_string(i % 10) + ".txt");
        std::ofstream(path) << "churn " << i;
        store_.ShareFile(path, i % 2 == 0 ? ShareMode::Free : ShareMode::Auth, ShareOrigin::Local, "");
        store_.DeleteRows(StoreTable::Shares, Condition::ShareByPath(folder_.File("files/churn" +
                                                                                 std::to_string((i + 5) % 10) + ".txt")));
        if (StatusLine(Get(port, "/")) != "HTTP/1.0 200 OK") ++pagesBad;
      }
    });
    std::atomic<int> good{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 200; ++c) {
      clients.emplace_back([&, c] {
        std::string from = "127.0.1." + std::to_string(c + 1);
        std::string response = Get(port, "/download.htm?file=" + std::to_string(share), from);
        if (StatusLine(response) == "HTTP/1.0 200 OK" && Body(response) == data) ++good;
      });
    }
    for (auto& client : clients) client.join();
    done = true;
    changer.join();
    EXPECT_EQ(good.load(), 200);
    EXPECT_EQ(pagesBad.load(), 0);
  }
  EXPECT_EQ(OpenDescriptors(), descriptors);
  EXPECT_EQ(Threads(), threads);
}

TEST_F(FaultsTest, FloodOfMalformedHeads) {
  std::unique_ptr<WebService> service = StartService();
  const int port = port_;
  const std::vector<std::string> crafted = {
      std::string("GET /\0/../parvane.mdb HTTP/1.0\r\n\r\n", 35),
      "GET /images/../../../etc/passwd HTTP/1.0\r\n\r\n",
      "GET " + std::string(70000, 'a') + "\r\n\r\n",
      "GET / HTTP/1.0\r\n" + std::string(70000, 'h') + "\r\n\r\n",
      "GET / HTTP/1.0\r\nAuthorization: Basic ====\r\nRange: bytes=-99999999999999999999999\r\n\r\n",
      "POST / HTTP/1.0\r\nContent-Length: -5\r\nContent-Type: multipart/form-data; boundary=\r\n\r\n",
      "GET /download.htm?file=-1 HTTP/1.0\r\nRange: bytes=99999999999999999999-\r\n\r\n",
      "\r\n",
      "\n\n\n",
      "\xff\xfe\xfd\r\n\r\n",
  };
  std::atomic<int> bad{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < 8; ++t) {
    senders.emplace_back([&, t] {
      std::mt19937 random(static_cast<unsigned>(t));
      for (int i = 0; i < 40; ++i) {
        std::string head;
        if (i < static_cast<int>(crafted.size())) {
          head = crafted[static_cast<std::size_t>(i)];
        } else {
          head.resize(random() % 600);
          for (char& c : head) c = static_cast<char>(random() % 256);
          // A first byte 0x16 opens a TLS handshake, which these bytes are not: not a head.
          if (!head.empty() && head[0] == '\x16') head[0] = 'G';
          head += "\r\n\r\n";
        }
        std::string response = Exchange(port, head);
        if (!WellFormed(response)) ++bad;
      }
    });
  }
  for (auto& sender : senders) sender.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(StatusLine(Get(port, "/")), "HTTP/1.0 200 OK");
}

class LargeFileTest : public ServiceTest {};

TEST_F(LargeFileTest, FiveGibibytesWholeAndFromAnOffset) {
  const std::int64_t size = 5LL << 30;
  std::string path = MakeSparseFile("files/huge.bin", size);
  {
    int fd = open(path.c_str(), O_WRONLY);
    ASSERT_EQ(pwrite(fd, "END", 3, size - 3), 3);
    close(fd);
  }
  std::int32_t share = Share(path, ShareMode::Free);
  const std::string target = "/download.htm?file=" + std::to_string(share);

  std::string tail = Get(port_, target, "127.0.0.1", "Range: bytes=" + std::to_string(size - 10) + "-\r\n");
  EXPECT_NE(tail.find("Content-Length: 10\r\n"), std::string::npos);
  EXPECT_NE(tail.find("Content-Range: bytes " + std::to_string(size - 10) + "-" + std::to_string(size - 1) + "/" +
                      std::to_string(size) + "\r\n"),
            std::string::npos);
  EXPECT_EQ(Body(tail), std::string(7, '\0') + "END");

  Client whole(port_);
  ASSERT_TRUE(whole.Send("GET " + target + " HTTP/1.0\r\n\r\n"));
  std::string head;
  std::int64_t bodyBytes = 0;
  std::string last;
  std::vector<char> buffer(1 << 20);
  for (;;) {
    ssize_t got = recv(whole.Fd(), buffer.data(), buffer.size(), 0);
    if (got <= 0) break;
    std::string_view piece(buffer.data(), static_cast<std::size_t>(got));
    if (head.empty() || head.find("\r\n\r\n") == std::string::npos) {
      head.append(piece);
      std::size_t end = head.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      bodyBytes = static_cast<std::int64_t>(head.size() - end - 4);
      last = head.substr(end + 4);
      head.resize(end + 4);
      continue;
    }
    bodyBytes += got;
    last = std::string(piece.substr(piece.size() >= 3 ? piece.size() - 3 : 0));
  }
  EXPECT_NE(head.find("Content-Length: " + std::to_string(size) + "\r\n"), std::string::npos);
  EXPECT_EQ(bodyBytes, size);
  EXPECT_EQ(last.substr(last.size() - 3), "END");
}

// A normal request that takes longer than this is a sign that slow clients hold the
// service; far above any wait of a healthy one, even on a loaded machine.
constexpr std::chrono::seconds kAnswerLimit{5};
// Normal requests per measurement, the pause between two (so the measurement spans
// several steps of the slow clients), and the longest a measurement runs.
constexpr int kNormalRequests = 120;
constexpr std::chrono::milliseconds kRequestPause{40};
constexpr std::chrono::seconds kMeasureTime{15};

// Latencies of normal 1 KiB downloads made one after another while slow clients hold
// their connections.
struct Measurement {
  std::vector<double> milliseconds;  // of the requests answered in full within kAnswerLimit
  int failed = 0;                    // not answered in time, or answered wrongly

  double Quantile(double q) const {
    if (milliseconds.empty()) return 0;
    std::vector<double> sorted = milliseconds;
    std::sort(sorted.begin(), sorted.end());
    std::size_t index = static_cast<std::size_t>(q * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[std::min(index, sorted.size() - 1)];
  }
  void Report(const char* what) const {
    std::printf("%s: %zu normal downloads answered, %d not; median %.1f ms, p99 %.1f ms\n", what,
                milliseconds.size(), failed, Quantile(0.5), Quantile(0.99));
    std::fflush(stdout);
  }
};

Measurement MeasureNormalDownloads(int port, const std::string& target, const std::string& body) {
  Measurement measurement;
  auto end = std::chrono::steady_clock::now() + kMeasureTime;
  for (int i = 0; i < kNormalRequests && std::chrono::steady_clock::now() < end; ++i) {
    auto start = std::chrono::steady_clock::now();
    Client client(port);
    timeval limit{static_cast<time_t>(kAnswerLimit.count()), 0};
    setsockopt(client.Fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string response;
    if (client.Connected() && client.Send("GET " + target + " HTTP/1.0\r\n\r\n")) response = client.ReadAll();
    auto took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start);
    if (Body(response) == body && took < kAnswerLimit) {
      measurement.milliseconds.push_back(took.count());
    } else {
      ++measurement.failed;
    }
    std::this_thread::sleep_for(kRequestPause);
  }
  return measurement;
}

// Many connections, driven from one thread: every `interval` each takes one step (sends
// a head byte, or reads a few bytes of its response), until stopped. One the service
// dropped connects again and starts anew, as a client that wants its page does.
class SlowClients {
 public:
  using Step = std::function<bool(Client&)>;  // false: the connection is gone
  SlowClients(int port, int count, std::string opening, std::chrono::milliseconds interval, Step step,
              int receiveBuffer = 0)
      : port_(port), opening_(std::move(opening)), interval_(interval), step_(std::move(step)),
        receiveBuffer_(receiveBuffer) {
    for (int i = 0; i < count; ++i) {
      clients_.push_back(Open(i));
      if (clients_.back()->Connected()) ++connected_;
    }
    driver_ = std::thread([this] {
      std::unique_lock<std::mutex> guard(lock_);
      while (!stopCondition_.wait_for(guard, interval_, [this] { return stopped_; })) {
        for (std::size_t i = 0; i < clients_.size(); ++i) {
          if (step_(*clients_[i])) continue;
          clients_[i] = Open(static_cast<int>(i));
          ++reconnects_;
        }
      }
    });
  }
  ~SlowClients() { Stop(); }
  void Stop() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      stopped_ = true;
    }
    stopCondition_.notify_all();
    if (driver_.joinable()) driver_.join();
    clients_.clear();
  }
  int Connected() const { return connected_; }
  int Reconnects() {
    std::lock_guard<std::mutex> guard(lock_);
    return reconnects_;
  }

  // Whether the service closed the connection, without waiting.
  static bool Closed(Client& client) {
    char byte;
    return recv(client.Fd(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
  }

 private:
  std::unique_ptr<Client> Open(int index) {
    auto client = std::make_unique<Client>(port_, "127.0.2." + std::to_string(1 + index % 250), receiveBuffer_);
    if (client->Connected()) client->Send(opening_);
    return client;
  }

  int port_;
  std::string opening_;
  std::chrono::milliseconds interval_;
  Step step_;
  int receiveBuffer_;
  std::vector<std::unique_ptr<Client>> clients_;
  int connected_ = 0;
  int reconnects_ = 0;
  std::mutex lock_;
  std::condition_variable stopCondition_;
  bool stopped_ = false;
  std::thread driver_;
};

class SlowClientsTest : public ServiceTest {
 protected:
  void SetUp() override {
    // This process holds both ends of every connection.
    ASSERT_TRUE(AllowManyConnections(2 * kSlowHeads + 200)) << "too few descriptors for the slow clients";
    ServiceTest::SetUp();
    std::string small(1024, 'n');
    smallTarget_ = "/download.htm?file=" + std::to_string(Share(MakeFile("files/small.bin", small), ShareMode::Free));
    smallBody_ = small;
  }
  static constexpr int kSlowHeads = 500;
  std::string smallTarget_;
  std::string smallBody_;
};

TEST_F(SlowClientsTest, HeadsArrivingAByteAtATimeKeepNoRequestWaiting) {
  for (int count : {64, kSlowHeads}) {
    SCOPED_TRACE(count);
    // One byte of a head that never ends, every two seconds.
    SlowClients slow(port_, count, "GET / HTTP/1.0\r\n", std::chrono::milliseconds(2000),
                     [](Client& client) { return !SlowClients::Closed(client) && client.Send("X"); });
    ASSERT_EQ(slow.Connected(), count);
    Measurement measurement = MeasureNormalDownloads(port_, smallTarget_, smallBody_);
    measurement.Report(count == 64 ? "64 slow heads" : "500 slow heads");
    EXPECT_EQ(measurement.failed, 0);
    EXPECT_FALSE(measurement.milliseconds.empty());
    EXPECT_EQ(service_->WorkerCount(), 5) << "a slow head took a worker";
  }
}

TEST_F(SlowClientsTest, DownloadsReadSlowlyKeepNoRequestWaiting) {
  const std::int64_t size = 48 << 20;
  std::string path = MakeSparseFile("files/large.bin", size);
  {
    int fd = open(path.c_str(), O_WRONLY);
    ASSERT_EQ(pwrite(fd, "END", 3, size - 3), 3);
    close(fd);
  }
  const std::string large = "/download.htm?file=" + std::to_string(Share(path, ShareMode::Free));
  // Each reads 4 KiB every half second through a small receive buffer.
  SlowClients slow(port_, 64, "GET " + large + " HTTP/1.0\r\n\r\n", std::chrono::milliseconds(500),
                   [](Client& client) {
                     char buffer[4096];
                     return recv(client.Fd(), buffer, sizeof buffer, MSG_DONTWAIT) != 0;
                   },
                   32 << 10);
  ASSERT_EQ(slow.Connected(), 64);
  ASSERT_TRUE(Eventually([&] { return observer_->begun.load() == 64; }));
  Measurement measurement = MeasureNormalDownloads(port_, smallTarget_, smallBody_);
  measurement.Report("64 slow readers");
  EXPECT_EQ(measurement.failed, 0);
  EXPECT_FALSE(measurement.milliseconds.empty());

  // A parked response is the same response: the whole file, to its last byte.
  std::string whole = Get(port_, large);
  EXPECT_EQ(Body(whole).size(), static_cast<std::size_t>(size));
  EXPECT_EQ(whole.substr(whole.size() - 3), "END");
}

TEST_F(ShortTimeoutsTest, ParkedResponsesEndWhenTheirClientTakesNothing) {
  std::int32_t share = Share(MakeSparseFile("files/big.bin", 64 << 20), ShareMode::Free);
  std::vector<std::unique_ptr<Client>> sleepers;
  for (int i = 0; i < 10; ++i) {
    sleepers.push_back(std::make_unique<Client>(port_));
    ASSERT_TRUE(sleepers.back()->Send("GET /download.htm?file=" + std::to_string(share) + " HTTP/1.0\r\n\r\n"));
  }
  // Parked, they hold no worker: the service answers at once meanwhile.
  ASSERT_TRUE(Eventually([&] { return observer_->begun.load() == 10; }));
  EXPECT_EQ(StatusLine(Get(port_, "/")), "HTTP/1.0 200 OK");
  // After the idle time-out each ends short of the file and its end is reported.
  EXPECT_TRUE(Eventually([&] { return observer_->ended.load() == 11; }));
  for (auto& sleeper : sleepers) EXPECT_LT(sleeper->ReadAll().size(), std::size_t{64} << 20);
}

TEST_F(ShortTimeoutsTest, ResponsesGoOnWhileTheirClientReadsSlowly) {
  std::int32_t share = Share(MakeSparseFile("files/big.bin", 64 << 20), ShareMode::Free);
  // A download is parked; an archive is sent by its worker: neither is cut off.
  for (std::string target : {"/download.htm?file=", "/zip.htm?files="}) {
    SCOPED_TRACE(target);
    int ended = observer_->ended.load();
    Client reader(port_, "127.0.0.1", 32 << 10);
    ASSERT_TRUE(reader.Send("GET " + target + std::to_string(share) + " HTTP/1.0\r\n\r\n"));
    // Three idle time-outs long, it takes a little every tenth of a second.
    std::size_t received = 0;
    for (int round = 0; round < 30; ++round) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      char buffer[16384];
      ssize_t got = recv(reader.Fd(), buffer, sizeof buffer, MSG_DONTWAIT);
      if (got > 0) received += static_cast<std::size_t>(got);
    }
    EXPECT_GT(received, std::size_t{0});
    EXPECT_EQ(observer_->ended.load(), ended) << "a client that reads was taken for one that takes nothing";
    reader.Close();
    EXPECT_TRUE(Eventually([&] { return observer_->ended.load() == ended + 1; }));
  }
}

TEST_F(FaultsTest, ClientsVanishingWhileParkedLeaveNothing) {
  std::int32_t share = Share(MakeSparseFile("files/big.bin", 64 << 20), ShareMode::Free);
  int descriptors = OpenDescriptors();
  int threads = Threads();
  {
    std::unique_ptr<WebService> service = StartService();
    const int port = port_;
    std::vector<std::unique_ptr<Client>> readers;
    for (int i = 0; i < 20; ++i) {
      readers.push_back(std::make_unique<Client>(port));
      ASSERT_TRUE(readers.back()->Send("GET /download.htm?file=" + std::to_string(share) + " HTTP/1.0\r\n\r\n"));
      char buffer[65536];
      EXPECT_GT(recv(readers.back()->Fd(), buffer, sizeof buffer, 0), 0);
    }
    // Half vanish at once, half after a parked response has sent them more.
    for (std::size_t i = 0; i < readers.size(); i += 2) readers[i]->Close();
    for (std::size_t i = 1; i < readers.size(); i += 2) {
      char buffer[65536];
      recv(readers[i]->Fd(), buffer, sizeof buffer, 0);
      readers[i]->Close();
    }
    EXPECT_EQ(StatusLine(Get(port, "/")), "HTTP/1.0 200 OK");
    EXPECT_TRUE(Eventually([&] { return OpenDescriptors() <= descriptors + 1; }));
  }
  EXPECT_EQ(OpenDescriptors(), descriptors);
  EXPECT_EQ(Threads(), threads);
}

}  // namespace
}  // namespace parvane::testing
