// The commands and mouse actions that open a dialog, with the real dialogs.
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidgetItem>

#include "desktop/commands.h"
#include "desktop/sortable_list.h"
#include "desktop/status_label.h"
#include "desktop_fixture.h"
#include "settings/settings_file.h"

namespace parvane::testing {

// The window's parts under test are the desktop module's own.
using namespace parvane::desktop;
namespace {

using DialogCommandsTest = DesktopTest;

// The cast is unchecked, so this suits only drivers whose modal widget is a QDialog. Rejecting
// ends the dialog's loop and lets the command that opened it return.
void Reject(QWidget* dialog) { static_cast<QDialog*>(dialog)->reject(); }

// A null row means an empty place: a point 5 pixels above the bottom of the viewport, which works
// only while the rows do not reach that far down. Both points are in viewport coordinates, so the
// event goes to the viewport and not to the list itself.
void DoubleClick(SortableList* list, QTreeWidgetItem* row) {
  const QPoint at = row != nullptr ? list->visualItemRect(row).center() : QPoint(20, list->viewport()->height() - 5);
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
}

// Takes one window through cancel, hide and exit in turn. Each driver lives in its own block, so
// it is gone before the next prompt opens.
TEST_F(DialogCommandsTest, TheExitPromptsThreeChoices) {
  CLumFileProjectDlg& w = OpenWindow();
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  {
    DialogDriver cancel([](QWidget* d) { ClickButton(d, "cancel"); });
    w.close();  // the close box gives the Exit command
    EXPECT_EQ(cancel.Name(), "CDlgExitPrompt");
  }
  EXPECT_TRUE(w.isVisible());
  EXPECT_FALSE(w.HasEnded());
  {
    DialogDriver hide([](QWidget* d) { ClickButton(d, "hide"); });
    // Hiding is not ending: the window disappears but its tray icon stays, and the next block can
    // still give it the Exit command.
    w.RunCommand(kCmdExit);
    EXPECT_TRUE(hide.Ran());
  }
  EXPECT_FALSE(w.isVisible());
  EXPECT_TRUE(w.IsHiddenToTray());
  EXPECT_NE(w.Tray(), nullptr);
  {
    DialogDriver exit([](QWidget* d) { ClickButton(d, "exit"); });
    w.RunCommand(kCmdExit);
    EXPECT_TRUE(exit.Ran());
  }
  EXPECT_TRUE(w.HasEnded());
  EXPECT_EQ(w.Tray(), nullptr);
}

// The driver calls ShutDownWindow from inside the sheet's event loop, while RunCommand is still on
// the stack. The window object itself stays valid, since the fixture owns it until TearDown.
TEST_F(DialogCommandsTest, AShutdownWhileADialogIsOpenClosesTheDialogToo) {
  CLumFileProjectDlg& w = OpenWindow();
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  // The shutdown request of an "-uninstall" run arrives while the settings sheet is open.
  DialogDriver shutdown([&w](QWidget*) { w.ShutDownWindow(); });
  w.RunCommand(kCmdSettings);  // returns: the sheet was closed with the window
  EXPECT_TRUE(shutdown.Ran());
  EXPECT_TRUE(w.HasEnded());
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_EQ(w.PortInUse(), port_) << "nothing was restarted";
}

TEST_F(DialogCommandsTest, EachCommandOpensItsDialog) {
  CLumFileProjectDlg& w = OpenWindow();
  struct Case {
    int command;
    const char* dialog;
  };
  const Case cases[] = {
      {kCmdAbout, "CDlgAbout"},           {kCmdTipsOfTheDay, "CDlgTips"},
      {kCmdVisitMoreShares, "CDlgFriendsShares"}, {kCmdShareMyFiles, "CDlgShareFiles"},
      {kCmdCreateAccount, "CDlgAccount"}, {kCmdSettings, "CDlgSettings"},
  };
  for (const Case& c : cases) {
    // A driver acts only once, so each command gets a new one.
    DialogDriver driver(Reject);
    w.RunCommand(c.command);
    EXPECT_EQ(driver.Name(), c.dialog) << c.command;
  }
  EXPECT_EQ(w.CurrentView(), MainView::FriendsView) << "Create account shows the friends";
  DialogDriver about(Reject);
  w.RunCommand(kCmdAbout);
  EXPECT_EQ(about.Title(), "About Parvane");
  // A double click on the status label visits more shares.
  DialogDriver friends(Reject);
  QTest::mouseDClick(w.AddressStrip(), Qt::LeftButton);
  EXPECT_EQ(friends.Name(), "CDlgFriendsShares");
}

TEST_F(DialogCommandsTest, CreateAccountWritesTheAccountAndItsRowAppears) {
  CLumFileProjectDlg& w = OpenWindow();
  DialogDriver create([](QWidget* d) {
    d->findChild<QLineEdit*>("name")->setText("Zed");
    d->findChild<QComboBox*>("authMode")->setCurrentIndex(1);
    d->findChild<QLineEdit*>("ipAddress")->setText("10.3.3.3");
    ClickButton(d, "ok");
  });
  w.RunCommand(kCmdCreateAccount);
  ASSERT_TRUE(create.Ran());
  ASSERT_EQ(w.AccountsList()->RowCount(), 1);
  EXPECT_EQ(Rows(w.AccountsList())[0], (QStringList{"Zed", "Account", "OK", "-", "(IP=10.3.3.3)"}));
}

TEST_F(DialogCommandsTest, DoubleClicksEditAccountsAndOpenShares) {
  const std::int32_t anna = AddAccountByAddress("Anna", "10.0.0.1");
  // This address differs from Anna's, so the client is not taken for her account.
  const std::int32_t visitor = store_->IdentifyClient("10.0.0.7", "", "").accountno;
  const std::string file = MakeFile("f.txt");
  ASSERT_TRUE(store_->ShareFile(file, ShareMode::Auth, ShareOrigin::Local, ""));
  CLumFileProjectDlg& w = OpenWindow();
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));

