// The store object: opening and creating the database, the generic table operations,
// the number counters and the delivery of notifications.
#include "store/share_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "base/base.h"
#include "common/common.h"
#include "settings/settings_file.h"
#include "store/store_internal.h"

namespace parvane {

using store::ByCondition;
using store::Fixed;
using store::Query;

namespace {

constexpr const char* kDatabaseName = "parvane.mdb";
constexpr const char* kScriptName = "parvane.dbi";
// One script statement is read into a buffer of 1024 bytes: longer values are cut.
constexpr std::size_t kMaxScriptStatementBytes = 1023;
// No script holds more; a mistyped "SQLCount" must not stall start-up reading keys.
constexpr long kMaxScriptStatements = 10000;
// Another program (a backup, a database browser) may hold the file for a moment.
constexpr int kBusyTimeoutMs = 5000;

// Which table's lock guards a statement slot.
StoreTable TableOfSlot(int slot) {
  if (slot < static_cast<int>(Fixed::Count)) {
    switch (static_cast<Fixed>(slot)) {
      case Fixed::GetShare:
      case Fixed::InsertShare:
      case Fixed::UpdateShare:
      case Fixed::FindShareByPath:
      case Fixed::SharesDataVersion:
        return StoreTable::Shares;
      case Fixed::NextNumber:
        return StoreTable::Counters;
      default:
        return StoreTable::Accounts;
    }
  }
  const auto kind = static_cast<ByCondition>((slot - static_cast<int>(Fixed::Count)) /
                                             store::kConditionCount);
  return store::TableOf(kind);
}

// parvane_time_before(createtime, format, cutoff): 1 when the text, read as local time in
// the format, is earlier than the cutoff (seconds since the epoch). Empty or unreadable
// text is earlier than any time; a NULL cutoff (no time at all) has nothing before it.
void TimeBefore(sqlite3_context* context, int, sqlite3_value** values) {
  if (sqlite3_value_type(values[2]) == SQLITE_NULL) {
    sqlite3_result_int(context, 0);
    return;
  }
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(values[0]));
  const auto* format = reinterpret_cast<const char*>(sqlite3_value_text(values[1]));
  const sqlite3_int64 cutoff = sqlite3_value_int64(values[2]);
  std::time_t when = 0;
  if (text == nullptr || *text == '\0' || format == nullptr || !ParseLocalTime(text, format, when)) {
    sqlite3_result_int(context, 1);
    return;
  }
  sqlite3_result_int(context, static_cast<sqlite3_int64>(when) < cutoff ? 1 : 0);
}

// Opens an existing file as the store's connection: serialized mode, WAL journal, the
// store's SQL function. A real query proves that the file is a database (the engine
// reads it lazily). nullptr on any failure.
sqlite3* OpenConnection(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) !=
      SQLITE_OK) {
    sqlite3_close_v2(db);
    return nullptr;
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  // NORMAL is safe against corruption in WAL mode and spares an fsync per statement.
  const bool ready = sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr) == SQLITE_OK &&
                     sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr) == SQLITE_OK &&
                     sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr) == SQLITE_OK &&
                     sqlite3_create_function_v2(db, "parvane_time_before", 3, SQLITE_UTF8 | SQLITE_DIRECTONLY,
                                                nullptr, TimeBefore, nullptr, nullptr, nullptr) == SQLITE_OK;
  if (!ready) {
    sqlite3_close_v2(db);
    return nullptr;
  }
  return db;
}

void RemoveDatabaseFiles(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    std::error_code ignored;
    std::filesystem::remove(path + suffix, ignored);
  }
}

// The non-empty statements of section "Database", in key order.
std::vector<std::string> ReadScriptStatements(const std::string& script) {
  std::vector<std::string> statements;
  std::string value;
  long count = 0;
  if (IniRead(script, "Database", "SQLCount", value)) {
    const char* first = value.data();
    while (first != value.data() + value.size() && (*first == ' ' || *first == '\t')) ++first;
    if (std::from_chars(first, value.data() + value.size(), count).ec != std::errc()) count = 0;
  }
  if (count > kMaxScriptStatements) count = kMaxScriptStatements;
  for (long i = 0; i < count; ++i) {
    char key[32];
    std::snprintf(key, sizeof key, "SQL%.2ld", i);
    if (IniRead(script, "Database", key, value) && !value.empty()) {
      statements.push_back(CutText(value, kMaxScriptStatementBytes));
    }
  }
  return statements;
}

