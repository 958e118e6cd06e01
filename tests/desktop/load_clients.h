// Download clients on 127.0.0.1 for the load test and the benchmark, and a watch on
// the window's clock.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <atomic>
#include <chrono>
#include <cstdint>

namespace parvane::desktop {
class CLumFileProjectDlg;
}  // namespace parvane::desktop

namespace parvane::testing {

struct LoadResult {
  std::int64_t complete = 0;    // 200 with the whole body
  std::int64_t incomplete = 0;  // anything else
  double seconds = 0;
  double PerSecond() const { return seconds > 0 ? static_cast<double>(complete) / seconds : 0; }
};

// `clients` threads each download "/download.htm?file=<fileno>" over and over, one
// connection per request, until `duration` has passed or `stop` is set. On the
// window thread the call keeps that thread's events flowing meanwhile.
LoadResult RunDownloadLoad(int port, std::int32_t fileno, std::size_t expectedBytes, int clients,
                           std::chrono::milliseconds duration, const std::atomic<bool>* stop = nullptr);

// The largest time between two of the window's clock ticks while it watches.
class ClockWatch {
 public:
  explicit ClockWatch(desktop::CLumFileProjectDlg& window);
  ~ClockWatch();
  std::int64_t LargestGapMs() const { return largestGapMs_; }
  int Ticks() const { return ticks_; }

 private:
  QMetaObject::Connection connection_;
  QElapsedTimer sinceLast_;
  std::int64_t largestGapMs_ = 0;
  int ticks_ = 0;
};

}  // namespace parvane::testing
