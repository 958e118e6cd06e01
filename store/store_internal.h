// Inside the store: the connection, the table locks, the cached statements and the
// secrets kept in memory only. Not part of the store's public face.
#pragma once

#include <sqlite3.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "store/share_store.h"

namespace parvane::store {

// Constant-time comparison of two secrets of the same length (the length itself is not secret).
bool SecretsEqual(std::string_view a, std::string_view b);

// Remembers the outcome of password checks, so that a friend's many requests (or a
// browser resending the same wrong log-in) cost one slow hash. An entry is the account,
// its stored hash and a keyed digest of the password sent (under a random key of this
// process), so no clear password is kept here; a new password or hash misses.
class VerifiedPasswords {
 public:
  VerifiedPasswords();
  ~VerifiedPasswords();
  VerifiedPasswords(const VerifiedPasswords&) = delete;
  VerifiedPasswords& operator=(const VerifiedPasswords&) = delete;
  // The key of one check; "" when no key could be made (nothing is remembered then).
  std::string EntryFor(std::int32_t accountno, const std::string& storedHash,
                       const std::string& clearPassword) const;
  // The remembered outcome of the check, or nullopt when it was never made.
  std::optional<bool> Remembered(const std::string& entry);
  void Remember(const std::string& entry, bool matches);

 private:
  // Enough for every friend of one user many times over; when full it starts afresh.
  static constexpr std::size_t kMaxVerifiedEntries = 4096;
  std::array<unsigned char, 32> key_{};
  bool keyReady_ = true;
  std::mutex mutex_;
  std::unordered_map<std::string, bool> entries_;
};

// The guard against password guessing: failed checks and back-offs per address (by its
// folded text), the slots in which slow checks run, and the count of checks run.
class LoginGuard {
 public:
  using Clock = std::chrono::steady_clock;

  void SetLimits(const LoginGuardLimits& limits);
  // Whether the address is backed off now.
  bool BackedOff(const std::string& address);
  // The local time the back-off ends, 0 when the address is not backed off.
  std::time_t BlockedUntil(const std::string& address);
  // A slow check for the address failed. The local time its new back-off ends when this
  // failure started one, else 0.
  std::time_t Failed(const std::string& address);
  // A correct log-in from an address that is not backed off: its failures are forgotten.
  void Succeeded(const std::string& address);
  // Ends a back-off; false when the address was not backed off.
  bool Lift(const std::string& address);

  // One slot for a slow check, waited for at most the limits' slotWait; false when none
  // came free. Each taken slot is given back with ReleaseSlot.
  bool TakeSlot();
  void ReleaseSlot();
  std::uint64_t ChecksRun() const { return checksRun_.load(); }
  void CountCheck() { ++checksRun_; }

 private:
  struct AddressState {
    std::vector<Clock::time_point> failures;  // within the window, oldest first
    int backOffs = 0;                         // back-offs since the address was last forgiven
    Clock::time_point blockedUntil{};
    std::time_t blockedUntilLocal = 0;
  };
  // Forgets addresses that are neither backed off nor have a failure in the window.
  void DropQuietAddresses(Clock::time_point now);

  // Slow checks that run at once: each takes a core for about 30 ms, and friends' other
  // requests need the rest.
  static constexpr std::ptrdiff_t kCheckSlots = 2;
  // Enough for a busy guessing flood; when full, quiet addresses are forgotten first.
  static constexpr std::size_t kMaxAddresses = 4096;

  std::mutex mutex_;
  LoginGuardLimits limits_;
  std::unordered_map<std::string, AddressState> addresses_;
  std::counting_semaphore<kCheckSlots> slots_{kCheckSlots};
  std::atomic<std::uint64_t> checksRun_{0};
};

struct StoreState;

// The outcome of one password against an account's stored hash.
struct LoginCheck {
  bool matches = false;
  bool checked = false;  // a slow check ran for it (else memory or the empty hash answered)
  bool refused = false;  // not known, and no check was made: `mayCheck` was false or no slot came free
};
// Whether the password fits the stored hash ("" fits only ""): from the remembered
// checks, else by a slow check when `mayCheck`, in one of the guard's slots when
// `waitForSlot`.
LoginCheck CheckLogin(StoreState& state, std::int32_t accountno, const std::string& storedHash,
                      const std::string& password, bool mayCheck, bool waitForSlot);

// Mutexes chosen by a key, so that work on one address or one path is serialised while
// work on others goes on.
template <std::size_t N>
class LockStripes {
 public:
  std::mutex& For(std::string_view key) { return stripes_[std::hash<std::string_view>{}(key) % N]; }

