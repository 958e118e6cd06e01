// Each command's effect on the store and the lists, its questions answered both ways,
// the menus' gray and check rules.
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QToolBar>
#include <QTreeWidgetItem>
#include <filesystem>

#include "desktop/commands.h"
#include "desktop/sortable_list.h"
#include "desktop_fixture.h"
#include "settings/settings_file.h"

namespace fs = std::filesystem;

namespace parvane::testing {

// The window's parts under test are the desktop module's own.
using namespace parvane::desktop;
namespace {

using CommandsTest = DesktopTest;

// Compares the whole text, mnemonic ampersands included, so "Share as &free" has to be asked for
// exactly like that. A miss records a non-fatal failure and still returns a usable action, so
// callers chain isEnabled() or trigger() without a null check and the rest of the test runs on.
QAction* Find(QMenu& menu, const QString& text) {
  for (QAction* a : menu.actions()) {
    if (a->text() == text) return a;
  }
  ADD_FAILURE() << "no menu item " << text.toStdString();
  // Static, so the address stays valid after the return; its own states say nothing, as the
  // failure is already recorded.
  static QAction none;
  return &none;
}

TEST_F(CommandsTest, MenuBarHoldsEveryCommandInOrderWithItsKeyHint) {
  CLumFileProjectDlg& w = OpenWindow();
  QStringList menus;
  QStringList items;
  for (QAction* top : w.menuBar()->actions()) {
    menus << top->text();
    // The items of all four menus run into one flat list, so the expected list has no mark where
    // one menu ends and the next begins. Separators are written as "-" to make their places part
    // of the comparison.
    for (QAction* a : top->menu()->actions()) items << (a->isSeparator() ? QStringLiteral("-") : a->text());
  }
  EXPECT_EQ(menus, (QStringList{"Action", "Manage", "Option", "Help"}));
  EXPECT_EQ(items, (QStringList{"Open folder\tF7", "Open Upload folder", "-", "Minimize\tEsc", "Exit",
                                "Create account\tF2", "Remove all accounts", "Remove all visitors", "-",
                                "Share my files\tF3", "Visit more shares\tF8", "Remove all files",
                                "Always on top\tF4", "-", "Settings\tF6",
                                "Help\tF1", "&Tips of the day", "Online FAQs", "-", "Show address as QR code",
                                "About"}));
  // The text comparison cannot see pictures, so one command with an icon and one without are
  // checked on their own.
  EXPECT_FALSE(w.CommandAction(kCmdOpenExplorer)->icon().isNull());
  EXPECT_TRUE(w.CommandAction(kCmdOpenUploadFolder)->icon().isNull());
}

TEST_F(CommandsTest, EnableRulesFollowTheViewAndTheSharesList) {
  CLumFileProjectDlg& w = OpenWindow();
  EXPECT_FALSE(w.IsCommandEnabled(kCmdRemoveAllFiles));
  EXPECT_FALSE(w.IsCommandEnabled(kCmdRemoveAllAccounts));
  EXPECT_FALSE(w.IsCommandEnabled(kCmdRemoveAllVisitors));
  // The share is added while the window is already open, so the enable rule has to follow the
  // store's present state and not what it was at opening.
  ASSERT_TRUE(store_->ShareFile(MakeFile("f.txt"), ShareMode::Auth, ShareOrigin::Local, ""));
  w.SwitchView(0);
  EXPECT_TRUE(w.IsCommandEnabled(kCmdRemoveAllFiles));
  // The test adds no account or visitor, so these two become enabled through the switch of view
  // and not through rows in the list.
  EXPECT_TRUE(w.IsCommandEnabled(kCmdRemoveAllAccounts));
  EXPECT_TRUE(w.IsCommandEnabled(kCmdRemoveAllVisitors));
}

TEST_F(CommandsTest, AccountsMenuGraysAndChecksByTheRowInFocus) {
  const std::int32_t on = AddAccountByAddress("On", "10.0.0.1", 1);
  const std::int32_t off = AddAccountByAddress("Off", "10.0.0.2", 0);
  // No account is set up for this address, so the store answers with a visitor, whose number
  // serves as a row like an account's.
  const std::int32_t visitor = store_->IdentifyClient("10.0.0.9", "", "").accountno;
  CLumFileProjectDlg& w = OpenWindow();
  // One row of the truth table: the account to focus, then the expected enabled and checked state
  // of the two set commands and the enabled state of the remove command. For the visitor both set
  // commands are gray, yet "Set as disable" carries the check and the row can still be removed.
  struct Case {
    std::int32_t focus;
    bool enableOn, enableChecked, disableOn, disableChecked, removeOn;
  };
  const Case cases[] = {
      {-1, false, false, false, false, false},
      {on, true, true, true, false, true},
      {off, true, false, true, true, true},
      {visitor, false, false, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.focus);
    // The focus has to move before the menu is made, because the gray and check states are worked
    // out from the focused row; a fresh menu is made for each case.
    w.FocusAccountRow(w.AccountsList()->FindRow(c.focus));
    auto menu = w.MakeAccountsMenu();
    EXPECT_EQ(menu->title(), "Account");
    QStringList texts;
    for (QAction* a : menu->actions()) texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
    EXPECT_EQ(texts, (QStringList{"Open folder\tF7", "Open Upload folder", "-", "Set as enable", "Set as disable",
                                  "-", "Create account", "Visit my shares", "Remove account(s)"}));
    EXPECT_EQ(Find(*menu, "Set as enable")->isEnabled(), c.enableOn);
    EXPECT_EQ(Find(*menu, "Set as enable")->isChecked(), c.enableChecked);
    EXPECT_EQ(Find(*menu, "Set as disable")->isEnabled(), c.disableOn);
    EXPECT_EQ(Find(*menu, "Set as disable")->isChecked(), c.disableChecked);
    EXPECT_EQ(Find(*menu, "Remove account(s)")->isEnabled(), c.removeOn);
  }
}

TEST_F(CommandsTest, SharesMenuGraysOnAnEmptyPlaceAndChecksTheMode) {
  const std::string a = MakeFile("a.txt");
  const std::string f = MakeFile("f.txt");
  ASSERT_TRUE(store_->ShareFile(a, ShareMode::Auth, ShareOrigin::Local, ""));
  ASSERT_TRUE(store_->ShareFile(f, ShareMode::Free, ShareOrigin::Local, ""));
  CLumFileProjectDlg& w = OpenWindow();
  struct Case {
    std::int32_t focus;
    bool on, authChecked, freeChecked;
  };
  // ShareOf turns a path into its share number. The Auth share checks only the auth item and the
  // Free share only the free item, while with no share in focus neither is checked.
  const Case cases[] = {{-1, false, false, false}, {ShareOf(a), true, true, false}, {ShareOf(f), true, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.focus);
    w.FocusShareRow(w.SharesList()->FindRow(c.focus));
    auto menu = w.MakeSharesMenu();
    EXPECT_EQ(menu->title(), "Shares");
    QStringList texts;
    for (QAction* x : menu->actions()) texts << (x->isSeparator() ? QStringLiteral("-") : x->text());
    EXPECT_EQ(texts, (QStringList{"&Open folder", "Open &Upload folder", "-", "Share as &free", "&Share as auth", "-",
                                  "Select &all", "&Remove file(s)", "&Visit my shares"}));
    // Only these three depend on a share in focus here; the gray state of the other items is left
    // untested.
    for (const char* t : {"Share as &free", "&Share as auth", "&Remove file(s)"}) {
      EXPECT_EQ(Find(*menu, t)->isEnabled(), c.on) << t;
    }
    EXPECT_EQ(Find(*menu, "&Share as auth")->isChecked(), c.authChecked);
    EXPECT_EQ(Find(*menu, "Share as &free")->isChecked(), c.freeChecked);
  }
}

TEST_F(CommandsTest, RemoveAllAccountsAsksAndOnYesEmptiesTheList) {
  AddAccountByAddress("A", "10.0.0.1");
  store_->IdentifyClient("10.0.0.8", "", "");
  CLumFileProjectDlg& w = OpenWindow();
  {
    // The answer is set up before the command, since the question comes up inside RunCommand. The
    // braces end its life before the next answer is set up.
    MessageBoxAnswer no(QMessageBox::No);
    w.RunCommand(kCmdRemoveAllAccounts);
    EXPECT_TRUE(no.Shown());
    EXPECT_EQ(no.Text(), "Are you sure to delete all accounts?");
  }
  // One account and one visitor make two rows. List and store are both counted, so a removal that
  // reached only one of them would show.
  EXPECT_EQ(w.AccountsList()->RowCount(), 2);
  EXPECT_EQ(store_->CountRows(StoreTable::Accounts), 2);
  {
    MessageBoxAnswer yes(QMessageBox::Yes);
    w.RunCommand(kCmdRemoveAllAccounts);
    EXPECT_TRUE(yes.Shown());
  }
  EXPECT_EQ(w.AccountsList()->RowCount(), 0);
  EXPECT_EQ(store_->CountRows(StoreTable::Accounts), 0);
}

TEST_F(CommandsTest, RemoveAllVisitorsKeepsTheWhitelist) {
  const std::int32_t a = AddAccountByAddress("A", "10.0.0.1");
  store_->IdentifyClient("10.0.0.8", "", "");
  store_->IdentifyClient("10.0.0.9", "", "");
  CLumFileProjectDlg& w = OpenWindow();
  // One account plus two visitors; after the Yes below, 3 - 2 leaves one row.
  ASSERT_EQ(w.AccountsList()->RowCount(), 3);
  {
    MessageBoxAnswer no(QMessageBox::No);
    w.RunCommand(kCmdRemoveAllVisitors);
    EXPECT_EQ(no.Text(), "Are you sure to delete all visitors?");
  }
  EXPECT_EQ(w.AccountsList()->RowCount(), 3);
  {
    MessageBoxAnswer yes(QMessageBox::Yes);
    w.RunCommand(kCmdRemoveAllVisitors);
  }
  EXPECT_EQ(w.AccountsList()->RowCount(), 1);
  // The count alone would also pass if the wrong row survived, so the remaining row is looked up
  // by the account's number.
  EXPECT_NE(w.AccountsList()->FindRow(a), nullptr);
  EXPECT_EQ(store_->CountRows(StoreTable::Accounts, Condition::Visitors()), 0);
}

TEST_F(CommandsTest, SetAsEnableAndDisableActOnTheRowInFocus) {
  const std::int32_t a = AddAccountByAddress("A", "10.0.0.1", 1);
  CLumFileProjectDlg& w = OpenWindow();
  w.RunCommand(kCmdSetAsDisable);  // no row in focus: nothing
  AccountRecord r;
  ASSERT_TRUE(store_->GetAccount(a, r));
  EXPECT_EQ(r.enabled, 1);
  w.FocusAccountRow(w.AccountsList()->FindRow(a));
  w.RunCommand(kCmdSetAsDisable);
  ASSERT_TRUE(store_->GetAccount(a, r));
  EXPECT_EQ(r.enabled, 0);
  // Column 2 shows the enabled state: "x" for 0 and "OK" for 1. The focus set above still holds
  // for the next command, which turns the same row back.
  EXPECT_EQ(w.AccountsList()->FindRow(a)->text(2), "x");
  w.RunCommand(kCmdSetAsEnable);
  EXPECT_EQ(w.AccountsList()->FindRow(a)->text(2), "OK");
}

TEST_F(CommandsTest, ABackedOffVisitorShowsItsBlockAndTheMenuLiftsIt) {
  AddAccountByPassword("Anna", "anna", "secret");
  std::int32_t guesser = -1;
  // Five wrong passwords, "guess 0" to "guess 4", come from one address for an existing user. By
  // the fifth the address is blocked, which the BlockedUntil check below confirms before the
  // window is opened. The number kept is the one from the last call.
  for (int n = 0; n < 5; ++n) guesser = store_->IdentifyClient("10.0.0.7", "anna", "guess " + std::to_string(n)).accountno;
  // A visitor from another address, not blocked, to compare the two menus.
  const std::int32_t other = store_->IdentifyClient("10.0.0.8", "", "").accountno;
  const std::time_t until = store_->BlockedUntil("10.0.0.7");
  ASSERT_NE(until, 0);
  CLumFileProjectDlg& w = OpenWindow();
  // "%H:%M" gives five characters and a terminating zero, six bytes in all, so eight are enough.
  char time[8];
  std::tm local{};
  // The row shows the end of the block in local time, so the expected text has to be built from
  // local time too.
  localtime_r(&until, &local);
  std::strftime(time, sizeof time, "%H:%M", &local);
  EXPECT_EQ(w.AccountsList()->FindRow(guesser)->text(4),
            QStringLiteral("Blocked after failed log-ins until %1").arg(QString::fromLatin1(time)));

  // The menu of another row offers no lift; the blocked row's does, and lifting redraws it.
  w.FocusAccountRow(w.AccountsList()->FindRow(other));
  for (QAction* a : w.MakeAccountsMenu()->actions()) EXPECT_NE(a->text(), "Lift block");
  w.FocusAccountRow(w.AccountsList()->FindRow(guesser));
  auto menu = w.MakeAccountsMenu();
  Find(*menu, "Lift block")->trigger();
  EXPECT_EQ(store_->BlockedUntil("10.0.0.7"), 0);
  // The store drops the block at once, but the row may be redrawn later from the event loop, so
  // this waits while events run. The row is looked up anew at each try, so no item pointer is held
  // across a redraw. The text goes back to the user name with a masked password.
  EXPECT_TRUE(QTest::qWaitFor([&] { return w.AccountsList()->FindRow(guesser)->text(4) == "(User=anna;Pwd=******)"; }));
}

TEST_F(CommandsTest, RemoveAccountsDeletesExactlyTheSelectedAndAsksNothing) {
  const std::int32_t a = AddAccountByAddress("A", "10.0.0.1");
  const std::int32_t b = AddAccountByAddress("B", "10.0.0.2");
  const std::int32_t c = AddAccountByAddress("C", "10.0.0.3");
  // Comes from B's own address but gets a row of its own, which makes four rows with the three
  // accounts.
  const std::int32_t visitorOfB = store_->IdentifyClient("10.0.0.2", "", "").accountno;
  CLumFileProjectDlg& w = OpenWindow();
  ASSERT_EQ(w.AccountsList()->RowCount(), 4);
  SelectAccounts({a, b});
  // The focus is put on a row outside the selection, to prove that the command goes by the
  // selection: C must survive.
  w.FocusAccountRow(w.AccountsList()->FindRow(c));
  // Nothing should be asked; the answer stands ready so that an unexpected question would be
  // answered and then reported by Shown().
  MessageBoxAnswer none(QMessageBox::Yes);
  w.RunCommand(kCmdRemoveAccounts);
  EXPECT_FALSE(none.Shown());
  // The focus is cleared although the focused row C is still in the list.
  EXPECT_EQ(w.AccountRowInFocus(), -1);
  // Two accounts were selected but three rows go, since B takes its visitor along: 4 - 3 = 1.
  EXPECT_EQ(w.AccountsList()->RowCount(), 1);
  EXPECT_NE(w.AccountsList()->FindRow(c), nullptr);
  AccountRecord r;
  EXPECT_FALSE(store_->GetAccount(a, r));
  EXPECT_FALSE(store_->GetAccount(b, r));
  EXPECT_FALSE(store_->GetAccount(visitorOfB, r)) << "the account's visitors go with it";
}

TEST_F(CommandsTest, RemoveAllFilesAsksOnlyWithRowsAndKeepsTheFiles) {
  CLumFileProjectDlg& w = OpenWindow();
  {
    MessageBoxAnswer none(QMessageBox::Yes);
    w.RunCommand(kCmdRemoveAllFiles);
    EXPECT_FALSE(none.Shown()) << "an empty list asks nothing";
  }
  const std::string f = MakeFile("f.txt");
  // Shared after the window opened; the list has to pick the row up by itself for the question to
  // be asked at all.
  ASSERT_TRUE(store_->ShareFile(f, ShareMode::Auth, ShareOrigin::Local, ""));
  {
    MessageBoxAnswer no(QMessageBox::No);
    w.RunCommand(kCmdRemoveAllFiles);
    EXPECT_EQ(no.Text(), "Are you sure to remove all files?");
  }
  EXPECT_EQ(w.SharesList()->RowCount(), 1);
  {
    MessageBoxAnswer yes(QMessageBox::Yes);
    w.RunCommand(kCmdRemoveAllFiles);
  }
  EXPECT_EQ(w.SharesList()->RowCount(), 0);
  EXPECT_EQ(store_->CountRows(StoreTable::Shares), 0);
  // Removing a share takes away its row in the store, not the file it points to.
  EXPECT_TRUE(fs::exists(f));
}

TEST_F(CommandsTest, ShareAsAuthWritesOnlyTheSharesThatDiffer) {
  const std::string a = MakeFile("a.txt");
  const std::string f = MakeFile("f.txt");
  ASSERT_TRUE(store_->ShareFile(a, ShareMode::Auth, ShareOrigin::Local, ""));
  ASSERT_TRUE(store_->ShareFile(f, ShareMode::Free, ShareOrigin::Local, ""));
  CLumFileProjectDlg& w = OpenWindow();
  w.SwitchView(0);  // the selection commands act on the shares list in either view
  // One share is already Auth and the other Free, so the first command has one share to change.
  // The selection must last through it, as the second command relies on the same two rows to turn
  // both to Free.
  SelectShares({ShareOf(a), ShareOf(f)});
  w.RunCommand(kCmdShareAsAuth);
  SharedFileRecord r;
  ASSERT_TRUE(store_->GetShare(ShareOf(f), r));
  EXPECT_EQ(r.sharemode, ShareMode::Auth);
  EXPECT_EQ(w.SharesList()->FindRow(ShareOf(f))->text(1), "Auth");
  w.RunCommand(kCmdShareAsFree);
  EXPECT_EQ(w.SharesList()->FindRow(ShareOf(a))->text(1), "Free");
  EXPECT_EQ(w.SharesList()->FindRow(ShareOf(f))->text(1), "Free");
}

TEST_F(CommandsTest, SelectAllAndRemoveFilesKeepTheFilesOnDisk) {
  const std::string a = MakeFile("a.txt");
  const std::string b = MakeFile("b.txt");
  ASSERT_TRUE(store_->ShareFile(a, ShareMode::Auth, ShareOrigin::Local, ""));
  ASSERT_TRUE(store_->ShareFile(b, ShareMode::Auth, ShareOrigin::Local, ""));
  CLumFileProjectDlg& w = OpenWindow();
  // With no selection the command has nothing to act on, so both rows stay.
  w.RunCommand(kCmdRemoveFiles);  // nothing selected
  EXPECT_EQ(w.SharesList()->RowCount(), 2);
  w.SwitchView(0);
  w.RunCommand(kCmdSelectAll);
  EXPECT_EQ(w.SharesList()->SelectedNumbers().size(), 2u);
  // Gives the command a focused row that is about to vanish; afterwards the focus must read -1 and
  // not the number of a removed share.
  w.FocusShareRow(w.SharesList()->FindRow(ShareOf(a)));
  w.RunCommand(kCmdRemoveFiles);
  EXPECT_EQ(w.ShareRowInFocus(), -1);
  EXPECT_EQ(w.SharesList()->RowCount(), 0);
  EXPECT_EQ(store_->CountRows(StoreTable::Shares), 0);
  EXPECT_TRUE(fs::exists(a));
  EXPECT_TRUE(fs::exists(b));
}

TEST_F(CommandsTest, CtrlDeleteAsksAndOnYesDeletesTheFiles) {
  const std::string a = MakeFile("a.txt");
  const std::string b = MakeFile("b.txt");
  const std::string keep = MakeFile("keep.txt");
  ASSERT_TRUE(store_->ShareFile(a, ShareMode::Auth, ShareOrigin::Local, ""));
  ASSERT_TRUE(store_->ShareFile(b, ShareMode::Free, ShareOrigin::Local, ""));
  ASSERT_TRUE(store_->ShareFile(keep, ShareMode::Free, ShareOrigin::Local, ""));
  CLumFileProjectDlg& w = OpenWindow();
  // The third share stays out of the selection and shows that only selected files are deleted from
  // disk.
  SelectShares({ShareOf(a), ShareOf(b)});
  {
    MessageBoxAnswer no(QMessageBox::No);
    w.RunCommand(kCmdRemoveAndDeleteFiles);
    EXPECT_EQ(no.Text(),
              "Are you sure to remove these files and delete original files?\nWarning: the file is deleted for good.");
  }
  EXPECT_EQ(w.SharesList()->RowCount(), 3);
  EXPECT_TRUE(fs::exists(a));
  SelectShares({ShareOf(a), ShareOf(b)});
  // Both numbers are taken before the removal, because afterwards the store has no share left to
  // look up by path.
  const std::int32_t na = ShareOf(a);
  const std::int32_t nb = ShareOf(b);
  {
    MessageBoxAnswer yes(QMessageBox::Yes);
    w.RunCommand(kCmdRemoveAndDeleteFiles);
    EXPECT_TRUE(yes.Shown());
  }
  EXPECT_EQ(w.SharesList()->RowCount(), 1);
  EXPECT_EQ(w.SharesList()->FindRow(na), nullptr);
  EXPECT_EQ(w.SharesList()->FindRow(nb), nullptr);
  EXPECT_FALSE(fs::exists(a));
  EXPECT_FALSE(fs::exists(b));
  EXPECT_TRUE(fs::exists(keep));
}

TEST_F(CommandsTest, AlwaysOnTopTogglesWithoutWritingTheSetting) {
  // Written before the window is opened, because the window takes its starting state from this
  // setting.
  SettingsFile::WriteInt("System", "AutoOntop", 1);
  CLumFileProjectDlg& w = OpenWindow();
  EXPECT_TRUE(w.IsAlwaysOnTop());
  EXPECT_TRUE(w.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(w.CommandAction(kCmdAlwaysOnTop)->isChecked());
  // The on state shows twice in the menu, as a check and as an icon; switching off must clear the
  // icon as well as the window flag.
  EXPECT_FALSE(w.CommandAction(kCmdAlwaysOnTop)->icon().isNull());
  w.RunCommand(kCmdAlwaysOnTop);
  EXPECT_FALSE(w.IsAlwaysOnTop());
  EXPECT_FALSE(w.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_TRUE(w.CommandAction(kCmdAlwaysOnTop)->icon().isNull());
  w.RunCommand(kCmdAlwaysOnTop);
  EXPECT_TRUE(w.IsAlwaysOnTop());
  EXPECT_EQ(SettingsFile::ReadInt("System", "AutoOntop", 0), 1);
}

TEST_F(CommandsTest, OpenCommandsOpenTheirFoldersPagesAndAddresses) {
  const std::string a = MakeFile("a.txt");
  ASSERT_TRUE(store_->ShareFile(a, ShareMode::Auth, ShareOrigin::Local, ""));
  CLumFileProjectDlg& w = OpenWindow();
  w.SwitchView(0);
  // With no share in focus this opens the current directory and also brings the shares view
  // forward. The same command below, with a share in focus, opens the folder that holds its file.
  w.RunCommand(kCmdOpenExplorer);
  EXPECT_EQ(w.CurrentView(), MainView::SharesView);
  w.FocusShareRow(w.SharesList()->FindRow(ShareOf(a)));
  w.RunCommand(kCmdOpenExplorer);
  w.RunCommand(kCmdOpenUploadFolder);
  w.RunCommand(kCmdHelp);
  w.RunCommand(kCmdOnlineFaqs);
  w.RunCommand(kCmdVisitMyShares);
  // Set while the window is open, so the command has to read the setting at each run: the earlier
  // call gave the local help page, the next one gives this address.
  SettingsFile::WriteString("System", "FaqPage", "http://faq.example/faq.htm");
  w.RunCommand(kCmdOnlineFaqs);
  const auto& urls = opened_->urls;
  // Two folder commands, the upload folder, the help, the FAQs, the visit and the FAQs again make
  // seven, recorded in the order they were run.
  ASSERT_EQ(urls.size(), 7u);
  EXPECT_EQ(urls[0], QUrl::fromLocalFile(QDir::currentPath()));
  EXPECT_EQ(urls[1], QUrl::fromLocalFile(QString::fromStdString(folder_->File("files"))));
  EXPECT_EQ(urls[2], QUrl::fromLocalFile(QString::fromStdString(folder_->File("Upload"))));
  EXPECT_TRUE(fs::is_directory(folder_->File("Upload")));
  EXPECT_EQ(urls[3], QUrl::fromLocalFile(QString::fromStdString(folder_->File("parvhelp.htm"))));
  EXPECT_EQ(urls[4].fragment(), "faq");
  // toLocalFile() leaves the fragment out, so the path and the "faq" anchor are compared
  // separately.
  EXPECT_EQ(urls[4].toLocalFile(), QString::fromStdString(folder_->File("parvhelp.htm")));
  EXPECT_EQ(urls[5], QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port_)));
  EXPECT_EQ(urls[6], QUrl("http://faq.example/faq.htm"));
}

TEST_F(CommandsTest, ToolbarHoldsItsNineButtonsWithLabelsBesideThePictures) {
  CLumFileProjectDlg& w = OpenWindow();
  auto* bar = w.findChild<QToolBar*>("Toolbar");
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
  EXPECT_FALSE(bar->isMovable());
  QStringList labels;
  for (QAction* a : bar->actions()) labels << (a->isSeparator() ? QStringLiteral("-") : a->text());
  EXPECT_EQ(labels, (QStringList{"Account", "Share", "Open folder", "-", "Settings", "Connect", "-", "Hide", "Exit"}));
  // "Hide" hides the window like a left click on the tray icon.
  w.show();
  // The window must really be visible first, or the check after the click would pass on a window
  // that was never shown.
  ASSERT_TRUE(WaitFor([&] { return w.isVisible(); }));
  // Separators count as actions: Account 0, Share 1, Open folder 2, separator 3, Settings 4,
  // Connect 5, separator 6, so "Hide" is at 7.
  bar->actions().at(7)->trigger();
  EXPECT_FALSE(w.isVisible());
}

TEST_F(CommandsTest, KeysIssueTheirCommands) {
  const std::string a = MakeFile("a.txt");
  ASSERT_TRUE(store_->ShareFile(a, ShareMode::Auth, ShareOrigin::Local, ""));
  CLumFileProjectDlg& w = OpenWindow();
  w.show();
  QApplication::setActiveWindow(&w);
  // Shortcuts only fire in the active window, so no key is sent until activation has come through.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  QTest::keyClick(w.windowHandle(), Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(w.SharesList()->SelectedNumbers().size(), 1u);
  QTest::keyClick(w.windowHandle(), Qt::Key_F4);
  EXPECT_TRUE(w.IsAlwaysOnTop());
  // Acts on the selection that Ctrl+A made above: the share goes, the file stays. It also leaves
  // the list empty, so F7 below finds no share in focus and opens the current directory.
  QTest::keyClick(w.windowHandle(), Qt::Key_Delete);
  EXPECT_EQ(w.SharesList()->RowCount(), 0);
  EXPECT_TRUE(fs::exists(a));
  // F1 is the help key; F7 and F8 give the commands their menu texts name.
  QTest::keyClick(w.windowHandle(), Qt::Key_F1);
  QTest::keyClick(w.windowHandle(), Qt::Key_F7);
  ASSERT_EQ(opened_->urls.size(), 2u);
  EXPECT_TRUE(opened_->urls[0].toLocalFile().endsWith("/parvhelp.htm"));
  EXPECT_EQ(opened_->urls[1], QUrl::fromLocalFile(QDir::currentPath()));
  // Pairs a key with the name of the dialog it must open.
  struct DialogKey {
    Qt::Key key;
    const char* dialog;
  };
  for (const DialogKey& k : {DialogKey{Qt::Key_F2, "CDlgAccount"}, DialogKey{Qt::Key_F3, "CDlgShareFiles"},
                             DialogKey{Qt::Key_F6, "CDlgSettings"}, DialogKey{Qt::Key_F8, "CDlgFriendsShares"}}) {
    // A closed dialog leaves no window active on this platform; the window takes it back.
    QApplication::setActiveWindow(&w);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    // Set up before the key is sent, because the dialog may hold up the code that opened it until
    // it is closed. Rejecting it closes it without accepting anything.
    DialogDriver driver([](QWidget* d) { static_cast<QDialog*>(d)->reject(); });
    QTest::keyClick(w.windowHandle(), k.key);
    EXPECT_TRUE(WaitFor([&] { return driver.Ran(); }, 2000)) << k.dialog;
    // The name is compared as well, since a key bound to the wrong command would still open some
    // dialog.
    EXPECT_EQ(driver.Name(), k.dialog);
  }
  QApplication::setActiveWindow(&w);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  // Sent last because it hides the window, and the keys above need it active.
  QTest::keyClick(w.windowHandle(), Qt::Key_Escape);
  EXPECT_FALSE(w.isVisible());
}

}  // namespace
}  // namespace parvane::testing
