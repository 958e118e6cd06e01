// Client identification, visitor rows and the account actions.
#include <algorithm>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "base/base.h"
#include "common/common.h"
#include "store/share_store.h"
#include "store/store_internal.h"

namespace parvane {

namespace {

// Whether an enabled visitor row admits this request without matching again. A row
// recognised by address, or enabled by hand without any account, stands for the
// address; a row matched by password admits only the credentials it was matched with,
// so another person behind the same address is not let in on a friend's log-in.
bool AdmitsAtOnce(const AccountRecord& visitor, const std::string& user, const std::string& password) {
  if (visitor.authmode == AuthMode::ByAddress || visitor.accountparent == 0) return true;
  return EqualsNoCase(visitor.loginusername, user) &&
         store::SecretsEqual(visitor.loginpassword, password);
}

// Refuses "." and ".." components, through which a path under a folder can leave it.
bool HasDotComponent(std::string_view path) {
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (part == "." || part == "..") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

IdentifyResult ShareStore::IdentifyClient(const std::string& address, const std::string& user,
                                          const std::string& password) {
  return Identify(address, user, password, true);
}

IdentifyResult ShareStore::Identify(const std::string& address, const std::string& user,
                                    const std::string& password, bool byRequest) {
  IdentifyResult result;
  AccountRecord visitor;
  bool written = false;
  std::time_t blockedUntil = 0;
  {
    // One address at a time: the first requests of a new client make one row.
    std::lock_guard<std::mutex> unit(impl_->addressLocks.For(LowerAscii(address)));
    AccountRecord row;
    std::uint64_t version = 0;
    const bool known = store::FindVisitorCounted(*impl_, address, row, version);
    std::int32_t count = 0;
    if (known) {
      result.accountno = row.accountno;
      count = row.authcount;
      if (row.enabled && AdmitsAtOnce(row, user, password)) {
        result.authorised = true;
        return result;
      }
      // Otherwise the row is rebuilt below, with the new count.
    }

    // A backed-off address is answered from the remembered checks only.
    const bool loggingIn = !user.empty() || !password.empty();
    const bool backedOff = byRequest && loggingIn && impl_->guard.BackedOff(address);
    bool checkFailed = false;
    bool checkMatched = false;
    bool refused = backedOff;

    // The first whitelist account, in result order, that recognises the client.
    const auto whitelist = store::WhitelistAccounts(*impl_);
    const AccountRecord* match = nullptr;
    for (const AccountRecord& account : *whitelist) {
      if (account.authmode == AuthMode::ByPassword) {
        if (EqualsNoCase(account.loginusername, user)) {
          const store::LoginCheck check =
              store::CheckLogin(*impl_, account.accountno, account.loginpassword, password, !backedOff, byRequest);
          if (check.matches) match = &account;
          checkFailed = checkFailed || (check.checked && !check.matches);
          checkMatched = check.checked && check.matches;
          refused = refused || check.refused;
        }
      } else if (account.authmode == AuthMode::ByAddress) {
        if (EqualsNoCase(account.ipaddress, address)) match = &account;
      }
      if (match != nullptr) break;
    }
    if (byRequest && match == nullptr && checkFailed) blockedUntil = impl_->guard.Failed(address);
    // Only a log-in checked now forgives: one remembered from before would let a guesser
    // who knows one account's password clear the count between guesses at another's.
    if (byRequest && match != nullptr && checkMatched) impl_->guard.Succeeded(address);
    result.loginRefused = match == nullptr && refused;

    visitor.accountno = known ? result.accountno : NextNumber(StoreCounter::AccountCounter);
    if (visitor.accountno == -1) return {};
    result.accountno = visitor.accountno;
    visitor.accountname = VisitorName(match != nullptr ? match->accountname : std::string());
    visitor.accounttype = AccountType::Visitor;
    visitor.accountparent = match != nullptr ? match->accountno : 0;
    visitor.authmode = match != nullptr ? match->authmode : AuthMode::ByPassword;
    visitor.enabled = match != nullptr && match->enabled;
    visitor.allowupload = match != nullptr && match->allowupload;
    visitor.allowdelete = match != nullptr && match->allowdelete;
    visitor.ipaddress = address;
    visitor.loginusername = user;
    visitor.loginpassword = password;
    visitor.createtime = FormatNow(DateTimeFormat(DateTimeParts::DateAndTime));
    visitor.authcount = count;
    // A client that matches nothing (or its disabled account) again gets the same row
    // but for time and count: memory keeps those, the file catches up later.
    written = known ? store::KeepRebuiltVisitor(*impl_, visitor, row, version) || UpdateAccount(visitor)
                    : InsertAccount(visitor);
  }
  if (blockedUntil != 0) ReportAddressBlocked(address, blockedUntil);
  ReportAccountChanged(result.accountno);
  result.authorised = written && visitor.enabled;
  return result;
}

void ShareStore::ApplyAccountAction(std::int32_t accountno, AccountAction action) {
  switch (action) {
    case AccountAction::Disable:
    case AccountAction::Enable: {
      const bool value = action == AccountAction::Enable;
      AccountRecord account;
      if (!GetAccount(accountno, account) || account.enabled == value) return;
      if (!store::SetEnabled(*impl_, accountno, value)) return;
      ReportAccountChanged(accountno);
      std::vector<std::int32_t> visitors;
      store::SetEnabledOfVisitorsOf(*impl_, accountno, value, visitors);
      std::sort(visitors.begin(), visitors.end());
      for (std::int32_t visitor : visitors) ReportAccountChanged(visitor);
      return;
    }
    case AccountAction::RematchAfterEdit:
      // The changed account's visitors must earn their rights again. 0 is no account:
      // the visitors "of" it are every unmatched client, which are no one's to change.
      if (accountno > 0) DisableVisitorsOf(accountno);
      [[fallthrough]];
    case AccountAction::Rematch: {
      ReportAccountChanged(accountno);
      std::vector<AccountRecord> visitors;
      ListAccounts(Condition::UnmatchedVisitors(), visitors);
      for (const AccountRecord& visitor : visitors) {
        Identify(visitor.ipaddress, visitor.loginusername, visitor.loginpassword, false);
      }
      return;
    }
    case AccountAction::Delete: {
      std::vector<std::int32_t> removed;
      store::DeleteAccountRows(*impl_, Condition::AccountByNumber(accountno), removed);
      ReportAccountRemoved(accountno);
      // The rows the delete itself removed are the ones reported: none slips in between.
      // 0 (no account) has no visitors of its own.
      removed.clear();
      if (accountno > 0) store::DeleteAccountRows(*impl_, Condition::VisitorsOf(accountno), removed);
      std::sort(removed.begin(), removed.end());
      for (std::int32_t visitor : removed) ReportAccountRemoved(visitor);
      return;
    }
  }
}

void ShareStore::ExpireVisitors() {
  const std::time_t cutoff = std::time(nullptr) - kVisitorLifetime.count();
  std::vector<std::int32_t> removed;
  store::DeleteAccountRows(
      *impl_, Condition::VisitorsCreatedBefore(FormatLocalTime(cutoff, DateTimeFormat(DateTimeParts::DateAndTime))),
      removed);
  // The statement first wrote what memory held for every visitor, so the rows that stay
  // have their counts and times in the file too, once a minute.
  std::sort(removed.begin(), removed.end());
  for (std::int32_t visitor : removed) ReportAccountRemoved(visitor);
}

std::string ShareStore::VisitorLabel(const std::string& address) {
  std::vector<AccountRecord> rows;
  ListAccounts(Condition::VisitorByAddress(address), rows);
  AccountRecord account;
  if (!rows.empty() && rows.front().accountparent > 0 && GetAccount(rows.front().accountparent, account)) {
    return account.accountname + "(" + address + ")";
  }
  return "Guest(" + address + ")";
}

bool ShareStore::IsPathAllowed(std::int32_t accountno, const std::string& path) {
  SharedFileRecord share;
  if (FindShareByPath(path, share)) {
    if (share.sharemode == ShareMode::Free) return true;
    if (share.sharemode == ShareMode::Auth) {
      AccountRecord account;
      return GetAccount(accountno, account) && account.enabled;
    }
  }
  if (HasDotComponent(path)) return false;
  const std::string folder = ProgramFolder();
  for (const char* sub : {"images", "icons"}) {
    const std::string prefix = folder + "/" + sub + "/";
    if (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0) return true;
  }
  return false;
}

}  // namespace parvane