 private:
  std::array<std::mutex, N> stripes_;
};

// The fixed statements, one cache slot each.
enum class Fixed : int {
  GetAccount,
  InsertAccount,
  UpdateAccount,
  DisableVisitorsOf,
  SetEnabled,
  SetEnabledOfVisitorsOf,
  SetPassword,
  GetShare,
  InsertShare,
  UpdateShare,
  FindShareByPath,
  NextNumber,
  WritePending,
  AccountsDataVersion,
  SharesDataVersion,
  Count
};

// The statements built from a condition: one cache slot per kind and condition.
enum class ByCondition : int { ListAccounts, CountAccounts, DeleteAccounts, ListShares, CountShares, DeleteShares, Count };

// Conditions in the catalogue (ConditionName::ShareByPath is the last).
inline constexpr int kConditionCount = static_cast<int>(ConditionName::ShareByPath) + 1;
inline constexpr int kStatementSlots =
    static_cast<int>(Fixed::Count) + static_cast<int>(ByCondition::Count) * kConditionCount;

// The columns of each table, in the order of its record's fields.
inline constexpr const char* kAccountColumns =
    "accountno, accountparent, accounttype, accountname, accountdesc, authmode, enabled, allowupload, "
    "allowdelete, authcount, ipaddress, loginusername, loginpassword, createtime";
inline constexpr const char* kShareColumns =
    "fileno, filepath, filename, filedesc, sharemode, isupload, sharetime, uploader";

// A cached statement in use: bindings go in, rows come out, and it is reset when this
// ends, so no statement stays active past its operation.
class Query {
 public:
  explicit Query(sqlite3_stmt* statement) : statement_(statement) {}
  ~Query() {
    if (statement_ != nullptr) {
      sqlite3_reset(statement_);
      sqlite3_clear_bindings(statement_);
    }
  }
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;

  bool Ready() const { return statement_ != nullptr && bindOk_; }
  void Int(int index, std::int64_t value) {
    if (statement_ != nullptr) bindOk_ = bindOk_ && sqlite3_bind_int64(statement_, index, value) == SQLITE_OK;
  }
  void Null(int index) {
    if (statement_ != nullptr) bindOk_ = bindOk_ && sqlite3_bind_null(statement_, index) == SQLITE_OK;
  }
  void Text(int index, std::string_view value) {
    if (statement_ != nullptr) {
      bindOk_ = bindOk_ && sqlite3_bind_text64(statement_, index, value.data(), value.size(),
                                               SQLITE_TRANSIENT, SQLITE_UTF8) == SQLITE_OK;
    }
  }
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int Step() { return Ready() ? sqlite3_step(statement_) : SQLITE_MISUSE; }
  // Steps through every row and calls `read` on each; SQLITE_DONE at the end, else the
  // error. The connection's own (recursive) mutex is held across a row's step and reads,
  // so the many column reads of a long listing do not each lock and unlock it.
  template <typename Read>
  int EachRow(Read read) {
    if (!Ready()) return SQLITE_MISUSE;
    sqlite3_mutex* connection = sqlite3_db_mutex(sqlite3_db_handle(statement_));
    for (;;) {
      sqlite3_mutex_enter(connection);
      const int rc = sqlite3_step(statement_);
      if (rc == SQLITE_ROW) read();
      sqlite3_mutex_leave(connection);
      if (rc != SQLITE_ROW) return rc;
    }
  }
  // Runs to the end; appends the first column of every row to `numbers` when given.
  bool RunCollecting(std::vector<std::int32_t>* numbers) {
    for (;;) {
      const int rc = Step();
      if (rc == SQLITE_DONE) return true;
      if (rc != SQLITE_ROW) return false;
      if (numbers != nullptr) numbers->push_back(Int32(0));
    }
  }
  // Runs a write that returns the rows it wrote; true when it ran and wrote one or more.
  bool RunWritingRows() {
    std::vector<std::int32_t> written;
    return RunCollecting(&written) && !written.empty();
  }
  std::int32_t Int32(int column) const { return sqlite3_column_int(statement_, column); }
  std::int64_t Int64(int column) const { return sqlite3_column_int64(statement_, column); }
  std::string String(int column) const {
    const auto* text = sqlite3_column_text(statement_, column);
    if (text == nullptr) return {};
    return std::string(reinterpret_cast<const char*>(text),
                       static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)));
  }

 private:
  sqlite3_stmt* statement_;
  bool bindOk_ = true;
};

