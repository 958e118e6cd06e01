// The store's and the web service's receiver on the desktop: each notification runs on
// the window thread while its reporter waits.
#pragma once

#include <QObject>
#include <QPointer>
#include <atomic>
#include <cstdint>
#include <functional>

#include "store/share_store.h"

namespace parvane::desktop {

class CLumFileProjectDlg;

class WindowObserver final : public QObject, public StoreObserver {
  Q_OBJECT

 public:
  // Lives on the thread that creates it (the window thread).
  explicit WindowObserver(CLumFileProjectDlg* window);

  // From now on every notification answers at once without touching the window.
  // Window thread only.
  void Withdraw();
  bool IsWithdrawn() const { return withdrawn_.load(); }

  void AccountChanged(std::int32_t accountno) override;
  void AccountRemoved(std::int32_t accountno) override;
  void ShareChanged(std::int32_t fileno) override;
  void ShareRemoved(std::int32_t fileno) override;
  void RequestActivity(int active) override;

 private:
  void Deliver(const std::function<void(CLumFileProjectDlg&)>& handle);

  QPointer<CLumFileProjectDlg> window_;  // read and cleared on the window thread only
  std::atomic<bool> withdrawn_{false};
};

}  // namespace parvane::desktop
