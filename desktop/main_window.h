// The main window: the accounts list ("My friends") and the shares list ("Share
// files"), the menus, toolbar, status label, side bar, status bar, tray icon, hot key
// and timers, and every command of the window.
#pragma once

#include <QHash>
#include <QMainWindow>
#include <QPointer>
#include <QTimer>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "store/share_store.h"
#include "web/web.h"

class QAction;
class QLabel;
class QMimeData;
class QMenu;
class QStackedWidget;
class QSystemTrayIcon;
class QTreeWidgetItem;

namespace parvane {
class PortMapReceiver;
class ShareStore;
class WebService;
struct AccountRecord;
struct PortMapState;
}  // namespace parvane

namespace parvane::desktop {

// The status bar's text panes by their place in it; the visitor and request lights stand
// before them.
enum StatusPane : int { kMessagePane = 2, kDatePane = 3, kTimePane = 4, kStatusPaneCount = 5 };

class ActivityIcon;
class HotKey;
class SideBar;
class SortableList;
class StatusLabel;
class WindowObserver;

enum class MainView { FriendsView = 0, SharesView = 1 };
enum class RowRefresh { Keep, Drop };
// The mouse message of a tray notification: the left button toggles, the right shows.
enum class TrayClick { Left, Right };

// Whether the desktop shows a notification area (a stock GNOME session has none): without
// one, hiding the window would leave no way back, so it is minimised instead. Tests set
// the answer; nullopt asks the desktop again.
bool NotificationAreaAvailable();
void SetNotificationAreaForTesting(std::optional<bool> available);

// The texts of one row of each list, as the window writes them.
QStringList AccountRowTexts(const AccountRecord& record);
// Row picture index of an account: 0 account enabled, 1 account disabled, 2 visitor
// enabled, 3 visitor disabled.
int AccountPictureIndex(const AccountRecord& record);

class CLumFileProjectDlg : public QMainWindow {
  Q_OBJECT

 public:
  // Runs the whole set-up: widgets, lists filled from the store, the web service
  // started, timers, tray icon, hot key and a pending hand-off imported.
  CLumFileProjectDlg(ShareStore& store, WebService& web, QWidget* parent = nullptr);
  ~CLumFileProjectDlg() override;

  // Views and rows.
  MainView SwitchView(int view);
  MainView CurrentView() const { return view_; }
  void RefreshAccountRow(std::int32_t accountno, RowRefresh mode);
  void RefreshShareRow(std::int32_t fileno, RowRefresh mode);
  void OnRequestActivity(int active);

  // Commands of the menus, toolbar, keys and mouse.
  void RunCommand(int command);
  bool IsCommandEnabled(int command) const;
  QAction* CommandAction(int command) const;
  // The context menus for the row in focus, with their gray and check rules applied.
  std::unique_ptr<QMenu> MakeAccountsMenu();
  std::unique_ptr<QMenu> MakeSharesMenu();
  // A right click or double click on a list sets that list's row in focus.
  void FocusAccountRow(QTreeWidgetItem* row);
  void FocusShareRow(QTreeWidgetItem* row);
  void OpenAccountsMenuAt(const QPoint& viewportPos);
  void OpenSharesMenuAt(const QPoint& viewportPos);
  void EditAccountAt(QTreeWidgetItem* row);
  void OpenShareAt(QTreeWidgetItem* row);
  // Shares the dropped local files as auth and shows the shares list.
  void ShareDroppedFiles(const QMimeData& dropped);

  // Tray, hot key and the end of the window.
  void ToggleMainWindow(TrayClick click);
  // Hides the window to the notification area, or minimises it where there is none.
  void HideToTray();
  void ApplyHotKey(int index);
  void ShutDownWindow();
  void ImportHandOff();
  // Both lists read anew from the store, which another program (parvaned's commands)
  // may have changed.
  void ReloadLists();
  bool IsHiddenToTray() const { return hidden_; }
  bool IsAlwaysOnTop() const { return alwaysOnTop_; }
  bool HasEnded() const { return ended_; }