// A read-only view of the header of the WAL index, the "-shm" file beside the database
// that every connection to the file shares. Each commit of any connection rewrites the
// header (frame count, salts, checksums), so a header equal to one read before means no
// commit since: a look at shared memory, where asking SQLite begins and ends a read
// transaction on the connection all workers share. Off (and every check asks SQLite)
// when the file is not in WAL mode or the index is not of the layout this reads.
class WalIndexWatch {
 public:
  using Header = std::array<std::uint32_t, 12>;
  // Looks at the index the connection `db` has mapped, which a read of the connection
  // has made; false when there is none. The view is the connection's: Close before the
  // connection closes.
  bool Open(sqlite3* db);
  void Close();
  // The header as it stands; false when the watch is off or the header is not valid.
  bool Read(Header& header) const;

 private:
  const volatile std::uint32_t* words_ = nullptr;
};

// Everything the store holds. ShareStore::Impl is this; the helpers of the store's
// source files take it by reference.
struct StoreState {
  std::atomic<bool> open{false};
  sqlite3* db = nullptr;
  VisitorRows visitorsOnOpenAndClose = VisitorRows::Reset;
  // Indexed by StoreTable: Accounts, Shares, Counters.
  std::array<std::mutex, 3> tableLocks;
  // Each slot is prepared on first use and used only under the lock of its table.
  std::array<sqlite3_stmt*, kStatementSlots> statements{};
  // What each visitor last sent as its password, by accountno. Guarded by the Accounts
  // lock, like the rows it belongs to; the file holds "" in its place.
  std::unordered_map<std::int32_t, std::string> visitorPasswords;
  // What identifications changed in a visitor row but did not write, by accountno: the
  // identifications counted (of an enabled visitor, or of one rebuilt unchanged), and the
  // newer createtime of a rebuilt row that came out as stored but for time and count.
  // Every read lays them over the row, so callers see the true values; a client's
  // repeated requests then cost no write each. The next write of the row, the minute's
  // ExpireVisitors and any statement that tests createtime bring the file up to date
  // first (WritePendingVisitors). Guarded by the Accounts lock.
  struct PendingVisitor {
    std::int32_t count = 0;
    std::string createtime;  // "" when the file's is current
  };
  std::unordered_map<std::int32_t, PendingVisitor> pendingVisitors;
  // Moves on with every write to its table through this store and with every change of
  // the file seen through its data version (another connection's too, looked at before
  // every read that may answer from memory): what was read under one value is still so
  // while it stands. Guarded by its table's lock.
  struct Generation {
    std::uint64_t count = 0;
    std::int64_t lastDataVersion = -1;
    // The WAL index's header as read just before `lastDataVersion` was: while it stays
    // so, no connection has committed since, and SQLite need not be asked.
    bool headerKnown = false;
    WalIndexWatch::Header header{};
  };
  Generation accountsGeneration;
  Generation sharesGeneration;
  // The whitelist accounts in result order, as read under `whitelistGeneration`; the
  // matching step of every identification reads them from here. Accounts lock.
  std::shared_ptr<const std::vector<AccountRecord>> whitelist;
  std::uint64_t whitelistGeneration = 0;
  // Rows the per-request look-ups read, as the file held them under the cache's
  // `generation` of their table: the first visitor row of each address (by its folded
  // text; Accounts lock), and shares by number and by path (nullopt: none; Shares lock).
  // A request from a known client for a known share then runs no statement at all and
  // takes no file lock. Any commit moves the file's data version, so a write to one
  // table starts the other's caches afresh too, at the cost of one read each. Changes
  // by other connections are seen by the next look-up, which asks the file first.
  template <typename Key, typename Row>
  struct RowCache {
    std::uint64_t generation = 0;
    std::unordered_map<Key, std::optional<Row>> rows;
  };
  RowCache<std::string, AccountRecord> visitorRows;
  RowCache<std::int32_t, SharedFileRecord> sharesByNumber;
  RowCache<std::string, SharedFileRecord> sharesByPath;
  // Whole listings of shares by their condition, under the Shares lock like the rows;
  // each list page then copies its rows without holding the lock while the engine
  // steps through them.
  RowCache<std::string, std::shared_ptr<const std::vector<SharedFileRecord>>> shareLists;

  // Identification of one address runs one at a time, so that its first requests
  // arriving together make one visitor row.
  LockStripes<64> addressLocks;
  // ShareFile of one path runs one at a time: one share row per path.
  LockStripes<16> pathLocks;
  VerifiedPasswords verified;
  LoginGuard guard;
  // Mapped while the store is open; read under either table's lock, never changed then.
  WalIndexWatch walIndex;

  std::mutex observerMutex;
  std::shared_ptr<StoreObserver> observer;