// Makes a new, empty database file; false when one exists or it cannot be made.
bool CreateEmptyFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  return ::close(fd) == 0;
}

}  // namespace

// ---- State ------------------------------------------------------------------------

namespace store {

sqlite3_stmt* StoreState::Statement(int slot, const char* sql) {
  sqlite3_stmt*& cached = statements[static_cast<std::size_t>(slot)];
  if (cached != nullptr) return cached;
  if (!open.load(std::memory_order_acquire) || db == nullptr) return nullptr;
  if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &cached, nullptr) != SQLITE_OK) {
    sqlite3_finalize(cached);
    cached = nullptr;
  }
  return cached;
}

void StoreState::FinalizeStatements(StoreTable table) {
  for (int slot = 0; slot < store::kStatementSlots; ++slot) {
    if (TableOfSlot(slot) != table) continue;
    sqlite3_stmt*& cached = statements[static_cast<std::size_t>(slot)];
    sqlite3_finalize(cached);
    cached = nullptr;
  }
}

void StoreState::ForgetVisitors(const std::vector<std::int32_t>& accountnos) {
  for (std::int32_t accountno : accountnos) {
    visitorPasswords.erase(accountno);
    pendingVisitors.erase(accountno);
  }
}

std::uint64_t StoreState::Version(Generation& generation, Fixed dataVersionSlot) {
  if (!open.load(std::memory_order_acquire) || db == nullptr) {
    generation.headerKnown = false;
    generation.lastDataVersion = -1;
    return ++generation.count;
  }
  // Read before SQLite is asked, so that a commit between the two shows as a changed
  // header at the next look.
  WalIndexWatch::Header header{};
  const bool headerRead = walIndex.Read(header);
  if (headerRead && generation.headerKnown && header == generation.header) return generation.count;
  // The pager's data version moves with every commit to the file, ours or another
  // connection's, as seen when this connection last began a transaction. The pragma
  // begins one (in WAL mode a look at the shared index, no read of the file), so a
  // commit of another program since the last statement is seen too.
  Query look(Statement(dataVersionSlot, "PRAGMA data_version"));
  bool known = look.Step() == SQLITE_ROW;
  unsigned int version = 0;
  known = known && sqlite3_file_control(db, "main", SQLITE_FCNTL_DATA_VERSION, &version) == SQLITE_OK;
  if (!known || static_cast<std::int64_t>(version) != generation.lastDataVersion) {
    generation.lastDataVersion = known ? static_cast<std::int64_t>(version) : -1;
    ++generation.count;
  }
  generation.headerKnown = known && headerRead;
  generation.header = header;
  return generation.count;
}

bool WalIndexWatch::Open(sqlite3* db) {
  Close();
  // SQLite's own view of the index, through the file's shared-memory method: opening the
  // file again here and closing it would drop this process's locks on it (POSIX record
  // locks belong to the process), and another program would then start the index afresh
  // under the connection.
  sqlite3_file* file = nullptr;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || file == nullptr ||
      file->pMethods == nullptr || file->pMethods->iVersion < 2 || file->pMethods->xShmMap == nullptr) {
    return false;
  }
  // The index's first region; a read of the connection in WAL mode has mapped it already.
  constexpr int kFirstRegionBytes = 32768;
  void volatile* region = nullptr;
  if (file->pMethods->xShmMap(file, 0, kFirstRegionBytes, 0, &region) != SQLITE_OK || region == nullptr) {
    return false;
  }
  words_ = static_cast<const volatile std::uint32_t*>(region);
  Header header{};
  if (!Read(header)) {
    Close();
    return false;
  }
  return true;
}

void WalIndexWatch::Close() { words_ = nullptr; }

