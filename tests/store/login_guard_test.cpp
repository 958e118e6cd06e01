// The guard against password guessing, on a real store: failed checks counted per
// address, the back-off refusing further log-ins without a check, its doubling and
// end, and what it leaves alone (other addresses, address accounts, requests without
// credentials, log-ins the store has checked before).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "store_fixture.h"

namespace parvane::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class LoginGuardTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    friend_ = AddPasswordAccount("Friend", "anna", "right one");
  }

  IdentifyResult Guess(const std::string& address, int n) {
    return store_.IdentifyClient(address, "anna", "wrong " + std::to_string(n));
  }
  // Five distinct wrong passwords, which back the address off.
  void FailFiveTimes(const std::string& address) {
    for (int n = 0; n < 5; ++n) EXPECT_FALSE(Guess(address, next_++).loginRefused);
  }
  // How long the address stays backed off from now; the wait is bounded.
  static std::chrono::milliseconds BackOffLeft(ShareStore& store, const std::string& address,
                                               Clock::time_point since) {
    const auto limit = Clock::now() + 20s;
    while (store.BlockedUntil(address) != 0 && Clock::now() < limit) std::this_thread::sleep_for(5ms);
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since);
  }

  std::int32_t friend_ = 0;
  int next_ = 0;
};

TEST_F(LoginGuardTest, AfterFiveFailedChecksFurtherLogInsAreRefusedWithoutACheck) {
  const std::uint64_t before = store_.PasswordChecksRun();
  FailFiveTimes("10.0.0.1");
  EXPECT_EQ(store_.PasswordChecksRun() - before, 5u);
  EXPECT_NE(store_.BlockedUntil("10.0.0.1"), 0);

  // Distinct wrong passwords, and the right one not checked before: no check, refused.
  for (int n = 0; n < 20; ++n) {
    IdentifyResult guess = Guess("10.0.0.1", next_++);
    EXPECT_TRUE(guess.loginRefused);
    EXPECT_FALSE(guess.authorised);
  }
  IdentifyResult right = store_.IdentifyClient("10.0.0.1", "anna", "right one");
  EXPECT_TRUE(right.loginRefused);
  EXPECT_FALSE(right.authorised);
  // A name no account has is refused the same way.
  EXPECT_TRUE(store_.IdentifyClient("10.0.0.1", "nobody", "x").loginRefused);
  EXPECT_EQ(store_.PasswordChecksRun() - before, 5u);

  // Requests without credentials go on as before.
  IdentifyResult plain = store_.IdentifyClient("10.0.0.1", "", "");
  EXPECT_FALSE(plain.loginRefused);
  EXPECT_FALSE(plain.authorised);

  // Another address is checked, and its friend gets in.
  EXPECT_TRUE(store_.IdentifyClient("10.0.0.2", "anna", "right one").authorised);
  EXPECT_EQ(store_.PasswordChecksRun() - before, 6u);
  EXPECT_EQ(store_.BlockedUntil("10.0.0.2"), 0);
}

TEST_F(LoginGuardTest, TheBackOffIsReportedOnceAndShownUntilItsEnd) {
  observer_->Take();
  FailFiveTimes("10.0.0.1");
  Guess("10.0.0.1", next_++);
  int blocked = 0;
  for (const std::string& event : observer_->Take()) blocked += event == "AddressBlocked 10.0.0.1" ? 1 : 0;
  EXPECT_EQ(blocked, 1);
  // One minute, shown as a local time rounded up to the second.
  const std::time_t until = store_.BlockedUntil("10.0.0.1");
  const std::time_t now = std::time(nullptr);
  EXPECT_GE(until, now + 58);
  EXPECT_LE(until, now + 61);
}

TEST_F(LoginGuardTest, ALogInCheckedBeforeIsServedWhileItsAddressIsBackedOff) {
  // The friend signs in before a guesser behind the same address starts.
  ASSERT_TRUE(store_.IdentifyClient("10.0.0.1", "anna", "right one").authorised);
  FailFiveTimes("10.0.0.1");
  ASSERT_NE(store_.BlockedUntil("10.0.0.1"), 0);
  const std::uint64_t before = store_.PasswordChecksRun();
  for (int n = 0; n < 3; ++n) {
    EXPECT_TRUE(Guess("10.0.0.1", next_++).loginRefused);
    IdentifyResult friendly = store_.IdentifyClient("10.0.0.1", "ANNA", "right one");
    EXPECT_TRUE(friendly.authorised);
    EXPECT_FALSE(friendly.loginRefused);
  }
  EXPECT_EQ(store_.PasswordChecksRun(), before);
  // Served from memory, it does not forgive the guesser.
  EXPECT_NE(store_.BlockedUntil("10.0.0.1"), 0);
}

TEST_F(LoginGuardTest, AddressAccountsAreNotAffected) {
  AddAddressAccount("Desk", "10.0.0.5");
  FailFiveTimes("10.0.0.5");
  // The sixth wrong password: matched by address, as before.
  IdentifyResult guess = Guess("10.0.0.5", next_++);
  EXPECT_TRUE(guess.authorised);
  EXPECT_FALSE(guess.loginRefused);
}

