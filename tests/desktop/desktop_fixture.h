// A temporary program folder with its settings, a real store, the web service on a
// free port of 127.0.0.1, and the main window built on them.
#pragma once

#include <gtest/gtest.h>

#include <QMessageBox>
#include <QTimer>
#include <QString>
#include <QUrl>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "desktop/main_window.h"
#include "free_ports.h"
#include "store/share_store.h"
#include "temp_program_folder.h"
#include "web/web.h"

namespace parvane::testing {

// Waits, pumping events, until `done` holds or the time is up.
bool WaitFor(const std::function<bool()>& done, int timeoutMs = 5000);

// Answers the next message box that opens with `button`; its text is kept.
class MessageBoxAnswer {
 public:
  explicit MessageBoxAnswer(QMessageBox::StandardButton button);
  ~MessageBoxAnswer();
  bool Shown() const { return *shown_; }
  QString Text() const { return *text_; }

 private:
  std::shared_ptr<bool> shown_ = std::make_shared<bool>(false);
  std::shared_ptr<QString> text_ = std::make_shared<QString>();
  std::unique_ptr<QTimer> timer_;
};

// Acts once on the next modal dialog that opens (not a message box): `act` fills its
// fields and presses its buttons; the dialog's object name and title are kept.
class DialogDriver {
 public:
  explicit DialogDriver(std::function<void(QWidget*)> act);
  ~DialogDriver();
  bool Ran() const { return *ran_; }
  QString Name() const { return *name_; }
  QString Title() const { return *title_; }

 private:
  std::shared_ptr<bool> ran_ = std::make_shared<bool>(false);
  std::shared_ptr<QString> name_ = std::make_shared<QString>();
  std::shared_ptr<QString> title_ = std::make_shared<QString>();
  std::unique_ptr<QTimer> timer_;
};

// Clicks the button of `dialog` with that object name.
void ClickButton(QWidget* dialog, const char* objectName);

// Collects the addresses the window opens with the system's "open" action.
class OpenedUrls : public QObject {
  Q_OBJECT
 public:
  OpenedUrls();
  ~OpenedUrls() override;
  std::vector<QUrl> urls;
 public slots:
  void Open(const QUrl& url) { urls.push_back(url); }
};

class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Builds the window (set-up included) on the current store and settings.
  desktop::CLumFileProjectDlg& OpenWindow();
  void CloseWindow();
  // A file in the temporary folder with `size` bytes.
  std::string MakeFile(const std::string& name, std::size_t size = 10);
  std::int32_t AddAccountByAddress(const std::string& name, const std::string& address, int enabled = 1);
  std::int32_t AddAccountByPassword(const std::string& name, const std::string& user, const std::string& password);
  std::int32_t ShareOf(const std::string& path);
  // Cell texts of a list's rows, top to bottom.
  static std::vector<QStringList> Rows(const desktop::SortableList* list);
  void SelectShares(const std::vector<std::int32_t>& numbers);
  void SelectAccounts(const std::vector<std::int32_t>& numbers);

  std::unique_ptr<TempProgramFolder> folder_;
  std::string runtime_;  // the user's runtime and config folders of this test
  std::unique_ptr<ShareStore> store_;
  std::unique_ptr<WebService> web_;
  std::unique_ptr<desktop::CLumFileProjectDlg> window_;
  std::unique_ptr<OpenedUrls> opened_;
  int port_ = 0;
};

}  // namespace parvane::testing
