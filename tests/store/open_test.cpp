// Opening and creating the database, closing it, the generic operations and the counters.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "settings/settings_file.h"
#include "store_fixture.h"

namespace parvane::testing {
namespace {

namespace fs = std::filesystem;

// Looks for the database and for the companion files SQLite may put beside it, so a leftover of
// either journal mode is noticed.
bool AnyDatabaseFile(const TempProgramFolder& folder) {
  for (const char* name : {"parvane.mdb", "parvane.mdb-wal", "parvane.mdb-shm", "parvane.mdb-journal"}) {
    if (fs::exists(folder.File(name))) return true;
  }
  return false;
}

// The names come back sorted by the query, so an expected list must be in the same order for the
// comparison to hold.
std::vector<std::string> Tables(const ProgramFolderTest& test, const std::string& db) {
  std::vector<std::string> names;
  for (auto& row : RawQuery(db, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name")) {
    names.push_back(row[0]);
  }
  (void)test;
  return names;
}

using OpenTest = ProgramFolderTest;

TEST_F(OpenTest, FirstStartCreatesTablesCountersAndUploadFolder) {
  ShareStore store;
  ASSERT_TRUE(store.StoreOpen());
  EXPECT_TRUE(store.IsOpen());
  EXPECT_EQ(Tables(*this, DbPath()), (std::vector<std::string>{"ldap", "share", "sysno"}));
  // WAL mode is recorded in the database file itself, so a later connection reports it as well.
  EXPECT_EQ(SqlValue("PRAGMA journal_mode"), "wal");
  // A counter is raised first and then returned, so a fresh one that stands at 0 gives 1.
  EXPECT_EQ(store.NextNumber(StoreCounter::AccountCounter), 1);
  EXPECT_EQ(store.NextNumber(StoreCounter::FileCounter), 1);
  EXPECT_TRUE(fs::is_directory(folder_.File("Upload")));
  EXPECT_EQ(SettingsFile::ReadString("System", "Upload", ""), folder_.File("Upload"));
  store.StoreClose();
  EXPECT_FALSE(store.IsOpen());
  EXPECT_TRUE(fs::exists(DbPath()));
}

TEST_F(OpenTest, WithoutScriptFailsAndLeavesNoDatabaseFile) {
  // The creation script is what a first start builds the tables from; with neither script nor
  // database, opening must fail.
  fs::remove(folder_.File("parvane.dbi"));
  ShareStore store;
  EXPECT_FALSE(store.StoreOpen());
  EXPECT_FALSE(store.IsOpen());
  EXPECT_FALSE(AnyDatabaseFile(folder_));
}

TEST_F(OpenTest, FileThatIsNoDatabaseFails) {
  // SQLite knows its files by their header, which these bytes lack.
  const std::string garbage(4096, 'x');
  folder_.WriteFile("parvane.mdb", garbage);
  ShareStore store;
  EXPECT_FALSE(store.StoreOpen());
  EXPECT_FALSE(store.IsOpen());
  EXPECT_EQ(store.CountRows(StoreTable::Accounts), 0);
  // Not the store's file to remove: it stays as it was.
  EXPECT_EQ(folder_.ReadFile("parvane.mdb"), garbage);
}

TEST_F(OpenTest, CreationThatFailsAfterMakingTheFileLeavesNoDatabaseFile) {
  // The journal beside the new file cannot be made: the new file must not stay.
  fs::create_directories(folder_.File("parvane.mdb-wal/blocked"));
  ShareStore store;
  EXPECT_FALSE(store.StoreOpen());
  // AnyDatabaseFile cannot be used here: the test's own parvane.mdb-wal folder exists and would
  // count as a leftover.
  EXPECT_FALSE(fs::exists(DbPath()));
  EXPECT_FALSE(fs::exists(folder_.File("parvane.mdb-shm")));
}

TEST_F(OpenTest, CreationThatCannotWriteTheFolderLeavesNothing) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  // Made while the folder can still be written, so that a missing Upload folder is not the reason
  // for the failure.
  fs::create_directory(folder_.File("Upload"));
  ASSERT_EQ(chmod(folder_.Path().c_str(), 0555), 0);
  ShareStore store;
  // The result is only kept here and checked after the permissions are back, so the folder is
  // writable again whatever the outcome.
  const bool opened = store.StoreOpen();
  chmod(folder_.Path().c_str(), 0755);
  EXPECT_FALSE(opened);
  EXPECT_FALSE(AnyDatabaseFile(folder_));
}

struct ScriptCase {
  const char* name;
  std::string database;  // the [Database] section's lines
  // Tables expected after the run, sorted by name as Tables() returns them, not in the order of
  // creation.
  std::vector<std::string> tables;
};
// GoogleTest finds this by its name and argument type and prints the case's name instead of the
// bytes of the struct.
void PrintTo(const ScriptCase& c, std::ostream* out) { *out << c.name; }

class ScriptTest : public ProgramFolderTest, public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(ScriptTest, RunsKeptStatementsInOrderUntilOneFails) {
  // Replaces the fixture's script before the store opens; the script only runs when the database
  // is created, so a later change would have no effect.
  folder_.WriteFile("parvane.dbi", "[Database]\n" + GetParam().database + "\n[Parv]\nVersion=1.0\n");
  ShareStore store;
  ASSERT_TRUE(store.StoreOpen()) << "start-up goes on whatever the script did";
  EXPECT_EQ(Tables(*this, DbPath()), GetParam().tables);
  store.StoreClose();
}

// The statement takes 20 bytes and the spaces 1003, so the garbage starts right after byte 1023.
// If any of it were kept, the statement would be a syntax error and no table would be made.
const std::string kLongStatement = "CREATE TABLE cut (a)" + std::string(1003, ' ') + "garbage that is cut off";

// An empty or missing key is passed over, while a failing statement ends the run. In
// FailureStopsEvenAfterSkippedKey, SQL01 is missing, SQL02 fails and SQL03 is never reached, which
// leaves only `a`. A count that is missing or no number runs nothing.
INSTANTIATE_TEST_SUITE_P(
    Scripts, ScriptTest,
    ::testing::Values(
        ScriptCase{"EmptyKeySkipped", "SQLCount=3\nSQL00=CREATE TABLE a (x)\nSQL01=\nSQL02=CREATE TABLE c (x)",
                   {"a", "c"}},
        ScriptCase{"SecondFails",
                   "SQLCount=3\nSQL00=CREATE TABLE a (x)\nSQL01=CREATE TABLE oops (\nSQL02=CREATE TABLE c (x)",
                   {"a"}},
        ScriptCase{"FailureStopsEvenAfterSkippedKey",
                   "SQLCount=4\nSQL00=CREATE TABLE a (x)\nSQL02=INSERT INTO missing VALUES (1)\nSQL03=CREATE TABLE d (x)",
                   {"a"}},
        ScriptCase{"NoCountRunsNothing", "SQL00=CREATE TABLE a (x)", {}},
        ScriptCase{"CountNotANumber", "SQLCount=many\nSQL00=CREATE TABLE a (x)", {}},
        ScriptCase{"CountLimitsKeys", "SQLCount=1\nSQL00=CREATE TABLE a (x)\nSQL01=CREATE TABLE b (x)", {"a"}},
        ScriptCase{"KeysPastNinetyNine",
                   [] {
                     std::string lines = "SQLCount=101\n";
                     for (int i = 0; i < 101; ++i) {
                       char key[16];
                       // The precision pads to at least two digits but does not cut: 7 gives SQL07
                       // and 100 gives SQL100.
                       std::snprintf(key, sizeof key, "SQL%.2d", i);
                       lines += std::string(key) + "=CREATE TABLE t" + std::to_string(i) + " (x)\n";
                     }
                     return lines;
                   }(),
                   [] {
                     std::vector<std::string> names;
                     for (int i = 0; i < 101; ++i) names.push_back("t" + std::to_string(i));
                     // Sorted as text to match the query: t1, t10, t100, t11 and so on, not by
                     // number.
                     std::sort(names.begin(), names.end());
                     return names;
                   }()},
        ScriptCase{"LongStatementCutAt1023Bytes", "SQLCount=1\nSQL00=" + kLongStatement, {"cut"}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(OpenTest, LeftoverVisitorsAreGoneAfterOpenAndTheRestStays) {
  {
    // The inner scope destroys the first store before the file is looked at and opened again.
    ShareStore store;
    ASSERT_TRUE(store.StoreOpen());
    AccountRecord account;
    account.accountno = store.NextNumber(StoreCounter::AccountCounter);
    account.accounttype = AccountType::Whitelist;
    account.accountname = "Friend";
    ASSERT_TRUE(store.InsertAccount(account));
    EXPECT_TRUE(store.IdentifyClient("10.0.0.1", "", "").accountno > 0);
    EXPECT_TRUE(store.ShareFile(MakeFile("kept.txt"), ShareMode::Auth, ShareOrigin::Local, ""));
    // Ends without StoreClose, as after a crash.
  }
  // The visitor must still be in the file at this point; otherwise the count of 0 below would not
  // show that opening removes it.
  EXPECT_EQ(SqlValue("SELECT count(*) FROM ldap WHERE accounttype=0"), "1");
  ShareStore store;
  ASSERT_TRUE(store.StoreOpen());
  EXPECT_EQ(store.CountRows(StoreTable::Accounts, Condition::Visitors()), 0);
  EXPECT_EQ(store.CountRows(StoreTable::Accounts), 1);
  EXPECT_EQ(store.CountRows(StoreTable::Shares), 1);
  // The friend took number 1 and the visitor 2. Deleting the visitor does not give its number
  // back, so 3 is next.
  EXPECT_EQ(store.NextNumber(StoreCounter::AccountCounter), 3);
  store.StoreClose();
}

TEST_F(OpenTest, ExistingFileIsUsedAsItIsEvenWithoutTables) {
  // SQLite accepts an empty file as a database without tables. Because the file exists, the
  // creation script is not run, and StoreOpen still succeeds.
  folder_.WriteFile("parvane.mdb", "");
  ShareStore store;
  ASSERT_TRUE(store.StoreOpen());
  EXPECT_EQ(store.CountRows(StoreTable::Accounts), 0);
  // There is no counter table to read, and -1 tells the caller so, as real numbers start at 1.
  EXPECT_EQ(store.NextNumber(StoreCounter::FileCounter), -1);
  AccountRecord account;
  EXPECT_FALSE(store.InsertAccount(account));
  // Starts with one element to show that the list is emptied even when the query fails.
  std::vector<SharedFileRecord> shares(1);
  EXPECT_EQ(store.ListShares(Condition::All(), shares), 0);
  EXPECT_TRUE(shares.empty());
  store.StoreClose();
}

TEST_F(OpenTest, ClosedStoreAnswersFailure) {
  ShareStore store;
  EXPECT_EQ(store.NextNumber(StoreCounter::AccountCounter), -1);
  ASSERT_TRUE(store.StoreOpen());
  // This visitor uses up account number 1, which matters for the number expected after reopening.
  EXPECT_TRUE(store.IdentifyClient("10.0.0.1", "", "").accountno > 0);
  store.StoreClose();
  EXPECT_EQ(SqlValue("SELECT count(*) FROM ldap WHERE accounttype=0"), "0") << "StoreClose deletes visitors";
  // SQLite removes the -wal file when the last connection to the database closes in good order.
  EXPECT_FALSE(fs::exists(folder_.File("parvane.mdb-wal")));
  EXPECT_EQ(store.NextNumber(StoreCounter::AccountCounter), -1);
  EXPECT_EQ(store.CountRows(StoreTable::Accounts), 0);
  EXPECT_FALSE(store.DeleteRows(StoreTable::Shares));
  AccountRecord account;
  EXPECT_FALSE(store.GetAccount(1, account));
  store.StoreClose();  // twice is harmless
  ASSERT_TRUE(store.StoreOpen()) << "opens again";
  // The calls on the closed store used up no number, so the count goes on from the visitor's 1.
  EXPECT_EQ(store.NextNumber(StoreCounter::AccountCounter), 2);
  store.StoreClose();
}

using GenericTest = StoreTest;

TEST_F(GenericTest, FileCounterCountsUpAloneAndKeepsTheLastNumber) {
  const std::int32_t accountBefore = store_.NextNumber(StoreCounter::AccountCounter);
  const std::int32_t n = store_.NextNumber(StoreCounter::FileCounter);
  EXPECT_EQ(store_.NextNumber(StoreCounter::FileCounter), n + 1);
  // The row holds the number given out last, not the next one. Row 2 is the file counter and row 1
  // the account counter, which must not have moved.
  EXPECT_EQ(SqlValue("SELECT seqno FROM sysno WHERE seqid=2"), std::to_string(n + 1));
  EXPECT_EQ(SqlValue("SELECT seqno FROM sysno WHERE seqid=1"), std::to_string(accountBefore));
}

TEST_F(GenericTest, CounterWithoutRowOrAtTheTopGivesMinusOne) {
  Sql("DELETE FROM sysno WHERE seqid=2");
  EXPECT_EQ(store_.NextNumber(StoreCounter::FileCounter), -1);
  // One below the largest 32-bit signed number: one more can be handed out, and after that the
  // counter gives -1 instead of overflowing.
  Sql("UPDATE sysno SET seqno=2147483646 WHERE seqid=1");
  EXPECT_EQ(store_.NextNumber(StoreCounter::AccountCounter), 2147483647);
  EXPECT_EQ(store_.NextNumber(StoreCounter::AccountCounter), -1);
}

TEST_F(GenericTest, CountAndDeleteRowsByTable) {
  AddPasswordAccount("A", "a", "");
  store_.IdentifyClient("10.0.0.1", "", "");
  ASSERT_TRUE(store_.ShareFile(MakeFile("one.txt"), ShareMode::Auth, ShareOrigin::Local, ""));
  ASSERT_TRUE(store_.ShareFile(MakeFile("two.txt"), ShareMode::Free, ShareOrigin::Local, ""));
  EXPECT_EQ(store_.CountRows(StoreTable::Shares), 2);
  EXPECT_EQ(store_.CountRows(StoreTable::Shares, Condition::ShareByNumber(999)), 0);
  // One password account and one visitor: both kinds live in the same table.
  EXPECT_EQ(store_.CountRows(StoreTable::Accounts), 2);
  EXPECT_EQ(store_.CountRows(StoreTable::Counters), 0) << "not a table for CountRows";
  EXPECT_EQ(store_.CountRows(StoreTable::Shares, Condition::Visitors()), 0) << "a condition of another table";
  // Joins all counter values into one string, so a single comparison after the deletion shows that
  // none was reset.
  const std::string counters = SqlValue("SELECT group_concat(seqno) FROM sysno");

  // Without a condition every row of the table goes, and the other tables stay as they are.
  EXPECT_TRUE(store_.DeleteRows(StoreTable::Shares));
  EXPECT_EQ(store_.CountRows(StoreTable::Shares), 0);
  EXPECT_EQ(store_.CountRows(StoreTable::Accounts), 2);
  EXPECT_EQ(SqlValue("SELECT group_concat(seqno) FROM sysno"), counters);
  EXPECT_FALSE(store_.DeleteRows(StoreTable::Counters));
}

TEST_F(GenericTest, ObserverCanBeWithdrawnAndReplaced) {
  // The report is passed on with the number given, although this test has shared no file.
  store_.ReportShareRemoved(4);
  store_.ReportRequestActivity(1);
  EXPECT_EQ(observer_->Take(), (std::vector<std::string>{Event("ShareRemoved", 4), Event("RequestActivity", 1)}));
  store_.SetObserver(nullptr);
  store_.ReportShareRemoved(5);  // dropped
  auto other = std::make_shared<RecordingObserver>();
  store_.SetObserver(other);
  store_.ReportAccountRemoved(6);
  // Take emptied the first observer's record above, so an empty one here means that neither 5 nor
  // 6 reached it.
  EXPECT_TRUE(observer_->Take().empty());
  EXPECT_EQ(other->Take(), (std::vector<std::string>{Event("AccountRemoved", 6)}));
}

}  // namespace
}  // namespace parvane::testing