TEST_F(LoginGuardTest, ACorrectLogInClearsTheCountOfAnAddressNotBackedOff) {
  for (int n = 0; n < 4; ++n) Guess("10.0.0.1", next_++);
  ASSERT_TRUE(store_.IdentifyClient("10.0.0.1", "anna", "right one").authorised);
  // Four more failures are again within the allowance.
  for (int n = 0; n < 4; ++n) EXPECT_FALSE(Guess("10.0.0.1", next_++).loginRefused);
  EXPECT_EQ(store_.BlockedUntil("10.0.0.1"), 0);
  // A log-in remembered from before does not clear it: the fifth failure backs off.
  ASSERT_TRUE(store_.IdentifyClient("10.0.0.1", "ANNA", "right one").authorised);
  EXPECT_FALSE(Guess("10.0.0.1", next_++).loginRefused);
  EXPECT_NE(store_.BlockedUntil("10.0.0.1"), 0);
}

TEST_F(LoginGuardTest, RepeatingOneWrongPasswordCostsOneCheck) {
  const std::uint64_t before = store_.PasswordChecksRun();
  for (int n = 0; n < 10; ++n) EXPECT_FALSE(store_.IdentifyClient("10.0.0.1", "anna", "typo").loginRefused);
  EXPECT_EQ(store_.PasswordChecksRun() - before, 1u);
  EXPECT_EQ(store_.BlockedUntil("10.0.0.1"), 0);
}

TEST_F(LoginGuardTest, TheBackOffDoublesUpToItsLongestAndEnds) {
  LoginGuardLimits limits;
  limits.firstBackOff = 300ms;
  limits.longestBackOff = 1200ms;
  store_.SetLoginGuardLimits(limits);
  FailFiveTimes("10.0.0.1");
  auto since = Clock::now();
  const std::chrono::milliseconds first = BackOffLeft(store_, "10.0.0.1", since);
  // After each back-off one failure starts the next, twice as long, up to the longest.
  std::vector<std::chrono::milliseconds> lengths{first};
  for (int round = 0; round < 3; ++round) {
    EXPECT_FALSE(Guess("10.0.0.1", next_++).loginRefused);
    since = Clock::now();
    EXPECT_TRUE(Guess("10.0.0.1", next_++).loginRefused);
    lengths.push_back(BackOffLeft(store_, "10.0.0.1", since));
  }
  const std::chrono::milliseconds expected[] = {300ms, 600ms, 1200ms, 1200ms};
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    EXPECT_GE(lengths[i], expected[i] - 20ms) << "back-off " << i;
    EXPECT_LT(lengths[i], expected[i] + 1000ms) << "back-off " << i;
  }
  EXPECT_EQ(store_.BlockedUntil("10.0.0.1"), 0);
  EXPECT_TRUE(store_.IdentifyClient("10.0.0.1", "anna", "right one").authorised);
}

TEST_F(LoginGuardTest, AQuietWindowAfterTheBackOffForgivesTheAddress) {
  LoginGuardLimits limits;
  limits.firstBackOff = 100ms;
  limits.failureWindow = 3000ms;
  store_.SetLoginGuardLimits(limits);
  FailFiveTimes("10.0.0.1");
  ASSERT_NE(store_.BlockedUntil("10.0.0.1"), 0);
  BackOffLeft(store_, "10.0.0.1", Clock::now());
  std::this_thread::sleep_for(3050ms);  // the quiet window itself is what is waited for
  // Not one failure starting the next back-off, but the whole allowance again.
  for (int n = 0; n < 4; ++n) EXPECT_FALSE(Guess("10.0.0.1", next_++).loginRefused);
  EXPECT_EQ(store_.BlockedUntil("10.0.0.1"), 0);
}

TEST_F(LoginGuardTest, LiftingTheBlockLetsTheAddressLogInAgain) {
  FailFiveTimes("10.0.0.1");
  IdentifyResult refused = store_.IdentifyClient("10.0.0.1", "anna", "right one");
  ASSERT_TRUE(refused.loginRefused);
  observer_->Take();
  EXPECT_TRUE(store_.LiftBlock("10.0.0.1"));
  EXPECT_EQ(observer_->Take(), std::vector<std::string>{Event("AccountChanged", refused.accountno)});
  EXPECT_EQ(store_.BlockedUntil("10.0.0.1"), 0);
  EXPECT_FALSE(store_.LiftBlock("10.0.0.1"));
  EXPECT_TRUE(store_.IdentifyClient("10.0.0.1", "anna", "right one").authorised);
}

TEST_F(LoginGuardTest, ALogInThatFindsNoFreeSlotInTimeIsRefused) {
  LoginGuardLimits limits;
  limits.slotWait = 0ms;
  store_.SetLoginGuardLimits(limits);
  // Sixteen addresses at once, each with a check to make: two run at a time, and those
  // that find both slots taken are refused without waiting.
  std::atomic<int> refused{0};
  std::vector<std::thread> guessers;
  for (int t = 0; t < 16; ++t) {
    guessers.emplace_back([&, t] {
      if (store_.IdentifyClient("10.0.1." + std::to_string(t), "anna", "guess " + std::to_string(t)).loginRefused) {
        ++refused;
      }
    });
  }
  for (auto& thread : guessers) thread.join();
  EXPECT_EQ(store_.PasswordChecksRun() + static_cast<std::uint64_t>(refused.load()), 16u);
  EXPECT_GT(refused.load(), 0);
}

}  // namespace
}  // namespace parvane::testing