bool WalIndexWatch::Read(Header& header) const {
  if (words_ == nullptr) return false;
  // The first copy of the header, the one a commit writes last.
  for (std::size_t i = 0; i < header.size(); ++i) header[i] = words_[i];
  std::atomic_thread_fence(std::memory_order_acquire);
  // Word 0 is the index's layout version; byte 12 says the header was written.
  constexpr std::uint32_t kIndexVersion = 3007000;
  const auto* bytes = reinterpret_cast<const unsigned char*>(header.data());
  return header[0] == kIndexVersion && bytes[12] == 1;
}

}  // namespace store

// ---- Opening and closing -------------------------------------------------------------

ShareStore::ShareStore() : impl_(std::make_unique<Impl>()) {}

ShareStore::~ShareStore() {
  // Without StoreClose (a crash, in effect) the rows stay as they are; only the
  // connection is released.
  impl_->open.store(false, std::memory_order_release);
  for (StoreTable table : {StoreTable::Accounts, StoreTable::Shares, StoreTable::Counters}) {
    std::lock_guard<std::mutex> hold(impl_->Lock(table));
    impl_->FinalizeStatements(table);
  }
  impl_->walIndex.Close();
  sqlite3_close_v2(impl_->db);
}

std::string ShareStore::DatabasePath() { return StateFile(StateKind::Data, kDatabaseName); }

