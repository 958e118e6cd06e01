// Many threads at once: one visitor row per address, one share row per path, and no
// store lock held while a notification is delivered.
#include <chrono>
#include <condition_variable>
#include <future>
#include <latch>
#include <set>
#include <thread>

#include "store_fixture.h"

namespace parvane::testing {
namespace {

using ConcurrencyTest = StoreTest;

// Runs `work(i)` on `count` threads that start together.
template <typename Work>
void OnThreads(int count, Work work) {
  // Every one of the `count` threads must arrive before any goes on, so the latch count has to
  // equal the number of threads started, or they all wait for ever.
  std::latch start(count);
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) {
    // `i` is copied because the loop goes on changing it; the latch and `work` are taken by
    // reference and stay alive until the joins below.
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      work(i);
    });
  }
  // Joining before the return also makes whatever the threads wrote visible to the caller, which
  // may then read plain variables without a lock.
  for (auto& thread : threads) thread.join();
}

TEST_F(ConcurrencyTest, FirstRequestsOfANewAddressAtOnceMakeOneVisitorRow) {
  constexpr int kThreads = 64;
  std::vector<IdentifyResult> results(kThreads);
  // Each thread writes its own element of a vector sized beforehand, so the results need no mutex.
  OnThreads(kThreads, [&](int i) { results[static_cast<std::size_t>(i)] = store_.IdentifyClient("10.1.2.3", "", ""); });
  EXPECT_EQ(store_.CountRows(StoreTable::Accounts, Condition::VisitorByAddress("10.1.2.3")), 1);
  std::set<std::int32_t> numbers;
  for (const auto& result : results) numbers.insert(result.accountno);
  ASSERT_EQ(numbers.size(), 1u);
  // The request that makes the row leaves authcount at 0 and each later one adds 1: 64 threads
  // give 63.
  EXPECT_EQ(Account(*numbers.begin()).authcount, kThreads - 1) << "every identification after the first counted";
  EXPECT_EQ(observer_->Take().size(), static_cast<std::size_t>(kThreads));
}

TEST_F(ConcurrencyTest, RepeatedRequestsOfOneUnmatchedAddressAtOnceLoseNoCount) {
  constexpr int kThreads = 64;
  constexpr int kRounds = 5;
  std::atomic<int> refused{0};
  OnThreads(kThreads, [&](int) {
    for (int round = 0; round < kRounds; ++round) {
      if (store_.IdentifyClient("10.1.2.4", "", "").accountno <= 0) ++refused;
    }
  });
  EXPECT_EQ(refused.load(), 0);
  std::vector<AccountRecord> rows;
  ASSERT_EQ(store_.ListAccounts(Condition::VisitorByAddress("10.1.2.4"), rows), 1);
  // 64 threads times 5 rounds are 320 identifications; less the one that made the row, 319 are
  // counted.
  EXPECT_EQ(rows[0].authcount, kThreads * kRounds - 1);
  // The row must outlive this call, and the query after it must find the same 319 in the table
  // itself, not just in what ListAccounts returns.
  store_.ExpireVisitors();
  EXPECT_EQ(SqlValue("SELECT authcount FROM ldap WHERE accountno=" + std::to_string(rows[0].accountno)),
            std::to_string(kThreads * kRounds - 1));
  EXPECT_EQ(observer_->Take().size(), static_cast<std::size_t>(kThreads * kRounds));
}

TEST_F(ConcurrencyTest, ManyAddressesAtOnceEachGetTheirOwnRow) {
  constexpr int kThreads = 32;
  OnThreads(kThreads, [&](int i) {
    // Rounds two and three must find the row of round one, so 32 threads leave 32 rows and not 96.
    for (int round = 0; round < 3; ++round) store_.IdentifyClient("10.2.0." + std::to_string(i), "", "");
  });
  EXPECT_EQ(store_.CountRows(StoreTable::Accounts, Condition::Visitors()), kThreads);
}