  std::mutex& Lock(StoreTable table) { return tableLocks[static_cast<std::size_t>(table)]; }
  // The statement of a slot, prepared from `sql` on first use; nullptr when the store is
  // closed or the statement does not compile (for example, its table is missing).
  // Call with the slot's table lock held.
  sqlite3_stmt* Statement(int slot, const char* sql);
  sqlite3_stmt* Statement(Fixed which, const char* sql) { return Statement(static_cast<int>(which), sql); }
  void FinalizeStatements(StoreTable table);
  // Forgets what memory holds for rows that are gone. Accounts lock held.
  void ForgetVisitors(const std::vector<std::int32_t>& accountnos);
  // After any statement that may have written the table. Its lock held.
  void AccountsWritten() { ++accountsGeneration.count; }
  void SharesWritten() { ++sharesGeneration.count; }
  // The table's current generation, moved on first when the file has changed since the
  // last look (a commit of any connection). Its lock held.
  std::uint64_t AccountsVersion() { return Version(accountsGeneration, Fixed::AccountsDataVersion); }
  std::uint64_t SharesVersion() { return Version(sharesGeneration, Fixed::SharesDataVersion); }
  std::uint64_t Version(Generation& generation, Fixed dataVersionSlot);
};

// The row a cache holds for the key under this generation; nullptr when it holds none
// (the cache starts afresh when the generation has moved on).
template <typename Key, typename Row>
const std::optional<Row>* CachedRow(StoreState::RowCache<Key, Row>& cache, std::uint64_t generation, const Key& key) {
  if (cache.generation != generation) {
    cache.rows.clear();
    cache.generation = generation;
    return nullptr;
  }
  const auto found = cache.rows.find(key);
  return found == cache.rows.end() ? nullptr : &found->second;
}
// Enough for every client and share a busy minute brings; when full it starts afresh.
inline constexpr std::size_t kMaxCachedRows = 4096;
// Keeps a row read under this generation (the statement that read it may have moved it on).
template <typename Key, typename Row>
void CacheRow(StoreState::RowCache<Key, Row>& cache, std::uint64_t generation, const Key& key,
              std::optional<Row> row, std::size_t maxRows = kMaxCachedRows) {
  if (cache.generation != generation || cache.rows.size() >= maxRows) {
    cache.rows.clear();
    cache.generation = generation;
  }
  cache.rows.insert_or_assign(key, std::move(row));
}

// ---- Conditions (conditions.cpp) -----------------------------------------------------

// The table a kind of statement works on.
StoreTable TableOf(ByCondition kind);
// Whether the condition belongs to the kind's table.
bool Fits(ByCondition kind, ConditionName name);
// The cached statement of that kind for the condition (nullptr when it does not fit or
// cannot be prepared). Call with the table's lock held.
sqlite3_stmt* ConditionStatement(StoreState& state, ByCondition kind, ConditionName name);
// Before a statement of the condition runs: one that tests createtime gets the file up
// to date with what memory holds (WritePendingVisitors). Accounts lock held.
void BeforeCondition(StoreState& state, ConditionName name);
// Binds the condition's parameters as values.
void BindCondition(Query& query, const Condition& condition);
// Deletes the account rows that meet the condition (not WhitelistByLogin), appends their
// numbers to `removed` and forgets their visitors' passwords. Takes the Accounts lock.
bool DeleteAccountRows(StoreState& state, const Condition& condition, std::vector<std::int32_t>& removed);

// ---- Account writes of one column (accounts.cpp) ----------------------------------------

// `enabled` of one row; false when there is no such row.
bool SetEnabled(StoreState& state, std::int32_t accountno, bool enabled);
// `enabled` of every visitor of the account; appends their numbers to `changed`.
bool SetEnabledOfVisitorsOf(StoreState& state, std::int32_t accountno, bool enabled,
                            std::vector<std::int32_t>& changed);
// The first visitor row of the address, with this identification counted, and the
// AccountsVersion it was read under; false when there is none. The count is kept in
// memory (see StoreState::pendingVisitors).
bool FindVisitorCounted(StoreState& state, const std::string& address, AccountRecord& row,
                        std::uint64_t& version);
// Keeps a rebuilt visitor row in memory instead of writing it, when it equals the row
// read under `version` but for createtime and authcount, and no write came in between;
// false when it must be written.
bool KeepRebuiltVisitor(StoreState& state, const AccountRecord& rebuilt, const AccountRecord& read,
                        std::uint64_t version);
// The whitelist accounts in result order (empty when they cannot be read).
std::shared_ptr<const std::vector<AccountRecord>> WhitelistAccounts(StoreState& state);
// Writes what memory holds for visitor rows into the file. Accounts lock held.
void WritePendingVisitors(StoreState& state);

}  // namespace parvane::store

namespace parvane {
struct ShareStore::Impl : store::StoreState {};
}  // namespace parvane
