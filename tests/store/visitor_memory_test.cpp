// What identifications keep in memory instead of writing (the counts of repeated requests,
// the new time of a row rebuilt unchanged) and the whitelist kept for matching: every read,
// expiry, delete and re-match must act as if each identification had been written.
#include <spawn.h>
#include <sys/wait.h>

#include <functional>

#include "base/base.h"
#include "store_fixture.h"

namespace parvane::testing {
namespace {

using VisitorMemoryTest = StoreTest;

constexpr const char* kOldTime = "2001-01-01 00:00:00";

std::string TimeAgo(std::time_t seconds) {
  return FormatLocalTime(std::time(nullptr) - seconds, DateTimeFormat(DateTimeParts::DateAndTime));
}

// Gives the visitor row of the address an old createtime in the file, as if its last
// request had come long ago.
void MakeOld(ShareStore& store, std::int32_t visitor, const std::string& time) {
  AccountRecord row;
  ASSERT_TRUE(store.GetAccount(visitor, row));
  row.createtime = time;
  ASSERT_TRUE(store.UpdateAccount(row));
}

TEST_F(VisitorMemoryTest, AnUnmatchedClientsRepeatedRequestsReadAsWrittenAndReachTheFile) {
  const std::int32_t visitor = store_.IdentifyClient("10.3.0.1", "guest", "typed").accountno;
  MakeOld(store_, visitor, kOldTime);
  observer_->Take();
  constexpr int kRequests = 10;
  for (int i = 0; i < kRequests; ++i) {
    const IdentifyResult again = store_.IdentifyClient("10.3.0.1", "guest", "typed");
    EXPECT_EQ(again.accountno, visitor);
    EXPECT_FALSE(again.authorised);
  }
  // Each rebuild is still reported, as when it was written.
  EXPECT_EQ(observer_->Take(), std::vector<std::string>(kRequests, Event("AccountChanged", visitor)));

  const AccountRecord row = Account(visitor);
  EXPECT_EQ(row.authcount, kRequests);
  EXPECT_NE(row.createtime, kOldTime);
  EXPECT_EQ(row.loginusername, "guest");
  EXPECT_EQ(row.loginpassword, "typed");
  std::vector<AccountRecord> listed;
  ASSERT_EQ(store_.ListAccounts(Condition::Visitors(), listed), 1);
  EXPECT_EQ(listed[0].authcount, kRequests);
  EXPECT_EQ(listed[0].createtime, row.createtime);
  EXPECT_EQ(store_.CountRows(StoreTable::Accounts, Condition::VisitorsCreatedBefore(TimeAgo(60))), 0)
      << "the time of the last request counts, not the one in the file";

  store_.ExpireVisitors();
  EXPECT_TRUE(observer_->Take().empty());
  const std::string where = " FROM ldap WHERE accountno=" + std::to_string(visitor);
  EXPECT_EQ(SqlValue("SELECT authcount" + where), std::to_string(kRequests));
  EXPECT_EQ(SqlValue("SELECT createtime" + where), row.createtime);
  EXPECT_EQ(SqlValue("SELECT loginpassword" + where), "") << "a visitor's password never reaches the file";
  EXPECT_EQ(Account(visitor).authcount, kRequests) << "nothing counted twice once written";
}

TEST_F(VisitorMemoryTest, ExpiryGoesByTheLastRequestOfEachVisitor) {
  const std::int32_t active = store_.IdentifyClient("10.3.1.1", "", "").accountno;
  const std::int32_t idle = store_.IdentifyClient("10.3.1.2", "", "").accountno;
  const std::int32_t gone = store_.IdentifyClient("10.3.1.3", "", "").accountno;
  const std::string old = TimeAgo(61);
  for (std::int32_t visitor : {active, idle, gone}) MakeOld(store_, visitor, old);
  store_.IdentifyClient("10.3.1.1", "", "");  // only in memory: the file still has the old time
  store_.IdentifyClient("10.3.1.3", "", "");
  store_.ApplyAccountAction(gone, AccountAction::Delete);  // log-out while its time was only in memory
  ASSERT_EQ(SqlValue("SELECT createtime FROM ldap WHERE accountno=" + std::to_string(active)), old)
      << "this test needs the new time in memory only";

  EXPECT_EQ(Numbers(Condition::VisitorsCreatedBefore(TimeAgo(60))), (std::vector<std::int32_t>{idle}));
  observer_->Take();
  store_.ExpireVisitors();
  EXPECT_EQ(observer_->Take(), (std::vector<std::string>{Event("AccountRemoved", idle)}));
  EXPECT_EQ(Numbers(Condition::Visitors()), (std::vector<std::int32_t>{active}));
  EXPECT_EQ(Account(active).authcount, 1);
  EXPECT_EQ(SqlValue("SELECT count(*) FROM ldap WHERE accountno=" + std::to_string(gone)), "0")
      << "a deleted row is not brought back by writing what memory held for it";

  // The same with the delete itself testing the time.
  MakeOld(store_, active, TimeAgo(3600));
  store_.IdentifyClient("10.3.1.1", "", "");
  EXPECT_TRUE(store_.DeleteRows(StoreTable::Accounts, Condition::VisitorsCreatedBefore(TimeAgo(60))));
  EXPECT_EQ(Account(active).authcount, 2);
}

TEST_F(VisitorMemoryTest, AWriteOrDeleteOfTheRowTakesOverWhatMemoryHeld) {
  const std::int32_t visitor = store_.IdentifyClient("10.3.2.1", "", "").accountno;
  for (int i = 0; i < 3; ++i) store_.IdentifyClient("10.3.2.1", "", "");
  AccountRecord row = Account(visitor);
  ASSERT_EQ(row.authcount, 3);
  row.accountdesc = "noted by hand";
  row.createtime = kOldTime;
  ASSERT_TRUE(store_.UpdateAccount(row));
  const std::string where = " FROM ldap WHERE accountno=" + std::to_string(visitor);
  EXPECT_EQ(SqlValue("SELECT authcount" + where), "3");
  EXPECT_EQ(Account(visitor).createtime, kOldTime) << "the caller's write wins over the time in memory";
  EXPECT_EQ(Account(visitor).authcount, 3) << "and the counts it included are not added again";

  // Rebuilt differently (the description is dropped): written to the file at once.
  store_.IdentifyClient("10.3.2.1", "", "");
  EXPECT_EQ(SqlValue("SELECT accountdesc" + where), "");
  EXPECT_EQ(SqlValue("SELECT authcount" + where), "4");

  // Deleted and the number used again by hand: nothing from memory comes back with it.
  store_.IdentifyClient("10.3.2.1", "", "");
  ASSERT_EQ(Account(visitor).authcount, 5);
  ASSERT_TRUE(store_.DeleteRows(StoreTable::Accounts, Condition::VisitorByAddress("10.3.2.1")));
  row.accountdesc.clear();
  row.authcount = 0;
  row.createtime = TimeAgo(0);
  ASSERT_TRUE(store_.InsertAccount(row));
  EXPECT_EQ(Account(visitor).authcount, 0);
  store_.ExpireVisitors();
  EXPECT_EQ(SqlValue("SELECT authcount" + where), "0");

  // Closed and opened: visitors are gone, and so is what memory held for them.
  store_.IdentifyClient("10.3.2.1", "", "");
  store_.StoreClose();
  ASSERT_TRUE(store_.StoreOpen());
  EXPECT_EQ(store_.CountRows(StoreTable::Accounts, Condition::Visitors()), 0);
  const std::int32_t next = store_.IdentifyClient("10.3.2.1", "", "").accountno;
  EXPECT_NE(next, visitor);
  EXPECT_EQ(Account(next).authcount, 0);
}

TEST_F(VisitorMemoryTest, RematchOfAVisitorRebuiltInMemoryGivesItTheNewAccount) {
  const std::int32_t visitor = store_.IdentifyClient("10.3.3.1", "", "").accountno;
  MakeOld(store_, visitor, kOldTime);
  store_.IdentifyClient("10.3.3.1", "", "");
  const std::int32_t account = AddAddressAccount("Tablet", "10.3.3.1");
  store_.ApplyAccountAction(account, AccountAction::Rematch);
  const AccountRecord row = Account(visitor);
  EXPECT_EQ(row.accountparent, account);
  EXPECT_EQ(row.accountname, "Visitor(Tablet)");
  EXPECT_EQ(row.enabled, 1);
  EXPECT_EQ(row.authcount, 2);
  EXPECT_NE(row.createtime, kOldTime);
  EXPECT_EQ(SqlValue("SELECT authcount FROM ldap WHERE accountno=" + std::to_string(visitor)), "2")
      << "a re-match that changes the row writes it";
}

// Each step changes the whitelist by one of the ways there are, then a client from a new
// address shows whether matching saw the change.
TEST_F(VisitorMemoryTest, MatchingSeesEveryChangeOfTheWhitelist) {
  const std::int32_t carol = AddPasswordAccount("Carol", "carol", "first");
  std::int32_t phone = 0;
  struct Step {
    const char* change;
    std::function<void()> apply;
    std::string user, password;
    const std::int32_t* parent;  // nullptr: no match
    bool authorised;
    std::string address = {};  // "": a new one
  };
  const std::int32_t* none = nullptr;
  std::vector<Step> steps = {
      {"as made", [] {}, "carol", "first", &carol, true},
      {"new password", [&] { ASSERT_TRUE(store_.SetAccountPassword(carol, "second")); }, "carol", "first", none,
       false},
      {"new password, sent", [] {}, "carol", "second", &carol, true},
      {"user name edited",
       [&] {
         AccountRecord account = Account(carol);
         account.loginusername = "caroline";
         ASSERT_TRUE(store_.UpdateAccount(account));
       },
       "carol", "second", none, false},
      {"disabled", [&] { store_.ApplyAccountAction(carol, AccountAction::Disable); }, "caroline", "second", &carol,
       false},
      {"enabled", [&] { store_.ApplyAccountAction(carol, AccountAction::Enable); }, "caroline", "second", &carol,
       true},
      {"an address account added", [&] { phone = AddAddressAccount("Phone", "10.4.1.1"); }, "", "", &phone, true,
       "10.4.1.1"},
      {"that account deleted", [&] { store_.ApplyAccountAction(phone, AccountAction::Delete); }, "", "", none, false,
       "10.4.1.1"},
      {"edited through another connection",
       [&] { Sql("UPDATE ldap SET loginusername='carla' WHERE accountno=" + std::to_string(carol)); }, "carla",
       "second", &carol, true},
      {"deleted through the generic delete",
       [&] { ASSERT_TRUE(store_.DeleteRows(StoreTable::Accounts, Condition::AccountByNumber(carol))); }, "carla",
       "second", none, false},
  };
  int n = 0;
  for (const Step& step : steps) {
    step.apply();
    ++n;
    const std::string address = step.address.empty() ? "10.4.0." + std::to_string(n) : step.address;
    const IdentifyResult result = store_.IdentifyClient(address, step.user, step.password);
    EXPECT_EQ(result.authorised, step.authorised) << step.change;
    EXPECT_EQ(Account(result.accountno).accountparent, step.parent == nullptr ? 0 : *step.parent) << step.change;
  }
}

// Runs a program of this machine as another process; whether it ended with 0.
bool RunProgram(std::vector<std::string> arguments) {
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The sqlite3 tool, as a user or a script runs it: another process on the file.
bool RunSqliteTool(const std::string& database, const std::string& sql) {
  return RunProgram({"sqlite3", database, sql});
}

// While the store is open, its process holds its share of the WAL index's locks: another
// program that found none would start the index afresh, cutting the file that this
// process has mapped.
TEST_F(VisitorMemoryTest, AnotherProgramNeverFindsTheIndexUnused) {
  ASSERT_GT(store_.IdentifyClient("10.6.1.1", "", "").accountno, 0);
  const char* takeAlone =
      "import fcntl, sys\n"
      "with open(sys.argv[1], 'r+b') as index:\n"
      "    fcntl.lockf(index, fcntl.LOCK_EX | fcntl.LOCK_NB)\n";
  EXPECT_FALSE(RunProgram({"python3", "-c", takeAlone, DbPath() + "-shm"}));
  // A second program on the file and more look-ups change nothing of it.
  ASSERT_TRUE(RunSqliteTool(DbPath(), "SELECT count(*) FROM ldap"));
  store_.IdentifyClient("10.6.1.1", "", "");
  EXPECT_FALSE(RunProgram({"python3", "-c", takeAlone, DbPath() + "-shm"}));
}

// Another program (the sqlite3 tool, a second Parvane on the same folder) deletes and
// inserts rows between two requests, with no statement of this store in between: the
// next look-up must answer from the file as it now is, never from the rows memory held.
// Both through a second connection of this process and through another process.
TEST_F(VisitorMemoryTest, RowsChangedByAnotherConnectionAreNeverAnsweredFromMemory) {
  const std::string visitorsOf = "SELECT count(*) FROM ldap WHERE accounttype=0 AND ipaddress=";
  struct Case {
    const char* change;
    std::vector<std::string> statements;  // run through a connection of their own; ?V is the visitor
    bool sameRow;                         // whether the next identification finds the row it had
  };
  const Case cases[] = {
      {"nothing changed", {}, true},
      {"the visitor row deleted", {"DELETE FROM ldap WHERE accountno=?V"}, false},
      {"deleted, and its number given to another address",
       {"DELETE FROM ldap WHERE accountno=?V",
        "INSERT INTO ldap (accountno, accounttype, accountname, enabled, ipaddress, createtime) "
        "VALUES (?V, 0, 'Visitor', 1, '10.6.9.9', '2026-12-18 10:00:00')"},
       false},
      {"every visitor deleted and one row of another address inserted",
       {"DELETE FROM ldap WHERE accounttype=0",
        "INSERT INTO ldap (accountno, accounttype, accountname, ipaddress) VALUES (?N, 0, 'Visitor', '10.6.9.8')"},
       false},
  };
  int n = 0;
  for (const bool otherProcess : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.change) + (otherProcess ? ", by the sqlite3 tool" : ", by a connection"));
      const std::string address = "10.6.0." + std::to_string(++n);
      const std::int32_t first = store_.IdentifyClient(address, "", "").accountno;
      ASSERT_GT(first, 0);
      store_.IdentifyClient(address, "", "");  // now answered from memory
      for (std::string sql : c.statements) {
        ReplaceAll(sql, "?V", std::to_string(first));
        ReplaceAll(sql, "?N", std::to_string(9000 + n));
        bool ok = false;
        if (otherProcess) {
          ok = RunSqliteTool(DbPath(), sql);
        } else {
          Sql(sql, &ok);
        }
        ASSERT_TRUE(ok) << sql;
      }
      const IdentifyResult next = store_.IdentifyClient(address, "", "");
      EXPECT_EQ(next.accountno == first, c.sameRow);
      AccountRecord row;
      ASSERT_TRUE(store_.GetAccount(next.accountno, row)) << "the answer names a row of the file";
      EXPECT_EQ(row.ipaddress, address);
      EXPECT_EQ(SqlValue(visitorsOf + "'" + address + "'"), "1");
    }
  }
}

}  // namespace
}  // namespace parvane::testing