TEST_F(ConcurrencyTest, SharingOneNewPathAtOnceMakesOneShareRow) {
  constexpr int kThreads = 16;
  const std::string path = MakeFile("together.txt");
  std::atomic<int> written{0};
  OnThreads(kThreads, [&](int i) {
    // Even and odd threads ask for different modes. Each call must succeed although only one row
    // results; which mode it ends with is left open.
    if (store_.ShareFile(path, i % 2 == 0 ? ShareMode::Free : ShareMode::Auth, ShareOrigin::Local, ""))
      ++written;
  });
  EXPECT_EQ(written.load(), kThreads);
  EXPECT_EQ(store_.CountRows(StoreTable::Shares), 1);
  SharedFileRecord share;
  ASSERT_TRUE(store_.FindShareByPath(path, share));
  const auto events = observer_->Take();
  // All 16 events must carry the number of the one surviving row. As they are equal strings, the
  // order of delivery does not matter.
  EXPECT_EQ(events, std::vector<std::string>(kThreads, Event("ShareChanged", share.fileno)));
}

// Like the desktop's receiver: each call is handed to a "window thread", which calls the
// store while the reporting thread waits. A store lock held across the call would make
// the window thread wait for ever; here it shows as a call that did not finish in time.
class WindowThreadObserver : public StoreObserver {
 public:
  // Only a reference is kept, so the store must outlive the observer.
  explicit WindowThreadObserver(ShareStore& store) : store_(store) {}
  void AccountChanged(std::int32_t n) override { RoundTrip(n); }
  void AccountRemoved(std::int32_t n) override { RoundTrip(n); }
  // A share number goes through the same round trip and is looked up as an account there. That is
  // harmless, because only the return of the calls counts, not what they find.
  void ShareChanged(std::int32_t n) override { RoundTrip(n); }
  void ShareRemoved(std::int32_t n) override { RoundTrip(n); }
  void RequestActivity(int) override {}
  int stuck = 0;
  int handled = 0;

 private:
  void RoundTrip(std::int32_t n) {
    // The launch policy is needed: a deferred task would never start under wait_for, and the call
    // would be counted as stuck.
    auto done = std::async(std::launch::async, [this, n] {
      AccountRecord account;
      store_.GetAccount(n, account);
      std::vector<AccountRecord> accounts;
      store_.ListAccounts(Condition::AllWhitelistFirst(), accounts);
      std::vector<SharedFileRecord> shares;
      store_.ListShares(Condition::All(), shares);
      // The reads above are followed by a call that changes a counter, so a lock that blocks only
      // writers shows up too.
      store_.NextNumber(StoreCounter::FileCounter);
    });
    if (done.wait_for(std::chrono::seconds(10)) == std::future_status::ready) {
      ++handled;
    } else {
      ++stuck;  // the future's destructor then waits until the reporter lets go
    }
  }
  ShareStore& store_;
};

TEST_F(ConcurrencyTest, NotificationsAreDeliveredWithoutAStoreLockHeld) {
  auto window = std::make_shared<WindowThreadObserver>(store_);
  store_.SetObserver(window);
  const std::int32_t office = AddAddressAccount("Office", "10.0.0.50");
  store_.IdentifyClient("10.0.0.50", "", "");
  store_.IdentifyClient("10.0.0.51", "", "");
  store_.ApplyAccountAction(office, AccountAction::Disable);
  store_.ApplyAccountAction(office, AccountAction::Enable);
  store_.ApplyAccountAction(office, AccountAction::RematchAfterEdit);
  store_.ShareFile(MakeFile("n.txt"), ShareMode::Auth, ShareOrigin::Local, "");
  std::vector<AccountRecord> visitors;
  store_.ListAccounts(Condition::Visitors(), visitors);
  for (auto& visitor : visitors) {
    visitor.createtime = "";
    store_.UpdateAccount(visitor);
  }
  store_.ExpireVisitors();
  // Deleting comes last because the actions before it need the account's row.
  store_.ApplyAccountAction(office, AccountAction::Delete);
  store_.SetObserver(nullptr);
  EXPECT_EQ(window->stuck, 0);
  // The lower bound keeps the test from passing with `stuck` at 0 merely because few or no
  // notifications arrived.
  EXPECT_GE(window->handled, 10);
}

}  // namespace
}  // namespace parvane::testing
