// The guard against password guessing: failed checks and back-offs per address, and
// the few slots in which slow password checks run.
#include <algorithm>
#include <chrono>
#include <string>

#include "base/base.h"
#include "store/share_store.h"
#include "store/store_internal.h"

namespace parvane::store {
namespace {

std::time_t LocalTimeAfter(std::chrono::milliseconds wait) {
  const auto until = std::chrono::system_clock::now() + wait;
  // Rounded up, so the shown time is never before the back-off ends.
  return std::chrono::system_clock::to_time_t(std::chrono::ceil<std::chrono::seconds>(until));
}

}  // namespace

void LoginGuard::SetLimits(const LoginGuardLimits& limits) {
  std::lock_guard<std::mutex> hold(mutex_);
  limits_ = limits;
}

bool LoginGuard::BackedOff(const std::string& address) { return BlockedUntil(address) != 0; }

std::time_t LoginGuard::BlockedUntil(const std::string& address) {
  std::lock_guard<std::mutex> hold(mutex_);
  const auto found = addresses_.find(LowerAscii(address));
  if (found == addresses_.end() || Clock::now() >= found->second.blockedUntil) return 0;
  return found->second.blockedUntilLocal;
}

std::time_t LoginGuard::Failed(const std::string& address) {
  std::lock_guard<std::mutex> hold(mutex_);
  const Clock::time_point now = Clock::now();
  const std::string key = LowerAscii(address);
  if (addresses_.size() >= kMaxAddresses && addresses_.find(key) == addresses_.end()) DropQuietAddresses(now);
  AddressState& state = addresses_[key];
  // A quiet window after the last back-off forgives the address.
  if (state.backOffs > 0 && now - state.blockedUntil >= limits_.failureWindow) state = AddressState{};
  if (state.backOffs == 0) {
    std::erase_if(state.failures, [&](Clock::time_point t) { return now - t >= limits_.failureWindow; });
    state.failures.push_back(now);
    if (static_cast<int>(state.failures.size()) < limits_.failuresAllowed) return 0;
  }
  // An address that was backed off already gets one try after each back-off, and each
  // failure doubles the next.
  auto backOff = limits_.firstBackOff;
  for (int i = 0; i < state.backOffs && backOff < limits_.longestBackOff; ++i) backOff *= 2;
  backOff = std::min(backOff, limits_.longestBackOff);
  ++state.backOffs;
  state.failures.clear();
  state.blockedUntil = now + backOff;
  state.blockedUntilLocal = LocalTimeAfter(backOff);
  return state.blockedUntilLocal;
}

void LoginGuard::Succeeded(const std::string& address) {
  std::lock_guard<std::mutex> hold(mutex_);
  addresses_.erase(LowerAscii(address));
}

bool LoginGuard::Lift(const std::string& address) {
  std::lock_guard<std::mutex> hold(mutex_);
  const auto found = addresses_.find(LowerAscii(address));
  if (found == addresses_.end()) return false;
  const bool wasBlocked = Clock::now() < found->second.blockedUntil;
  addresses_.erase(found);
  return wasBlocked;
}

bool LoginGuard::TakeSlot() {
  std::chrono::milliseconds wait;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    wait = limits_.slotWait;
  }
  return slots_.try_acquire_for(wait);
}

void LoginGuard::ReleaseSlot() { slots_.release(); }

void LoginGuard::DropQuietAddresses(Clock::time_point now) {
  std::erase_if(addresses_, [&](const auto& entry) {
    const AddressState& state = entry.second;
    const Clock::time_point last = state.failures.empty() ? state.blockedUntil : state.failures.back();
    return now >= state.blockedUntil && now - last >= limits_.failureWindow;
  });
  // A flood of guessing addresses may leave none quiet: the table starts afresh rather
  // than grow without bound.
  if (addresses_.size() >= kMaxAddresses) addresses_.clear();
}

LoginCheck CheckLogin(StoreState& state, std::int32_t accountno, const std::string& storedHash,
                      const std::string& password, bool mayCheck, bool waitForSlot) {
  LoginCheck check;
  // An account without a password admits exactly the requests that carry none.
  if (storedHash.empty()) {
    check.matches = password.empty();
    return check;
  }
  const std::string entry = state.verified.EntryFor(accountno, storedHash, password);
  if (const std::optional<bool> known = state.verified.Remembered(entry)) {
    check.matches = *known;
    return check;
  }
  if (!mayCheck || (waitForSlot && !state.guard.TakeSlot())) {
    check.refused = true;
    return check;
  }
  state.guard.CountCheck();
  check.matches = VerifyPassword(password, storedHash);
  check.checked = true;
  if (waitForSlot) state.guard.ReleaseSlot();
  state.verified.Remember(entry, check.matches);
  return check;
}

}  // namespace parvane::store

namespace parvane {

std::time_t ShareStore::BlockedUntil(const std::string& address) { return impl_->guard.BlockedUntil(address); }

bool ShareStore::LiftBlock(const std::string& address) {
  if (!impl_->guard.Lift(address)) return false;
  std::vector<AccountRecord> rows;
  ListAccounts(Condition::VisitorByAddress(address), rows);
  for (const AccountRecord& row : rows) ReportAccountChanged(row.accountno);
  return true;
}

std::uint64_t ShareStore::PasswordChecksRun() const { return impl_->guard.ChecksRun(); }

void ShareStore::SetLoginGuardLimits(const LoginGuardLimits& limits) { impl_->guard.SetLimits(limits); }

}  // namespace parvane