  // Parts, for the start-up sequence and tests.
  SortableList* AccountsList() const { return accounts_; }
  SortableList* SharesList() const { return shares_; }
  StatusLabel* AddressStrip() const { return statusLabel_; }
  QLabel* HttpsStrip() const { return httpsLabel_; }
  SideBar* Bar() const { return sideBar_; }
  ActivityIcon* VisitorIndicator() const { return visitorLight_; }
  ActivityIcon* RequestIndicator() const { return requestLight_; }
  QString StatusPaneText(int pane) const;
  int PortInUse() const { return portInUse_; }
  int ActiveRequests() const { return activeRequests_; }
  int AccountRowInFocus() const { return accountFocus_; }
  int ShareRowInFocus() const { return shareFocus_; }
  QSystemTrayIcon* Tray() const { return tray_; }
  HotKey* GlobalHotKey() const { return hotKey_; }
  const std::vector<std::string>& AddressList() const { return addresses_; }
  // The line under the address line that says what the router did, with the one-click
  // offer to open the port while mapping is off.
  QLabel* RouterStateLine() const { return routerLine_; }
  QAction* ShowAddressQrAction() const { return showAddressQr_; }
  // The router's news, on the window thread.
  void OnPortMapChanged(const PortMapState& state);
  // The offer's link: turns "MapPort" on and asks the router for the port in use.
  void OpenPortOnRouter();
  std::shared_ptr<WindowObserver> Observer() const { return observer_; }

 signals:
  // The window has ended for good (ShutDownWindow).
  void ended();
  void clockTicked();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void FillLists();
  void BuildCommands();
  void BuildMenuBar();
  void BuildToolBar();
  void BuildLists();
  void BuildStatusBar();
  void BuildKeyTable();
  void ApplyAlwaysOnTop();
  void OnClockTick();
  void OnLightsTick();
  void OnFirstPaint();
  void OpenWithSystem(const QUrl& url);
  bool Ask(const QString& question);

  // Commands with more than a line or two.
  void OpenExplorer();
  void OpenUploadFolder();
  void Exit();
  void CreateAccount();
  void RemoveAllAccounts();
  void RemoveAllVisitors();
  void SetAccountsEnabled(bool enable);
  void RemoveAccounts();
  void LiftBlock();
  // The https:// address and the fingerprint beside the address line, or why HTTPS is off.
  void ShowHttps(const ServiceStart& start);
  void ShareMyFiles();
  void VisitMoreShares();
  void RemoveAllFiles();
  void SetShareMode(ShareMode mode);
  void RemoveFiles();
  void RemoveAndDeleteFiles();
  void ToggleAlwaysOnTop();
  void OpenSettings();
  void OpenHelp();
  void OpenFaqs();
  void VisitMyShares();
  void ShowRouterState(const PortMapState& state);

  ShareStore& store_;
  WebService& web_;
  std::shared_ptr<WindowObserver> observer_;

  MainView view_ = MainView::SharesView;
  bool hidden_ = false;
  bool fillingLists_ = false;  // rows added while filling are not scrolled to
  bool alwaysOnTop_ = false;
  bool firstPainted_ = false;
  bool ended_ = false;
  int portInUse_ = 0;
  int activeRequests_ = 0;
  int accountFocus_ = -1;  // number of the row last right- or double-clicked; -1 for none
  int shareFocus_ = -1;
  std::vector<std::string> addresses_;
  bool listening_ = false;
  std::string shownPublicAddress_;  // the router's address the address line leads with
  std::unique_ptr<PortMapReceiver> routerNews_;

  QHash<int, QAction*> actions_;
  SortableList* accounts_ = nullptr;
  SortableList* shares_ = nullptr;
  QStackedWidget* listStack_ = nullptr;
  StatusLabel* statusLabel_ = nullptr;
  QLabel* httpsLabel_ = nullptr;  // beside the address line: the https:// address and the fingerprint
  QLabel* routerLine_ = nullptr;
  QAction* showAddressQr_ = nullptr;
  SideBar* sideBar_ = nullptr;
  ActivityIcon* visitorLight_ = nullptr;
  ActivityIcon* requestLight_ = nullptr;
  QLabel* panes_[kStatusPaneCount] = {};
  QSystemTrayIcon* tray_ = nullptr;
  HotKey* hotKey_ = nullptr;
  QTimer clockTimer_;    // the status bar's clock, each second
  QTimer expiryTimer_;   // visitors whose time is up are removed, each minute
  QTimer lightsTimer_;   // the activity lights go dark, each half second
};

}  // namespace parvane::desktop
