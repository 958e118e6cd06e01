// Client identification, the account actions, expiry, labels and the path check.
#include <filesystem>

#include "store_fixture.h"

namespace parvane::testing {
namespace {

namespace fs = std::filesystem;
using ClientsTest = StoreTest;

// Far older than the minute a visitor row may live, and unlike the current time, so a rewritten
// createtime shows.
constexpr const char* kOldTime = "2001-01-01 00:00:00";

// Gives the local time that many seconds back as date and time text. A negative number gives a
// time ahead: TimeAgo(-3600) is an hour from now.
std::string TimeAgo(std::time_t seconds) {
  return FormatLocalTime(std::time(nullptr) - seconds, DateTimeFormat(DateTimeParts::DateAndTime));
}

// A client that matches no account still gets a visitor row, with parent 0, no rights and not
// enabled. The first request creates it with authcount 0; the second rebuilds it under the same
// number with authcount 1. Both report one change.
TEST_F(ClientsTest, FirstAndSecondRequestOfAnUnknownClient) {
  const IdentifyResult first = store_.IdentifyClient("10.0.0.1", "", "");
  EXPECT_GT(first.accountno, 0);
  EXPECT_FALSE(first.authorised);
  AccountRecord row = Account(first.accountno);
  EXPECT_EQ(row.accounttype, AccountType::Visitor);
  EXPECT_EQ(row.accountname, "Visitor(?)");
  EXPECT_EQ(row.accountparent, 0);
  EXPECT_EQ(row.enabled, 0);
  EXPECT_EQ(row.allowupload, 0);
  EXPECT_EQ(row.allowdelete, 0);
  EXPECT_EQ(row.authcount, 0);
  EXPECT_EQ(row.ipaddress, "10.0.0.1");
  // Take hands over the events reported so far and empties the list, so a later check sees just
  // what happened since the last Take.
  EXPECT_EQ(observer_->Take(), (std::vector<std::string>{Event("AccountChanged", first.accountno)}));

  // Both requests may fall within the same second. Without an old time in the row, a rebuilt
  // createtime could equal the former one and the check below would prove nothing.
  row.createtime = kOldTime;
  ASSERT_TRUE(store_.UpdateAccount(row));
  const IdentifyResult second = store_.IdentifyClient("10.0.0.1", "", "");
  EXPECT_EQ(second.accountno, first.accountno);
  EXPECT_FALSE(second.authorised);
  row = Account(first.accountno);
  EXPECT_EQ(row.authcount, 1);
  EXPECT_NE(row.createtime, kOldTime) << "an unmatched row is rebuilt on each request";
  EXPECT_EQ(store_.CountRows(StoreTable::Accounts, Condition::Visitors()), 1);
  EXPECT_EQ(observer_->Take(), (std::vector<std::string>{Event("AccountChanged", first.accountno)}));
}

TEST_F(ClientsTest, PasswordAccountMatchesInOtherLetterCaseAndLendsItsRights) {
  AccountRecord alice = WhitelistAccount("Alice", 1);
  alice.loginusername = "Alice";
  alice.loginpassword = HashOnce("Open Sesame");
  alice.allowupload = 1;
  alice.allowdelete = 0;
  const std::int32_t aliceNo = Add(alice);

  // Name and password are sent with their letter case swapped and still match the stored name and
  // hash. The visitor row copies enabled 1, allowupload 1 and allowdelete 0 from the account and
  // takes its number as parent, but keeps the name and password as the client sent them.
  const IdentifyResult result = store_.IdentifyClient("10.0.0.1", "aLICE", "oPEN sESAME");
  EXPECT_TRUE(result.authorised);
  const AccountRecord row = Account(result.accountno);
  EXPECT_EQ(row.accountname, "Visitor(Alice)");
  EXPECT_EQ(row.accountparent, aliceNo);
  EXPECT_EQ(row.authmode, AuthMode::ByPassword);
  EXPECT_EQ(row.enabled, 1);
  EXPECT_EQ(row.allowupload, 1);
  EXPECT_EQ(row.allowdelete, 0);
  EXPECT_EQ(row.loginusername, "aLICE");
  EXPECT_EQ(row.loginpassword, "oPEN sESAME") << "what the client sent, from memory";

  // Known and enabled: counted, nothing rebuilt and nothing reported.
  observer_->Take();
  const IdentifyResult again = store_.IdentifyClient("10.0.0.1", "aLICE", "oPEN sESAME");
  EXPECT_TRUE(again.authorised);
  EXPECT_EQ(again.accountno, result.accountno);
  EXPECT_EQ(Account(result.accountno).authcount, 1);
  EXPECT_EQ(Account(result.accountno).createtime, row.createtime);
  EXPECT_TRUE(observer_->Take().empty());
}

TEST_F(ClientsTest, RepeatedRequestsOfAFriendAreCountedAndReachTheFile) {
  const std::int32_t visitor = store_.IdentifyClient("10.0.0.50", "", "").accountno;
  // Enable is applied to the visitor row itself, with no account behind it. The request that
  // created the row counted 0, so the five admitted ones below bring authcount to 5.
  store_.ApplyAccountAction(visitor, AccountAction::Enable);
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(store_.IdentifyClient("10.0.0.50", "", "").authorised);
  EXPECT_EQ(Account(visitor).authcount, 5);
  std::vector<AccountRecord> list;
  store_.ListAccounts(Condition::Visitors(), list);
  EXPECT_EQ(list.at(0).authcount, 5);
  // Disabled again: the next request rebuilds the row with the count so far plus one.
  store_.ApplyAccountAction(visitor, AccountAction::Disable);
  EXPECT_FALSE(store_.IdentifyClient("10.0.0.50", "", "").authorised);
  EXPECT_EQ(Account(visitor).authcount, 6);
  store_.ApplyAccountAction(visitor, AccountAction::Enable);
  ASSERT_TRUE(store_.IdentifyClient("10.0.0.50", "", "").authorised);
  store_.ExpireVisitors();  // young rows stay; their counts are written
  // Read straight from the table: five admitted requests, one refused and one more admitted make
  // 7.
  EXPECT_EQ(SqlValue("SELECT authcount FROM ldap WHERE accountno=" + std::to_string(visitor)), "7");
  EXPECT_EQ(Account(visitor).authcount, 7);
}

TEST_F(ClientsTest, MatchingByCredentialsAndAddress) {
  // Office and Office too share an address, and the cases expect the one added first. An address
  // match needs no credentials and is not spoiled by wrong ones; a password match needs the user
  // name, so "pw" alone finds nothing.
  const std::int32_t bob = AddPasswordAccount("Bob", "bob", "pw");
  const std::int32_t office = AddAddressAccount("Office", "10.0.0.50");
  const std::int32_t officeToo = AddAddressAccount("Office too", "10.0.0.50");
  const std::int32_t off = AddPasswordAccount("Off", "carol", "", 0);
  struct Case {
    const char* name;
    std::string address, user, password;
    std::int32_t parent;
    bool authorised;
  } cases[] = {
      {"address account without credentials", "10.0.0.50", "", "", office, true},
      {"address account whatever the credentials", "10.0.0.50", "bob", "wrong", office, true},
      {"password account", "10.0.0.2", "BOB", "PW", bob, true},
      {"wrong password", "10.0.0.3", "bob", "pw2", 0, false},
      {"no user name", "10.0.0.4", "", "pw", 0, false},
      {"disabled account matches but does not admit", "10.0.0.5", "carol", "", off, false},
  };
  for (const Case& c : cases) {
    const IdentifyResult result = store_.IdentifyClient(c.address, c.user, c.password);
    // Matching and admitting are checked apart: the account Off becomes the row's parent because
    // name and password fit, but its enabled 0 is copied, so the client is not admitted.
    EXPECT_EQ(result.authorised, c.authorised) << c.name;
    const AccountRecord row = Account(result.accountno);
    EXPECT_EQ(row.accountparent, c.parent) << c.name;
    EXPECT_EQ(row.enabled, c.authorised ? 1 : 0) << c.name;
  }
  (void)officeToo;  // the first in result order is taken
}

TEST_F(ClientsTest, DisableAndEnableCarryTheirVisitorsAlong) {
  const std::int32_t office = AddAddressAccount("Office", "10.0.0.50");
  const std::int32_t visitor = store_.IdentifyClient("10.0.0.50", "", "").accountno;
  ASSERT_TRUE(Account(visitor).enabled);
  observer_->Take();

  // The visitor follows because it has this account as parent. The events must come in this order:
  // the account first, then its visitor.
  store_.ApplyAccountAction(office, AccountAction::Disable);
  EXPECT_EQ(Account(office).enabled, 0);
  EXPECT_EQ(Account(visitor).enabled, 0);
  EXPECT_EQ(Account(visitor).allowupload, 1) << "only enabled changes";
  EXPECT_EQ(observer_->Take(),
            (std::vector<std::string>{Event("AccountChanged", office), Event("AccountChanged", visitor)}));
  EXPECT_FALSE(store_.IdentifyClient("10.0.0.50", "", "").authorised) << "matches again, copies enabled 0";
  observer_->Take();

  store_.ApplyAccountAction(office, AccountAction::Disable);  // already so: nothing
  EXPECT_TRUE(observer_->Take().empty());

  store_.ApplyAccountAction(office, AccountAction::Enable);
  EXPECT_EQ(observer_->Take(),
            (std::vector<std::string>{Event("AccountChanged", office), Event("AccountChanged", visitor)}));
  EXPECT_TRUE(store_.IdentifyClient("10.0.0.50", "", "").authorised);

  store_.ApplyAccountAction(999, AccountAction::Enable);  // no such account: nothing
  store_.ApplyAccountAction(office, static_cast<AccountAction>(9));
  EXPECT_TRUE(observer_->Take().empty());
}

TEST_F(ClientsTest, RematchGivesAWaitingVisitorTheNewAccount) {
  const std::int32_t visitor = store_.IdentifyClient("10.0.0.7", "", "").accountno;
  ASSERT_EQ(Account(visitor).authcount, 0);
  const std::int32_t account = AddAddressAccount("Laptop", "10.0.0.7");
  observer_->Take();
  // The account was added after the visitor's request, so the row still waits with parent 0.
  // Rematch applies the match without a new request, from the address kept in the row, and counts
  // like one: authcount goes from 0 to 1.
  store_.ApplyAccountAction(account, AccountAction::Rematch);
  const AccountRecord row = Account(visitor);
  EXPECT_EQ(row.accountname, "Visitor(Laptop)");
  EXPECT_EQ(row.accountparent, account);
  EXPECT_EQ(row.enabled, 1);
  EXPECT_EQ(row.authcount, 1);
  EXPECT_EQ(observer_->Take(),
            (std::vector<std::string>{Event("AccountChanged", account), Event("AccountChanged", visitor)}));
}

TEST_F(ClientsTest, RematchAfterEditDropsVisitorsTheAccountNoLongerAdmits) {
  const std::int32_t dave = AddPasswordAccount("Dave", "dave", "old");
  const std::int32_t visitor = store_.IdentifyClient("10.0.0.8", "dave", "old").accountno;
  ASSERT_EQ(Account(visitor).enabled, 1);
  ASSERT_TRUE(store_.SetAccountPassword(dave, "new"));
  // The visitor row still holds "old" as the password sent. Compared with the new one it no longer
  // matches, so the row stays but turns back to unmatched: parent 0, "Visitor(?)" and not enabled.
  store_.ApplyAccountAction(dave, AccountAction::RematchAfterEdit);
  const AccountRecord row = Account(visitor);
  EXPECT_EQ(row.enabled, 0);
  EXPECT_EQ(row.accountparent, 0);
  EXPECT_EQ(row.accountname, "Visitor(?)");
  EXPECT_TRUE(store_.IdentifyClient("10.0.0.8", "dave", "new").authorised);
}

TEST_F(ClientsTest, DeleteRemovesTheAccountThenItsVisitors) {
  const std::int32_t office = AddAddressAccount("Office", "10.0.0.50");
  const std::int32_t v1 = store_.IdentifyClient("10.0.0.50", "", "").accountno;
  const std::int32_t other = store_.IdentifyClient("10.0.0.60", "", "").accountno;
  observer_->Take();
  store_.ApplyAccountAction(office, AccountAction::Delete);
  EXPECT_EQ(observer_->Take(),
            (std::vector<std::string>{Event("AccountRemoved", office), Event("AccountRemoved", v1)}));
  EXPECT_EQ(Numbers(Condition::All()), (std::vector<std::int32_t>{other}));

  // 0 names no account: the unmatched visitors are nobody's to delete or disable.
  AccountRecord row = Account(other);
  // Enabled by hand, so that a call below that took the visitors with parent 0 as its target would
  // show. This is where ApplyAccountAction differs from DisableVisitorsOf, which does accept 0 as
  // a parent.
  row.enabled = 1;
  ASSERT_TRUE(store_.UpdateAccount(row));
  store_.ApplyAccountAction(0, AccountAction::Delete);
  store_.ApplyAccountAction(0, AccountAction::RematchAfterEdit);
  EXPECT_EQ(Account(other).enabled, 1);
}

TEST_F(ClientsTest, LogOutEndsTheVisitorRowAndTheNextRequestStartsAnew) {
  const std::int32_t first = store_.IdentifyClient("10.0.0.9", "", "").accountno;
  observer_->Take();
  // Delete also takes a visitor's own number. The next request from that address then finds no
  // row, so it gets a higher number, not the freed one, and authcount starts at 0 again.
  store_.ApplyAccountAction(first, AccountAction::Delete);
  EXPECT_EQ(observer_->Take(), (std::vector<std::string>{Event("AccountRemoved", first)}));
  const IdentifyResult next = store_.IdentifyClient("10.0.0.9", "", "");
  EXPECT_GT(next.accountno, first);
  EXPECT_EQ(Account(next.accountno).authcount, 0);
}

// The limit lies between the cases at 59 and 61 seconds. An empty or unreadable createtime counts
// as expired, while a time an hour ahead is kept.
TEST_F(ClientsTest, ExpireVisitorsRemovesRowsOlderThanAMinute) {
  struct Case {
    const char* address;
    std::string createtime;
    bool removed;
  } cases[] = {
      {"10.0.1.1", TimeAgo(59), false},
      {"10.0.1.2", TimeAgo(61), true},
      {"10.0.1.3", "", true},
      {"10.0.1.4", "not a time", true},
      {"10.0.1.5", TimeAgo(-3600), false},
  };
  // Both lists fill in the order of the cases, in which the visitors were also created, so the
  // checks below compare the order of events and rows as well.
  std::vector<std::string> expected;
  std::vector<std::int32_t> kept;
  for (const Case& c : cases) {
    AccountRecord row = Account(store_.IdentifyClient(c.address, "", "").accountno);
    row.createtime = c.createtime;
    ASSERT_TRUE(store_.UpdateAccount(row));
    if (c.removed) {
      expected.push_back(Event("AccountRemoved", row.accountno));
    } else {
      kept.push_back(row.accountno);
    }
  }
  const std::int32_t friendNo = AddAddressAccount("Old friend", "10.0.2.1");
  AccountRecord account = Account(friendNo);
  // As old as can be, so nothing but its account type keeps this row from expiring.
  account.createtime = kOldTime;
  ASSERT_TRUE(store_.UpdateAccount(account));
  observer_->Take();

  store_.ExpireVisitors();
  EXPECT_EQ(observer_->Take(), expected);
  EXPECT_EQ(Numbers(Condition::Visitors()), kept);
  EXPECT_TRUE(store_.GetAccount(friendNo, account)) << "whitelist accounts never expire";

  store_.ExpireVisitors();
  EXPECT_TRUE(observer_->Take().empty());
}

TEST_F(ClientsTest, VisitorsCreatedBeforeComparesPointsInTime) {
  // Text order and time order differ when the day comes first; the times are compared.
  AccountRecord row = Account(store_.IdentifyClient("10.0.3.1", "", "").accountno);
  // The row is 3600 s old. The limit of 60 s ago lies after its time, so it is counted; the limit
  // of 7200 s ago lies before it, so it is not.
  row.createtime = TimeAgo(3600);
  ASSERT_TRUE(store_.UpdateAccount(row));
  EXPECT_EQ(store_.CountRows(StoreTable::Accounts, Condition::VisitorsCreatedBefore(TimeAgo(60))), 1);
  EXPECT_EQ(store_.CountRows(StoreTable::Accounts, Condition::VisitorsCreatedBefore(TimeAgo(7200))), 0);
  // An unreadable limit selects no rows, whereas an unreadable createtime in a row makes
  // ExpireVisitors remove that row.
  EXPECT_EQ(store_.CountRows(StoreTable::Accounts, Condition::VisitorsCreatedBefore("no time")), 0);
}

TEST_F(ClientsTest, VisitorLabelNamesTheMatchedFriend) {
  EXPECT_EQ(store_.VisitorLabel("10.0.0.1"), "Guest(10.0.0.1)");
  store_.IdentifyClient("10.0.0.1", "", "");
  // An unmatched visitor row changes nothing in the label; the name replaces "Guest" once the row
  // has a matched account, as for Erin below.
  EXPECT_EQ(store_.VisitorLabel("10.0.0.1"), "Guest(10.0.0.1)");
  AddAddressAccount("Erin", "10.0.0.2");
  store_.IdentifyClient("10.0.0.2", "", "");
  EXPECT_EQ(store_.VisitorLabel("10.0.0.2"), "Erin(10.0.0.2)");
}

TEST_F(ClientsTest, IsPathAllowedBySharesAndThePicturesFolders) {
  const std::string freeFile = MakeFile("free.txt");
  const std::string authFile = MakeFile("auth.txt");
  const std::string unshared = MakeFile("private.txt");
  // a.txt and A.txt must be two files, which needs a file system that tells letter case apart.
  // Just a.txt is shared, so the case with upper shows that share paths are compared with their
  // case.
  const std::string lower = MakeFile("a.txt");
  const std::string upper = MakeFile("A.txt");
  ASSERT_TRUE(store_.ShareFile(freeFile, ShareMode::Free, ShareOrigin::Local, ""));
  ASSERT_TRUE(store_.ShareFile(authFile, ShareMode::Auth, ShareOrigin::Local, ""));
  ASSERT_TRUE(store_.ShareFile(lower, ShareMode::Free, ShareOrigin::Local, ""));
  const std::int32_t on = store_.IdentifyClient("10.0.0.50", "", "").accountno;
  AccountRecord row = Account(on);
  // No account matches this client; the row is enabled by hand, which shows that the row's own
  // enabled value opens an Auth share. The row of off stays at 0 and is refused.
  row.enabled = 1;
  ASSERT_TRUE(store_.UpdateAccount(row));
  const std::int32_t off = store_.IdentifyClient("10.0.0.51", "", "").accountno;
  const std::string root = folder_.Path();

  struct Case {
    const char* name;
    std::int32_t account;
    std::string path;
    bool allowed;
  } cases[] = {
      {"free share, no account", -1, freeFile, true},
      {"auth share, enabled", on, authFile, true},
      {"auth share, disabled", off, authFile, false},
      {"auth share, no such account", 9999, authFile, false},
      {"not shared", on, unshared, false},
      {"other letter case of a share", -1, upper, false},
      {"picture", -1, root + "/images/logo.gif", true},
      {"icon", -1, root + "/icons/txt.gif", true},
      {"pictures folder in other case", -1, root + "/Images/logo.gif", false},
      {"out of the pictures folder", -1, root + "/images/../parvane.mdb", false},
      {"the folder itself", -1, root + "/images/", false},
      {"a name that only starts alike", -1, root + "/imagesx/logo.gif", false},
      {"the database", on, root + "/parvane.mdb", false},
  };
  // Account -1 stands for a client without a row, and Free shares and files below images/ and
  // icons/ are open to it. "images/../parvane.mdb" begins with the folder but leads out of it,
  // "imagesx" merely begins alike, and the database is refused even to the enabled account.
  for (const Case& c : cases) EXPECT_EQ(store_.IsPathAllowed(c.account, c.path), c.allowed) << c.name;
}

TEST_F(ClientsTest, NoNumberForANewClientWritesAndReportsNothing) {
  // Removes the counter row that new client numbers come from. With no number to give,
  // IdentifyClient returns -1 and must neither store a row nor report an event.
  Sql("DELETE FROM sysno WHERE seqid=1");
  const IdentifyResult result = store_.IdentifyClient("10.0.0.1", "", "");
  EXPECT_EQ(result.accountno, -1);
  EXPECT_FALSE(result.authorised);
  EXPECT_EQ(store_.CountRows(StoreTable::Accounts), 0);
  EXPECT_TRUE(observer_->Take().empty());
}

}  // namespace
}  // namespace parvane::testing
