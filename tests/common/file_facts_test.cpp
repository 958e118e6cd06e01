/*
 * Checks what ReadFileFacts and PathExists report for regular files, folders, a pipe and paths
 * that name nothing. Each test creates its entries in an empty temporary folder and then looks
 * them up by path. ReadFileFacts returns true only for a regular file; on false, isFolder tells a
 * folder from the other cases. PathExists is wider and accepts folders and pipes too.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "common/common.h"
#include "scoped_locale.h"
#include "temp_program_folder.h"

namespace parvane::testing {
namespace {

using testing::TempProgramFolder;

// GoogleTest builds a new fixture object for each test, so the entries one test creates are not
// seen by the next.
class FileFactsTest : public ::testing::Test {
 protected:
  TempProgramFolder folder_{TempProgramFolder::Contents::Empty};
};

TEST_F(FileFactsTest, FillsEveryFieldOfAFile) {
  folder_.WriteFile("docs/archive.tar.gz", "12345");
  const std::string path = folder_.File("docs/archive.tar.gz");
  FileFacts facts;
  ASSERT_TRUE(ReadFileFacts(path, facts));
  EXPECT_EQ(facts.path, path);
  EXPECT_EQ(facts.name, "archive.tar.gz");
  EXPECT_EQ(facts.size, 5);
  EXPECT_FALSE(facts.isFolder);
  EXPECT_EQ(facts.extension, "gz");
  EXPECT_EQ(facts.folder, folder_.File("docs"));
  EXPECT_EQ(facts.sizeText, GroupedNumber(5));
  struct stat entry {};
  // The expected time is read from the file itself, and its text is built with the same
  // locale-dependent format, so the check holds in any locale and time zone.
  ASSERT_EQ(stat(path.c_str(), &entry), 0);
  EXPECT_EQ(facts.lastWrite, entry.st_mtime);
  EXPECT_EQ(facts.lastWriteText, FormatLocalTime(entry.st_mtime, DateTimeFormat(DateTimeParts::DateAndTime)));
}

TEST_F(FileFactsTest, ExtensionIsTheTextAfterTheLastDotOfTheName) {
  const struct {
    const char* name;
    const char* extension;
  } cases[] = {{"README", ""}, {"photo.JPG", "JPG"}, {"trailing.", ""}, {".profile", "profile"}};
  // The dot in the folder's name is the trap: searching the whole path of "v1.2/README" for the
  // last dot would give "2/README" instead of no extension.
  std::filesystem::create_directory(folder_.File("v1.2"));
  for (const auto& c : cases) {
    const std::string relative = std::string("v1.2/") + c.name;
    folder_.WriteFile(relative, "x");
    FileFacts facts;
    ASSERT_TRUE(ReadFileFacts(folder_.File(relative), facts)) << c.name;
    EXPECT_EQ(facts.extension, c.extension) << c.name;
  }
}

TEST_F(FileFactsTest, FolderIsNoFileAndSaysSo) {
  std::filesystem::create_directory(folder_.File("sub"));
  for (const std::string& path : {folder_.File("sub"), folder_.File("sub/."), folder_.File("sub/..")}) {
    FileFacts facts;
    EXPECT_FALSE(ReadFileFacts(path, facts)) << path;
    EXPECT_TRUE(facts.isFolder) << path;
    EXPECT_TRUE(PathExists(path)) << path;
  }
}

TEST_F(FileFactsTest, MissingEmptyAndSpecialPathsGiveFalse) {
  ASSERT_EQ(mkfifo(folder_.File("pipe").c_str(), 0600), 0);
  const std::string missing = folder_.File("missing.txt");
  // Taken as a C string this path ends at the NUL and names the pipe; taken whole it names
  // nothing.
  const std::string withNul = folder_.File("pipe") + std::string(1, '\0') + "x";
  for (const std::string& path : {std::string(), missing, folder_.File("pipe"), withNul}) {
    FileFacts facts;
    EXPECT_FALSE(ReadFileFacts(path, facts));
    EXPECT_FALSE(facts.isFolder);
  }
  EXPECT_FALSE(PathExists(""));
  EXPECT_FALSE(PathExists(missing));
  EXPECT_TRUE(PathExists(folder_.File("pipe")));
}

TEST_F(FileFactsTest, WildcardCharactersAreTakenLiterally) {
  folder_.WriteFile("a*b.txt", "x");
  FileFacts facts;
  EXPECT_TRUE(ReadFileFacts(folder_.File("a*b.txt"), facts));
  EXPECT_EQ(facts.name, "a*b.txt");
  // As a pattern "a?b.txt" would match the existing "a*b.txt"; as a plain name it does not exist.
  EXPECT_FALSE(ReadFileFacts(folder_.File("a?b.txt"), facts));
  EXPECT_FALSE(ReadFileFacts(folder_.File("*.txt"), facts));
  EXPECT_FALSE(PathExists(folder_.File("*")));
}

TEST_F(FileFactsTest, SizeBeyondFourGibibytesIsKept) {
  testing::ScopedLocale locale(testing::kEnglishLocale);
  ASSERT_TRUE(locale.ok());
  const std::string path = folder_.File("big.iso");
  folder_.WriteFile("big.iso", "");
  // 5 * 2^30 is 5,368,709,120, more than 32 bits hold: a size cut to 32 bits would read
  // 1,073,741,824. The LL suffix matters, since the shift would overflow an int.
  constexpr std::int64_t kFiveGibibytes = 5LL << 30;
  ASSERT_EQ(truncate(path.c_str(), kFiveGibibytes), 0);  // sparse: takes no disk space
  FileFacts facts;
  ASSERT_TRUE(ReadFileFacts(path, facts));
  EXPECT_EQ(facts.size, kFiveGibibytes);
  EXPECT_EQ(facts.sizeText, "5,368,709,120");
}

}  // namespace
}  // namespace parvane::testing