  // The list to be clicked has to be the one on view: 0 brings up the accounts, 1 the shares.
  w.SwitchView(0);
  {
    DialogDriver none(Reject);
    DoubleClick(w.AccountsList(), w.AccountsList()->FindRow(visitor));
    // The pause leaves room for about ten ticks of the driver's 10 ms timer, so a dialog opened by
    // a later event would be noticed too.
    WaitFor([] { return false; }, 100);
    EXPECT_FALSE(none.Ran()) << "a visitor row opens nothing";
    // The click still moves the focus to the row, although no dialog opens.
    EXPECT_EQ(w.AccountRowInFocus(), visitor);
  }
  {
    DialogDriver modify(Reject);
    DoubleClick(w.AccountsList(), w.AccountsList()->FindRow(anna));
    EXPECT_EQ(modify.Name(), "CDlgAccount");
    EXPECT_EQ(w.AccountRowInFocus(), anna);
  }
  w.SwitchView(1);
  {
    DialogDriver detail(Reject);
    DoubleClick(w.SharesList(), w.SharesList()->FindRow(ShareOf(file)));
    EXPECT_EQ(detail.Name(), "CDlgFileDetail");
  }
  {
    DialogDriver share(Reject);
    DoubleClick(w.SharesList(), nullptr);
    EXPECT_EQ(share.Name(), "CDlgShareFiles") << "an empty place opens the share files dialog";
    // With no row under the click, the row in focus is reported as -1.
    EXPECT_EQ(w.ShareRowInFocus(), -1);
  }
}

TEST_F(DialogCommandsTest, SettingsWithANewPortRestartTheServiceAndSaySo) {
  CLumFileProjectDlg& w = OpenWindow();
  const int newPort = FreePort();
  DialogDriver sheet([newPort](QWidget* d) {
    // The sheet takes the service page's values only once that page has been shown.
    auto* pages = d->findChild<QTabWidget*>();
    ASSERT_NE(pages, nullptr);
    pages->setCurrentWidget(d->findChild<QWidget*>("CDlgSettingsService"));
    d->findChild<QLineEdit*>("port")->setText(QString::number(newPort));
    ClickButton(d, "ok");
  });
  // Both helpers must be waiting before the command runs. The driver passes over message boxes and
  // this one passes over other dialogs, so each meets its own.
  MessageBoxAnswer restarted(QMessageBox::Ok);
  w.RunCommand(kCmdSettings);
  ASSERT_TRUE(sheet.Ran());
  // The box may open only after RunCommand has returned, hence the wait.
  EXPECT_TRUE(WaitFor([&] { return restarted.Shown(); }));
  EXPECT_EQ(restarted.Text(), QStringLiteral("Http service restart on port %1 successfully.").arg(newPort));
  EXPECT_EQ(w.PortInUse(), newPort);
  EXPECT_TRUE(w.AddressStrip()->Text().contains(QString::number(newPort)));

  // OK with the port unchanged restarts nothing and shows nothing.
  DialogDriver again([](QWidget* d) { ClickButton(d, "ok"); });
  // The earlier helpers are still in scope but have already acted, so a second box would be seen
  // only by this new one.
  MessageBoxAnswer none(QMessageBox::Ok);
  w.RunCommand(kCmdSettings);
  ASSERT_TRUE(again.Ran());
  // Gives an unwanted box time to appear before its absence is checked.
  WaitFor([] { return false; }, 100);
  EXPECT_FALSE(none.Shown());
  EXPECT_EQ(w.PortInUse(), newPort);
}

TEST_F(DialogCommandsTest, ShowTipsOpensTheTipsOnTheFirstPaint) {
  // SetUp has turned the tips off, so this must be written before the window is built.
  SettingsFile::WriteInt("System", "ShowTips", 1);
  CLumFileProjectDlg& w = OpenWindow();
  // Created before show(), because the tips open by themselves while events are processed and no
  // command is there to wait for.
  DialogDriver tips(Reject);
  w.show();
  EXPECT_TRUE(WaitFor([&] { return tips.Ran(); }));
  EXPECT_EQ(tips.Name(), "CDlgTips");
}

}  // namespace
}  // namespace parvane::testing
