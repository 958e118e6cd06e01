#include "desktop/window_observer.h"

#include <QThread>

#include "desktop/main_window.h"

namespace parvane::desktop {

WindowObserver::WindowObserver(CLumFileProjectDlg* window) : window_(window) {}

void WindowObserver::Withdraw() {
  withdrawn_.store(true);
  window_.clear();
}

void WindowObserver::Deliver(const std::function<void(CLumFileProjectDlg&)>& handle) {
  if (withdrawn_.load()) return;
  auto run = [this, &handle] {
    if (!withdrawn_.load() && !window_.isNull()) handle(*window_);
  };
  if (QThread::currentThread() == thread()) {
    run();
    return;
  }
  // Crosses from a worker to the window thread; the worker waits until it ran. A call
  // still queued when the window has gone runs as a no-op, which releases the worker.
  QMetaObject::invokeMethod(this, run, Qt::BlockingQueuedConnection);
}

void WindowObserver::AccountChanged(std::int32_t accountno) {
  Deliver([accountno](CLumFileProjectDlg& w) { w.RefreshAccountRow(accountno, RowRefresh::Keep); });
}

void WindowObserver::AccountRemoved(std::int32_t accountno) {
  Deliver([accountno](CLumFileProjectDlg& w) { w.RefreshAccountRow(accountno, RowRefresh::Drop); });
}

void WindowObserver::ShareChanged(std::int32_t fileno) {
  Deliver([fileno](CLumFileProjectDlg& w) { w.RefreshShareRow(fileno, RowRefresh::Keep); });
}

void WindowObserver::ShareRemoved(std::int32_t fileno) {
  Deliver([fileno](CLumFileProjectDlg& w) { w.RefreshShareRow(fileno, RowRefresh::Drop); });
}

void WindowObserver::RequestActivity(int active) {
  Deliver([active](CLumFileProjectDlg& w) { w.OnRequestActivity(active); });
}

}  // namespace parvane::desktop
