/*
 * Gives each window test its own folders, settings, store and web service, and helpers that act on
 * the dialogs the window opens. SetUp builds these parts, a test may then add records or change
 * settings before OpenWindow, and TearDown takes everything down starting from the window. A modal
 * dialog blocks the code that opened it, so MessageBoxAnswer and DialogDriver must exist before
 * the command runs: their timers fire inside the dialog's own event loop. WaitFor covers results
 * that arrive through later events.
 */
#include "desktop_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QTreeWidgetItem>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "desktop/desktop.h"
#include "desktop/sortable_list.h"
#include "desktop/window_observer.h"
#include "settings/settings_file.h"

namespace fs = std::filesystem;

namespace parvane::testing {

// The window's parts under test are the desktop module's own.
using namespace parvane::desktop;

// The condition is tested before the clock, so one that already holds succeeds even with a zero
// timeout. A condition that is always false makes this a pause during which events still run.
bool WaitFor(const std::function<bool()>& done, int timeoutMs) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > timeoutMs) return false;
    // The 20 ms limit caps one pass, so a steady stream of events cannot keep `done` and the clock
    // from being checked. It is no sleep: the call returns once nothing is pending.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QCoreApplication::sendPostedEvents();
  }
  return true;
}

MessageBoxAnswer::MessageBoxAnswer(QMessageBox::StandardButton button) : timer_(std::make_unique<QTimer>()) {
  timer_->setInterval(10);
  // The lambda holds copies of the shared pointers, so what it writes is what Shown() and Text()
  // read.
  QObject::connect(timer_.get(), &QTimer::timeout, [shown = shown_, text = text_, button] {
    if (*shown) return;
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) return;
    *shown = true;
    *text = box->text();
    // A box without the wanted button is rejected, so its event loop ends and the test goes on.
    if (QAbstractButton* b = box->button(button)) b->click();
    else box->reject();
  });
  timer_->start();
}

MessageBoxAnswer::~MessageBoxAnswer() { timer_->stop(); }

DialogDriver::DialogDriver(std::function<void(QWidget*)> act) : timer_(std::make_unique<QTimer>()) {
  timer_->setInterval(10);
  QObject::connect(timer_.get(), &QTimer::timeout, [ran = ran_, name = name_, title = title_, act] {
    QWidget* dialog = QApplication::activeModalWidget();
    // Message boxes are left to MessageBoxAnswer, so both helpers can wait at the same time.
    if (*ran || dialog == nullptr || qobject_cast<QMessageBox*>(dialog) != nullptr) return;
    *ran = true;
    *name = dialog->objectName();
    *title = dialog->windowTitle();
    // Runs last because `act` may close the dialog, after which its name and title might be gone.
    act(dialog);
  });
  timer_->start();
}

DialogDriver::~DialogDriver() { timer_->stop(); }

// The assertion leaves only this function: a missing button fails the test, but the caller's code
// runs on.
void ClickButton(QWidget* dialog, const char* objectName) {
  auto* button = dialog->findChild<QAbstractButton*>(QString::fromLatin1(objectName));
  ASSERT_NE(button, nullptr) << objectName;
  button->click();
}

// Qt calls the handler by its name, so Open must stay a slot. The schemes must match those the
// destructor unsets.
OpenedUrls::OpenedUrls() {
  for (const char* scheme : {"file", "http", "https", "mailto"}) {
    QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "Open");
  }
}

OpenedUrls::~OpenedUrls() {
  for (const char* scheme : {"file", "http", "https", "mailto"}) {
    QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
  }
}

