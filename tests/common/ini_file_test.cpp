/*
 * Checks IniRead and IniWrite on real files: how a key is found, which bytes a write may change,
 * what it refuses, and what happens when many write at once. The fixture works on one test.ini and
 * can list anything else left in its folder apart from the lock file. The concurrency checks run
 * once with threads and once with processes: WriteKeys adds predictable keys, ReadWhileWritten
 * inspects the file meanwhile, and ExpectEveryKey looks for lost keys at the end. The last test
 * covers CutText, which shortens text without splitting a character.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/common.h"
#include "temp_program_folder.h"

namespace parvane::testing {
namespace {

using testing::TempProgramFolder;

class IniFileTest : public ::testing::Test {
 protected:
  std::string Path() const { return folder_.File("test.ini"); }
  void Write(const std::string& content) const { folder_.WriteFile("test.ini", content); }
  std::string Content() const { return folder_.ReadFile("test.ini"); }
  // Every entry of the folder but the ini file and its lock file: temporary leftovers.
  std::vector<std::string> Strays() const {
    std::vector<std::string> strays;
    for (const auto& entry : std::filesystem::directory_iterator(folder_.Path())) {
      const std::string name = entry.path().filename().string();
      if (name != "test.ini" && name != "test.ini.lock") strays.push_back(name);
    }
    return strays;
  }

  TempProgramFolder folder_{TempProgramFolder::Contents::Empty};
};

TEST_F(IniFileTest, ReadsValuesAsProfileFilesDo) {
  // The text mixes what the reader must cope with: a byte-order mark before the first section,
  // Windows line ends, blanks around names and values, a commented key and a last line without an
  // end. Only the first equals sign splits a line, so Url keeps its "?a=b".
  Write("\xEF\xBB\xBF" "[System]\r\n"
        "  Port =  8080  \r\n"
        ";Upload=/commented\r\n"
        "Url=http://host/?a=b\r\n"
        "Empty=\r\n"
        "[ friends ]\r\n"
        "Count=3");
  const struct {
    const char* section;
    const char* key;
    bool found;
    const char* value;
  } cases[] = {
      {"System", "Port", true, "8080"},
      {"SYSTEM", "port", true, "8080"},
      {"System", "Upload", false, ""},
      {"System", ";Upload", false, ""},
      {"System", "Url", true, "http://host/?a=b"},
      {"System", "Empty", true, ""},
      {"Friends", "Count", true, "3"},
      {"Friends", "Port", false, ""},
      {"Missing", "Port", false, ""},
  };
  for (const auto& c : cases) {
    // The preset text separates a key that is missing, which leaves the variable alone, from one
    // that is present but empty, which sets it to "".
    std::string value = "unchanged";
    EXPECT_EQ(IniRead(Path(), c.section, c.key, value), c.found) << c.section << "/" << c.key;
    EXPECT_EQ(value, c.found ? c.value : "unchanged") << c.section << "/" << c.key;
  }
}

TEST_F(IniFileTest, FirstOfRepeatedSectionsAndKeysCounts) {
  // [a] names the same section as [A] but is not merged with it: the search stays in the first
  // one, so "other" is not found. The key above the first section belongs to none.
  Write("key=before any section\n[A]\nkey=1\nkey=2\n[B]\nkey=3\n[a]\nkey=4\nother=5\n");
  std::string value;
  ASSERT_TRUE(IniRead(Path(), "A", "key", value));
  EXPECT_EQ(value, "1");
  EXPECT_FALSE(IniRead(Path(), "A", "other", value));
}

TEST_F(IniFileTest, MissingFileReadsAsEmpty) {
  std::string value = "unchanged";
  EXPECT_FALSE(IniRead(Path(), "System", "Port", value));
  EXPECT_FALSE(IniRead("", "System", "Port", value));
  EXPECT_EQ(value, "unchanged");
}

TEST_F(IniFileTest, WriteChangesOnlyWhatItMust) {
  const struct {
    const char* before;
    const char* section;
    const char* key;
    const char* value;
    const char* after;
  } cases[] = {
      // Replaced in place; comments, blank lines, spacing and order stay.
      {"; settings\n[System]\nPort = 80\n\n[Other]\nPort=1\n", "system", "PORT", "8080",
       "; settings\n[System]\nPort = 8080\n\n[Other]\nPort=1\n"},
      // A new key ends its section, before the blank lines that part it from the next.
      {"[A]\nx=1\n\n\n[B]\ny=2\n", "A", "z", "3", "[A]\nx=1\nz=3\n\n\n[B]\ny=2\n"},
      {"[A]\n[B]\ny=2\n", "A", "z", "3", "[A]\nz=3\n[B]\ny=2\n"},
      // A new section ends the file.
      {"[A]\nx=1\n", "B", "y", "2", "[A]\nx=1\n[B]\ny=2\n"},
      {"", "B", "y", "2", "[B]\ny=2\n"},
      // The file's own line ends stay, for new lines too.
      {"[A]\r\nx=1\r\n", "A", "x", "9", "[A]\r\nx=9\r\n"},
      {"[A]\r\nx=1\r\n", "A", "y", "2", "[A]\r\nx=1\r\ny=2\r\n"},
      {"[A]\r\nx=1\r\n", "B", "y", "2", "[A]\r\nx=1\r\n[B]\r\ny=2\r\n"},
      // Without a final line end.
      {"[A]\nx=1", "A", "x", "9", "[A]\nx=9"},
      {"[A]\nx=1", "A", "y", "2", "[A]\nx=1\ny=2"},
      {"[A]\nx=1", "B", "y", "2", "[A]\nx=1\n[B]\ny=2\n"},
      // The byte-order mark stays in front.
      {"\xEF\xBB\xBF[A]\nx=1\n", "a", "x", "2", "\xEF\xBB\xBF[A]\nx=2\n"},
      // An empty value leaves the key present.
      {"[A]\nx=1\n", "A", "x", "", "[A]\nx=\n"},
      // A value holding "=" and blanks inside.
      {"[A]\n", "A", "url", "http://h/?a=b c", "[A]\nurl=http://h/?a=b c\n"},
      // Lines the reader does not understand are kept as they are.
      {"garbage line\n[A]\n  odd\tline  \nx=1\n", "A", "x", "2", "garbage line\n[A]\n  odd\tline  \nx=2\n"},
  };
  for (const auto& c : cases) {
    Write(c.before);
    ASSERT_TRUE(IniWrite(Path(), c.section, c.key, c.value)) << c.before;
    // Whole contents are compared, byte for byte, so a stray blank or a changed line end fails the
    // case as well.
    EXPECT_EQ(Content(), c.after) << c.before;
    // Reading the key back shows that writer and reader agree on where it lies, also when the case
    // of the names differs from the file's.
    std::string value;
    EXPECT_TRUE(IniRead(Path(), c.section, c.key, value)) << c.before;
    EXPECT_EQ(value, c.value) << c.before;
  }
}

TEST_F(IniFileTest, WriteCreatesAMissingFile) {
  ASSERT_TRUE(IniWrite(Path(), "System", "Upload", "/srv/up"));
  EXPECT_EQ(Content(), "[System]\nUpload=/srv/up\n");
  EXPECT_TRUE(Strays().empty());
}

// Each case would read back as something else. A line break in the value starts a new line and
// could open a section, "x=y" would split at the wrong sign, ";x" would become a comment, "[x"
// would look like a section, and a blank key is empty once trimmed. All are refused before the
// file changes.
TEST_F(IniFileTest, RefusesWhatWouldBreakTheFilesLines) {
  Write("[A]\nx=1\n");
  const struct {
    const char* section;
    const char* key;
    const char* value;
  } cases[] = {
      {"A", "x", "1\n[Evil]\ny=2"}, {"A", "x", "a\rb"}, {"A", "", "v"},     {"", "x", "v"},
      {"A", "x=y", "v"},            {"A]", "x", "v"},   {"A\n", "x", "v"}, {"A", "[x", "v"},
      {"A", ";x", "v"},             {"A", " ", "v"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(IniWrite(Path(), c.section, c.key, c.value)) << c.section << "/" << c.key << "=" << c.value;
  }
  EXPECT_FALSE(IniWrite("", "A", "x", "v"));
  EXPECT_EQ(Content(), "[A]\nx=1\n");
}

TEST_F(IniFileTest, WriteIntoAMissingFolderFailsAndCreatesNothing) {
  EXPECT_FALSE(IniWrite(folder_.File("no/such/test.ini"), "A", "x", "1"));
  // Folders on the way to the file are not created, so a mistyped path leaves nothing behind.
  EXPECT_FALSE(PathExists(folder_.File("no")));
}

TEST_F(IniFileTest, NewFileKeepsTheOldFilesPermissions) {
  Write("[A]\nx=1\n");
  // 0640 is neither the common default of 0644 nor the 0600 of mkstemp, so a replacement file that
  // did not take over the mode would show.
  ASSERT_EQ(chmod(Path().c_str(), 0640), 0);
  ASSERT_TRUE(IniWrite(Path(), "A", "x", "2"));
  struct stat facts {};
  ASSERT_EQ(stat(Path().c_str(), &facts), 0);
  // The mask drops the file-type bits that st_mode also carries.
  EXPECT_EQ(facts.st_mode & 07777, 0640u);
}

TEST_F(IniFileTest, FailedWriteLeavesTheOldFileAndNoTemporaryFile) {
  const std::string before = "[A]\nx=1\n";
  Write(before);
  // A child limited to small files cannot write the new text (EFBIG), even as root.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // By default SIGXFSZ ends the process; ignored, it lets the write fail with an error that
    // IniWrite has to handle.
    signal(SIGXFSZ, SIG_IGN);
    // The limit is 64 bytes and the new value alone has 1000, so the write cannot complete.
    rlimit limit{64, 64};
    setrlimit(RLIMIT_FSIZE, &limit);
    // The child reports 0 when the write failed as expected. It leaves through _exit, so it
    // neither runs the fixture's destructor nor flushes output buffered by the parent.
    _exit(IniWrite(Path(), "A", "x", std::string(1000, 'v')) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the write reported success";
  EXPECT_EQ(Content(), before);
  EXPECT_TRUE(Strays().empty());
}

// Lines that the writers below produce, after the fixed key the file starts with;
// anything else (an empty or cut file, mixed lines) is a torn file.
bool WellFormed(const std::string& content) {
  // Searching backwards from position 0 tests for a prefix. An empty text fails that test first,
  // so back() is not called on an empty string.
  if (content.rfind("[Fixed]\nkfixed=vkfixed\n", 0) != 0 || content.back() != '\n') return false;
  std::istringstream lines(content);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.size() > 2 && line.front() == '[' && line.back() == ']') continue;
    const std::size_t equals = line.find('=');
    // In a whole line the value is "v" followed by the key, as in "k2_5=vk2_5"; a line cut short
    // or mixed with another breaks this.
    if (equals == std::string::npos || line.compare(equals + 1, std::string::npos, "v" + line.substr(0, equals)) != 0) {
      return false;
    }
  }
  return true;
}

// One look at the file while others write it: counts a torn file and a lost fixed key.
void ReadWhileWritten(const std::string& path, std::atomic<int>& torn, std::atomic<int>& missed) {
  // A file that cannot be opened gives an empty text, which counts as torn. The raw read and
  // IniRead may see two versions of the file, but each must be complete.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!WellFormed(text.str())) ++torn;
  std::string value;
  if (!IniRead(path, "Fixed", "kfixed", value) || value != "vkfixed") ++missed;
}

std::string Key(int writer, int n) { return "k" + std::to_string(writer) + "_" + std::to_string(n); }

// Six writers with 20 keys each make 120 keys, 60 of them in the shared section, where a writer
// working from an outdated copy would drop its neighbours' keys.
constexpr int kWriters = 6;
constexpr int kKeysPerWriter = 20;

// Every writer puts its keys into its own section and into a shared one.
bool WriteKeys(const std::string& path, int writer) {
  for (int n = 0; n < kKeysPerWriter; ++n) {
    const std::string key = Key(writer, n);
    const std::string section = n % 2 == 0 ? "Shared" : "Writer" + std::to_string(writer);
    if (!IniWrite(path, section, key, "v" + key)) return false;
  }
  return true;
}

// The section is worked out by the same rule as in WriteKeys, even numbers shared and odd ones in
// the writer's own section, so the two must change together.
void ExpectEveryKey(const std::string& path) {
  for (int writer = 0; writer < kWriters; ++writer) {
    for (int n = 0; n < kKeysPerWriter; ++n) {
      const std::string key = Key(writer, n);
      const std::string section = n % 2 == 0 ? "Shared" : "Writer" + std::to_string(writer);
      std::string value;
      EXPECT_TRUE(IniRead(path, section, key, value)) << section << "/" << key;
      EXPECT_EQ(value, "v" + key);
    }
  }
}

TEST_F(IniFileTest, ConcurrentThreadsLoseNoKeyAndReadersSeeWholeFiles) {
  Write("[Fixed]\nkfixed=vkfixed\n");
  std::atomic<int> writersLeft{kWriters};
  std::atomic<bool> allWritten{true};
  std::vector<std::thread> threads;
  for (int writer = 0; writer < kWriters; ++writer) {
    // The writer's number is captured by value, because the loop changes the variable while the
    // thread is running.
    threads.emplace_back([&, writer] {
      if (!WriteKeys(Path(), writer)) allWritten = false;
      // The count goes down even after a failed write; otherwise the readers would keep going up
      // to their bound.
      --writersLeft;
    });
  }
  std::atomic<int> tornReads{0}, missedReads{0}, reads{0};
  for (int r = 0; r < 2; ++r) {
    threads.emplace_back([&] {
      // Reads until the writers are done, and at most a bounded number of times.
      for (int i = 0; i < 100000 && writersLeft > 0; ++i) {
        ReadWhileWritten(Path(), tornReads, missedReads);
        ++reads;
      }
    });
  }
  // Joining comes before the checks: until then the counters still move, and the threads use
  // variables of this function by reference.
  for (auto& t : threads) t.join();
  EXPECT_TRUE(allWritten);
  EXPECT_EQ(tornReads, 0);
  EXPECT_EQ(missedReads, 0);
  // Zero torn reads would mean nothing if the writers had finished before a reader got its first
  // look.
  EXPECT_GT(reads, 0);
  ExpectEveryKey(Path());
  EXPECT_TRUE(WellFormed(Content()));
  EXPECT_TRUE(Strays().empty());
}

TEST_F(IniFileTest, ConcurrentProcessesLoseNoKeyAndReadersSeeWholeFiles) {
  Write("[Fixed]\nkfixed=vkfixed\n");
  std::vector<pid_t> children;
  for (int writer = 0; writer < kWriters; ++writer) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // A child process has its own memory, so its result can only come back as an exit status, not
    // through a flag as with the threads.
    if (child == 0) _exit(WriteKeys(Path(), writer) ? 0 : 1);
    children.push_back(child);
  }
  // Only this process touches these counters; they are atomic because ReadWhileWritten takes them
  // that way.
  std::atomic<int> torn{0}, missed{0};
  std::size_t running = children.size();
  std::vector<bool> done(children.size(), false);
  for (int i = 0; i < 100000 && running > 0; ++i) {
    ReadWhileWritten(Path(), torn, missed);
    for (std::size_t c = 0; c < children.size(); ++c) {
      int status = 0;
      // WNOHANG makes waitpid return 0 while the child is still running, so the loop goes on
      // reading the file. A child already collected must be skipped, since it can be waited for
      // only once.
      if (!done[c] && waitpid(children[c], &status, WNOHANG) == children[c]) {
        done[c] = true;
        --running;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer " << c;
      }
    }
  }
  // If the bounded loop ended first, the remaining writers are waited for here, before the keys
  // are counted.
  for (std::size_t c = 0; c < children.size(); ++c) {
    int status = 0;
    if (!done[c]) {
      ASSERT_EQ(waitpid(children[c], &status, 0), children[c]);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer " << c;
    }
  }
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(missed, 0);
  ExpectEveryKey(Path());
  EXPECT_TRUE(Strays().empty());
}

// The limit counts bytes, not characters. In "aéz" a limit of 2 falls between the two bytes of é,
// so the cut moves back to "a"; a limit of 3 takes é whole.
TEST(CutText, CutsAtTheLimitButNeverInsideACharacter) {
  const struct {
    std::string text;
    std::size_t max;
    std::string cut;
  } cases[] = {
      {"abc", 5, "abc"},
      {"abcdef", 3, "abc"},
      {"", 0, ""},
      {"abc", 0, ""},
      {"a\xC3\xA9z", 2, "a"},                  // é is two bytes
      {"a\xC3\xA9z", 3, "a\xC3\xA9"},
      {"\xE2\x82\xAC\xE2\x82\xAC", 5, "\xE2\x82\xAC"},  // € is three bytes
      {"\xF0\x9F\x98\x80!", 3, ""},            // a four-byte emoji does not fit
  };
  for (const auto& c : cases) EXPECT_EQ(CutText(c.text, c.max), c.cut) << c.text << " " << c.max;
}

}  // namespace
}  // namespace parvane::testing
