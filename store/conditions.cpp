// The condition catalogue: each named condition's statement text and its bound values.
#include <ctime>
#include <string>

#include "common/common.h"
#include "store/store_internal.h"

namespace parvane::store {
namespace {

// Turns a named condition into SQL on the account or share table and binds its value. TextOf is
// the one catalogue: Fits reads the table from it, ConditionStatement the text and BindCondition
// the kind of value, so the three agree on a condition. Values travel as parameters and not inside
// the text, which lets one prepared statement per pair of operation and condition serve every
// call. DeleteAccountRows shows the order to keep: take the table's lock, run BeforeCondition,
// fetch the statement, bind, run, then bring memory in line.
enum class Param { None, Number, Text, Time };

// The param must agree with the placeholders in where, since BindCondition goes by it alone. The
// order text starts with a space because it is appended directly to where.
struct ConditionText {
  StoreTable table;
  const char* where;  // ?1 (and ?2) are the condition's values
  const char* order;  // for listings only
  Param param;
};

// Text is compared ignoring letter case except file paths, which Linux tells apart by
// case. The collation is named here so that it does not hang on the script's columns.
ConditionText TextOf(ConditionName name, StoreTable table) {
  switch (name) {
    // The only condition that takes the caller's table, so it fits accounts and shares alike.
    case ConditionName::None:
      return {table, "1=1", table == StoreTable::Accounts ? " ORDER BY accountno" : " ORDER BY fileno",
              Param::None};
    // Whitelist rows have accounttype 1 and visitors 0, so descending order puts the whitelist
    // first.
    case ConditionName::AllWhitelistFirst:
      return {StoreTable::Accounts, "1=1", " ORDER BY accounttype DESC, accountno", Param::None};
    case ConditionName::Visitors:
      return {StoreTable::Accounts, "accounttype=0", " ORDER BY accountno", Param::None};
    case ConditionName::WhitelistAccounts:
      return {StoreTable::Accounts, "accounttype=1", " ORDER BY accountno", Param::None};
    case ConditionName::VisitorByAddress:
      return {StoreTable::Accounts, "accounttype=0 AND ipaddress=?1 COLLATE NOCASE", " ORDER BY accountno",
              Param::Text};
    case ConditionName::VisitorsOf:
      return {StoreTable::Accounts, "accounttype=0 AND accountparent=?1", " ORDER BY accountno", Param::Number};
    case ConditionName::AccountByNumber:
      return {StoreTable::Accounts, "accountno=?1", "", Param::Number};
    // A disabled visitor counts even while accountparent still names its account, so Rematch also
    // finds the rows that were disabled after an edit.
    case ConditionName::UnmatchedVisitors:
      return {StoreTable::Accounts, "accounttype=0 AND (accountparent=0 OR enabled=0)", " ORDER BY accountno",
              Param::None};
    case ConditionName::VisitorsCreatedBefore:
      return {StoreTable::Accounts, "accounttype=0 AND parvane_time_before(createtime, ?1, ?2)",
              " ORDER BY accountno", Param::Time};
    case ConditionName::WhitelistByLogin:
      // The password is checked against each row's hash afterwards, in ListAccounts.
      return {StoreTable::Accounts, "accounttype=1 AND loginusername=?1 COLLATE NOCASE", " ORDER BY accountno",
              Param::Text};
    case ConditionName::WhitelistByAddress:
      return {StoreTable::Accounts, "accounttype=1 AND ipaddress=?1 COLLATE NOCASE", " ORDER BY accountno",
              Param::Text};
    case ConditionName::SharesUpToMode:
      return {StoreTable::Shares, "sharemode<=?1", " ORDER BY fileno", Param::Number};
    case ConditionName::ShareByNumber:
      return {StoreTable::Shares, "fileno=?1", "", Param::Number};
    case ConditionName::ShareByPath:
      return {StoreTable::Shares, "filepath=?1 COLLATE BINARY", " ORDER BY fileno", Param::Text};
  }
  // A name outside the catalogue gets a table that Fits never accepts, and a condition that holds
  // for no row.
  return {StoreTable::Counters, "0", "", Param::None};
}

// RETURNING makes the delete itself report the account numbers it removed, so no separate listing
// can disagree with it.
std::string StatementText(ByCondition kind, const ConditionText& text) {
  std::string sql;
  switch (kind) {
    case ByCondition::ListAccounts:
      sql = std::string("SELECT ") + kAccountColumns + " FROM ldap WHERE " + text.where + text.order;
      break;
    case ByCondition::ListShares:
      sql = std::string("SELECT ") + kShareColumns + " FROM share WHERE " + text.where + text.order;
      break;
    case ByCondition::CountAccounts:
      sql = std::string("SELECT count(*) FROM ldap WHERE ") + text.where;
      break;
    case ByCondition::CountShares:
      sql = std::string("SELECT count(*) FROM share WHERE ") + text.where;
      break;
    case ByCondition::DeleteAccounts:
      sql = std::string("DELETE FROM ldap WHERE ") + text.where + " RETURNING accountno";
      break;
    case ByCondition::DeleteShares:
      sql = std::string("DELETE FROM share WHERE ") + text.where;
      break;
    case ByCondition::Count:
      break;
  }
  return sql;
}

}  // namespace

StoreTable TableOf(ByCondition kind) {
  switch (kind) {
    case ByCondition::ListAccounts:
    case ByCondition::CountAccounts:
    case ByCondition::DeleteAccounts:
      return StoreTable::Accounts;
    case ByCondition::ListShares:
    case ByCondition::CountShares:
    case ByCondition::DeleteShares:
      return StoreTable::Shares;
    case ByCondition::Count:
      break;
  }
  return StoreTable::Counters;
}

// For example, ListShares with Visitors compares Shares with Accounts and fails, while ListShares
// with None passes.
bool Fits(ByCondition kind, ConditionName name) {
  const StoreTable table = TableOf(kind);
  return table != StoreTable::Counters && TextOf(name, table).table == table;
}

sqlite3_stmt* ConditionStatement(StoreState& state, ByCondition kind, ConditionName name) {
  if (!Fits(kind, name)) return nullptr;
  // Condition slots follow the fixed ones, in one block of kConditionCount per operation: kind 2
  // with name 3 lands at Fixed::Count + 2 * kConditionCount + 3. Every name's value must stay
  // below kConditionCount, or two pairs would share a slot.
  const int slot = static_cast<int>(Fixed::Count) + static_cast<int>(kind) * kConditionCount + static_cast<int>(name);
  sqlite3_stmt* cached = state.statements[static_cast<std::size_t>(slot)];
  if (cached != nullptr) return cached;
  return state.Statement(slot, StatementText(kind, TextOf(name, TableOf(kind))).c_str());
}

// Must run before the delete: a visitor whose newer createtime is still only in memory would
// otherwise be judged by the old time in the file and removed.
void BeforeCondition(StoreState& state, ConditionName name) {
  // Flushing here, rather than merging the times in memory into the comparison, keeps
  // one place that decides which rows are old: the statement itself. It runs about once
  // a minute (ExpireVisitors), so its writes cost little.
  if (name == ConditionName::VisitorsCreatedBefore) WritePendingVisitors(state);
}

void BindCondition(Query& query, const Condition& condition) {
  // Either table would do here, since only None depends on it and None binds nothing.
  switch (TextOf(condition.name, StoreTable::Accounts).param) {
    case Param::None:
      break;
    case Param::Number:
      query.Int(1, condition.number);
      break;
    case Param::Text:
      query.Text(1, condition.text);
      break;
    case Param::Time: {
      // Both sides are read with the date format in force now.
      const std::string format = DateTimeFormat(DateTimeParts::DateAndTime);
      query.Text(1, format);
      std::time_t cutoff = 0;
      if (ParseLocalTime(condition.text, format, cutoff)) {
        query.Int(2, static_cast<std::int64_t>(cutoff));
      } else {
        // An unreadable cutoff is bound as null, so that the initial 0 is not taken for a real
        // time.
        query.Null(2);
      }
      break;
    }
  }
}

bool DeleteAccountRows(StoreState& state, const Condition& condition, std::vector<std::int32_t>& removed) {
  // WhitelistByLogin is refused because its text matches the user name alone; deleting by it would
  // remove accounts whose password was never compared.
  if (!Fits(ByCondition::DeleteAccounts, condition.name) || condition.name == ConditionName::WhitelistByLogin) {
    return false;
  }
  std::lock_guard<std::mutex> hold(state.Lock(StoreTable::Accounts));
  BeforeCondition(state, condition.name);
  Query query(ConditionStatement(state, ByCondition::DeleteAccounts, condition.name));
  BindCondition(query, condition);
  // The caller's vector may already hold numbers. With 3 on entry and 2 rows deleted, only the
  // elements at 3 and 4 are forgotten below.
  const std::size_t before = removed.size();
  const bool ran = query.RunCollecting(&removed);
  state.AccountsWritten();
  state.ForgetVisitors(std::vector<std::int32_t>(removed.begin() + static_cast<std::ptrdiff_t>(before), removed.end()));
  return ran;
}

}  // namespace parvane::store