bool ShareStore::StoreOpen(VisitorRows visitors) {
  if (IsOpen()) return true;
  const std::string path = DatabasePath();
  bool created = false;
  std::vector<std::string> script;
  if (!PathExists(path)) {
    const std::string upload = UploadFolder();
    std::error_code ignored;
    if (!upload.empty() && !PathExists(upload)) std::filesystem::create_directory(upload, ignored);
    const std::string scriptPath = ProgramFile(kScriptName);
    if (!PathExists(scriptPath)) return false;
    script = ReadScriptStatements(scriptPath);
    if (!CreateEmptyFile(path)) return false;
    created = true;
  }
  sqlite3* db = OpenConnection(path);
  if (db == nullptr) {
    if (created) RemoveDatabaseFiles(path);
    return false;
  }
  // The first statement that fails ends the script; start-up goes on with what was made.
  for (const std::string& statement : script) {
    if (sqlite3_exec(db, statement.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) break;
  }
  impl_->db = db;
  impl_->visitorsOnOpenAndClose = visitors;
  // The statements above read the file in WAL mode, which made its index.
  impl_->walIndex.Open(db);
  impl_->open.store(true, std::memory_order_release);
  // Visitors never survive a restart.
  if (visitors == VisitorRows::Reset) DeleteRows(StoreTable::Accounts, Condition::Visitors());
  return true;
}

void ShareStore::StoreClose() {
  if (!IsOpen()) return;
  if (impl_->visitorsOnOpenAndClose == VisitorRows::Reset) DeleteRows(StoreTable::Accounts, Condition::Visitors());
  impl_->open.store(false, std::memory_order_release);
  // Taking each lock in turn waits for the operation that holds it; later ones see the
  // store closed.
  for (StoreTable table : {StoreTable::Accounts, StoreTable::Shares, StoreTable::Counters}) {
    std::lock_guard<std::mutex> hold(impl_->Lock(table));
    impl_->FinalizeStatements(table);
    if (table == StoreTable::Accounts) {
      impl_->visitorPasswords.clear();
      impl_->pendingVisitors.clear();
      impl_->whitelist.reset();
      impl_->visitorRows.rows.clear();
      impl_->accountsGeneration.headerKnown = false;
      impl_->AccountsWritten();
    } else if (table == StoreTable::Shares) {
      impl_->sharesByNumber.rows.clear();
      impl_->sharesByPath.rows.clear();
      impl_->shareLists.rows.clear();
      impl_->sharesGeneration.headerKnown = false;
      impl_->SharesWritten();
    }
  }
  impl_->walIndex.Close();
  sqlite3_close_v2(impl_->db);
  impl_->db = nullptr;
}

bool ShareStore::IsOpen() const { return impl_->open.load(std::memory_order_acquire); }

// ---- Generic operations ----------------------------------------------------------------

int ShareStore::CountRows(StoreTable table, const Condition& condition) {
  if (table == StoreTable::Accounts && condition.name == ConditionName::WhitelistByLogin) {
    // The password part is checked against each candidate's hash, outside the lock.
    std::vector<AccountRecord> matching;
    return ListAccounts(condition, matching);
  }
  const ByCondition kind = table == StoreTable::Accounts ? ByCondition::CountAccounts : ByCondition::CountShares;
  if (table == StoreTable::Counters || !store::Fits(kind, condition.name)) return 0;
  std::lock_guard<std::mutex> hold(impl_->Lock(table));
  if (table == StoreTable::Accounts) store::BeforeCondition(*impl_, condition.name);
  Query query(store::ConditionStatement(*impl_, kind, condition.name));
  store::BindCondition(query, condition);
  if (query.Step() != SQLITE_ROW) return 0;
  return query.Int32(0);
}

bool ShareStore::DeleteRows(StoreTable table, const Condition& condition) {
  if (table == StoreTable::Accounts && condition.name == ConditionName::WhitelistByLogin) {
    std::vector<AccountRecord> matching;
    ListAccounts(condition, matching);
    bool all = true;
    for (const AccountRecord& account : matching) {
      all = DeleteRows(StoreTable::Accounts, Condition::AccountByNumber(account.accountno)) && all;
    }
    return all;
  }
  if (table == StoreTable::Accounts) {
    std::vector<std::int32_t> removed;
    return store::DeleteAccountRows(*impl_, condition, removed);
  }
  if (table != StoreTable::Shares || !store::Fits(ByCondition::DeleteShares, condition.name)) return false;
  std::lock_guard<std::mutex> hold(impl_->Lock(table));
  Query query(store::ConditionStatement(*impl_, ByCondition::DeleteShares, condition.name));
  store::BindCondition(query, condition);
  const bool ran = query.RunCollecting(nullptr);
  impl_->SharesWritten();
  return ran;
}

std::int32_t ShareStore::NextNumber(StoreCounter counter) {
  std::lock_guard<std::mutex> hold(impl_->Lock(StoreTable::Counters));
  // A counter at the largest 32-bit number has nothing left to hand out.
  Query query(impl_->Statement(
      Fixed::NextNumber, "UPDATE sysno SET seqno=seqno+1 WHERE seqid=?1 AND seqno<2147483647 RETURNING seqno"));
  query.Int(1, static_cast<int>(counter));
  if (query.Step() != SQLITE_ROW) return -1;
  const std::int32_t number = query.Int32(0);
  if (!query.RunCollecting(nullptr)) return -1;
  return number;
}

// ---- Notifications ---------------------------------------------------------------------

void ShareStore::SetObserver(std::shared_ptr<StoreObserver> observer) {
  std::lock_guard<std::mutex> hold(impl_->observerMutex);
  impl_->observer = std::move(observer);
}

namespace {
// The receiver is copied under its mutex and called without any lock: the call may
// wait for the window thread, which itself calls the store.
template <typename Call>
void Deliver(store::StoreState& impl, Call call) {
  std::shared_ptr<StoreObserver> observer;
  {
    std::lock_guard<std::mutex> hold(impl.observerMutex);
    observer = impl.observer;
  }
  if (observer) call(*observer);
}
}  // namespace

void ShareStore::ReportAccountChanged(std::int32_t accountno) {
  Deliver(*impl_, [accountno](StoreObserver& o) { o.AccountChanged(accountno); });
}
void ShareStore::ReportAccountRemoved(std::int32_t accountno) {
  Deliver(*impl_, [accountno](StoreObserver& o) { o.AccountRemoved(accountno); });
}
void ShareStore::ReportShareChanged(std::int32_t fileno) {
  Deliver(*impl_, [fileno](StoreObserver& o) { o.ShareChanged(fileno); });
}
void ShareStore::ReportShareRemoved(std::int32_t fileno) {
  Deliver(*impl_, [fileno](StoreObserver& o) { o.ShareRemoved(fileno); });
}
void ShareStore::ReportRequestActivity(int active) {
  Deliver(*impl_, [active](StoreObserver& o) { o.RequestActivity(active); });
}
void ShareStore::ReportAddressBlocked(const std::string& address, std::time_t until) {
  Deliver(*impl_, [&address, until](StoreObserver& o) { o.AddressBlocked(address, until); });
}

}  // namespace parvane
