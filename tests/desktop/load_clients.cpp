/*
 * Puts real HTTP downloads on a local port and measures how the service and the window bear them.
 * Each client thread repeats DownloadOnce and adds the outcome to one of two shared atomic
 * counters. The calling thread waits for them all, running an event loop meanwhile if it is the
 * application's own thread. ClockWatch works apart from this, listening to the window's tick
 * signal to show how long that thread was held up.
 */
#include "load_clients.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <string>
#include <thread>
#include <vector>

#include "desktop/main_window.h"

namespace parvane::testing {

// The window's parts under test are the desktop module's own.
using namespace parvane::desktop;

namespace {

constexpr int kSocketTimeoutSeconds = 5;  // a stuck response counts as incomplete

// Reads until the server closes the connection, which marks the end of an HTTP/1.0 response. A
// timeout also ends the reading, and the short body then fails the length check. Only the length
// is compared, not the content.
bool DownloadOnce(int port, const std::string& request, std::size_t expectedBytes) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return false;
  timeval timeout{kSocketTimeoutSeconds, 0};
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof(timeout));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = false;
  // MSG_NOSIGNAL turns a connection closed by the server into a failed send instead of a SIGPIPE
  // that would end the process.
  if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      ::send(s, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    std::string response;
    char buffer[8192];
    for (;;) {
      const ssize_t n = ::recv(s, buffer, sizeof(buffer), 0);
      if (n <= 0) break;
      response.append(buffer, static_cast<std::size_t>(n));
    }
    const auto headEnd = response.find("\r\n\r\n");
    // If the blank line is found at 96, the body starts at 100, so 1124 bytes received make a body
    // of 1024.
    ok = response.rfind("HTTP/1.0 200", 0) == 0 && headEnd != std::string::npos &&
         response.size() - (headEnd + 4) == expectedBytes;
  }
  ::close(s);
  return ok;
}

}  // namespace

LoadResult RunDownloadLoad(int port, std::int32_t fileno, std::size_t expectedBytes, int clients,
                           std::chrono::milliseconds duration, const std::atomic<bool>* stop) {
  const std::string request = "GET /download.htm?file=" + std::to_string(fileno) + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  std::atomic<std::int64_t> complete{0};
  std::atomic<std::int64_t> incomplete{0};
  // Starts at the full number, so it cannot read zero before slow threads have begun.
  std::atomic<int> running{clients};
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + duration;
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) {
    threads.emplace_back([&] {
      // Checked only between requests: one under way at the deadline is finished and counted.
      while (std::chrono::steady_clock::now() < end && (stop == nullptr || !stop->load())) {
        (DownloadOnce(port, request, expectedBytes) ? complete : incomplete)++;
      }
      --running;
    });
  }
  const bool windowThread = QCoreApplication::instance() != nullptr &&
                            QThread::currentThread() == QCoreApplication::instance()->thread();
  // The window thread answers the workers' notifications while the clients run.
  if (windowThread) {
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
      if (running.load() == 0) loop.quit();
    });
    check.start(10);
    loop.exec();
  }
  // The threads use this function's locals by reference, so they must end before it returns.
  for (std::thread& t : threads) t.join();
  LoadResult result;
  result.complete = complete.load();
  result.incomplete = incomplete.load();
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return result;
}

ClockWatch::ClockWatch(CLumFileProjectDlg& window) {
  sinceLast_.start();
  connection_ = QObject::connect(&window, &CLumFileProjectDlg::clockTicked, [this] {
    // The first tick only starts the measuring. The value kept is the excess over one second:
    // ticks 1350 ms apart give 350, and early ones leave it unchanged.
    if (ticks_ > 0) largestGapMs_ = std::max<std::int64_t>(largestGapMs_, sinceLast_.elapsed() - 1000);
    ++ticks_;
    sinceLast_.restart();
  });
}

// The lambda holds `this`, and the window may outlive the watch.
ClockWatch::~ClockWatch() { QObject::disconnect(connection_); }

}  // namespace parvane::testing
