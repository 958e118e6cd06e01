// The service: one per state folder, its address lines printed one per line, served
// until SIGINT or SIGTERM.
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "daemon/daemon.h"
#include "store/share_store.h"
#include "web/web.h"

namespace parvane::daemon {
namespace {

// The marker holds a few address lines; more is no marker of ours.
constexpr std::size_t kMaxMarkerBytes = 4096;
// How often memory freed inside malloc's arenas is handed back to the system.
constexpr std::chrono::seconds kMemoryReturnPeriod{1};

// The message as lines of this system: the service texts end lines with CR LF.
std::string WithPlainLineEnds(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c != '\r') out += c;
  }
  return out;
}

std::vector<std::string> ReadLines(int fd) {
  std::string text;
  char buffer[512];
  ssize_t got;
  while (text.size() < kMaxMarkerBytes && (got = pread(fd, buffer, sizeof buffer, static_cast<off_t>(text.size()))) > 0) {
    text.append(buffer, static_cast<std::size_t>(got));
  }
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    if (end > start) lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

// The service's news that the daemon tells: one line on standard error for each
// address backed off after failed log-ins.
class DaemonObserver final : public StoreObserver {
 public:
  void AccountChanged(std::int32_t) override {}
  void AccountRemoved(std::int32_t) override {}
  void ShareChanged(std::int32_t) override {}
  void ShareRemoved(std::int32_t) override {}
  void RequestActivity(int) override {}
  void AddressBlocked(const std::string& address, std::time_t until) override {
    std::tm local{};
    localtime_r(&until, &local);
    char time[16];
    std::strftime(time, sizeof time, "%H:%M:%S", &local);
    std::fprintf(stderr, "parvaned: %s blocked after failed log-ins until %s\n", address.c_str(), time);
  }
};

// Prints what the router did, once per outcome, and the address lines again once the
// router's public address leads them. Called on the mapper's thread and on Serve's.
class RouterLines : public PortMapReceiver {
 public:
  RouterLines(WebService& web, ServingMarker& marker, int port) : web_(web), marker_(marker), port_(port) {}
  void PortMapChanged(const PortMapState& state) override { Show(state); }
  void Show(const PortMapState& state) {
    if (state.outcome == PortMapOutcome::Asking) return;
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string line = PortMapStateLine(state);
    if (line == lastLine_) return;
    lastLine_ = line;
    if (state.outcome == PortMapOutcome::Off) {
      std::printf("%s Start with --map-port (or set MapPort=1) to open the port on the router.\n", line.c_str());
    } else {
      std::printf("%s\n", line.c_str());
    }
    if (state.outcome == PortMapOutcome::Mapped) {
      std::vector<std::string> addresses;
      web_.AddressLineNow(port_, addresses);
      const std::vector<std::string> lines = AddressLines(addresses, port_);
      marker_.Publish(lines);
      for (const std::string& address : lines) std::printf("%s\n", address.c_str());
    }
    std::fflush(stdout);
  }

 private:
  WebService& web_;
  ServingMarker& marker_;
  const int port_;
  std::mutex mutex_;  // one state's lines at a time
  std::string lastLine_;
};

}  // namespace

std::string ServingMarkerPath() {
  return (std::filesystem::path(ShareStore::DatabasePath()).parent_path() / "parvane.serving").string();
}

std::vector<std::string> AddressLines(const std::vector<std::string>& addresses, int port) {
  std::vector<std::string> lines;
  for (const std::string& address : addresses) lines.push_back("http://" + address + ":" + std::to_string(port));
  if (lines.empty()) lines.push_back("http://127.0.0.1:" + std::to_string(port));
  return lines;
}

ServingMarker::~ServingMarker() {
  if (fd_ < 0) return;
  // Emptied rather than removed: removing a file another start has just opened would
  // let two services each lock a file of their own. One that keeps its old lines is
  // unlocked all the same, which is what tells.
  static_cast<void>(ftruncate(fd_, 0) == 0);
  close(fd_);
}

