// Passwords are never stored in the clear, and a friend's log-in admits only the friend.
#include <openssl/evp.h>

#include <filesystem>
#include <functional>

#include "store_fixture.h"

namespace parvane::testing {
namespace {

namespace fs = std::filesystem;

// Checks password handling from three sides: the text form of a hash, the bytes that reach the
// database and its journal, and whom IdentifyClient admits. Split and Decode take a hash text
// apart so that its key can be derived again with OpenSSL and compared. The store tests work
// through the open store and then look behind it, reading raw bytes with FileBytes or raw rows
// with SQL. That second look matters because a visitor's password is answered by the store while
// its column in the file stays empty.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    // Empty pieces are kept: "a$$b" gives "a", "" and "b", and "a$" gives "a" and "". Four parts
    // therefore mean exactly three separators.
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

// Gives the bytes of a base64 text, or nothing when EVP_DecodeBlock refuses it, so the callers'
// size checks also catch a bad encoding.
std::vector<unsigned char> Decode(const std::string& b64) {
  std::vector<unsigned char> out(b64.size());
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(b64.data()), static_cast<int>(b64.size()));
  if (n < 0) return {};
  // EVP_DecodeBlock counts padding as zero bytes. A 16-byte salt is 24 characters ending in "==",
  // which decode to 18 bytes, and the two '=' are taken off again to leave 16.
  std::size_t padding = 0;
  while (padding < b64.size() && b64[b64.size() - 1 - padding] == '=') ++padding;
  out.resize(static_cast<std::size_t>(n) - padding);
  return out;
}

TEST(PasswordHash, TextFormOthersCanCheck) {
  const std::string hash = HashPassword("Correct Horse");
  const auto parts = Split(hash, '$');
  // Must stop the test on failure, since parts[1] to parts[3] are read next.
  ASSERT_EQ(parts.size(), 4u) << hash;
  EXPECT_EQ(parts[0], "pbkdf2-sha256");
  const int iterations = std::stoi(parts[1]);
  EXPECT_GE(iterations, 100000);
  const auto salt = Decode(parts[2]);
  const auto key = Decode(parts[3]);
  ASSERT_EQ(salt.size(), 16u);
  ASSERT_EQ(key.size(), 32u);
  // The same derivation by OpenSSL directly, of the password folded to lower case.
  const std::string folded = "correct horse";
  unsigned char expected[32];
  ASSERT_EQ(PKCS5_PBKDF2_HMAC(folded.data(), static_cast<int>(folded.size()), salt.data(),
                              static_cast<int>(salt.size()), iterations, EVP_sha256(), 32, expected),
            1);
  EXPECT_EQ(std::vector<unsigned char>(expected, expected + 32), key);

  EXPECT_TRUE(IsPasswordHash(hash));
  EXPECT_TRUE(VerifyPassword("Correct Horse", hash));
  EXPECT_TRUE(VerifyPassword("CORRECT HORSE", hash)) << "letter case is ignored";
  // Folding touches letter case only; a trailing space still makes another password.
  EXPECT_FALSE(VerifyPassword("Correct Horse ", hash));
  EXPECT_FALSE(VerifyPassword("", hash));
  // Two hashes of one password differ as texts, so a password can only be checked with
  // VerifyPassword, not by comparing hashes.
  EXPECT_NE(HashPassword("Correct Horse"), hash) << "a fresh salt each time";
}

TEST(PasswordHash, MalformedTextsAreNoHashes) {
  const std::string good = HashPassword("x");
  const auto parts = Split(good, '$');
  const std::string salt = parts[2], key = parts[3];
  // After the first three, the texts reuse parts of a real hash and spoil one place each. Cutting
  // 4 characters off the key leaves 40, which decode to 29 bytes instead of 32, while the '!'
  // keeps the length and breaks only the alphabet. The count is tried as zero, negative, with a
  // leading zero and too large for 32 bits.
  const std::string cases[] = {
      "",
      "secret",
      "pbkdf2-sha256$",
      "pbkdf2-sha1$100000$" + salt + "$" + key,
      "pbkdf2-sha256$0$" + salt + "$" + key,
      "pbkdf2-sha256$-5$" + salt + "$" + key,
      "pbkdf2-sha256$01$" + salt + "$" + key,
      "pbkdf2-sha256$99999999999$" + salt + "$" + key,
      "pbkdf2-sha256$100000$" + salt,
      "pbkdf2-sha256$100000$" + salt + "$" + key + "$",
      "pbkdf2-sha256$100000$" + salt + "$" + key.substr(4),
      "pbkdf2-sha256$100000$" + salt + "$!" + key.substr(1),
      "pbkdf2-sha256$100000$$" + key,
      "pbkdf2-sha256$100000$QUFB$" + key,  // 3 bytes of salt
  };
  for (const std::string& text : cases) {
    EXPECT_FALSE(IsPasswordHash(text)) << text;
    // Asked with the password the salt and key were made from, so even the right password must not
    // get past a malformed text.
    EXPECT_FALSE(VerifyPassword("x", text)) << text;
  }
}

// Adds raw file access to the open store, for checks that must not go through the store's own
// reads.
class SafetyTest : public StoreTest {
 protected:
  // Every byte of the database and its journal.
  std::string FileBytes() const {
    std::string bytes;
    // In WAL mode fresh commits stay in the journal until a checkpoint, so the main file alone
    // could miss them. The journal may be absent after a close and is then skipped.
    for (const char* name : {"parvane.mdb", "parvane.mdb-wal"}) {
      if (fs::exists(folder_.File(name))) bytes += folder_.ReadFile(name);
    }
    return bytes;
  }
};

// Four different secrets enter by four routes: insert, identification, SetAccountPassword and
// UpdateAccount. A secret found in the bytes thus names the route that let it through.
TEST_F(SafetyTest, NoClearPasswordReachesTheFile) {
  AccountRecord friendAccount = WhitelistAccount("Frank", 1);
  friendAccount.loginusername = "frank";
  // Clear text on purpose: Add passes the record on unchanged, whereas AddPasswordAccount would
  // hash the password first.
  friendAccount.loginpassword = "FrankSecret-1";
  const std::int32_t frank = Add(friendAccount);
  const AccountRecord stored = Account(frank);
  EXPECT_TRUE(IsPasswordHash(stored.loginpassword)) << "the store hands out the hash";
  EXPECT_TRUE(VerifyPassword("FrankSecret-1", stored.loginpassword));

  // The friend logs in; a stranger tries a password of its own.
  EXPECT_TRUE(store_.IdentifyClient("10.0.0.1", "frank", "FrankSecret-1").authorised);
  EXPECT_FALSE(store_.IdentifyClient("10.0.0.2", "guess", "VisitorSecret-2").authorised);
  // The account dialog sets a new password from clear text.
  ASSERT_TRUE(store_.SetAccountPassword(frank, "FrankSecret-3"));
  // An edit that hands back the stored hash keeps it.
  AccountRecord edited = Account(frank);
  // Taken before the edit; were the hash itself hashed again on update, the comparison below would
  // fail and the friend's password would stop working.
  const std::string hashNow = edited.loginpassword;
  edited.accountname = "Frank B.";
  ASSERT_TRUE(store_.UpdateAccount(edited));
  EXPECT_EQ(Account(frank).loginpassword, hashNow);
  // An edit with a clear password hashes it.
  edited.loginpassword = "FrankSecret-4";
  ASSERT_TRUE(store_.UpdateAccount(edited));
  EXPECT_TRUE(VerifyPassword("FrankSecret-4", Account(frank).loginpassword));

  // The first pass reads the files while the store is open and then closes it, so the second pass
  // sees what the close left on disk.
  for (int pass = 0; pass < 2; ++pass) {
    const std::string bytes = FileBytes();
    // Without this, a search in no bytes would find no secret and prove nothing.
    ASSERT_FALSE(bytes.empty());
    for (const char* secret : {"FrankSecret-1", "VisitorSecret-2", "FrankSecret-3", "FrankSecret-4"}) {
      EXPECT_EQ(bytes.find(secret), std::string::npos) << secret << (pass == 0 ? " while open" : " after close");
    }
    // Shows that the searched bytes do include the stored passwords, in their hashed form.
    EXPECT_NE(bytes.find("pbkdf2-sha256$"), std::string::npos);
    store_.StoreClose();  // the journal is folded into the file
  }
  ASSERT_TRUE(store_.StoreOpen());
}

TEST_F(SafetyTest, VisitorPasswordsLiveInMemoryOnly) {
  const std::int32_t visitor = store_.IdentifyClient("10.0.0.1", "someone", "sent-pw").accountno;
  EXPECT_EQ(Account(visitor).loginpassword, "sent-pw");
  std::vector<AccountRecord> list;
  ASSERT_EQ(store_.ListAccounts(Condition::VisitorByAddress("10.0.0.1"), list), 1);
  EXPECT_EQ(list[0].loginpassword, "sent-pw");
  // Read through a separate connection, which sees only the file and not what the store adds from
  // memory.
  EXPECT_EQ(SqlValue("SELECT loginpassword FROM ldap WHERE accountno=" + std::to_string(visitor)), "");
}

// Every way a visitor row goes also drops its password: a row put back behind the
// store's back under the same number shows none.
TEST_F(SafetyTest, AVisitorsPasswordGoesWithItsRowByEveryPath) {
  // Some paths ignore the number because they remove visitors as a group, and the test has only
  // the one visitor at that point.
  struct Case {
    const char* path;
    std::function<void(ShareStore&, std::int32_t)> remove;
  } cases[] = {
      {"DeleteRows", [](ShareStore& s, std::int32_t) { s.DeleteRows(StoreTable::Accounts, Condition::Visitors()); }},
      {"Delete action", [](ShareStore& s, std::int32_t n) { s.ApplyAccountAction(n, AccountAction::Delete); }},
      {"ExpireVisitors",
       [](ShareStore& s, std::int32_t n) {
         AccountRecord row;
         s.GetAccount(n, row);
         // An empty createtime makes the visitor count as expired, so no waiting is needed.
         row.createtime = "";
         s.UpdateAccount(row);
         s.ExpireVisitors();
       }},
      {"close and open",
       [](ShareStore& s, std::int32_t) {
         s.StoreClose();
         s.StoreOpen();
       }},
  };
  for (const Case& c : cases) {
    const std::int32_t visitor = store_.IdentifyClient("10.0.0.1", "someone", "sent-pw").accountno;
    // The password has to be there first, or finding it empty later would say nothing about the
    // removal.
    ASSERT_EQ(Account(visitor).loginpassword, "sent-pw");
    c.remove(store_, visitor);
    ASSERT_EQ(store_.CountRows(StoreTable::Accounts, Condition::AccountByNumber(visitor)), 0) << c.path;
    // Written by SQL so that the store gets no call in which it could clear the password. A value
    // still remembered under this number would show up in the read below.
    Sql("INSERT INTO ldap (accountno, accountparent, accounttype, accountname, accountdesc, authmode, enabled, "
        "allowupload, allowdelete, authcount, ipaddress, loginusername, loginpassword, createtime) VALUES (" +
        std::to_string(visitor) + ", 0, 0, '', '', 0, 0, 0, 0, 0, '10.9.9.9', '', '', '')");
    EXPECT_EQ(Account(visitor).loginpassword, "") << c.path;
    // Clears the planted row so that the next path starts without it.
    store_.DeleteRows(StoreTable::Accounts, Condition::AccountByNumber(visitor));
  }
}

TEST_F(SafetyTest, SetAccountPasswordIsForWhitelistAccountsOnly) {
  // An unknown client gets a visitor row even without credentials, which supplies a number that
  // exists but is no whitelist account.
  const std::int32_t visitor = store_.IdentifyClient("10.0.0.1", "", "").accountno;
  EXPECT_FALSE(store_.SetAccountPassword(visitor, "x"));
  EXPECT_FALSE(store_.SetAccountPassword(9999, "x"));
  const std::int32_t account = AddPasswordAccount("G", "g", "");
  ASSERT_TRUE(store_.SetAccountPassword(account, ""));
  EXPECT_EQ(Account(account).loginpassword, "") << "an empty password stays empty";
  // The empty password is a valid one for this account: the right user name with nothing else is
  // admitted, from an address not seen before.
  EXPECT_TRUE(store_.IdentifyClient("10.0.0.2", "g", "").authorised);
}

// Everyone behind one address shares one visitor row, so admission has to follow the credentials
// of each request and not an earlier success kept in that row.
TEST_F(SafetyTest, SomeoneElseBehindAFriendsAddressIsNotLetInOnTheFriendsLogIn) {
  AddPasswordAccount("Heidi", "heidi", "heidi-pw");
  const std::string shared = "10.0.0.77";  // one address for a whole household or office
  const IdentifyResult heidi = store_.IdentifyClient(shared, "heidi", "heidi-pw");
  ASSERT_TRUE(heidi.authorised);

  // Order matters: the refusals follow a successful log-in and the admissions follow refusals, so
  // neither outcome may stick to the row. "HEIDI" also shows that the case of the user name is
  // ignored.
  struct Case {
    const char* who;
    std::string user, password;
    bool authorised;
  } cases[] = {
      {"no credentials", "", "", false},
      {"the friend's name without her password", "heidi", "", false},
      {"the friend's name with another password", "heidi", "heidi-pw2", false},
      {"the friend again", "HEIDI", "heidi-pw", true},
      {"the friend once more", "heidi", "heidi-pw", true},
  };
  for (const Case& c : cases) {
    const IdentifyResult result = store_.IdentifyClient(shared, c.user, c.password);
    EXPECT_EQ(result.authorised, c.authorised) << c.who;
    EXPECT_EQ(result.accountno, heidi.accountno) << c.who << ": still the one row of the address";
  }
}

// The counterpart of the test above: here the row itself carries the permission, so credentials
// that match no account do not take it away.
TEST_F(SafetyTest, RowsThatStandForTheAddressAdmitAtOnce) {
  // Recognised by address: anyone there is the friend, by the account's own terms.
  AddAddressAccount("Home", "10.0.0.80");
  ASSERT_TRUE(store_.IdentifyClient("10.0.0.80", "", "").authorised);
  EXPECT_TRUE(store_.IdentifyClient("10.0.0.80", "anyone", "anything").authorised);

  // Enabled by hand, with no account behind it.
  const std::int32_t visitor = store_.IdentifyClient("10.0.0.81", "", "").accountno;
  store_.ApplyAccountAction(visitor, AccountAction::Enable);
  EXPECT_TRUE(store_.IdentifyClient("10.0.0.81", "other", "creds").authorised);
}

}  // namespace
}  // namespace parvane::testing
