// The store: accounts, visitors, shares and number counters in "parvane.mdb"
// (SQLite), created from the script "parvane.dbi" on the first start.
//
// One ShareStore exists per process. Every operation may be called from any thread;
// each holds only its own table's lock for its one statement, and never while it
// reports a change to the StoreObserver.
//
// The look-ups of every request (a client's visitor row, the whitelist, a share by
// number or path) and share listings answer from memory while their table is not
// written. Another program's writes to the file while the store is open are seen from
// the store's next statement on any table (at the latest the minute's ExpireVisitors).
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct sqlite3;

namespace parvane {

// ---- Records ------------------------------------------------------------------
// The database keeps the numbers of these values; the records hold them typed.

enum class AccountType : std::int32_t { Visitor = 0, Whitelist = 1 };
// How a whitelist account recognises its friend; a visitor keeps its account's mode.
enum class AuthMode : std::int32_t { ByPassword = 0, ByAddress = 1 };
// Who may fetch a share: everyone, or the clients whose visitor row is enabled.
enum class ShareMode : std::int32_t { Free = 0, Auth = 1 };
// Where a new share comes from: the local user, or a friend's upload.
enum class ShareOrigin : std::int32_t { Local = 0, Upload = 1 };

// One row of table `ldap`: a whitelist account or a visitor.
struct AccountRecord {
  std::int32_t accountno = 0;
  std::int32_t accountparent = 0;  // visitor: the matched whitelist account, 0 for none
  AccountType accounttype = AccountType::Visitor;
  std::string accountname;
  std::string accountdesc;
  AuthMode authmode = AuthMode::ByPassword;
  bool enabled = true;
  bool allowupload = true;
  bool allowdelete = false;
  std::int32_t authcount = 0;
  std::string ipaddress;
  std::string loginusername;
  // Whitelist account: the stored password hash ("pbkdf2-sha256$..."), or "" for none.
  // Any other text written through InsertAccount/UpdateAccount is taken as a clear
  // password and hashed before it reaches the file. Visitor: the password the client
  // sent, kept in memory only.
  std::string loginpassword;
  std::string createtime;
};

// One row of table `share`.
struct SharedFileRecord {
  std::int32_t fileno = 0;
  std::string filepath;
  std::string filename;
  std::string filedesc;
  ShareMode sharemode = ShareMode::Auth;
  bool isupload = false;
  std::string sharetime;
  std::string uploader;
};

enum class StoreTable { Accounts = 0, Shares = 1, Counters = 2 };
enum class StoreCounter { AccountCounter = 1, FileCounter = 2 };  // the `seqid` of each
enum class AccountAction { Disable = 0, Enable = 1, Rematch = 2, Delete = 3, RematchAfterEdit = 4 };

// ---- Conditions ------------------------------------------------------------------
// Callers select rows by naming a condition; its parameters are always bound.

enum class ConditionName {
  None,  // every row
  // table ldap
  AllWhitelistFirst,
  Visitors,
  WhitelistAccounts,
  VisitorByAddress,       // text: address
  VisitorsOf,             // number: account number
  AccountByNumber,        // number: account number
  UnmatchedVisitors,
  VisitorsCreatedBefore,  // text: a time written with DateTimeFormat(DateAndTime)
  WhitelistByLogin,       // text: user name, text2: clear password
  WhitelistByAddress,     // text: address
  // table share
  SharesUpToMode,  // number: mode
  ShareByNumber,   // number: file number
  ShareByPath,     // text: path, compared exactly
};

struct Condition {
  ConditionName name = ConditionName::None;
  std::int32_t number = 0;
  std::string text;
  std::string text2;