void DesktopTest::SetUp() {
  // The window is tested on a desktop with a notification area unless a test says not.
  SetNotificationAreaForTesting(true);
  folder_ = std::make_unique<TempProgramFolder>();
  // mkdtemp replaces the X characters in place, so `pattern` holds the real folder name
  // afterwards.
  std::string pattern = (fs::temp_directory_path() / "parvane-desktop-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  runtime_ = pattern;
  fs::create_directories(runtime_ + "/run");
  // The XDG rules want the runtime folder open to its owner alone.
  fs::permissions(runtime_ + "/run", fs::perms::owner_all);
  fs::create_directories(runtime_ + "/config");
  ::setenv("XDG_RUNTIME_DIR", (runtime_ + "/run").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (runtime_ + "/config").c_str(), 1);
  port_ = FreePort();
  ASSERT_GT(port_, 0);
  SettingsFile::WriteInt("System", "Port", port_);
  SettingsFile::Write(Setting::MapPort, false);  // nothing asks this machine's router
  SettingsFile::WriteInt("System", "ShowTips", 0);
  SettingsFile::WriteInt("System", "HotKey", 0);
  opened_ = std::make_unique<OpenedUrls>();
  store_ = std::make_unique<ShareStore>();
  ASSERT_TRUE(store_->StoreOpen());
  // The service is built on a reference to the store, so the store comes first here and goes later
  // in TearDown.
  web_ = std::make_unique<WebService>(*store_);
}

// GoogleTest runs this even after a failed assertion in SetUp, so the store may still be null.
void DesktopTest::TearDown() {
  SetNotificationAreaForTesting(std::nullopt);
  CloseWindow();
  web_.reset();
  if (store_) store_->StoreClose();
  store_.reset();
  opened_.reset();
  folder_.reset();
  std::error_code ignored;
  fs::remove_all(runtime_, ignored);
}

CLumFileProjectDlg& DesktopTest::OpenWindow() {
  window_ = std::make_unique<CLumFileProjectDlg>(*store_, *web_);
  return *window_;
}

void DesktopTest::CloseWindow() {
  if (window_ == nullptr) return;
  // This copy keeps the observer alive after the window is gone, until the workers that may still
  // report to it have stopped.
  std::shared_ptr<WindowObserver> observer = window_->Observer();
  window_->ShutDownWindow();
  window_.reset();
  StopWorkersWhileAnswering(*web_);
  observer.reset();  // the last reference goes on this thread
}

// `name` may contain subfolders: "a/b.txt" with size 3 gives files/a/b.txt holding "xxx".
std::string DesktopTest::MakeFile(const std::string& name, std::size_t size) {
  const std::string path = folder_->File("files/" + name);
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary);
  out << std::string(size, 'x');
  return path;
}

namespace {

// A whitelist account as the account dialog writes one.
std::int32_t InsertWhitelistAccount(ShareStore& store, AccountRecord r) {
  r.accountno = store.NextNumber(StoreCounter::AccountCounter);
  r.accounttype = AccountType::Whitelist;
  EXPECT_TRUE(store.InsertAccount(r));
  return r.accountno;
}

}  // namespace

std::int32_t DesktopTest::AddAccountByAddress(const std::string& name, const std::string& address, int enabled) {
  AccountRecord r;
  r.accountname = name;
  r.authmode = AuthMode::ByAddress;
  r.enabled = enabled;
  r.ipaddress = address;
  return InsertWhitelistAccount(*store_, r);
}

std::int32_t DesktopTest::AddAccountByPassword(const std::string& name, const std::string& user,
                                               const std::string& password) {
  AccountRecord r;
  r.accountname = name;
  r.loginusername = user;
  r.loginpassword = password;
  return InsertWhitelistAccount(*store_, r);
}

// Gives -1 when the path is not shared.
std::int32_t DesktopTest::ShareOf(const std::string& path) {
  SharedFileRecord r;
  return store_->FindShareByPath(path, r) ? r.fileno : -1;
}

std::vector<QStringList> DesktopTest::Rows(const SortableList* list) {
  std::vector<QStringList> rows;
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    QStringList cells;
    for (int c = 0; c < list->columnCount(); ++c) cells << list->topLevelItem(i)->text(c);
    rows.push_back(cells);
  }
  return rows;
}

namespace {

// Numbers without a row are skipped, and an empty list just clears the selection.
void SelectRows(SortableList* list, const std::vector<std::int32_t>& numbers) {
  list->clearSelection();
  for (std::int32_t n : numbers) {
    if (QTreeWidgetItem* row = list->FindRow(n)) row->setSelected(true);
  }
}

}  // namespace

void DesktopTest::SelectShares(const std::vector<std::int32_t>& numbers) { SelectRows(window_->SharesList(), numbers); }

void DesktopTest::SelectAccounts(const std::vector<std::int32_t>& numbers) {
  SelectRows(window_->AccountsList(), numbers);
}

}  // namespace parvane::testing
