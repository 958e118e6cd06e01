/*
 * Checks how a list of paths passes from one side to the other through a text file, first as text
 * built and parsed in memory, then through the real file. The channel tests point XDG_RUNTIME_DIR
 * at a temporary folder, where WriteHandOff and TakeHandOff share parvane-handoff.txt and a lock
 * file. A write replaces the hand-off that waits there, and a successful take removes it. The
 * closing tests add a foreign lock holder and then a writer thread racing the reader.
 */
#include "handoff/hand_off.h"

#include "base/base.h"

#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "temp_program_folder.h"

namespace fs = std::filesystem;
using parvane::testing::TempProgramFolder;

namespace parvane::testing {
namespace {

using Paths = std::vector<std::string>;

// ---- The text ------------------------------------------------------------------

TEST(HandOffText, BuildsMarkerLineThenOneLinePerPath) {
  // These two lengths pin the limit as inclusive: a path of exactly kMaxHandOffPathBytes is
  // written, one byte more drops it.
  const std::string longest(kMaxHandOffPathBytes, 'x');
  const std::string tooLong(kMaxHandOffPathBytes + 1, 'x');
  struct Case {
    HandOffMarker marker;
    Paths paths;
    std::string text;
  } cases[] = {
      {HandOffMarker::Auth, {"/home/u/a.txt", "/home/u/b c.txt"}, "AUTH\r\n/home/u/a.txt\r\n/home/u/b c.txt\r\n"},
      {HandOffMarker::Free, {"/x"}, "FREE\r\n/x\r\n"},
      {HandOffMarker::Free, {}, "FREE\r\n"},
      // A lone "\r" or "\n" survives; "\r\n", a zero byte, an empty or overlong path would
      // turn into other paths, so they are left out.
      {HandOffMarker::Auth, {"/a\rb", "/c\nd"}, "AUTH\r\n/a\rb\r\n/c\nd\r\n"},
      {HandOffMarker::Auth,
       {"/a\r\n/etc/passwd", std::string("/z\0y", 4), "", tooLong, "/ok"},
       "AUTH\r\n/ok\r\n"},
      {HandOffMarker::Free, {longest}, "FREE\r\n" + longest + "\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BuildHandOffText(c.marker, c.paths), c.text);
  }
}

// The first six characters decide: four marker letters in any case, then two that are skipped. The
// rest is cut at each "\r\n", so "AUTHX\r\n/a\r\n" loses "X\r" and leaves "\n/a" as its one path.
TEST(HandOffText, ParsesByTheReaderRules) {
  struct Case {
    std::string text;
    bool isHandOff;
    std::optional<HandOffMarker> marker;  // none: the caller's value is left as it was
    // Compared only when the text is a hand-off; what the list holds after a refusal is left open.
    Paths paths;
  } cases[] = {
      {"AUTH\r\n/a\r\n/b\r\n", true, HandOffMarker::Auth, {"/a", "/b"}},
      {"free\r\n/a\r\n/b\r\n", true, HandOffMarker::Free, {"/a", "/b"}},
      {"AuTh\r\n/a\r\n", true, HandOffMarker::Auth, {"/a"}},
      {"FREE\r", false, std::nullopt, {}},  // five characters: no hand-off
      {"FREE", false, std::nullopt, {}},
      {"", false, std::nullopt, {}},
      {"AUTO\r\n/a\r\n", false, std::nullopt, {}},               // another marker
      {"AUTHX\r\n/a\r\n", true, HandOffMarker::Auth, {"\n/a"}},  // characters 5 and 6 are "X\r"
      {"AUTH\r\n/a", true, HandOffMarker::Auth, {}},             // no complete line: consumed, nothing shared
      {"AUTH\r\n", true, HandOffMarker::Auth, {}},
      {"AUTHxy/a\r\n", true, HandOffMarker::Auth, {"/a"}},      // 5 and 6 skipped unchecked
      {"AUTH\r\n/a\r\n/b", true, HandOffMarker::Auth, {"/a"}},  // text after the last "\r\n" unused
      {"AUTH\r\n\r\n/a\r\n",
       true,
       HandOffMarker::Auth,
       {"", "/a"}},  // an empty line reaches ShareFile, which skips it
      {"FREE\r\n/a\rb\r\n", true, HandOffMarker::Free, {"/a\rb"}},
      {std::string("AUTH\r\n/a\r\n\0/b\r\n", 14),
       true,
       HandOffMarker::Auth,
       {"/a"}},  // the text ends at a zero byte
      {std::string("AU\0H\r\n/a\r\n", 10), false, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    // One starting value could equal the expected marker by chance. Running each text from both
    // shows that an accepted text sets the marker and a refused one leaves it alone.
    for (HandOffMarker before : {HandOffMarker::Auth, HandOffMarker::Free}) {
      HandOffMarker marker = before;
      // An accepted text must replace the list, not add to it, or "stale" would show up in the
      // comparison.
      Paths paths{"stale"};
      EXPECT_EQ(ParseHandOffText(c.text, marker, paths), c.isHandOff) << ::testing::PrintToString(c.text);
      EXPECT_EQ(marker, c.marker.value_or(before)) << ::testing::PrintToString(c.text);
      if (c.isHandOff) {
        EXPECT_EQ(paths, c.paths) << ::testing::PrintToString(c.text);
      }
    }
  }
}

TEST(HandOffText, RoundTripKeepsEveryPathThatFits) {
  // Paths that put a lone "\r" or "\n" right beside a line end. "/ends-in-cr\r" is written as
  // "/ends-in-cr\r\r\n", where the first "\r\n" starts at the second "\r", so the path keeps its
  // own.
  const Paths paths{"/home/u/ü ñ.txt", "/a\rb", "/c\nd", "/ends-in-cr\r", "\n/starts-with-lf",
                    std::string(kMaxHandOffPathBytes, 'y')};
  // Starts as the opposite of what is sent, so the check below passes only if the parser sets it.
  HandOffMarker marker = HandOffMarker::Auth;
  Paths parsed;
  ASSERT_TRUE(ParseHandOffText(BuildHandOffText(HandOffMarker::Free, paths), marker, parsed));
  EXPECT_EQ(marker, HandOffMarker::Free);
  EXPECT_EQ(parsed, paths);
}

// ---- The runtime folder -----------------------------------------------------------

// Points XDG_RUNTIME_DIR at a fresh folder for one test and restores it afterwards.
class HandOffChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied into a string before setenv, which may invalidate the pointer that getenv returned.
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) saved_ = old;
    setenv("XDG_RUNTIME_DIR", temp_.Path().c_str(), 1);
  }
  void TearDown() override {
    // An empty optional means the variable was not set at all, which differs from set to "", so it
    // is removed again.
    if (saved_) {
      setenv("XDG_RUNTIME_DIR", saved_->c_str(), 1);
    } else {
      unsetenv("XDG_RUNTIME_DIR");
    }
  }
  std::string HandOffFile() const { return temp_.File("parvane-handoff.txt"); }
  // symlink_status does not follow links, so a link counts as present even if its target is gone.
  bool HandOffFileExists() const { return fs::exists(fs::symlink_status(HandOffFile())); }

