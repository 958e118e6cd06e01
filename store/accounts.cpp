// Table ldap: whitelist accounts and visitors.
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "base/base.h"
#include "store/share_store.h"
#include "store/store_internal.h"

namespace parvane {

using store::ByCondition;
using store::Fixed;
using store::Query;
using store::StoreState;

namespace {

bool IsWhitelist(const AccountRecord& record) { return record.accounttype == AccountType::Whitelist; }

// What goes into the file's loginpassword: a whitelist account's hash (made here from a
// clear password), never a visitor's password, which stays in memory. False when a
// needed hash cannot be made.
bool StoredPassword(const AccountRecord& record, std::string& stored) {
  stored.clear();
  if (!IsWhitelist(record) || record.loginpassword.empty()) return true;
  if (IsPasswordHash(record.loginpassword)) {
    stored = record.loginpassword;
    return true;
  }
  stored = HashPassword(record.loginpassword);
  return !stored.empty();
}

// ?1 to ?14: the columns in the order of kAccountColumns.
void BindAccount(Query& query, const AccountRecord& record, const std::string& storedPassword) {
  query.Int(1, record.accountno);
  query.Int(2, record.accountparent);
  query.Int(3, static_cast<std::int32_t>(record.accounttype));
  query.Text(4, record.accountname);
  query.Text(5, record.accountdesc);
  query.Int(6, static_cast<std::int32_t>(record.authmode));
  query.Int(7, record.enabled ? 1 : 0);
  query.Int(8, record.allowupload ? 1 : 0);
  query.Int(9, record.allowdelete ? 1 : 0);
  query.Int(10, record.authcount);
  query.Text(11, record.ipaddress);
  query.Text(12, record.loginusername);
  query.Text(13, storedPassword);
  query.Text(14, record.createtime);
}

// One row in the order of kAccountColumns, as the file holds it.
AccountRecord ReadFileAccount(const Query& query) {
  AccountRecord record;
  record.accountno = query.Int32(0);
  record.accountparent = query.Int32(1);
  record.accounttype = static_cast<AccountType>(query.Int32(2));
  record.accountname = query.String(3);
  record.accountdesc = query.String(4);
  record.authmode = static_cast<AuthMode>(query.Int32(5));
  record.enabled = query.Int32(6) != 0;
  record.allowupload = query.Int32(7) != 0;
  record.allowdelete = query.Int32(8) != 0;
  record.authcount = query.Int32(9);
  record.ipaddress = query.String(10);
  record.loginusername = query.String(11);
  record.loginpassword = query.String(12);
  record.createtime = query.String(13);
  return record;
}

// What memory holds laid over a row of the file: a visitor's password, and what its
// identifications did not write.
AccountRecord WithMemory(AccountRecord record, const StoreState& state) {
  if (!IsWhitelist(record)) {
    const auto kept = state.visitorPasswords.find(record.accountno);
    record.loginpassword = kept == state.visitorPasswords.end() ? std::string() : kept->second;
  }
  const auto pending = state.pendingVisitors.find(record.accountno);
  if (pending != state.pendingVisitors.end()) {
    record.authcount += pending->second.count;
    if (!pending->second.createtime.empty()) record.createtime = pending->second.createtime;
  }
  return record;
}

AccountRecord ReadAccount(const Query& query, const StoreState& state) {
  return WithMemory(ReadFileAccount(query), state);
}

// After a write of the row: its authcount and createtime are written as the caller saw
// them, what memory held included; a visitor's password is kept in memory, or dropped
// when the row is (now) a whitelist account. Accounts lock held.
void AfterWrite(StoreState& state, const AccountRecord& record) {
  state.pendingVisitors.erase(record.accountno);
  if (IsWhitelist(record)) {
    state.visitorPasswords.erase(record.accountno);
  } else {
    state.visitorPasswords[record.accountno] = record.loginpassword;
  }
}

constexpr const char* kInsertAccount =
    "INSERT INTO ldap (accountno, accountparent, accounttype, accountname, accountdesc, authmode, enabled, "
    "allowupload, allowdelete, authcount, ipaddress, loginusername, loginpassword, createtime) "
    "SELECT ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14 "
    "WHERE NOT EXISTS (SELECT 1 FROM ldap WHERE accountno=?1) RETURNING accountno";
constexpr const char* kUpdateAccount =
    "UPDATE ldap SET accountparent=?2, accounttype=?3, accountname=?4, accountdesc=?5, authmode=?6, "
    "enabled=?7, allowupload=?8, allowdelete=?9, authcount=?10, ipaddress=?11, loginusername=?12, "
    "loginpassword=?13, createtime=?14 WHERE accountno=?1 RETURNING accountno";

// Runs an insert or update of one account row; true when a row was written.
bool WriteAccount(StoreState& state, Fixed which, const char* sql, const AccountRecord& record) {
  std::string stored;
  if (!StoredPassword(record, stored)) return false;  // hashing runs before the lock is taken
  std::lock_guard<std::mutex> hold(state.Lock(StoreTable::Accounts));
  Query query(state.Statement(which, sql));
  BindAccount(query, record, stored);
  const bool wrote = query.RunWritingRows();
  state.AccountsWritten();
  if (!wrote) return false;
  AfterWrite(state, record);
  return true;
}

// One row by number, what memory holds laid over it. Accounts lock held.
bool ReadAccountByNumber(StoreState& state, std::int32_t accountno, AccountRecord& record) {
  static const std::string sql = std::string("SELECT ") + store::kAccountColumns +
                                 " FROM ldap WHERE accountno=?1";
  Query query(state.Statement(Fixed::GetAccount, sql.c_str()));
  query.Int(1, accountno);
  if (query.Step() != SQLITE_ROW) return false;
  record = ReadAccount(query, state);
  return true;
}

// The rows of a condition, what memory holds laid over each; false when the query fails.
// Accounts lock held.
bool ReadAccountList(StoreState& state, const Condition& condition, std::vector<AccountRecord>& list) {
  store::BeforeCondition(state, condition.name);
  Query query(store::ConditionStatement(state, ByCondition::ListAccounts, condition.name));
  store::BindCondition(query, condition);
  if (query.EachRow([&] { list.push_back(ReadAccount(query, state)); }) == SQLITE_DONE) return true;
  list.clear();
  return false;
}

}  // namespace

bool ShareStore::InsertAccount(const AccountRecord& record) {
  return WriteAccount(*impl_, Fixed::InsertAccount, kInsertAccount, record);
}

bool ShareStore::UpdateAccount(const AccountRecord& record) {
  return WriteAccount(*impl_, Fixed::UpdateAccount, kUpdateAccount, record);
}

bool ShareStore::GetAccount(std::int32_t accountno, AccountRecord& record) {
  std::lock_guard<std::mutex> hold(impl_->Lock(StoreTable::Accounts));
  return ReadAccountByNumber(*impl_, accountno, record);
}

int ShareStore::ListAccounts(const Condition& condition, std::vector<AccountRecord>& list) {
  list.clear();
  {
    std::lock_guard<std::mutex> hold(impl_->Lock(StoreTable::Accounts));
    if (!ReadAccountList(*impl_, condition, list)) return 0;
  }
  if (condition.name == ConditionName::WhitelistByLogin) {
    // Slow hashes are checked without the lock.
    std::erase_if(list, [&](const AccountRecord& account) {
      return !store::CheckLogin(*impl_, account.accountno, account.loginpassword, condition.text2, true,
                                         false)
                  .matches;
    });
  }
  return static_cast<int>(list.size());
}

bool ShareStore::DisableVisitorsOf(std::int32_t accountno) {
  std::lock_guard<std::mutex> hold(impl_->Lock(StoreTable::Accounts));
  Query query(impl_->Statement(Fixed::DisableVisitorsOf,
                               "UPDATE ldap SET enabled=0 WHERE accountparent=?1 AND accounttype=0"));
  query.Int(1, accountno);
  const bool ran = query.RunCollecting(nullptr);
  impl_->AccountsWritten();
  return ran;
}

bool ShareStore::SetAccountPassword(std::int32_t accountno, const std::string& clearPassword) {
  std::string stored;
  if (!clearPassword.empty()) {
    stored = HashPassword(clearPassword);
    if (stored.empty()) return false;
  }
  std::lock_guard<std::mutex> hold(impl_->Lock(StoreTable::Accounts));
  Query query(impl_->Statement(
      Fixed::SetPassword, "UPDATE ldap SET loginpassword=?2 WHERE accountno=?1 AND accounttype=1 RETURNING accountno"));
  query.Int(1, accountno);
  query.Text(2, stored);
  const bool wrote = query.RunWritingRows();
  impl_->AccountsWritten();
  return wrote;
}

namespace store {

bool SetEnabled(StoreState& state, std::int32_t accountno, bool enabled) {
  std::lock_guard<std::mutex> hold(state.Lock(StoreTable::Accounts));
  Query query(state.Statement(Fixed::SetEnabled, "UPDATE ldap SET enabled=?2 WHERE accountno=?1 RETURNING accountno"));
  query.Int(1, accountno);
  query.Int(2, enabled ? 1 : 0);
  const bool wrote = query.RunWritingRows();
  state.AccountsWritten();
  return wrote;
}

bool SetEnabledOfVisitorsOf(StoreState& state, std::int32_t accountno, bool enabled,
                            std::vector<std::int32_t>& changed) {
  std::lock_guard<std::mutex> hold(state.Lock(StoreTable::Accounts));
  Query query(state.Statement(
      Fixed::SetEnabledOfVisitorsOf,
      "UPDATE ldap SET enabled=?2 WHERE accounttype=0 AND accountparent=?1 RETURNING accountno"));
  query.Int(1, accountno);
  query.Int(2, enabled ? 1 : 0);
  const bool ran = query.RunCollecting(&changed);
  state.AccountsWritten();
  return ran;
}

bool FindVisitorCounted(StoreState& state, const std::string& address, AccountRecord& row,
                        std::uint64_t& version) {
  std::lock_guard<std::mutex> hold(state.Lock(StoreTable::Accounts));
  const std::string key = LowerAscii(address);
  version = state.AccountsVersion();
  const std::optional<AccountRecord>* cached = CachedRow(state.visitorRows, version, key);
  std::optional<AccountRecord> read;
  if (cached == nullptr) {
    Query query(ConditionStatement(state, ByCondition::ListAccounts, ConditionName::VisitorByAddress));
    BindCondition(query, Condition::VisitorByAddress(address));
    const int rc = query.Step();
    if (rc == SQLITE_ROW) read = ReadFileAccount(query);
    // Taken inside the statement's read, which brought the data version up to date.
    version = state.AccountsVersion();
    // A new address gets its row at once: no answer of none is kept.
    if (read) CacheRow(state.visitorRows, version, key, read);
    cached = &read;
  }
  if (!cached->has_value()) return false;
  row = WithMemory(**cached, state);
  ++state.pendingVisitors[row.accountno].count;
  ++row.authcount;
  return true;
}

bool KeepRebuiltVisitor(StoreState& state, const AccountRecord& rebuilt, const AccountRecord& read,
                        std::uint64_t version) {
  const bool same = rebuilt.accountno == read.accountno && rebuilt.accountparent == read.accountparent &&
                    rebuilt.accounttype == read.accounttype && rebuilt.accountname == read.accountname &&
                    rebuilt.accountdesc == read.accountdesc && rebuilt.authmode == read.authmode &&
                    rebuilt.enabled == read.enabled && rebuilt.allowupload == read.allowupload &&
                    rebuilt.allowdelete == read.allowdelete && rebuilt.ipaddress == read.ipaddress &&
                    rebuilt.loginusername == read.loginusername &&
                    rebuilt.loginpassword.size() == read.loginpassword.size() &&
                    SecretsEqual(rebuilt.loginpassword, read.loginpassword);
  if (!same) return false;
  std::lock_guard<std::mutex> hold(state.Lock(StoreTable::Accounts));
  // A write in between (an edit, a delete) may have changed the row: the rebuilt one is
  // written then, as without this shortcut, and a deleted row stays deleted.
  if (!state.open.load(std::memory_order_acquire) || state.AccountsVersion() != version) return false;
  // The count of this identification is already in memory (FindVisitorCounted).
  state.pendingVisitors[rebuilt.accountno].createtime = rebuilt.createtime;
  return true;
}

std::shared_ptr<const std::vector<AccountRecord>> WhitelistAccounts(StoreState& state) {
  std::lock_guard<std::mutex> hold(state.Lock(StoreTable::Accounts));
  const std::uint64_t version = state.AccountsVersion();
  if (state.whitelist && state.whitelistGeneration == version) return state.whitelist;
  auto list = std::make_shared<std::vector<AccountRecord>>();
  if (!ReadAccountList(state, Condition::WhitelistAccounts(), *list)) return list;
  state.whitelist = list;
  state.whitelistGeneration = version;
  return list;
}

void WritePendingVisitors(StoreState& state) {
  for (auto it = state.pendingVisitors.begin(); it != state.pendingVisitors.end();) {
    Query query(state.Statement(
        Fixed::WritePending,
        "UPDATE ldap SET authcount=authcount+?2, createtime=coalesce(?3, createtime) WHERE accountno=?1"));
    query.Int(1, it->first);
    query.Int(2, it->second.count);
    if (it->second.createtime.empty()) {
      query.Null(3);
    } else {
      query.Text(3, it->second.createtime);
    }
    // What cannot be written now stays for the next try.
    it = query.RunCollecting(nullptr) ? state.pendingVisitors.erase(it) : std::next(it);
    state.AccountsWritten();
  }
}

}  // namespace store
}  // namespace parvane
