// The pool under pressure: its growth, all 64 slots held, time-outs, clients that
// vanish, many clients at once, malformed heads, and a file larger than 4 GiB.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <filesystem>
#include <random>
#include <thread>

#include "settings/settings_file.h"
#include "web_fixture.h"

namespace parvane::testing {
namespace {

namespace fs = std::filesystem;

// Waits, a bounded time, until the condition holds.
template <typename Condition>
bool Eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

bool WellFormed(const std::string& response) {
  return response.rfind("HTTP/1.0 ", 0) == 0 && response.find("\r\n\r\n") != std::string::npos;
}

class PoolTest : public ServiceTest {};

TEST_F(PoolTest, SixClientsIdleInTheirHeadsGiveTenWorkers) {
  EXPECT_EQ(service_->WorkerCount(), 5);
  std::vector<std::unique_ptr<Client>> idle;
  for (int i = 0; i < 6; ++i) {
    idle.push_back(std::make_unique<Client>(port_));
    ASSERT_TRUE(idle.back()->Send("GET / HTTP/1.0\r\n"));
  }
  EXPECT_TRUE(Eventually([&] { return service_->WorkerCount() == 10; }));
  EXPECT_EQ(observer_->begun.load(), 0);
}

TEST_F(PoolTest, SixtyFifthClientIsServedOnceASlotIsFree) {
  std::vector<std::unique_ptr<Client>> held;
  for (int i = 0; i < 64; ++i) {
    held.push_back(std::make_unique<Client>(port_));
    ASSERT_TRUE(held.back()->Connected());
    ASSERT_TRUE(held.back()->Send("GET / HTTP/1.0\r\n"));
  }
  ASSERT_TRUE(Eventually([&] { return service_->WorkerCount() == 64; }));
  Client waiting(port_);
  ASSERT_TRUE(waiting.Connected());  // accepted by the kernel, waiting for a slot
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
    folder_.WriteFile("parvane.ini", "[System]\nPort=" + std::to_string(port_) + "\n");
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

}  // namespace
}  // namespace parvane::testing
