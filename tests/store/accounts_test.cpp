// Table ldap: the record operations and the condition catalogue.
#include "store_fixture.h"

namespace parvane::testing {
namespace {

using AccountsTest = StoreTest;

// Makes a visitor record by hand, with a number chosen by the caller, so that rows can be inserted
// without IdentifyClient. By default it has parent 0, which means no account, and is not enabled.
AccountRecord Visitor(std::int32_t accountno, const std::string& address, std::int32_t parent = 0,
                      std::int32_t enabled = 0) {
  AccountRecord visitor;
  visitor.accountno = accountno;
  visitor.accounttype = AccountType::Visitor;
  visitor.accountparent = parent;
  visitor.accountname = "Visitor(?)";
  visitor.enabled = enabled;
  visitor.allowupload = 0;
  visitor.ipaddress = address;
  return visitor;
}

// A second insert under number 7 fails and leaves the name "First"; an update of number 8, which
// has no row, fails and adds none, so the count stays 1.
TEST_F(AccountsTest, InsertNeverOverwritesAndUpdateNeverAdds) {
  AccountRecord first = WhitelistAccount("First", 1);
  first.accountno = 7;
  first.authmode = AuthMode::ByAddress;
  first.ipaddress = "10.0.0.7";
  ASSERT_TRUE(store_.InsertAccount(first));
  AccountRecord second = first;
  second.accountname = "Second";
  EXPECT_FALSE(store_.InsertAccount(second));
  EXPECT_EQ(Account(7).accountname, "First");

  AccountRecord missing = first;
  missing.accountno = 8;
  EXPECT_FALSE(store_.UpdateAccount(missing));
  EXPECT_EQ(store_.CountRows(StoreTable::Accounts), 1);

  second.allowdelete = 0;
  ASSERT_TRUE(store_.UpdateAccount(second));
  const AccountRecord read = Account(7);
  EXPECT_EQ(read.accountname, "Second");
  EXPECT_EQ(read.allowdelete, 0);
  EXPECT_EQ(read.ipaddress, "10.0.0.7");
}

TEST_F(AccountsTest, EveryFieldRoundTripsAndEmptyTextsStayEmptyTexts) {
  AccountRecord record;
  record.accountno = 41;
  record.accountparent = 0;
  record.accounttype = AccountType::Whitelist;
  // Quotes, a semicolon and a comment mark: the name comes back unchanged only if it is passed as
  // a value and not as part of the statement's text.
  record.accountname = "O'Brien\"; DROP TABLE ldap; --";
  record.accountdesc = "desc";
  record.authmode = AuthMode::ByAddress;
  record.enabled = 0;
  record.allowupload = 0;
  record.allowdelete = 1;
  record.authcount = 12;
  record.ipaddress = "192.168.1.20";
  record.createtime = "2026-01-02 03:04:05";
  ASSERT_TRUE(store_.InsertAccount(record));
  const AccountRecord read = Account(41);
  EXPECT_EQ(read.accountparent, 0);
  EXPECT_EQ(read.accounttype, AccountType::Whitelist);
  EXPECT_EQ(read.accountname, record.accountname);
  EXPECT_EQ(read.accountdesc, "desc");
  EXPECT_EQ(read.authmode, AuthMode::ByAddress);
  EXPECT_EQ(read.enabled, 0);
  EXPECT_EQ(read.allowupload, 0);
  EXPECT_EQ(read.allowdelete, 1);
  EXPECT_EQ(read.authcount, 12);
  EXPECT_EQ(read.ipaddress, "192.168.1.20");
  EXPECT_EQ(read.loginusername, "");
  EXPECT_EQ(read.loginpassword, "");
  EXPECT_EQ(read.createtime, "2026-01-02 03:04:05");

  AccountRecord blank;
  blank.accountno = 42;
  ASSERT_TRUE(store_.InsertAccount(blank));
  // typeof tells an empty text from NULL, which a record read back might not show. Three text
  // columns join to "texttexttext"; a NULL among them would put "null" in its place.
  EXPECT_EQ(SqlValue("SELECT typeof(accountname) || typeof(loginusername) || typeof(createtime) FROM ldap "
                     "WHERE accountno=42"),
            "texttexttext");
}

// The preset name and enabled 0 would reveal a failed read that resets or partly fills the
// caller's record.
TEST_F(AccountsTest, GetOfAMissingNumberLeavesTheRecordAsItWas) {
  AccountRecord record;
  record.accountname = "untouched";
  record.enabled = 0;
  EXPECT_FALSE(store_.GetAccount(12345, record));
  EXPECT_EQ(record.accountname, "untouched");
  EXPECT_EQ(record.enabled, 0);
}

// The account goes in between two visitors, so insertion order would put visitor 101 first. The
// order among the visitors themselves is left open.
TEST_F(AccountsTest, AllWhitelistFirstListsAccountsBeforeVisitors) {
  ASSERT_TRUE(store_.InsertAccount(Visitor(101, "10.0.0.1")));
  const std::int32_t friendNo = AddAddressAccount("Friend", "10.0.0.9");
  ASSERT_TRUE(store_.InsertAccount(Visitor(100, "10.0.0.2")));
  const auto numbers = Numbers(Condition::AllWhitelistFirst());
  ASSERT_EQ(numbers.size(), 3u);
  EXPECT_EQ(numbers[0], friendNo);
}

TEST_F(AccountsTest, ListEmptiesTheGivenListFirst) {
  AddAddressAccount("Friend", "10.0.0.9");
  // Three blank records are there beforehand, so a listing that appended would end with 4 instead
  // of 1.
  std::vector<AccountRecord> list(3);
  EXPECT_EQ(store_.ListAccounts(Condition::WhitelistAccounts(), list), 1);
  EXPECT_EQ(list.size(), 1u);
  EXPECT_EQ(store_.ListAccounts(Condition::VisitorByAddress("10.9.9.9"), list), 0);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(store_.ListAccounts(Condition::SharesUpToMode(ShareMode::Auth), list), 0)
      << "a condition of another table";
}

// Each condition of the catalogue over one set of rows, listed and counted alike.
TEST_F(AccountsTest, ConditionCatalogue) {
  const std::int32_t alice = AddPasswordAccount("Alice", "alice", "");
  const std::int32_t byAddress = AddAddressAccount("Office", "10.0.0.50", 0);
  ASSERT_TRUE(store_.InsertAccount(Visitor(100, "10.0.0.1", alice, 1)));
  ASSERT_TRUE(store_.InsertAccount(Visitor(101, "10.0.0.2", alice, 0)));
  ASSERT_TRUE(store_.InsertAccount(Visitor(102, "10.0.0.3", 0, 1)));
  ASSERT_TRUE(store_.InsertAccount(Visitor(103, "10.0.0.50", byAddress, 1)));

  struct Case {
    const char* name;
    Condition condition;
    std::vector<std::int32_t> rows;
  } cases[] = {
      {"None", Condition::All(), {alice, byAddress, 100, 101, 102, 103}},
      {"Visitors", Condition::Visitors(), {100, 101, 102, 103}},
      {"WhitelistAccounts", Condition::WhitelistAccounts(), {alice, byAddress}},
      {"VisitorByAddress", Condition::VisitorByAddress("10.0.0.2"), {101}},
      {"VisitorByAddress is no whitelist account", Condition::VisitorByAddress("10.0.0.50"), {103}},
      {"VisitorsOf", Condition::VisitorsOf(alice), {100, 101}},
      {"AccountByNumber", Condition::AccountByNumber(102), {102}},
      {"UnmatchedVisitors", Condition::UnmatchedVisitors(), {101, 102}},
      {"WhitelistByAddress", Condition::WhitelistByAddress("10.0.0.50"), {byAddress}},
      {"WhitelistByAddress of a visitor's address", Condition::WhitelistByAddress("10.0.0.1"), {}},
      {"WhitelistByLogin other case", Condition::WhitelistByLogin("ALICE", ""), {alice}},
      {"WhitelistByLogin wrong password", Condition::WhitelistByLogin("alice", "x"), {}},
  };
  for (const Case& c : cases) {
    // Both sides are sorted because the accounts' numbers are handed out by the store and the row
    // order is not part of this check. CountRows takes the same condition and must agree with the
    // listing.
    auto numbers = Numbers(c.condition);
    std::sort(numbers.begin(), numbers.end());
    auto expected = c.rows;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(numbers, expected) << c.name;
    EXPECT_EQ(store_.CountRows(StoreTable::Accounts, c.condition), static_cast<int>(expected.size())) << c.name;
  }
}

TEST_F(AccountsTest, WhitelistByLoginIgnoresLetterCaseOfNameAndPassword) {
  AddPasswordAccount("Bob", "Bob", "Secret Word");
  EXPECT_EQ(store_.CountRows(StoreTable::Accounts, Condition::WhitelistByLogin("bOB", "sECRET wORD")), 1);
  // One letter more in the password, or a longer name that begins alike, must not match: letter
  // case is ignored, but the whole text is compared.
  EXPECT_EQ(store_.CountRows(StoreTable::Accounts, Condition::WhitelistByLogin("bob", "Secret Words")), 0);
  EXPECT_EQ(store_.CountRows(StoreTable::Accounts, Condition::WhitelistByLogin("bobby", "Secret Word")), 0);
}

TEST_F(AccountsTest, DisableVisitorsOfTouchesOnlyThatAccountsVisitorsEnabled) {
  const std::int32_t alice = AddPasswordAccount("Alice", "alice", "");
  const std::int32_t bob = AddPasswordAccount("Bob", "bob", "");
  AccountRecord mine = Visitor(100, "10.0.0.1", alice, 1);
  mine.allowupload = 1;
  mine.allowdelete = 1;
  ASSERT_TRUE(store_.InsertAccount(mine));
  ASSERT_TRUE(store_.InsertAccount(Visitor(101, "10.0.0.2", bob, 1)));
  ASSERT_TRUE(store_.InsertAccount(Visitor(102, "10.0.0.3", 0, 1)));

  // Visitor 100 has alice as parent, 101 has bob and 102 has none. Just 100 may change, and in it
  // just enabled; its upload and delete rights were set to 1 to show that they stay.
  ASSERT_TRUE(store_.DisableVisitorsOf(alice));
  const AccountRecord after = Account(100);
  EXPECT_EQ(after.enabled, 0);
  EXPECT_EQ(after.allowupload, 1);
  EXPECT_EQ(after.allowdelete, 1);
  EXPECT_EQ(after.accountparent, alice);
  EXPECT_EQ(Account(101).enabled, 1);
  EXPECT_EQ(Account(102).enabled, 1);
  EXPECT_EQ(Account(alice).enabled, 1);

  // Here 0 is a parent value like any other, so visitor 102 is disabled. ApplyAccountAction
  // differs: it takes 0 as no account.
  ASSERT_TRUE(store_.DisableVisitorsOf(0));
  EXPECT_EQ(Account(102).enabled, 0) << "visitors of no account";
  EXPECT_EQ(Account(alice).enabled, 1) << "whitelist accounts are nobody's visitors";
}

TEST_F(AccountsTest, DeleteAllKeepsTheCountersCountingUp) {
  AddAddressAccount("Friend", "10.0.0.9");
  store_.IdentifyClient("10.0.0.1", "", "");
  // NextNumber itself uses up a number, so the account added after the deletion gets last + 1. A
  // counter derived from the rows would start over in the emptied table and hand out old numbers
  // again.
  const std::int32_t last = store_.NextNumber(StoreCounter::AccountCounter);
  ASSERT_TRUE(store_.DeleteRows(StoreTable::Accounts));
  EXPECT_EQ(store_.CountRows(StoreTable::Accounts), 0);
  EXPECT_EQ(AddAddressAccount("Again", "10.0.0.9"), last + 1);
}

// Both accounts share a login name, so the name alone would delete the two of them; the password
// has to decide.
TEST_F(AccountsTest, DeleteByLoginRemovesOnlyTheAccountWithThatPassword) {
  const std::int32_t keep = AddPasswordAccount("A", "same", "one");
  AddPasswordAccount("B", "same", "two");
  ASSERT_TRUE(store_.DeleteRows(StoreTable::Accounts, Condition::WhitelistByLogin("same", "two")));
  EXPECT_EQ(Numbers(Condition::All()), (std::vector<std::int32_t>{keep}));
}

}  // namespace
}  // namespace parvane::testing
