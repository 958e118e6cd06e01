/*
 * Checks the file helpers on real files, links and pipes in temporary folders, looking at both the
 * returned result and what is left on disk. The FilesTest cases get a new empty folder each, which
 * lets them list its names to prove that no temporary file remains. The path splitting cases are
 * pure text and touch no file. The OpenBeneath test builds its own tree and goes through it twice,
 * flipping a process-wide switch between two ways of opening, which it has to set back at the end.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "base/base.h"
#include "temp_program_folder.h"

namespace fs = std::filesystem;

namespace parvane::testing {
namespace {

using testing::TempProgramFolder;

// The mask 07777 keeps the set-id and sticky bits along with the permissions. A path that cannot
// be examined gives 0, which none of the expected modes equals.
unsigned ModeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Names in the folder, so that a test sees no temporary file is left behind.
std::vector<std::string> Names(const std::string& folder) {
  // Directory iteration has no defined order, so the names are sorted before they are compared.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class FilesTest : public ::testing::Test {
 protected:
  TempProgramFolder folder_{TempProgramFolder::Contents::Empty};
};

TEST_F(FilesTest, ReadWholeFileTellsWhatItFound) {
  folder_.WriteFile("ten.txt", "0123456789");
  folder_.WriteFile("empty.txt", "");
  fs::create_directory(folder_.File("folder"));
  // Nothing ever opens the pipe for writing, so a reader that waited for a writer would hang the
  // test here.
  ASSERT_EQ(::mkfifo(folder_.File("pipe").c_str(), 0600), 0);
  fs::create_symlink(folder_.File("ten.txt"), folder_.File("link"));

  // The limit is inclusive: ten bytes pass with a limit of 10, while 9 gives TooLarge together
  // with the first nine bytes. A limit of 0 still accepts an empty file. The two link rows differ
  // only in FollowLink, so they show that No refuses the link itself.
  const struct {
    const char* name;
    std::size_t limit;
    FollowLink follow;
    ReadResult result;
    std::string_view text;
  } cases[] = {
      {"ten.txt", kNoReadLimit, FollowLink::Yes, ReadResult::Done, "0123456789"},
      {"ten.txt", 10, FollowLink::Yes, ReadResult::Done, "0123456789"},
      {"ten.txt", 9, FollowLink::Yes, ReadResult::TooLarge, "012345678"},
      {"ten.txt", 0, FollowLink::Yes, ReadResult::TooLarge, ""},
      {"empty.txt", 0, FollowLink::Yes, ReadResult::Done, ""},
      {"missing.txt", kNoReadLimit, FollowLink::Yes, ReadResult::Missing, ""},
      {"folder", kNoReadLimit, FollowLink::Yes, ReadResult::Failed, ""},
      // A pipe with no writer would block a plain open: refused at once instead.
      {"pipe", kNoReadLimit, FollowLink::Yes, ReadResult::Failed, ""},
      {"link", kNoReadLimit, FollowLink::Yes, ReadResult::Done, "0123456789"},
      {"link", kNoReadLimit, FollowLink::No, ReadResult::Failed, ""},
  };
  for (const auto& c : cases) {
    // Starting from old content proves that the text is overwritten or emptied in the failing
    // cases too.
    std::string text = "stale";
    EXPECT_EQ(ReadWholeFile(folder_.File(c.name), text, c.limit, c.follow), c.result) << c.name << " " << c.limit;
    EXPECT_EQ(text, c.text) << c.name << " " << c.limit;
  }
}

TEST_F(FilesTest, ReadsFilesLargerThanOneChunk) {
  std::string big(300 * 1024, 'x');
  // The marks sit at offsets 0, 4093, 8186 and so on, as 'a', 'l', 'w'. Since 4093 is not a
  // divisor of a usual block size, they shift from block to block, and a lost or swapped block
  // would show in the comparison.
  for (std::size_t i = 0; i < big.size(); i += 4093) big[i] = static_cast<char>('a' + i % 26);
  folder_.WriteFile("big.bin", big);
  std::string text;
  ASSERT_EQ(ReadWholeFile(folder_.File("big.bin"), text), ReadResult::Done);
  EXPECT_EQ(text, big);
}

TEST_F(FilesTest, WriteAllWritesEveryByte) {
  // One MiB gives the helper a large amount to write in full; reading the file back shows that the
  // bytes are complete and in order.
  const std::string data(1 << 20, 'w');
  const std::string path = folder_.File("out.bin");
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(WriteAll(fd, data));
  ::close(fd);
  EXPECT_EQ(folder_.ReadFile("out.bin"), data);
  // A descriptor of -1 makes the write fail at once, and that must come back as false.
  EXPECT_FALSE(WriteAll(-1, "x"));
}

TEST_F(FilesTest, AtomicReplaceWritesKeepsOrSetsTheModeAndLeavesNoTemporary) {
  const std::string path = folder_.File("state.ini");
  // The umask belongs to the whole process, so the old value is kept to be put back later. With
  // 022 a new file gets 0666 & ~022 = 0644.
  const mode_t mask = ::umask(022);
  ASSERT_TRUE(ReplaceFileAtomically(path, "first"));
  EXPECT_EQ(folder_.ReadFile("state.ini"), "first");
  EXPECT_EQ(ModeOf(path), 0644u) << "a new file: 0666 less the umask";

  // 0600 differs from the 0644 a new file would get, so the check below can tell a carried-over
  // mode from a fresh one.
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  ASSERT_TRUE(ReplaceFileAtomically(path, "second"));
  EXPECT_EQ(folder_.ReadFile("state.ini"), "second");
  EXPECT_EQ(ModeOf(path), 0600u) << "the replaced file's mode carries over";

  ASSERT_TRUE(ReplaceFileAtomically(path, "third", 0755));
  EXPECT_EQ(ModeOf(path), 0755u) << "a given mode is taken exactly, umask or not";
  ::umask(mask);
  // After three replacements the target must be the one name in the folder.
  EXPECT_EQ(Names(folder_.Path()), std::vector<std::string>{"state.ini"});
}

TEST_F(FilesTest, FailedAtomicReplaceLeavesTheOldFileAndNoTemporary) {
  // A folder at the path: the rename fails after the temporary file was written.
  fs::create_directory(folder_.File("taken"));
  EXPECT_FALSE(ReplaceFileAtomically(folder_.File("taken"), "text"));
  EXPECT_TRUE(fs::is_directory(folder_.File("taken")));
  // The parent folders do not exist and must not be made on the way: the listing below still shows
  // nothing but "taken".
  EXPECT_FALSE(ReplaceFileAtomically(folder_.File("no/such/folder/file"), "text"));
  EXPECT_EQ(Names(folder_.Path()), std::vector<std::string>{"taken"});
}

TEST(PathParts, FolderNameAndTrailingSlashes) {
  // The split is at the last slash, so "/a/b//" gives the parent "/a/b/" and an empty name. A bare
  // name has the parent ".", and the root stays "/" instead of shrinking to nothing.
  const struct {
    std::string path, parent, name, trimmed;
  } cases[] = {
      {"/a/b/c.txt", "/a/b", "c.txt", "/a/b/c.txt"},
      {"/c.txt", "/", "c.txt", "/c.txt"},
      {"c.txt", ".", "c.txt", "c.txt"},
      {"/a/b//", "/a/b/", "", "/a/b"},
      {"/", "/", "", "/"},
      {"//", "/", "", "/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParentFolder(c.path), c.parent) << c.path;
    EXPECT_EQ(FileNameOf(c.path), c.name) << c.path;
    EXPECT_EQ(WithoutTrailingSlashes(c.path), c.trimmed) << c.path;
  }
}

// Each case opened through openat2 and again as on a kernel without it, which follows
// no link at all.
TEST(OpenBeneath, NoLinkLeadsOutOfTheFolder) {
  TempProgramFolder root(TempProgramFolder::Contents::Empty);
  root.WriteFile("images/plain.png", "plain");
  root.WriteFile("images/deeper/inner.png", "inner");
  root.WriteFile("outside.txt", "secret");
  // This is the folder to stay beneath; outside.txt lies next to it and must not be reachable
  // through any of the links below.
  const std::string images = root.File("images");
  fs::create_symlink("plain.png", images + "/inside-link.png");
  fs::create_symlink(root.File("outside.txt"), images + "/absolute-out.png");
  fs::create_symlink("../outside.txt", images + "/relative-out.png");
  fs::create_symlink("/proc/self/root/" + root.File("outside.txt"), images + "/through-proc.png");
  fs::create_symlink(root.Path(), images + "/folder-out");
  fs::create_symlink(images, root.File("images-link"));

  struct Case {
    const char* relative;
    const char* withOpenat2;  // the content read; nullptr when the open must fail
    const char* eachStep;     // the same without openat2
  };
  // The two expectations differ in the inside-link.png row alone: openat2 can follow a link and
  // check that it stays inside, while the step-by-step way refuses links altogether.
  const Case cases[] = {
      {"plain.png", "plain", "plain"},
      {"deeper/inner.png", "inner", "inner"},
      {"deeper//./inner.png", "inner", "inner"},
      {"inside-link.png", "plain", nullptr},  // a link that stays inside
      {"absolute-out.png", nullptr, nullptr},
      {"relative-out.png", nullptr, nullptr},
      {"through-proc.png", nullptr, nullptr},
      {"folder-out/outside.txt", nullptr, nullptr},
      {"../outside.txt", nullptr, nullptr},
      {"missing.png", nullptr, nullptr},
  };
  // Takes over the descriptor and closes it. "<refused>" keeps a failed open apart from an empty
  // file; 64 bytes are enough for the short contents used here.
  auto read = [](int fd) {
    std::string text(64, '\0');
    ssize_t got = fd >= 0 ? ::read(fd, text.data(), text.size()) : -1;
    if (fd >= 0) close(fd);
    text.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return fd >= 0 ? text : std::string("<refused>");
  };
  for (bool without : {false, true}) {
    // The switch applies to the calls that follow, so the whole table and the checks after it run
    // once in each mode.
    SetOpenBeneathWithoutOpenat2ForTesting(without);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.relative) + (without ? " without openat2" : " with openat2"));
      const char* expected = without ? c.eachStep : c.withOpenat2;
      EXPECT_EQ(read(OpenBeneath(images, c.relative, O_RDONLY)), expected ? expected : "<refused>");
    }
    // The folder itself may be a link.
    EXPECT_EQ(read(OpenBeneath(root.File("images-link"), "plain.png", O_RDONLY)), "plain");
    // Cleared first, so that a nonzero value afterwards must come from the refused open.
    errno = 0;
    EXPECT_EQ(OpenBeneath(images, "absolute-out.png", O_RDONLY), -1);
    EXPECT_NE(errno, 0);
    const int fd = OpenBeneath(images, "plain.png", O_RDONLY);
    EXPECT_GE(fd, 0);
    // The open was asked for O_RDONLY only, so the flag must have been added by OpenBeneath.
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "close-on-exec is always set";
    close(fd);
  }
  // Later tests in this process would otherwise go on without openat2.
  SetOpenBeneathWithoutOpenat2ForTesting(false);
}

}  // namespace
}  // namespace parvane::testing
