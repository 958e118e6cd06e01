// Table share and ShareFile.
#include <algorithm>
#include <filesystem>
#include <functional>

#include "store_fixture.h"

namespace parvane::testing {
namespace {

namespace fs = std::filesystem;
using SharesTest = StoreTest;

// Follows shares from ShareFile or InsertShare through look-up, listing, update and removal. Tests
// read rows back by number, path or condition, and some also check the notifications, which Take
// hands over and clears. MakeFile supplies real files where ShareFile needs them, while
// InsertShare is given records with made-up paths. The longest test applies a chain of changes,
// some by SQL behind the store, and compares both look-ups and the listings after each one.
constexpr const char* kOldTime = "2001-01-01 00:00:00";

// A missing file, a folder and an empty path are all refused, and a refusal leaves neither a row
// nor a notification.
TEST_F(SharesTest, ShareFileOfNothingOrAFolderWritesNothing) {
  EXPECT_FALSE(store_.ShareFile(folder_.File("files/missing.txt"), ShareMode::Auth, ShareOrigin::Local, ""));
  fs::create_directories(folder_.File("files/folder"));
  EXPECT_FALSE(store_.ShareFile(folder_.File("files/folder"), ShareMode::Auth, ShareOrigin::Local, ""));
  EXPECT_FALSE(store_.ShareFile("", ShareMode::Auth, ShareOrigin::Local, ""));
  EXPECT_EQ(store_.CountRows(StoreTable::Shares), 0);
  EXPECT_TRUE(observer_->Take().empty());
}

TEST_F(SharesTest, NewShareTakesItsNameFromTheFile) {
  const std::string path = MakeFile("report.pdf");
  ASSERT_TRUE(store_.ShareFile(path, ShareMode::Free, ShareOrigin::Local, ""));
  SharedFileRecord share;
  ASSERT_TRUE(store_.FindShareByPath(path, share));
  EXPECT_GT(share.fileno, 0);
  EXPECT_EQ(share.filepath, path);
  EXPECT_EQ(share.filename, "report.pdf");
  EXPECT_EQ(share.filedesc, "");
  EXPECT_EQ(share.sharemode, ShareMode::Free);
  EXPECT_EQ(share.isupload, 0);
  EXPECT_EQ(share.uploader, "");
  std::time_t when = 0;
  // Parsing with the format the store uses proves the text well formed, and gives a time that can
  // be compared with the clock.
  EXPECT_TRUE(ParseLocalTime(share.sharetime, DateTimeFormat(DateTimeParts::DateAndTime), when));
  // Allows five seconds in either direction, since the clock moves on between sharing and
  // checking.
  EXPECT_LE(std::abs(std::difftime(std::time(nullptr), when)), 5.0);
  // Exactly one notification is expected; the look-up by path must not add another.
  EXPECT_EQ(observer_->Take(), (std::vector<std::string>{Event("ShareChanged", share.fileno)}));
}

TEST_F(SharesTest, SharingAgainKeepsOneRowWithTheNewModeAndTime) {
  const std::string path = MakeFile("twice.txt");
  ASSERT_TRUE(store_.ShareFile(path, ShareMode::Free, ShareOrigin::Local, ""));
  SharedFileRecord first;
  ASSERT_TRUE(store_.FindShareByPath(path, first));
  // Two ShareFile calls can fall in the same second and give equal times, so a time far in the
  // past is planted to make the renewal visible.
  first.sharetime = kOldTime;
  first.filedesc = "kept";
  ASSERT_TRUE(store_.UpdateShare(first));

  ASSERT_TRUE(store_.ShareFile(path, ShareMode::Auth, ShareOrigin::Local, ""));
  EXPECT_EQ(store_.CountRows(StoreTable::Shares), 1);
  SharedFileRecord second;
  ASSERT_TRUE(store_.GetShare(first.fileno, second));
  EXPECT_EQ(second.sharemode, ShareMode::Auth);
  EXPECT_NE(second.sharetime, kOldTime);
  EXPECT_EQ(second.filedesc, "kept");
  // Three writes but two notifications: both ShareFile calls report the share, while UpdateShare
  // reports nothing.
  EXPECT_EQ(observer_->Take(),
            (std::vector<std::string>{Event("ShareChanged", first.fileno), Event("ShareChanged", first.fileno)}));
}

TEST_F(SharesTest, UploadsAreMarkedUntilTheLocalUserSharesTheFile) {
  const std::string uploaded = MakeFile("from-friend.zip");
  ASSERT_TRUE(store_.ShareFile(uploaded, ShareMode::Auth, ShareOrigin::Upload, "Alice(10.0.0.1)"));
  SharedFileRecord share;
  ASSERT_TRUE(store_.FindShareByPath(uploaded, share));
  EXPECT_EQ(share.isupload, 1);
  EXPECT_EQ(share.uploader, "Alice(10.0.0.1)");

  // An upload over a file already shared under that path: one row, the local user's.
  const std::string shared = MakeFile("mine.zip");
  ASSERT_TRUE(store_.ShareFile(shared, ShareMode::Free, ShareOrigin::Local, ""));
  // The upload changes the mode from Free to Auth but takes over neither the upload mark nor the
  // uploader, so the row stays the local user's.
  ASSERT_TRUE(store_.ShareFile(shared, ShareMode::Auth, ShareOrigin::Upload, "Guest(10.0.0.2)"));
  ASSERT_TRUE(store_.FindShareByPath(shared, share));
  EXPECT_EQ(share.isupload, 0);
  EXPECT_EQ(share.uploader, "");
  EXPECT_EQ(share.sharemode, ShareMode::Auth);
  // One row for each of the two paths, although ShareFile ran three times.
  EXPECT_EQ(store_.CountRows(StoreTable::Shares), 2);
}

TEST_F(SharesTest, PathsAreFoundExactlyAsTheyAre) {
  // Holds a single quote, double quotes, a semicolon and "--", which would break a statement if
  // the path were pasted into its text unescaped.
  const std::string quoted = MakeFile("it's \"quoted\"; --.txt");
  const std::string lower = MakeFile("a.txt");
  ASSERT_TRUE(store_.ShareFile(quoted, ShareMode::Auth, ShareOrigin::Local, ""));
  ASSERT_TRUE(store_.ShareFile(lower, ShareMode::Auth, ShareOrigin::Local, ""));
  SharedFileRecord share;
  EXPECT_TRUE(store_.FindShareByPath(quoted, share));
  EXPECT_EQ(share.filepath, quoted);
  // Linux tells A.txt from a.txt: the other file is no share.
  const std::string upper = MakeFile("A.txt");
  // Still holds the quoted file's row at this point; emptied so that number 0 afterwards proves
  // the failed look-up wrote nothing into it.
  share = {};
  EXPECT_FALSE(store_.FindShareByPath(upper, share));
  EXPECT_EQ(share.fileno, 0) << "left as it was";
  EXPECT_EQ(store_.CountRows(StoreTable::Shares, Condition::ShareByPath(upper)), 0);
  ASSERT_TRUE(store_.ShareFile(upper, ShareMode::Free, ShareOrigin::Local, ""));
  EXPECT_EQ(store_.CountRows(StoreTable::Shares), 3) << "A.txt is a share of its own";
  // The other file was shared as Free, so finding Auth here shows that its sharing did not change
  // this row.
  ASSERT_TRUE(store_.FindShareByPath(lower, share));
  EXPECT_EQ(share.sharemode, ShareMode::Auth);
}

TEST_F(SharesTest, ConditionsSelectByModeNumberAndPath) {
  const std::string freeFile = MakeFile("free.txt");
  const std::string authFile = MakeFile("auth.txt");
  ASSERT_TRUE(store_.ShareFile(freeFile, ShareMode::Free, ShareOrigin::Local, ""));
  ASSERT_TRUE(store_.ShareFile(authFile, ShareMode::Auth, ShareOrigin::Local, ""));
  SharedFileRecord freeShare, authShare;
  ASSERT_TRUE(store_.FindShareByPath(freeFile, freeShare));
  ASSERT_TRUE(store_.FindShareByPath(authFile, authShare));

  // Starts with five blank records so that the counts and list.at(0) show that a listing replaces
  // old contents instead of adding to them.
  std::vector<SharedFileRecord> list(5);
  // Modes are ordered, Free being 0 and Auth 1, so a limit of Free selects one share and a limit
  // of Auth selects both.
  EXPECT_EQ(store_.ListShares(Condition::SharesUpToMode(ShareMode::Free), list), 1);
  EXPECT_EQ(list.at(0).filepath, freeFile);
  EXPECT_EQ(store_.ListShares(Condition::SharesUpToMode(ShareMode::Auth), list), 2);
  EXPECT_EQ(store_.ListShares(Condition::All(), list), 2);
  EXPECT_EQ(store_.ListShares(Condition::ShareByNumber(authShare.fileno), list), 1);
  EXPECT_EQ(list.at(0).filepath, authFile);
  // A condition meant for accounts selects no share at all, rather than being ignored and
  // selecting every one.
  EXPECT_EQ(store_.ListShares(Condition::Visitors(), list), 0) << "a condition of another table";
  EXPECT_TRUE(list.empty());

  ASSERT_TRUE(store_.DeleteRows(StoreTable::Shares, Condition::ShareByPath(freeFile)));
  EXPECT_EQ(store_.CountRows(StoreTable::Shares), 1);
  EXPECT_TRUE(fs::exists(freeFile)) << "removing a share never touches the file";
}

TEST_F(SharesTest, RemovedShareLeavesTheFileAndItsNumberIsNotReused) {
  const std::string path = MakeFile("gone.txt");
  ASSERT_TRUE(store_.ShareFile(path, ShareMode::Auth, ShareOrigin::Local, ""));
  SharedFileRecord share;
  ASSERT_TRUE(store_.FindShareByPath(path, share));
  ASSERT_TRUE(store_.DeleteRows(StoreTable::Shares, Condition::ShareByNumber(share.fileno)));
  // A failed GetShare leaves the record alone, so share still carries the removed number for the
  // comparison at the end.
  EXPECT_FALSE(store_.GetShare(share.fileno, share));
  EXPECT_TRUE(fs::exists(path));
  ASSERT_TRUE(store_.ShareFile(MakeFile("next.txt"), ShareMode::Auth, ShareOrigin::Local, ""));
  SharedFileRecord next;
  ASSERT_TRUE(store_.FindShareByPath(folder_.File("files/next.txt"), next));
  // Numbers keep rising after a removal, so the old number does not come to stand for a different
  // file.
  EXPECT_GT(next.fileno, share.fileno);
}

// Insert and update are strict opposites: an insert needs both the number and the path to be free,
// an update needs the number to exist.
TEST_F(SharesTest, InsertNeverOverwritesAndUpdateNeverAdds) {
  SharedFileRecord record;
  record.fileno = 50;
  record.filepath = "/srv/x";
  record.filename = "x";
  ASSERT_TRUE(store_.InsertShare(record));
  SharedFileRecord other = record;
  other.filepath = "/srv/y";
  // Number 50 is taken, although the path is new.
  EXPECT_FALSE(store_.InsertShare(other));
  other.fileno = 51;
  other.filepath = "/srv/x";
  EXPECT_FALSE(store_.InsertShare(other)) << "one row per path";
  // Number 51 and this path now clash with nothing, so the update can fail only because there is
  // no row 51.
  other.filepath = "/srv/y";
  EXPECT_FALSE(store_.UpdateShare(other));
  EXPECT_EQ(store_.CountRows(StoreTable::Shares), 1);

  SharedFileRecord untouched;
  untouched.filename = "as it was";
  EXPECT_FALSE(store_.GetShare(51, untouched));
  EXPECT_EQ(untouched.filename, "as it was");
}

TEST_F(SharesTest, NoNumberNoShare) {
  // Takes away the counter row from which share numbers are drawn. The file itself exists, so the
  // refusal comes from the missing number, and it must come before a row or notification is made.
  Sql("DELETE FROM sysno WHERE seqid=2");
  EXPECT_FALSE(store_.ShareFile(MakeFile("n.txt"), ShareMode::Auth, ShareOrigin::Local, ""));
  EXPECT_EQ(store_.CountRows(StoreTable::Shares), 0);
  EXPECT_TRUE(observer_->Take().empty());
}

// The per-request look-ups (by number, by path) answer from memory while no share is
// written: each step changes the shares by one of the ways there are, then both look-ups
// must show it.
TEST_F(SharesTest, LookUpsSeeEveryChangeOfTheShares) {
  const std::string a = MakeFile("a.txt");
  const std::string b = MakeFile("b.txt");
  for (int i = 0; i < 5; ++i) store_.NextNumber(StoreCounter::FileCounter);  // room for a row before
  // Set by the "shared" step and read by reference in the lambdas below, so expectations use the
  // number known when they run.
  std::int32_t n = 0;
  SharedFileRecord share;
  auto number = [&] { return store_.GetShare(n, share) ? share.filepath : std::string("none"); };
  // Gives number and mode as one text, such as "7 1" for share 7 in mode Auth, or "none", so that
  // one comparison covers both.
  auto byPath = [&](const std::string& path) {
    return store_.FindShareByPath(path, share)
               ? std::to_string(share.fileno) + " " + std::to_string(static_cast<int>(share.sharemode))
               : std::string("none");
  };
  // Expectations are functions and not texts because n is still 0 while the table is being built.
  struct Step {
    const char* change;
    std::function<void()> apply;
    std::function<std::string()> expectedNumber, expectedA, expectedB;
  };
  auto is = [](std::string text) { return [text] { return text; }; };
  // The mode is copied because the parameter is gone by the time the returned function runs; n
  // stays a reference so that its later value is used.
  auto numbered = [&](int mode) { return [&, mode] { return std::to_string(n) + " " + std::to_string(mode); }; };
  // Each step starts from the rows the one before it left, so steps cannot be reordered or dropped
  // without changing later expectations.
  const std::vector<Step> steps = {
      {"nothing shared", [] {}, is("none"), is("none"), is("none")},
      {"shared",
       [&] {
         // A failing ASSERT inside a lambda leaves only the lambda, so the loop still goes on to
         // compare the look-ups.
         ASSERT_TRUE(store_.ShareFile(a, ShareMode::Auth, ShareOrigin::Local, ""));
         ASSERT_TRUE(store_.FindShareByPath(a, share));
         n = share.fileno;
       },
       is(a), numbered(1), is("none")},
      {"shared again as free",
       [&] { ASSERT_TRUE(store_.ShareFile(a, ShareMode::Free, ShareOrigin::Local, "")); }, is(a), numbered(0),
       is("none")},
      {"moved to another path",
       [&] {
         // The whole row is read first because the update writes the record back: only the path is
         // to change, with number and mode kept.
         ASSERT_TRUE(store_.GetShare(n, share));
         share.filepath = b;
         ASSERT_TRUE(store_.UpdateShare(share));
       },
       is(b), is("none"), numbered(0)},
      {"the old path shared under another number",
       [&] {
         // The last look-up of this path found nothing, so a remembered miss has to give way to
         // the new row as well.
         SharedFileRecord other;
         other.fileno = n - 1;
         other.filepath = a;
         other.sharemode = ShareMode::Auth;
         ASSERT_TRUE(store_.InsertShare(other));
       },
       is(b), [&] { return std::to_string(n - 1) + " 1"; }, numbered(0)},
      {"removed", [&] { ASSERT_TRUE(store_.DeleteRows(StoreTable::Shares, Condition::ShareByPath(b))); },
       is("none"), [&] { return std::to_string(n - 1) + " 1"; }, is("none")},
      {"changed through another connection, seen by the next look-up",
       [&] { Sql("UPDATE share SET sharemode=0 WHERE fileno=" + std::to_string(n - 1)); }, is("none"),
       [&] { return std::to_string(n - 1) + " 0"; }, is("none")},
      {"deleted and its number given to another path through another connection",
       [&] {
         // Number n became free when b was removed, and its last look-up gave "none". Both
         // statements bypass the store, so it has to notice the change in the file by itself.
         Sql("DELETE FROM share WHERE fileno=" + std::to_string(n - 1));
         Sql("INSERT INTO share (fileno, filepath, filename, sharemode) VALUES (" + std::to_string(n) + ", '" + b +
             "', 'b.txt', 1)");
       },
       is(b), is("none"), numbered(1)},
      {"closed and opened",
       [&] {
         // The rows must survive a close, so the same answers are expected as before it.
         store_.StoreClose();
         ASSERT_TRUE(store_.StoreOpen());
       },
       is(b), is("none"), numbered(1)},
  };
  // The listings hold the same rows as the look-ups ("fileno mode", in number order).
  auto listing = [&](const Condition& condition) {
    std::vector<SharedFileRecord> list;
    store_.ListShares(condition, list);
    std::vector<std::string> rows;
    for (const auto& row : list)
      rows.push_back(std::to_string(row.fileno) + " " + std::to_string(static_cast<int>(row.sharemode)));
    return rows;
  };
  for (const Step& step : steps) {
    step.apply();
    // Until the first share exists there is no number to look up.
    if (n > 0) {
      EXPECT_EQ(number(), step.expectedNumber()) << step.change;
    }
    EXPECT_EQ(byPath(a), step.expectedA()) << step.change;
    EXPECT_EQ(byPath(b), step.expectedB()) << step.change;
    std::vector<std::string> all, free;
    // The expected listings are built from the two path expectations. If n were 7, the step that
    // inserts n - 1 would give "6 1" and "7 0": both belong in the full list, and only "7 0" in
    // the free one.
    for (const std::string& row : {step.expectedA(), step.expectedB()}) {
      if (row == "none") continue;
      all.push_back(row);
      if (row.ends_with(" 0")) free.push_back(row);
    }
    // Sorted as text, which matches the listing's number order as long as n - 1 and n have equally
    // many digits.
    std::sort(all.begin(), all.end());
    std::sort(free.begin(), free.end());
    EXPECT_EQ(listing(Condition::All()), all) << step.change;
    EXPECT_EQ(listing(Condition::SharesUpToMode(ShareMode::Free)), free) << step.change;
  }
  store_.StoreClose();
  // This number was answered just before the close, so a false result shows that remembered rows
  // are no longer used once the store is closed.
  EXPECT_FALSE(store_.GetShare(n, share)) << "a closed store answers nothing from memory";
  EXPECT_FALSE(store_.FindShareByPath(a, share));
  ASSERT_TRUE(store_.StoreOpen());
}

}  // namespace
}  // namespace parvane::testing
