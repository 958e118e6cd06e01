// The guard against password guessing as friends and guessers meet it over real
// sockets: a backed-off address is asked to sign in whatever it asks for, and a
// friend's downloads go on during a guessing flood from 16 threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "web_fixture.h"

namespace parvane::testing {
namespace {

using Clock = std::chrono::steady_clock;

std::string LogIn(const std::string& user, const std::string& password) {
  return "Authorization: Basic " + Base64(user + ":" + password) + "\r\n";
}

class GuardTest : public ServiceTest {
 protected:
  // Sixteen guessers and a friend share one address here: the guard is under test, not
  // the limit of connections per address.
  std::string MoreSettings() const override { return "MaxPerAddress=1000\n"; }
  void SetUp() override {
    ServiceTest::SetUp();
    AddAccount(AuthMode::ByPassword, "", "anna", "secret", false, false);
    folder_.WriteFile("parvauth.htm", "\xef\xbb\xbfuser ##LoginUser## at ##IPAddress##");
    free_ = Share(MakeFile("files/free.txt", "free bytes"), ShareMode::Free);
    auth_ = Share(MakeFile("files/auth.bin", std::string(1024, 'a')), ShareMode::Auth);
  }
  std::int32_t free_ = 0;
  std::int32_t auth_ = 0;
};

TEST_F(GuardTest, ABackedOffAddressIsAskedToSignInWhateverItAsksFor) {
  const std::uint64_t before = store_.PasswordChecksRun();
  for (int n = 0; n < 5; ++n) {
    // A wrong log-in on the list page still gets the free shares.
    std::string response = Get(port_, "/", "127.0.0.2", LogIn("anna", "guess " + std::to_string(n)));
    EXPECT_NE(response.find("free.txt"), std::string::npos);
  }
  EXPECT_EQ(store_.PasswordChecksRun() - before, 5u);
  for (const std::string& target :
       std::vector<std::string>{"/", "/download.htm?file=" + std::to_string(free_), "/images/type_share.png"}) {
    SCOPED_TRACE(target);
    std::string response = Get(port_, target, "127.0.0.2", LogIn("anna", "secret"));
    EXPECT_EQ(Body(response), "user anna at 127.0.0.2");
  }
  EXPECT_EQ(store_.PasswordChecksRun() - before, 5u);
  // Without credentials the same address is served as before.
  EXPECT_EQ(Body(Get(port_, "/download.htm?file=" + std::to_string(free_), "127.0.0.2")), "free bytes");
  // Lifted from the window, the friend gets in.
  EXPECT_TRUE(store_.LiftBlock("127.0.0.2"));
  EXPECT_EQ(Body(Get(port_, "/download.htm?file=" + std::to_string(auth_), "127.0.0.2", LogIn("anna", "secret"))),
            std::string(1024, 'a'));
}

TEST_F(GuardTest, FriendsAreServedDuringAGuessingFloodFromSixteenThreads) {
  const std::string download = "/download.htm?file=" + std::to_string(auth_);
  const std::string content(1024, 'a');
  // Both friends signed in before the flood: one on an address of its own, one behind
  // the guessers' address.
  ASSERT_EQ(Body(Get(port_, download, "127.0.0.3", LogIn("anna", "secret"))), content);
  ASSERT_EQ(Body(Get(port_, download, "127.0.0.2", LogIn("anna", "secret"))), content);
  const std::uint64_t before = store_.PasswordChecksRun();

  constexpr int kGuessers = 16;
  constexpr int kGuessesEach = 40;
  std::atomic<bool> flooding{true};
  std::atomic<int> guesses{0};
  std::vector<std::thread> guessers;
  for (int t = 0; t < kGuessers; ++t) {
    guessers.emplace_back([&, t] {
      for (int n = 0; n < kGuessesEach && flooding.load(); ++n) {
        // Two guessing addresses, so neither holds more connections than one address may.
        Get(port_, "/index.htm", t % 2 == 0 ? "127.0.0.2" : "127.0.0.4",
            LogIn("anna", std::to_string(t) + " guess " + std::to_string(n)));
        ++guesses;
      }
    });
  }
  std::vector<double> latencies;
  int served = 0;
  const auto end = Clock::now() + std::chrono::seconds(20);
  while (guesses.load() < kGuessers * kGuessesEach && Clock::now() < end && latencies.size() < 2000) {
    for (const char* from : {"127.0.0.3", "127.0.0.2"}) {
      const auto start = Clock::now();
      std::string response = Get(port_, download, from, LogIn("anna", "secret"));
      latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      served += Body(response) == content ? 1 : 0;
    }
  }
  flooding = false;
  for (auto& thread : guessers) thread.join();

  EXPECT_EQ(served, static_cast<int>(latencies.size()));
  // Each guessers' address was backed off after its fifth failure.
  EXPECT_EQ(store_.PasswordChecksRun() - before, 10u);
  EXPECT_NE(store_.BlockedUntil("127.0.0.2"), 0);
  EXPECT_NE(store_.BlockedUntil("127.0.0.4"), 0);
  std::sort(latencies.begin(), latencies.end());
  ASSERT_FALSE(latencies.empty());
  std::printf("friends' downloads during the flood: %zu, median %.2f ms, p99 %.2f ms, max %.2f ms; %d guesses\n",
              latencies.size(), latencies[latencies.size() / 2], latencies[latencies.size() * 99 / 100],
              latencies.back(), guesses.load());
}

}  // namespace
}  // namespace parvane::testing