  static Condition All() { return {}; }
  static Condition AllWhitelistFirst() { return {ConditionName::AllWhitelistFirst, 0, {}, {}}; }
  static Condition Visitors() { return {ConditionName::Visitors, 0, {}, {}}; }
  static Condition WhitelistAccounts() { return {ConditionName::WhitelistAccounts, 0, {}, {}}; }
  static Condition VisitorByAddress(std::string address) {
    return {ConditionName::VisitorByAddress, 0, std::move(address), {}};
  }
  static Condition VisitorsOf(std::int32_t accountno) { return {ConditionName::VisitorsOf, accountno, {}, {}}; }
  static Condition AccountByNumber(std::int32_t accountno) {
    return {ConditionName::AccountByNumber, accountno, {}, {}};
  }
  static Condition UnmatchedVisitors() { return {ConditionName::UnmatchedVisitors, 0, {}, {}}; }
  static Condition VisitorsCreatedBefore(std::string time) {
    return {ConditionName::VisitorsCreatedBefore, 0, std::move(time), {}};
  }
  static Condition WhitelistByLogin(std::string user, std::string password) {
    return {ConditionName::WhitelistByLogin, 0, std::move(user), std::move(password)};
  }
  static Condition WhitelistByAddress(std::string address) {
    return {ConditionName::WhitelistByAddress, 0, std::move(address), {}};
  }
  static Condition SharesUpToMode(ShareMode mode) {
    return {ConditionName::SharesUpToMode, static_cast<std::int32_t>(mode), {}, {}};
  }
  static Condition ShareByNumber(std::int32_t fileno) { return {ConditionName::ShareByNumber, fileno, {}, {}}; }
  static Condition ShareByPath(std::string path) {
    return {ConditionName::ShareByPath, 0, std::move(path), {}};
  }
};

// ---- Notifications -----------------------------------------------------------------

// The one receiver of change notifications and of the web service's activity.
// Calls arrive on any thread; the reporter waits until the call returns.
class StoreObserver {
 public:
  virtual ~StoreObserver() = default;
  virtual void AccountChanged(std::int32_t accountno) = 0;
  virtual void AccountRemoved(std::int32_t accountno) = 0;
  virtual void ShareChanged(std::int32_t fileno) = 0;
  virtual void ShareRemoved(std::int32_t fileno) = 0;
  virtual void RequestActivity(int active) = 0;  // 1 a request begins, 0 it has ended
  // An address was backed off after failed log-ins, until this local time.
  virtual void AddressBlocked(const std::string& address, std::time_t until) {
    (void)address;
    (void)until;
  }
};

// ---- The store ---------------------------------------------------------------------

// What opening and closing the store does to the visitor rows: a service starts and
// ends with none; a command run beside a running service leaves its visitors alone.
enum class VisitorRows { Reset, Keep };

// A visitor row lives this long after its creation; ExpireVisitors removes it then.
inline constexpr std::chrono::seconds kVisitorLifetime{60};
// How often the window and the daemon run ExpireVisitors.
inline constexpr std::chrono::seconds kVisitorExpiryPeriod{60};

struct IdentifyResult {
  std::int32_t accountno = -1;
  bool authorised = false;
  // The request's log-in was refused without a check: its address is backed off after
  // failed log-ins, or no check could start in time. It gets the authentication response.
  bool loginRefused = false;
};

// The guard against password guessing. Each address may fail `failuresAllowed` password
// checks within `failureWindow`; then its requests with credentials are refused without
// a check for a back-off that doubles from `firstBackOff` up to `longestBackOff` with
// each further failure, until the address has made none for a `failureWindow` after
// its last back-off. Tests shorten the times.
struct LoginGuardLimits {
  int failuresAllowed = 5;
  std::chrono::milliseconds failureWindow{std::chrono::minutes(10)};
  std::chrono::milliseconds firstBackOff{std::chrono::minutes(1)};
  std::chrono::milliseconds longestBackOff{std::chrono::hours(1)};
  // A request waits this long for one of the few slots in which slow checks run.
  std::chrono::milliseconds slotWait{std::chrono::seconds(5)};
};

class ShareStore {
 public:
  ShareStore();
  ~ShareStore();
  ShareStore(const ShareStore&) = delete;
  ShareStore& operator=(const ShareStore&) = delete;

  // Opens "parvane.mdb" in the data folder, creating it from "parvane.dbi" when
  // missing; deletes every visitor unless told to keep them. False when the store
  // cannot be opened.
  bool StoreOpen(VisitorRows visitors = VisitorRows::Reset);
  // Deletes every visitor (unless opened to keep them) and closes the database;
  // nothing when not open.
  void StoreClose();
  bool IsOpen() const;

