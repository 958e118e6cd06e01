// Friends download while the window is open: every response complete, the clock
// keeps ticking, and every visitor the store holds has its row.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "desktop/sortable_list.h"
#include "desktop_fixture.h"
#include "load_clients.h"

namespace parvane::testing {

// The window's parts under test are the desktop module's own.
using namespace parvane::desktop;
namespace {

constexpr int kClients = 16;
constexpr int kSeconds = 10;
constexpr std::size_t kShareBytes = 1024;

using LoadTest = DesktopTest;

TEST_F(LoadTest, SixteenClientsDownloadWhileTheWindowRuns) {
  const std::string path = MakeFile("kib.bin", kShareBytes);
  ASSERT_TRUE(store_->ShareFile(path, ShareMode::Free, ShareOrigin::Local, ""));
  CLumFileProjectDlg& w = OpenWindow();
  w.show();
  ASSERT_GT(w.PortInUse(), 0);

  ClockWatch clock(w);
  LoadResult result = RunDownloadLoad(w.PortInUse(), ShareOf(path), kShareBytes, kClients,
                                      std::chrono::seconds(kSeconds));
  std::printf("load: %lld complete, %lld incomplete, %.0f per second, largest clock gap %lld ms\n",
              static_cast<long long>(result.complete), static_cast<long long>(result.incomplete),
              result.PerSecond(), static_cast<long long>(clock.LargestGapMs()));
  EXPECT_GT(result.complete, 0);
  EXPECT_EQ(result.incomplete, 0);
  EXPECT_GE(clock.Ticks(), kSeconds - 2) << "the clock ticks once a second while the clients run";

  // Every notification arrived: the visitor rows are the store's visitors.
  std::vector<AccountRecord> visitors;
  store_->ListAccounts(Condition::Visitors(), visitors);
  ASSERT_FALSE(visitors.empty());
  int rows = 0;
  for (int i = 0; i < w.AccountsList()->topLevelItemCount(); ++i) {
    if (w.AccountsList()->topLevelItem(i)->text(1) == "Guest") ++rows;
  }
  EXPECT_EQ(rows, static_cast<int>(visitors.size()));
  for (const AccountRecord& v : visitors) EXPECT_NE(w.AccountsList()->FindRow(v.accountno), nullptr);
}

TEST_F(LoadTest, ShuttingDownWhileClientsStillDownloadDoesNotHang) {
  const std::string path = MakeFile("kib.bin", kShareBytes);
  ASSERT_TRUE(store_->ShareFile(path, ShareMode::Free, ShareOrigin::Local, ""));
  CLumFileProjectDlg& w = OpenWindow();
  const int port = w.PortInUse();
  std::atomic<bool> stop{false};
  std::thread clients([&] { RunDownloadLoad(port, ShareOf(path), kShareBytes, kClients, std::chrono::seconds(3), &stop); });
  WaitFor([] { return false; }, 500);
  // The workers are reporting to the window right now; it goes, then they stop.
  CloseWindow();
  stop = true;
  clients.join();
  SUCCEED();
}

}  // namespace
}  // namespace parvane::testing
