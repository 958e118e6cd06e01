// Fixtures of the web service's tests: real sockets on 127.0.0.1 (and the other
// loopback addresses, one per kind of client), a temporary program folder with an open
// store, and a running service on a free port.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "command_output.h"
#include "free_ports.h"
#include "open_store.h"
#include "shell_quoted.h"
#include "common/common.h"
#include "store/share_store.h"
#include "temp_program_folder.h"
#include "web/web.h"

namespace parvane::testing {

// A socket listening on the port at the wildcard address, so a service cannot have it.
class PortHolder {
 public:
  explicit PortHolder(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(listen(fd_, 1), 0);
  }
  ~PortHolder() { close(fd_); }
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;

 private:
  int fd_ = -1;
};

// A client connection from a loopback address of the caller's choice; with
// `receiveBuffer`, its receive buffer (and so the window it offers) is that small.
class Client {
 public:
  Client(int port, const std::string& from = "127.0.0.1", int receiveBuffer = 0) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval limit{20, 0};  // no test waits for ever on a service that stays silent
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (receiveBuffer > 0) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    inet_pton(AF_INET, from.c_str(), &local.sin_addr);
    bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Client() { Close(); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool Connected() const { return connected_; }
  int Fd() const { return fd_; }
  bool Send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t sent = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }
  // Everything until the service closes the connection.
  std::string ReadAll() {
    std::string all;
    char buffer[65536];
    for (;;) {
      ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      all.append(buffer, static_cast<std::size_t>(got));
    }
    return all;
  }
  // True when the service closed the connection without sending a byte.
  bool ClosedSilently() {
    char byte;
    return recv(fd_, &byte, 1, 0) == 0;
  }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// One request, the whole response.
inline std::string Exchange(int port, const std::string& request, const std::string& from = "127.0.0.1") {
  Client client(port, from);
  if (!client.Connected()) return "<no connection>";
  client.Send(request);
  return client.ReadAll();
}

inline std::string Get(int port, const std::string& target, const std::string& from = "127.0.0.1",
                       const std::string& extraLines = "") {
  return Exchange(port, "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" +
                            extraLines + "\r\n",
                  from);
}

inline std::string StatusLine(const std::string& response) { return response.substr(0, response.find("\r\n")); }
inline std::string Body(const std::string& response) {
  std::size_t end = response.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : response.substr(end + 4);
}
inline std::string Head(const std::string& response) {
  std::size_t end = response.find("\r\n\r\n");
  return end == std::string::npos ? response : response.substr(0, end + 4);
}

inline std::string Base64(const std::string& text) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < text.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(text[i]) << 16) | (static_cast<unsigned char>(text[i + 1]) << 8) |
                 static_cast<unsigned char>(text[i + 2]);
    for (int k = 3; k >= 0; --k) out += kAlphabet[(v >> (6 * k)) & 63];
  }
  if (i + 1 == text.size()) {
    unsigned v = static_cast<unsigned char>(text[i]) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == text.size()) {
    unsigned v = (static_cast<unsigned char>(text[i]) << 16) | (static_cast<unsigned char>(text[i + 1]) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

inline int CountEntries(const char* folder) {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++count;
  return count;
}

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

inline int OpenDescriptors() { return CountEntries("/proc/self/fd"); }
inline int Threads() { return CountEntries("/proc/self/task"); }

// Counts the service's activity reports and the removals of shares.
class CountingObserver : public StoreObserver {
 public:
  void AccountChanged(std::int32_t) override {}
  void AccountRemoved(std::int32_t) override { ++accountsRemoved; }
  void ShareChanged(std::int32_t) override { ++sharesChanged; }
  void ShareRemoved(std::int32_t) override { ++sharesRemoved; }
  void RequestActivity(int active) override { (active ? begun : ended)++; }

  std::atomic<int> accountsRemoved{0};
  std::atomic<int> sharesChanged{0};
  std::atomic<int> sharesRemoved{0};
  std::atomic<int> begun{0};
  std::atomic<int> ended{0};
};

// A temporary program folder and an open store.
class WebStoreTest : public OpenStoreTest<CountingObserver> {
 protected:
  // The settings a service of this test starts with: its port, never a request to this
  // machine's router, and any further [System] lines.
  void WriteServiceSettings(int port, const std::string& more = "") {
    folder_.WriteFile("parvane.ini", "[System]\nPort=" + std::to_string(port) + "\nMapPort=0\n" + more);
  }
  // Writes a file below the folder and gives its full path.
  std::string MakeFile(const std::string& relative, const std::string& content = "content") {
    folder_.WriteFile(relative, content);
    return folder_.File(relative);
  }
  // A file of `size` bytes that takes no room on the disk.
  std::string MakeSparseFile(const std::string& relative, std::int64_t size) {
    folder_.WriteFile(relative, "");
    std::filesystem::resize_file(folder_.File(relative), static_cast<std::uintmax_t>(size));
    return folder_.File(relative);
  }
  // Shares a file and gives its number.
  std::int32_t Share(const std::string& path, ShareMode mode) {
    EXPECT_TRUE(store_.ShareFile(path, mode, ShareOrigin::Local, ""));
    SharedFileRecord share;
    EXPECT_TRUE(store_.FindShareByPath(path, share));
    return share.fileno;
  }
  std::int32_t AddAccount(AuthMode authmode, const std::string& address, const std::string& user,
                          const std::string& password, bool upload, bool remove, std::int32_t enabled = 1) {
    AccountRecord account;
    account.accountno = store_.NextNumber(StoreCounter::AccountCounter);
    account.accounttype = AccountType::Whitelist;
    account.accountname = user.empty() ? "Friend at " + address : user;
    account.authmode = authmode;
    account.ipaddress = address;
    account.loginusername = user;
    account.loginpassword = password;
    account.enabled = enabled;
    account.allowupload = upload;
    account.allowdelete = remove;
    account.createtime = FormatNow(DateTimeFormat(DateTimeParts::DateAndTime));
    EXPECT_TRUE(store_.InsertAccount(account));
    return account.accountno;
  }
  void ForgetVisitors() { store_.DeleteRows(StoreTable::Accounts, Condition::Visitors()); }
};

// A running service on free ports of its own.
class ServiceTest : public WebStoreTest {
 protected:
  void SetUp() override {
    WebStoreTest::SetUp();
    port_ = FreePorts(10);
    WritePort(port_);
    service_ = std::make_unique<WebService>(store_);
    service_->SetTimeouts(Timeouts());
    ASSERT_TRUE(service_->StartWorkers());
    std::vector<std::string> addresses;
    ServiceStart start = service_->StartWebService(addresses);
    ASSERT_TRUE(start.listening) << start.messageText;
    ASSERT_EQ(start.port, port_);
  }
  void TearDown() override {
    service_.reset();
    WebStoreTest::TearDown();
  }
  virtual ServiceTimeouts Timeouts() const { return ServiceTimeouts{}; }
  // Lines of [System] beside the port, for a fixture that needs them.
  virtual std::string MoreSettings() const { return ""; }
  void WritePort(int port) { WriteServiceSettings(port, MoreSettings()); }

  int port_ = 0;
  std::unique_ptr<WebService> service_;
};

}  // namespace parvane::testing