  // Generic operations on Accounts or Shares; 0 or false when the query cannot run.
  int CountRows(StoreTable table, const Condition& condition = Condition::All());
  bool DeleteRows(StoreTable table, const Condition& condition = Condition::All());
  // The next number of a counter, or -1.
  std::int32_t NextNumber(StoreCounter counter);

  // Accounts.
  bool InsertAccount(const AccountRecord& record);
  bool GetAccount(std::int32_t accountno, AccountRecord& record);
  bool UpdateAccount(const AccountRecord& record);
  int ListAccounts(const Condition& condition, std::vector<AccountRecord>& list);
  bool DisableVisitorsOf(std::int32_t accountno);
  // Stores a new password for a whitelist account from clear text (hashed here; "" stays
  // ""). False for a visitor or a missing account.
  bool SetAccountPassword(std::int32_t accountno, const std::string& clearPassword);

  // Shares.
  bool ShareFile(const std::string& path, ShareMode mode, ShareOrigin origin, const std::string& uploader);
  bool InsertShare(const SharedFileRecord& record);
  bool GetShare(std::int32_t fileno, SharedFileRecord& record);
  bool FindShareByPath(const std::string& path, SharedFileRecord& record);
  bool UpdateShare(const SharedFileRecord& record);
  int ListShares(const Condition& condition, std::vector<SharedFileRecord>& list);

  // Clients and account actions. An enabled visitor row admits a request at once only when
  // it stands for its address (recognised by address, or enabled by hand with no account)
  // or the request carries the credentials the row was matched with. Slow password checks
  // go through the guard (LoginGuardLimits); credentials the store has already checked
  // are answered from memory, even for an address that is backed off.
  IdentifyResult IdentifyClient(const std::string& address, const std::string& user,
                                const std::string& password);
  void ApplyAccountAction(std::int32_t accountno, AccountAction action);
  void ExpireVisitors();
  std::string VisitorLabel(const std::string& address);
  // Paths are compared exactly, in letter case too; "." and ".." components never pass
  // the "images"/"icons" test.
  bool IsPathAllowed(std::int32_t accountno, const std::string& path);

  // The guard against password guessing. The local time until which the address is
  // backed off, 0 when it is not.
  std::time_t BlockedUntil(const std::string& address);
  // Ends the address's back-off and forgets its failures; reports its visitor rows as
  // changed. False when it was not backed off.
  bool LiftBlock(const std::string& address);
  // Slow password checks run since the store was made.
  std::uint64_t PasswordChecksRun() const;
  void SetLoginGuardLimits(const LoginGuardLimits& limits);

  // The receiver of notifications; nullptr withdraws it. A call in progress on another
  // thread keeps its receiver alive until it returns; this never waits for it.
  void SetObserver(std::shared_ptr<StoreObserver> observer);
  void ReportAccountChanged(std::int32_t accountno);
  void ReportAccountRemoved(std::int32_t accountno);
  void ReportShareChanged(std::int32_t fileno);
  void ReportShareRemoved(std::int32_t fileno);
  void ReportRequestActivity(int active);
  void ReportAddressBlocked(const std::string& address, std::time_t until);

  // Where the database lives: StateFile(StateKind::Data, "parvane.mdb").
  static std::string DatabasePath();

 private:
  // IdentifyClient; `byRequest` is false for the re-matching of stored visitors, which
  // neither counts failures for their addresses nor waits for a check slot.
  IdentifyResult Identify(const std::string& address, const std::string& user, const std::string& password,
                          bool byRequest);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The stored form of a password: "pbkdf2-sha256$<iterations>$<salt b64>$<key b64>", of
// the password with its ASCII letters folded to lower case.
std::string HashPassword(const std::string& clearPassword);
// Constant-time check of a clear password against a stored hash; false for a text
// that is no hash.
bool VerifyPassword(const std::string& clearPassword, const std::string& storedHash);
bool IsPasswordHash(const std::string& text);

}  // namespace parvane
