// Fixtures of the store's tests: a temporary program folder with the shipped script,
// an open store, a receiver that records every notification, and direct SQL on the
// database file for looking behind the store's back.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/common.h"
#include "store/share_store.h"
#include "open_store.h"
#include "temp_program_folder.h"

namespace parvane::testing {

// Notifications as texts such as "AccountChanged 3", in the order they came.
class RecordingObserver : public StoreObserver {
 public:
  void AccountChanged(std::int32_t n) override { Add("AccountChanged", n); }
  void AccountRemoved(std::int32_t n) override { Add("AccountRemoved", n); }
  void ShareChanged(std::int32_t n) override { Add("ShareChanged", n); }
  void ShareRemoved(std::int32_t n) override { Add("ShareRemoved", n); }
  void RequestActivity(int active) override { Add("RequestActivity", active); }
  void AddressBlocked(const std::string& address, std::time_t) override {
    std::lock_guard<std::mutex> hold(mutex_);
    events_.push_back("AddressBlocked " + address);
  }

  // The notifications so far; the record starts afresh.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> hold(mutex_);
    std::vector<std::string> taken;
    taken.swap(events_);
    return taken;
  }

 private:
  void Add(const char* what, std::int64_t n) {
    std::lock_guard<std::mutex> hold(mutex_);
    events_.push_back(std::string(what) + " " + std::to_string(n));
  }
  std::mutex mutex_;
  std::vector<std::string> events_;
};

inline std::string Event(const char* what, std::int64_t n) { return std::string(what) + " " + std::to_string(n); }

// Rows of a query on the database file through a connection of its own, each column as
// text (NULL as "<null>"); empty when the query fails, with `ok` cleared.
inline std::vector<std::vector<std::string>> RawQuery(const std::string& dbPath, const std::string& sql,
                                                      bool* ok = nullptr) {
  std::vector<std::vector<std::string>> rows;
  sqlite3* db = nullptr;
  bool good = sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK;
  sqlite3_stmt* statement = nullptr;
  if (good) {
    sqlite3_busy_timeout(db, 5000);
    good = sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK;
  }
  int rc = SQLITE_DONE;
  while (good && (rc = sqlite3_step(statement)) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int c = 0; c < sqlite3_column_count(statement); ++c) {
      const auto* text = sqlite3_column_text(statement, c);
      row.push_back(text == nullptr ? "<null>" : reinterpret_cast<const char*>(text));
    }
    rows.push_back(std::move(row));
  }
  if (good && rc != SQLITE_DONE) good = false;
  sqlite3_finalize(statement);
  sqlite3_close_v2(db);
  if (!good) rows.clear();
  if (ok != nullptr) *ok = good;
  return rows;
}

// A temporary program folder with the shipped files; nothing opened yet.
class ProgramFolderTest : public WithProgramFolder {
 protected:
  std::string DbPath() const { return folder_.File("parvane.mdb"); }
  std::vector<std::vector<std::string>> Sql(const std::string& sql, bool* ok = nullptr) const {
    return RawQuery(DbPath(), sql, ok);
  }
  // A single value of a query, "" when there is none.
  std::string SqlValue(const std::string& sql) const {
    auto rows = Sql(sql);
    return rows.empty() || rows[0].empty() ? std::string() : rows[0][0];
  }
  // Writes a file below the folder's "files" and gives its full path.
  std::string MakeFile(const std::string& name, const std::string& content = "content") const {
    folder_.WriteFile("files/" + name, content);
    return folder_.File("files/" + name);
  }
};

// An open store whose notifications are recorded.
class StoreTest : public OpenStoreTest<RecordingObserver, ProgramFolderTest> {
 protected:
  // A whitelist account recognised by user name and password; gives its number.
  std::int32_t AddPasswordAccount(const std::string& name, const std::string& user, const std::string& password,
                                  std::int32_t enabled = 1) {
    AccountRecord account = WhitelistAccount(name, enabled);
    account.authmode = AuthMode::ByPassword;
    account.loginusername = user;
    account.loginpassword = password.empty() ? std::string() : HashOnce(password);
    return Add(account);
  }
  std::int32_t AddAddressAccount(const std::string& name, const std::string& address, std::int32_t enabled = 1) {
    AccountRecord account = WhitelistAccount(name, enabled);
    account.authmode = AuthMode::ByAddress;
    account.ipaddress = address;
    return Add(account);
  }
  // Each hash takes a noticeable time; a test that needs one password many times makes it once.
  static std::string HashOnce(const std::string& password) {
    static std::mutex mutex;
    static std::map<std::string, std::string> made;
    std::lock_guard<std::mutex> hold(mutex);
    auto& hash = made[password];
    if (hash.empty()) hash = HashPassword(password);
    return hash;
  }
  static AccountRecord WhitelistAccount(const std::string& name, std::int32_t enabled) {
    AccountRecord account;
    account.accounttype = AccountType::Whitelist;
    account.accountname = name;
    account.enabled = enabled;
    account.allowupload = enabled;
    account.allowdelete = enabled;
    account.createtime = FormatNow(DateTimeFormat(DateTimeParts::DateAndTime));
    return account;
  }
  std::int32_t Add(AccountRecord account) {
    account.accountno = store_.NextNumber(StoreCounter::AccountCounter);
    EXPECT_TRUE(store_.InsertAccount(account));
    return account.accountno;
  }
  AccountRecord Account(std::int32_t accountno) {
    AccountRecord account;
    EXPECT_TRUE(store_.GetAccount(accountno, account)) << "account " << accountno;
    return account;
  }
  std::vector<std::int32_t> Numbers(const Condition& condition) {
    std::vector<AccountRecord> list;
    store_.ListAccounts(condition, list);
    std::vector<std::int32_t> numbers;
    for (const auto& account : list) numbers.push_back(account.accountno);
    return numbers;
  }
};

}  // namespace parvane::testing
