// Table share and ShareFile.
#include <filesystem>

#include "store_fixture.h"

namespace parvane::testing {
namespace {

namespace fs = std::filesystem;
using SharesTest = StoreTest;

constexpr const char* kOldTime = "2001-01-01 00:00:00";

TEST_F(SharesTest, ShareFileOfNothingOrAFolderWritesNothing) {
  EXPECT_FALSE(store_.ShareFile(folder_.File("files/missing.txt"), 1, 0, ""));
  fs::create_directories(folder_.File("files/folder"));
  EXPECT_FALSE(store_.ShareFile(folder_.File("files/folder"), 1, 0, ""));
  EXPECT_FALSE(store_.ShareFile("", 1, 0, ""));
  EXPECT_EQ(store_.CountRows(StoreTable::Shares), 0);
  EXPECT_TRUE(observer_->Take().empty());
}

TEST_F(SharesTest, NewShareTakesItsNameFromTheFile) {
  const std::string path = MakeFile("report.pdf");
  ASSERT_TRUE(store_.ShareFile(path, 0, 0, ""));
  SharedFileRecord share;
  ASSERT_TRUE(store_.FindShareByPath(path, share));
  EXPECT_GT(share.fileno, 0);
  EXPECT_EQ(share.filepath, path);
  EXPECT_EQ(share.filename, "report.pdf");
  EXPECT_EQ(share.filedesc, "");
  EXPECT_EQ(share.sharemode, 0);
  EXPECT_EQ(share.isupload, 0);
  EXPECT_EQ(share.uploader, "");
  std::time_t when = 0;
  EXPECT_TRUE(ParseLocalTime(share.sharetime, DateTimeFormat(DateTimeParts::DateAndTime), when));
  EXPECT_LE(std::abs(std::difftime(std::time(nullptr), when)), 5.0);
  EXPECT_EQ(observer_->Take(), (std::vector<std::string>{Event("ShareChanged", share.fileno)}));
}

TEST_F(SharesTest, SharingAgainKeepsOneRowWithTheNewModeAndTime) {
  const std::string path = MakeFile("twice.txt");
  ASSERT_TRUE(store_.ShareFile(path, 0, 0, ""));
  SharedFileRecord first;
  ASSERT_TRUE(store_.FindShareByPath(path, first));
  first.sharetime = kOldTime;
  first.filedesc = "kept";
  ASSERT_TRUE(store_.UpdateShare(first));

  ASSERT_TRUE(store_.ShareFile(path, 1, 0, ""));
  EXPECT_EQ(store_.CountRows(StoreTable::Shares), 1);
  SharedFileRecord second;
  ASSERT_TRUE(store_.GetShare(first.fileno, second));
  EXPECT_EQ(second.sharemode, 1);
  EXPECT_NE(second.sharetime, kOldTime);
  EXPECT_EQ(second.filedesc, "kept");
  EXPECT_EQ(observer_->Take(),
            (std::vector<std::string>{Event("ShareChanged", first.fileno), Event("ShareChanged", first.fileno)}));
}

TEST_F(SharesTest, UploadsAreMarkedUntilTheLocalUserSharesTheFile) {
  const std::string uploaded = MakeFile("from-friend.zip");
  ASSERT_TRUE(store_.ShareFile(uploaded, 1, 1, "Alice(10.0.0.1)"));
  SharedFileRecord share;
  ASSERT_TRUE(store_.FindShareByPath(uploaded, share));
  EXPECT_EQ(share.isupload, 1);
  EXPECT_EQ(share.uploader, "Alice(10.0.0.1)");

  // An upload over a file already shared under that path: one row, the local user's.
  const std::string shared = MakeFile("mine.zip");
  ASSERT_TRUE(store_.ShareFile(shared, 0, 0, ""));
  ASSERT_TRUE(store_.ShareFile(shared, 1, 1, "Guest(10.0.0.2)"));
  ASSERT_TRUE(store_.FindShareByPath(shared, share));
  EXPECT_EQ(share.isupload, 0);
  EXPECT_EQ(share.uploader, "");
  EXPECT_EQ(share.sharemode, 1);
  EXPECT_EQ(store_.CountRows(StoreTable::Shares), 2);
}

TEST_F(SharesTest, PathsAreFoundExactlyAsTheyAre) {
  const std::string quoted = MakeFile("it's \"quoted\"; --.txt");
  const std::string lower = MakeFile("a.txt");
  ASSERT_TRUE(store_.ShareFile(quoted, 1, 0, ""));
  ASSERT_TRUE(store_.ShareFile(lower, 1, 0, ""));
  SharedFileRecord share;
  EXPECT_TRUE(store_.FindShareByPath(quoted, share));
  EXPECT_EQ(share.filepath, quoted);
  // Linux tells A.txt from a.txt: the other file is no share.
  const std::string upper = MakeFile("A.txt");
  share = {};
  EXPECT_FALSE(store_.FindShareByPath(upper, share));
  EXPECT_EQ(share.fileno, 0) << "left as it was";
  EXPECT_EQ(store_.CountRows(StoreTable::Shares, Condition::ShareByPath(upper)), 0);
  ASSERT_TRUE(store_.ShareFile(upper, 0, 0, ""));
  EXPECT_EQ(store_.CountRows(StoreTable::Shares), 3) << "A.txt is a share of its own";
  ASSERT_TRUE(store_.FindShareByPath(lower, share));
  EXPECT_EQ(share.sharemode, 1);
}

TEST_F(SharesTest, ConditionsSelectByModeNumberAndPath) {
  const std::string freeFile = MakeFile("free.txt");
  const std::string authFile = MakeFile("auth.txt");
  ASSERT_TRUE(store_.ShareFile(freeFile, 0, 0, ""));
  ASSERT_TRUE(store_.ShareFile(authFile, 1, 0, ""));
  SharedFileRecord freeShare, authShare;
  ASSERT_TRUE(store_.FindShareByPath(freeFile, freeShare));
  ASSERT_TRUE(store_.FindShareByPath(authFile, authShare));

  std::vector<SharedFileRecord> list(5);
  EXPECT_EQ(store_.ListShares(Condition::SharesUpToMode(0), list), 1);
  EXPECT_EQ(list.at(0).filepath, freeFile);
  EXPECT_EQ(store_.ListShares(Condition::SharesUpToMode(1), list), 2);
  EXPECT_EQ(store_.ListShares(Condition::All(), list), 2);
  EXPECT_EQ(store_.ListShares(Condition::ShareByNumber(authShare.fileno), list), 1);
  EXPECT_EQ(list.at(0).filepath, authFile);
  EXPECT_EQ(store_.ListShares(Condition::Visitors(), list), 0) << "a condition of another table";
  EXPECT_TRUE(list.empty());

  ASSERT_TRUE(store_.DeleteRows(StoreTable::Shares, Condition::ShareByPath(freeFile)));
  EXPECT_EQ(store_.CountRows(StoreTable::Shares), 1);
  EXPECT_TRUE(fs::exists(freeFile)) << "removing a share never touches the file";
}

TEST_F(SharesTest, RemovedShareLeavesTheFileAndItsNumberIsNotReused) {
  const std::string path = MakeFile("gone.txt");
  ASSERT_TRUE(store_.ShareFile(path, 1, 0, ""));
  SharedFileRecord share;
  ASSERT_TRUE(store_.FindShareByPath(path, share));
  ASSERT_TRUE(store_.DeleteRows(StoreTable::Shares, Condition::ShareByNumber(share.fileno)));
  EXPECT_FALSE(store_.GetShare(share.fileno, share));
  EXPECT_TRUE(fs::exists(path));
  ASSERT_TRUE(store_.ShareFile(MakeFile("next.txt"), 1, 0, ""));
  SharedFileRecord next;
  ASSERT_TRUE(store_.FindShareByPath(folder_.File("files/next.txt"), next));
  EXPECT_GT(next.fileno, share.fileno);
}

TEST_F(SharesTest, InsertNeverOverwritesAndUpdateNeverAdds) {
  SharedFileRecord record;
  record.fileno = 50;
  record.filepath = "/srv/x";
  record.filename = "x";
  ASSERT_TRUE(store_.InsertShare(record));
  SharedFileRecord other = record;
  other.filepath = "/srv/y";
  EXPECT_FALSE(store_.InsertShare(other));
  other.fileno = 51;
  other.filepath = "/srv/x";
  EXPECT_FALSE(store_.InsertShare(other)) << "one row per path";
  other.filepath = "/srv/y";
  EXPECT_FALSE(store_.UpdateShare(other));
  EXPECT_EQ(store_.CountRows(StoreTable::Shares), 1);

  SharedFileRecord untouched;
  untouched.filename = "as it was";
  EXPECT_FALSE(store_.GetShare(51, untouched));
  EXPECT_EQ(untouched.filename, "as it was");
}

TEST_F(SharesTest, NoNumberNoShare) {
  Sql("DELETE FROM sysno WHERE seqid=2");
  EXPECT_FALSE(store_.ShareFile(MakeFile("n.txt"), 1, 0, ""));
  EXPECT_EQ(store_.CountRows(StoreTable::Shares), 0);
  EXPECT_TRUE(observer_->Take().empty());
}

}  // namespace
}  // namespace parvane::testing