bool ServingMarker::Take(std::vector<std::string>& holderLines, bool& heldByAnother) {
  heldByAnother = false;
  int fd = open(ServingMarkerPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    heldByAnother = errno == EWOULDBLOCK;
    holderLines = ReadLines(fd);
    close(fd);
    return false;
  }
  if (ftruncate(fd, 0) != 0) {
    close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

void ServingMarker::Publish(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  if (fd_ < 0 || ftruncate(fd_, 0) != 0) return;
  // A marker without its lines still keeps a second service out; only the message
  // would lack the address.
  if (pwrite(fd_, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) return;
}

bool ServiceRunning(std::vector<std::string>& lines) {
  int fd = open(ServingMarkerPath().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  const bool held = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  if (held) lines = ReadLines(fd);
  close(fd);
  return held;
}

int Serve() {
  // SIGINT and SIGTERM are taken by sigtimedwait below, never by a handler: blocked
  // here, before any thread starts, so every thread inherits the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  // Taken before the store opens, which would delete the running service's visitors.
  ServingMarker marker;
  std::vector<std::string> holder;
  bool heldByAnother = false;
  if (!marker.Take(holder, heldByAnother)) {
    if (heldByAnother) {
      std::fprintf(stderr, "Parvane is already serving this folder%s%s\n", holder.empty() ? "" : " at ",
                   holder.empty() ? "" : holder.front().c_str());
    } else {
      std::fprintf(stderr, "parvaned: cannot write %s\n", ServingMarkerPath().c_str());
    }
    return kExitFailure;
  }

  ShareStore store;
  if (!store.StoreOpen()) {
    std::fprintf(stderr, "parvaned: cannot open the store %s\n", ShareStore::DatabasePath().c_str());
    return kExitFailure;
  }

  store.SetObserver(std::make_shared<DaemonObserver>());

  int status = kExitOk;
  {
    WebService web(store);
    web.StartWorkers();
    std::vector<std::string> addresses;
    ServiceStart start = web.StartWebService(addresses);
    if (!start.listening) {
      std::fprintf(stderr, "%s\n%s\n", WithPlainLineEnds(start.messageText).c_str(), start.statusText.c_str());
      status = kExitFailure;
    } else {
      const std::vector<std::string> lines = AddressLines(addresses, start.port);
      marker.Publish(lines);
      for (const std::string& line : lines) std::printf("%s\n", line.c_str());
      // The owner reads the fingerprint out to a friend, who finds it in the browser's
      // view of the certificate.
      if (!start.httpsAddress.empty()) {
        std::printf("%s\nCertificate fingerprint (SHA-256): %s\n", start.httpsAddress.c_str(),
                    start.fingerprint.c_str());
      }
      if (!start.httpsProblem.empty()) std::fprintf(stderr, "parvaned: %s\n", start.httpsProblem.c_str());
      std::fflush(stdout);
      // The service already serves; what the router did is printed when it answers.
      RouterLines routerLines(web, marker, start.port);
      web.SetPortMapReceiver(&routerLines);
      routerLines.Show(web.PortMapping());
      auto nextExpiry = std::chrono::steady_clock::now() + kVisitorExpiryPeriod;
      for (;;) {
        timespec wait{kMemoryReturnPeriod.count(), 0};
        int signal = sigtimedwait(&stopSignals, nullptr, &wait);
        if (signal == SIGINT || signal == SIGTERM) break;
        if (signal < 0 && errno == EINTR) continue;
        // What the workers freed inside the arenas (pages, uploads, handshakes) goes
        // back to the system; at the top of an arena alone it would stay for good.
        malloc_trim(0);
        const auto now = std::chrono::steady_clock::now();
        if (now >= nextExpiry) {
          store.ExpireVisitors();
          nextExpiry = now + kVisitorExpiryPeriod;
        }
      }
      web.SetPortMapReceiver(nullptr);
    }
    web.StopWorkers();
  }
  store.SetObserver(nullptr);
  store.StoreClose();
  return status;
}

}  // namespace parvane::daemon