  // As a member it outlives TearDown, so the variable is restored before the folder goes.
  TempProgramFolder temp_{TempProgramFolder::Contents::Empty};
  std::optional<std::string> saved_;
};

TEST_F(HandOffChannel, LivesInTheRuntimeFolder) {
  EXPECT_EQ(HandOffFilePath(), HandOffFile());
}

// ---- The file channel ---------------------------------------------------------------

TEST_F(HandOffChannel, WriteThenTakeConsumesTheHandOff) {
  // Not const, because WriteHandOff empties the list it is given.
  Paths paths{"/home/u/a.txt", "/home/u/b.txt"};
  ASSERT_TRUE(WriteHandOff(HandOffMarker::Auth, paths));
  EXPECT_TRUE(paths.empty());
  EXPECT_EQ(temp_.ReadFile("parvane-handoff.txt"), "AUTH\r\n/home/u/a.txt\r\n/home/u/b.txt\r\n");
  struct stat st {};
  ASSERT_EQ(stat(HandOffFile().c_str(), &st), 0);
  // The mask drops the file type bits; only the owner may read or write the paths.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  HandOffMarker marker = HandOffMarker::Free;
  Paths taken;
  ASSERT_TRUE(TakeHandOff(marker, taken));
  EXPECT_EQ(marker, HandOffMarker::Auth);
  EXPECT_EQ(taken, (Paths{"/home/u/a.txt", "/home/u/b.txt"}));
  EXPECT_FALSE(HandOffFileExists());
  // The first take consumed the file, so this one fails, and it also clears the two paths still in
  // the list.
  EXPECT_FALSE(TakeHandOff(marker, taken));
  EXPECT_TRUE(taken.empty());
  // Nothing but the lock file stays behind: no temporary files.
  for (const auto& entry : fs::directory_iterator(temp_.Path())) {
    EXPECT_EQ(entry.path().filename(), "parvane-handoff.lock");
  }
}

TEST_F(HandOffChannel, WriteReplacesAnEarlierHandOffAndRefusesNothingToHandOff) {
  Paths first{"/a"};
  ASSERT_TRUE(WriteHandOff(HandOffMarker::Auth, first));
  Paths second{"/b"};
  ASSERT_TRUE(WriteHandOff(HandOffMarker::Free, second));
  EXPECT_EQ(temp_.ReadFile("parvane-handoff.txt"), "FREE\r\n/b\r\n");

  Paths none;
  EXPECT_FALSE(WriteHandOff(HandOffMarker::Auth, none));
  // Neither path can be written, so this amounts to an empty list. The call fails and still
  // empties the list, while the earlier hand-off stays on disk.
  Paths unfit{"", "/a\r\nb"};
  EXPECT_FALSE(WriteHandOff(HandOffMarker::Auth, unfit));
  EXPECT_TRUE(unfit.empty());
  EXPECT_EQ(temp_.ReadFile("parvane-handoff.txt"), "FREE\r\n/b\r\n");
}

TEST_F(HandOffChannel, TakeLeavesATextThatIsNoHandOffAndConsumesAnEmptyOne) {
  struct Case {
    std::string text;
    bool taken;
    bool fileStays;
  } cases[] = {
      {"FREE\r", false, true},
      {"hello world\r\n/a\r\n", false, true},
      {"AUTH\r\n/a", true, false},  // valid marker, no complete line: consumed
      {"free\r\n/a\r\n", true, false},
  };
  for (const Case& c : cases) {
    temp_.WriteFile("parvane-handoff.txt", c.text);
    HandOffMarker marker = HandOffMarker::Free;
    Paths paths;
    EXPECT_EQ(TakeHandOff(marker, paths), c.taken) << c.text;
    EXPECT_EQ(HandOffFileExists(), c.fileStays) << c.text;
    if (c.fileStays) {
      EXPECT_EQ(temp_.ReadFile("parvane-handoff.txt"), c.text);
    }
    // Removing a file that the take already consumed is no error, so this serves both outcomes.
    fs::remove(HandOffFile());
  }
}

TEST_F(HandOffChannel, TakeReadsOnlyAPlainFile) {
  // The target holds a valid hand-off, so the link alone is the reason for the refusal.
  temp_.WriteFile("elsewhere.txt", "AUTH\r\n/a\r\n");
  fs::create_symlink(temp_.File("elsewhere.txt"), HandOffFile());
  HandOffMarker marker = HandOffMarker::Free;
  Paths paths;
  EXPECT_FALSE(TakeHandOff(marker, paths));
  EXPECT_TRUE(fs::exists(temp_.File("elsewhere.txt")));
  fs::remove(HandOffFile());
  // A pipe in its place would block the reader for good.
  ASSERT_EQ(mkfifo(HandOffFile().c_str(), 0600), 0);
  EXPECT_FALSE(TakeHandOff(marker, paths));
}

TEST_F(HandOffChannel, BothSidesGiveUpWhileTheLockIsHeld) {
  Paths paths{"/a"};
  ASSERT_TRUE(WriteHandOff(HandOffMarker::Auth, paths));
  const std::string lockFile = temp_.File("parvane-handoff.lock");
  // No O_CREAT: the write above must already have left the lock file behind.
  int holder = open(lockFile.c_str(), O_RDWR);
  ASSERT_GE(holder, 0);
  // A flock lock belongs to the open file description, so it shuts out other opens of the file
  // even within this process.
  ASSERT_EQ(flock(holder, LOCK_EX), 0);

  Paths other{"/b"};
  EXPECT_FALSE(WriteHandOff(HandOffMarker::Free, other));
  HandOffMarker marker = HandOffMarker::Free;
  Paths taken;
  EXPECT_FALSE(TakeHandOff(marker, taken));
  EXPECT_EQ(temp_.ReadFile("parvane-handoff.txt"), "AUTH\r\n/a\r\n");

  // Closing the only descriptor releases the lock, and the untouched first hand-off can be taken.
  close(holder);
  EXPECT_TRUE(TakeHandOff(marker, taken));
  EXPECT_EQ(taken, Paths{"/a"});
}

// A reader racing a writer sees whole hand-offs only, and the last one is never lost.
TEST_F(HandOffChannel, ReaderRacingAWriterSeesWholeHandOffs) {
  constexpr int kWrites = 300;
  // Both paths carry the write's number, so a mixture of two writes would be noticed.
  auto listFor = [](int i) { return Paths{"/w/" + std::to_string(i) + "/a", "/w/" + std::to_string(i) + "/b"}; };
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < kWrites; ++i) {
      Paths paths = listFor(i);
      WriteHandOff(HandOffMarker::Auth, paths);
    }
    done = true;
  });
  // Below the first index, so that hand-off 0 passes the greater-than check.
  int lastSeen = -1;
  // The order matters: once done is true no write follows, so a missing file then means nothing is
  // left. Asking for the file first could miss a write in between. The round limit ends the loop
  // if the file never goes.
  for (int round = 0; round < 100000 && !(done && !HandOffFileExists()); ++round) {
    HandOffMarker marker = HandOffMarker::Free;
    Paths taken;
    if (!TakeHandOff(marker, taken)) continue;
    ASSERT_EQ(taken.size(), 2u);
    // Skips "/w/", and stoi stops at the next slash: "/w/12/a" gives 12.
    const int i = std::stoi(taken[0].substr(3));
    EXPECT_EQ(taken, listFor(i));
    // Numbers may be skipped, since a write replaces an untaken hand-off, but none may come twice
    // or go back.
    EXPECT_GT(i, lastSeen);
    lastSeen = i;
  }
  writer.join();
  EXPECT_EQ(lastSeen, kWrites - 1);
}

}  // namespace
}  // namespace parvane::testing
