// The main window's set-up, its rows and notifications, drops and the hand-off.
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QDir>
#include <QDropEvent>
#include <QMimeData>
#include <QTreeWidgetItem>
#include <QSystemTrayIcon>
#include <QLabel>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>
#include <QHelpEvent>
#include <QLabel>
#include <atomic>
#include <fstream>
#include <filesystem>
#include <thread>

#include "common/common.h"
#include "desktop/activity_icon.h"
#include "desktop/commands.h"
#include "desktop/side_bar.h"
#include "desktop/sortable_list.h"
#include "desktop/status_label.h"
#include "desktop/window_observer.h"
#include "desktop_fixture.h"
#include "handoff/hand_off.h"
#include "settings/settings_file.h"
#include "tls/tls.h"

namespace fs = std::filesystem;

namespace parvane::testing {

// The window's parts under test are the desktop module's own.
using namespace parvane::desktop;
namespace {

using MainWindowTest = DesktopTest;

// Everything is put in the store before OpenWindow, so these rows can only come from the window's
// own reading of the store at set-up, not from a notification. The lists are expected in the order
// of entry: three accounts, then the visitor.
TEST_F(MainWindowTest, SetUpFillsBothListsInOrderAndShowsTheShares) {
  const std::int32_t anna = AddAccountByAddress("Anna", "10.1.2.3");
  const std::int32_t bob = AddAccountByPassword("Bob", "bob", "secret");
  // The third argument 0 makes an account that is switched off: its Status cell must read "x"
  // where the two above read "OK".
  const std::int32_t off = AddAccountByAddress("Off", "10.9.9.9", 0);
  // A visitor that connects after the store opened.
  const IdentifyResult visitor = store_->IdentifyClient("192.168.7.7", "", "");
  // A number above 0 means the unknown address was given a row of its own, which is the fourth row
  // expected below.
  ASSERT_GT(visitor.accountno, 0);
  const std::string a = MakeFile("a.txt", 1234);
  const std::string b = MakeFile("b.bin", 5);
  const std::string gone = MakeFile("gone.txt", 5);
  ASSERT_TRUE(store_->ShareFile(a, ShareMode::Auth, ShareOrigin::Local, ""));
  ASSERT_TRUE(store_->ShareFile(b, ShareMode::Free, ShareOrigin::Local, ""));
  ASSERT_TRUE(store_->ShareFile(gone, ShareMode::Free, ShareOrigin::Local, ""));
  // Only the file goes; its share stays in the store. Three shares are stored and two rows are
  // expected, so the window must look at the disk while it fills the list.
  fs::remove(gone);

  CLumFileProjectDlg& w = OpenWindow();
  const auto accounts = Rows(w.AccountsList());
  ASSERT_EQ(accounts.size(), 4u);
  EXPECT_EQ(accounts[0], (QStringList{"Anna", "Account", "OK", "-", "(IP=10.1.2.3)"}));
  // The cell names the user but must not give away the password "secret"; asterisks stand in its
  // place.
  EXPECT_EQ(accounts[1], (QStringList{"Bob", "Account", "OK", "-", "(User=bob;Pwd=******)"}));
  EXPECT_EQ(accounts[2], (QStringList{"Off", "Account", "x", "-", "(IP=10.9.9.9)"}));
  EXPECT_EQ(accounts[3][1], "Guest");
  EXPECT_EQ(accounts[3][2], "x");
  EXPECT_EQ(accounts[3][3], "192.168.7.7");
  // The number behind a row is the store's account number. FindRow and the notifications go by it,
  // so it must be right from the first filling on.
  EXPECT_EQ(SortableList::RowNumber(w.AccountsList()->topLevelItem(0)), anna);
  EXPECT_EQ(SortableList::RowNumber(w.AccountsList()->topLevelItem(1)), bob);
  EXPECT_EQ(SortableList::RowNumber(w.AccountsList()->topLevelItem(2)), off);

  const auto shares = Rows(w.SharesList());
  ASSERT_EQ(shares.size(), 2u) << "a share whose file is gone is not listed";
  // The expected size and date are read from the file itself, since the date depends on when the
  // test runs. The size cell carries one blank more than the size text, as the column's title
  // "Size " does.
  FileFacts facts;
  ASSERT_TRUE(ReadFileFacts(a, facts));
  EXPECT_EQ(shares[0], (QStringList{"a.txt", "Auth", QString::fromStdString(facts.sizeText) + " ",
                                    QString::fromStdString(facts.lastWriteText), QString::fromStdString(a)}));
  EXPECT_EQ(shares[1][0], "b.bin");
  EXPECT_EQ(shares[1][1], "Free");

  EXPECT_EQ(w.CurrentView(), MainView::SharesView);
  EXPECT_EQ(w.StatusPaneText(kMessagePane), " Share files - Ready. ");
  EXPECT_EQ(w.Bar()->MarkedItem(), 1);
  EXPECT_EQ(w.windowTitle(), "Parvane 1.0");
  EXPECT_EQ(w.PortInUse(), port_);
  EXPECT_TRUE(w.AddressStrip()->Text().startsWith("http://")) << w.AddressStrip()->Text().toStdString();
  // Neither light blinks straight after set-up, although a visitor is already listed.
  // TheLightsFollowVisitorsAndRequests gives the visitor light up to two seconds to start.
  EXPECT_FALSE(w.VisitorIndicator()->IsBlinking());
  EXPECT_FALSE(w.RequestIndicator()->IsBlinking());
  EXPECT_TRUE(w.StatusPaneText(kDatePane).startsWith(' ') && w.StatusPaneText(kDatePane).endsWith(' '));
}

TEST_F(MainWindowTest, WithMappingOffTheRouterLineOffersToOpenThePort) {
  // MapPort=0 (the fixture's): nothing is asked of this machine's router, and the
  // window says that friends outside cannot reach us, with the one-click offer.
  CLumFileProjectDlg& w = OpenWindow();
  // The label holds HTML. Passing it through a QTextDocument leaves the text a user reads, so the
  // sentence can be compared without its markup; the link is looked for in the raw text
  // afterwards.
  QTextDocument shown;
  shown.setHtml(w.RouterStateLine()->text());
  EXPECT_EQ(shown.toPlainText(), "Friends outside your network cannot reach you yet. Open the port on my router");
  EXPECT_NE(w.RouterStateLine()->text().indexOf("<a href="), -1);
  EXPECT_EQ(web_->PortMapping().outcome, PortMapOutcome::Off);
  EXPECT_TRUE(w.AddressStrip()->toolTip().endsWith("\nFriends outside your network cannot reach you yet."))
      << w.AddressStrip()->toolTip().toStdString();
  EXPECT_TRUE(w.ShowAddressQrAction()->isEnabled());
}

TEST_F(MainWindowTest, ColumnsCarryTheirTitlesWidthsAndAlignments) {
  CLumFileProjectDlg& w = OpenWindow();
  struct Case {
    SortableList* list;
    int column;
    const char* title;
    int width;
    Qt::Alignment align;
  };
  const Case cases[] = {
      {w.AccountsList(), 0, "       Name", 120, Qt::AlignLeft},
      {w.AccountsList(), 1, "Type", 80, Qt::AlignHCenter},
      {w.AccountsList(), 2, "Status", 60, Qt::AlignHCenter},
      {w.AccountsList(), 3, "Current IP", 120, Qt::AlignHCenter},
      {w.AccountsList(), 4, "   Authentication", 140, Qt::AlignLeft},
      {w.SharesList(), 0, "       File", 120, Qt::AlignLeft},
      {w.SharesList(), 1, "Type", 60, Qt::AlignHCenter},
      {w.SharesList(), 2, "Size ", 90, Qt::AlignRight},
      {w.SharesList(), 3, "Date", -1, Qt::AlignHCenter},  // see below
      {w.SharesList(), 4, "     Path", 100, Qt::AlignLeft},
  };
  // The titles are compared with their leading and trailing blanks, so a change to the padding of
  // a column text fails here too.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(c.list->headerItem()->text(c.column), c.title);
    // A width of -1 marks the Date column, whose width depends on the font and is checked after
    // the loop.
    if (c.width != -1) {
      EXPECT_EQ(c.list->columnWidth(c.column), c.width);
    }
    // The mask drops any vertical flag stored with the alignment, so that only left, centre or
    // right is compared.
    EXPECT_EQ(Qt::Alignment(c.list->headerItem()->textAlignment(c.column)) & Qt::AlignHorizontal_Mask, c.align);
  }
  EXPECT_EQ(w.AccountsList()->columnCount(), 5);
  EXPECT_EQ(w.SharesList()->columnCount(), 5);
  // The Date column: its 130 pixels at the least, and room for a date and time.
  const QString date = QString::fromStdString(FormatLocalTime(std::time(nullptr), DateTimeFormat(DateTimeParts::DateAndTime)));
  EXPECT_GE(w.SharesList()->columnWidth(3), 130);
  // The text is measured in the list's own font, as fonts differ between machines. The column must
  // be strictly wider than the text, not just equal to it.
  EXPECT_GT(w.SharesList()->columnWidth(3), w.SharesList()->fontMetrics().horizontalAdvance(date));
}

TEST_F(MainWindowTest, ANewRowIsScrolledIntoView) {
  // Counting from 100 keeps the names at the same length, f100.txt to f179.txt.
  for (int i = 0; i < 80; ++i) {
    ASSERT_TRUE(store_->ShareFile(MakeFile("f" + std::to_string(100 + i) + ".txt"), ShareMode::Auth,
                                  ShareOrigin::Local, ""));
  }
  CLumFileProjectDlg& w = OpenWindow();
  // Eighty rows cannot fit into a window 400 pixels high, so the end of the list lies outside the
  // view.
  w.resize(700, 400);
  w.show();
  w.SwitchView(static_cast<int>(MainView::SharesView));
  ASSERT_TRUE(WaitFor([&] { return w.isVisible(); }));
  SortableList* list = w.SharesList();
  // The list has to stand at its top before the new share arrives; otherwise the last row might be
  // in view already and the check would prove nothing.
  list->scrollToTop();
  const std::string added = MakeFile("z-added-last.txt");
  ASSERT_TRUE(store_->ShareFile(added, ShareMode::Free, ShareOrigin::Local, ""));  // reports ShareChanged
  QTreeWidgetItem* row = list->FindRow(ShareOf(added));
  ASSERT_NE(row, nullptr);
  // Pending layout and scroll work has to run before the row's rectangle is read.
  QApplication::processEvents();
  // Both rectangles are in viewport coordinates. Intersecting is enough: a row that is only partly
  // in view passes.
  EXPECT_TRUE(list->viewport()->rect().intersects(list->visualItemRect(row))) << "the new row is in view";
}

TEST_F(MainWindowTest, EveryNotificationAddsRefreshesOrDropsItsRow) {
  CLumFileProjectDlg& w = OpenWindow();
  const std::string path = MakeFile("n.txt");
  // No observer call follows this one: the store's own report must have added the row by the time
  // ShareFile returns.
  ASSERT_TRUE(store_->ShareFile(path, ShareMode::Free, ShareOrigin::Local, ""));  // reports ShareChanged
  const std::int32_t fileno = ShareOf(path);
  ASSERT_NE(w.SharesList()->FindRow(fileno), nullptr);
  EXPECT_EQ(w.SharesList()->FindRow(fileno)->text(1), "Free");

  SharedFileRecord share;
  ASSERT_TRUE(store_->GetShare(fileno, share));
  share.sharemode = ShareMode::Auth;
  ASSERT_TRUE(store_->UpdateShare(share));
  // The notification carries only the number, and the window reads the record behind it from the
  // store. The new mode must therefore be stored before the call.
  w.Observer()->ShareChanged(fileno);
  EXPECT_EQ(w.SharesList()->FindRow(fileno)->text(1), "Auth");

  // A share that left the store: its row stays until ShareRemoved.
  ASSERT_TRUE(store_->DeleteRows(StoreTable::Shares, Condition::ShareByNumber(fileno)));
  w.Observer()->ShareChanged(fileno);
  EXPECT_NE(w.SharesList()->FindRow(fileno), nullptr);
  w.Observer()->ShareRemoved(fileno);
  EXPECT_EQ(w.SharesList()->FindRow(fileno), nullptr);

  const std::int32_t anna = AddAccountByAddress("Anna", "10.0.0.1");
  w.Observer()->AccountChanged(anna);
  ASSERT_NE(w.AccountsList()->FindRow(anna), nullptr);
  // Disabling keeps the row and changes only its Status cell, unlike the deletion that follows.
  store_->ApplyAccountAction(anna, AccountAction::Disable);  // reports AccountChanged
  EXPECT_EQ(w.AccountsList()->FindRow(anna)->text(2), "x");
  // An account gone from the store loses its row even on AccountChanged.
  ASSERT_TRUE(store_->DeleteRows(StoreTable::Accounts, Condition::AccountByNumber(anna)));
  w.Observer()->AccountChanged(anna);
  EXPECT_EQ(w.AccountsList()->FindRow(anna), nullptr);
  const std::int32_t bob = AddAccountByAddress("Bob", "10.0.0.2");
  w.Observer()->AccountChanged(bob);
  w.Observer()->AccountRemoved(bob);
  EXPECT_EQ(w.AccountsList()->FindRow(bob), nullptr);

  // Requests are counted, not just flagged: two starts make 2, two ends bring it back to 0, and
  // the third end must leave it there. Were the count to reach -1, the next request would only
  // bring it to 0 and go unseen.
  w.Observer()->RequestActivity(1);
  w.Observer()->RequestActivity(1);
  EXPECT_EQ(w.ActiveRequests(), 2);
  EXPECT_TRUE(w.RequestIndicator()->IsBlinking());
  w.Observer()->RequestActivity(0);
  w.Observer()->RequestActivity(0);
  w.Observer()->RequestActivity(0);
  EXPECT_EQ(w.ActiveRequests(), 0) << "never below 0";
}

TEST_F(MainWindowTest, NotificationsFromAWorkerThreadRunOnTheWindowThread) {
  CLumFileProjectDlg& w = OpenWindow();
  const std::int32_t anna = AddAccountByAddress("Anna", "10.0.0.1");
  // Written by the worker and read by this thread inside the wait, hence atomic.
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    store_->ReportAccountChanged(anna);
    store_->ReportRequestActivity(1);
    returned = true;
  });
  // The worker waits until this thread has handled both.
  EXPECT_TRUE(WaitFor([&] { return returned.load(); }));
  // The join must come after the wait. Joining first would block this thread while the worker
  // waits for it to handle the notifications, and neither would go on.
  worker.join();
  // No further wait is needed: the worker's calls return only once the row and the count are in
  // place.
  EXPECT_NE(w.AccountsList()->FindRow(anna), nullptr);
  EXPECT_EQ(w.ActiveRequests(), 1);
}

TEST_F(MainWindowTest, AWithdrawnObserverAnswersAtOnceAndTouchesNoRow) {
  CLumFileProjectDlg& w = OpenWindow();
  // The test holds its own reference, so the observer can still be called after the window has
  // shut down, as by a worker that took it earlier.
  std::shared_ptr<WindowObserver> observer = w.Observer();
  // The account does exist in the store, so a missing row at the end is due to the withdrawal and
  // not to a lookup that found nothing.
  const std::int32_t anna = AddAccountByAddress("Anna", "10.0.0.1");
  w.ShutDownWindow();
  EXPECT_TRUE(observer->IsWithdrawn());
  // No events are pumped here: a worker must not wait for this thread.
  std::thread worker([&] {
    observer->AccountChanged(anna);
    observer->RequestActivity(1);
  });
  // This join doubles as the check for "at once": if either call still waited for the window's
  // thread, the test would hang here.
  worker.join();
  EXPECT_EQ(w.AccountsList()->FindRow(anna), nullptr);
  EXPECT_EQ(w.ActiveRequests(), 0);
}

// The two lights have different sources: one follows the visitor rows in the store, the other the
// count of running requests. Changes that show only after a while are polled for up to two
// seconds.
TEST_F(MainWindowTest, TheLightsFollowVisitorsAndRequests) {
  CLumFileProjectDlg& w = OpenWindow();
  ASSERT_GT(store_->IdentifyClient("10.5.5.5", "", "").accountno, 0);
  EXPECT_TRUE(WaitFor([&] { return w.VisitorIndicator()->IsBlinking(); }, 2000));
  store_->DeleteRows(StoreTable::Accounts, Condition::Visitors());
  EXPECT_TRUE(WaitFor([&] { return !w.VisitorIndicator()->IsBlinking(); }, 2000));
  // The window's handler is called directly here, without the observer. The light must start
  // within the call, while stopping may take a moment.
  w.OnRequestActivity(1);
  EXPECT_TRUE(w.RequestIndicator()->IsBlinking());
  w.OnRequestActivity(0);
  EXPECT_TRUE(WaitFor([&] { return !w.RequestIndicator()->IsBlinking(); }, 2000));
  // A light that has stopped must rest on its dark frame, not stay frozen on the lit one.
  EXPECT_FALSE(w.RequestIndicator()->ShowsLitFrame());
}

// The mime data is handed straight to ShareDroppedFiles, so no drop event or mouse position is
// involved.
TEST_F(MainWindowTest, DroppedFilesAreSharedAsAuthAndAFolderIsLeftOut) {
  const std::string already = MakeFile("free.txt");
  ASSERT_TRUE(store_->ShareFile(already, ShareMode::Free, ShareOrigin::Local, ""));
  CLumFileProjectDlg& w = OpenWindow();
  // Starting from the friends view makes the switch to the shares visible in the check after the
  // drop.
  w.SwitchView(0);
  const std::string one = MakeFile("one.txt");
  const std::string two = MakeFile("two.txt");
  const std::string three = MakeFile("three.txt");
  const std::string folder = folder_->File("files/sub");
  fs::create_directories(folder);

  QMimeData data;
  QList<QUrl> urls;
  // The folder stands in the middle on purpose: if the drop stopped at it, three.txt and free.txt
  // would be missed.
  for (const std::string& p : {one, two, folder, three, already}) urls << QUrl::fromLocalFile(QString::fromStdString(p));
  data.setUrls(urls);
  w.ShareDroppedFiles(data);

  EXPECT_EQ(w.CurrentView(), MainView::SharesView);
  const auto rows = Rows(w.SharesList());
  // Five paths were dropped: three new files, one already shared and the folder. That gives 3 + 1
  // = 4 rows, with no second row for free.txt.
  ASSERT_EQ(rows.size(), 4u);
  for (const auto& r : rows) EXPECT_EQ(r[1], "Auth") << r[0].toStdString();
  // ShareOf answers -1 for a path that has no share.
  EXPECT_EQ(ShareOf(folder), -1);
  EXPECT_EQ(rows[0][0], "free.txt") << "the shared file keeps its row and turns to Auth";
}

// The hand-off file is written before the window exists, and the test never calls ImportHandOff
// itself, so the set-up must do the import.
TEST_F(MainWindowTest, AHandOffWrittenBeforeTheStartIsImportedAtSetUp) {
  const std::string a = MakeFile("h1.txt");
  const std::string b = MakeFile("h2.txt");
  // A folder between the two files must be passed over without ending the import; two rows are
  // expected from three paths.
  std::vector<std::string> paths{a, folder_->File("files"), b};
  ASSERT_TRUE(WriteHandOff(HandOffMarker::Free, paths));
  CLumFileProjectDlg& w = OpenWindow();
  const auto rows = Rows(w.SharesList());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0], "h1.txt");
  // The mode comes from the marker the hand-off was written with, here Free. The next test uses
  // Auth.
  EXPECT_EQ(rows[0][1], "Free");
  EXPECT_FALSE(fs::exists(HandOffFilePath())) << "the hand-off is consumed";
}

TEST_F(MainWindowTest, ImportHandOffTurnsAFreeShareToAuthAndLeavesOtherTextAlone) {
  const std::string a = MakeFile("x.txt");
  ASSERT_TRUE(store_->ShareFile(a, ShareMode::Free, ShareOrigin::Local, ""));
  CLumFileProjectDlg& w = OpenWindow();
  std::vector<std::string> paths{a};
  ASSERT_TRUE(WriteHandOff(HandOffMarker::Auth, paths));
  w.ImportHandOff();
  // The path was shared before, so the import must change the existing row and not add a second
  // one.
  ASSERT_EQ(w.SharesList()->RowCount(), 1);
  EXPECT_EQ(w.SharesList()->topLevelItem(0)->text(1), "Auth");

  // Text that is no hand-off stays in the file.
  {
    // The inner scope closes the stream, which puts the text on disk before ImportHandOff reads
    // it.
    std::ofstream out(HandOffFilePath(), std::ios::binary);
    // The path below the first line is a real, shared file, so only the first line tells this text
    // from a hand-off.
    out << "NOTE\r\n" << a << "\r\n";
  }
  w.ImportHandOff();
  EXPECT_TRUE(fs::exists(HandOffFilePath()));
  EXPECT_EQ(w.SharesList()->topLevelItem(0)->text(1), "Auth");
}

TEST_F(MainWindowTest, ReloadListsShowsWhatAnotherProgramWroteIntoTheStore) {
  const std::string kept = MakeFile("kept.txt");
  const std::string gone = MakeFile("gone.txt");
  ASSERT_TRUE(store_->ShareFile(kept, ShareMode::Auth, ShareOrigin::Local, ""));
  ASSERT_TRUE(store_->ShareFile(gone, ShareMode::Auth, ShareOrigin::Local, ""));
  CLumFileProjectDlg& w = OpenWindow();
  // Both rows must be there before the other store writes, or the comparison after the reload
  // would say nothing.
  ASSERT_EQ(w.SharesList()->RowCount(), 2);
  {
    // Another program on the same file, as parvaned's commands are: its changes are
    // reported to nobody here.
    ShareStore other;
    // The second store is opened with Keep, so opening it leaves the visitor rows alone.
    ASSERT_TRUE(other.StoreOpen(VisitorRows::Keep));
    ASSERT_TRUE(other.ShareFile(MakeFile("new.txt"), ShareMode::Free, ShareOrigin::Local, ""));
    SharedFileRecord share;
    ASSERT_TRUE(other.FindShareByPath(gone, share));
    ASSERT_TRUE(other.DeleteRows(StoreTable::Shares, Condition::ShareByNumber(share.fileno)));
    AccountRecord account;
    // InsertAccount takes a finished record, so the number is drawn from the store's counter
    // first; that keeps it apart from numbers handed out to others.
    account.accountno = other.NextNumber(StoreCounter::AccountCounter);
    account.accounttype = AccountType::Whitelist;
    account.accountname = "Dora";
    account.authmode = AuthMode::ByAddress;
    account.ipaddress = "10.4.4.4";
    ASSERT_TRUE(other.InsertAccount(account));
    other.StoreClose();
  }
  // The count is 2 before and after the reload, as one share went and one came. The names checked
  // below are what tell the new rows from the old.
  EXPECT_EQ(w.SharesList()->RowCount(), 2);
  w.ReloadLists();
  const auto shares = Rows(w.SharesList());
  ASSERT_EQ(shares.size(), 2u);
  EXPECT_EQ(shares[0][0], "kept.txt");
  EXPECT_EQ(shares[1][0], "new.txt");
  EXPECT_EQ(shares[1][1], "Free");
  const auto accounts = Rows(w.AccountsList());
  ASSERT_EQ(accounts.size(), 1u);
  EXPECT_EQ(accounts[0][0], "Dora");
}

TEST_F(MainWindowTest, TrayClicksToggleAndShowTheWindow) {
  CLumFileProjectDlg& w = OpenWindow();
  w.show();
  ASSERT_TRUE(WaitFor([&] { return w.isVisible(); }));
  // A left click toggles: it hides a visible window and brings a hidden one back. IsHiddenToTray
  // must change along with the visibility each time.
  w.ToggleMainWindow(TrayClick::Left);
  EXPECT_FALSE(w.isVisible());
  EXPECT_TRUE(w.IsHiddenToTray());
  w.ToggleMainWindow(TrayClick::Left);
  EXPECT_TRUE(w.isVisible());
  EXPECT_FALSE(w.IsHiddenToTray());
  w.ToggleMainWindow(TrayClick::Right);
  EXPECT_TRUE(w.isVisible()) << "a right click only shows";
  ASSERT_NE(w.Tray(), nullptr);
  EXPECT_EQ(w.Tray()->toolTip(), "Parvane");
  ASSERT_NE(w.Tray()->contextMenu(), nullptr);
  QStringList items;
  // A separator is an action as well and takes a place in the list, so Quit is at index 3.
  // TheTrayMenuShowsHidesAndQuits relies on these positions.
  for (QAction* action : w.Tray()->contextMenu()->actions()) items << (action->isSeparator() ? "-" : action->text());
  EXPECT_EQ(items, (QStringList{"Show", "Hide", "-", "Quit"}));
  // Minimising hides to the tray.
  w.showMinimized();
  // The window reacts to being minimised by hiding itself, which may take a turn of the event
  // loop, so it is polled.
  EXPECT_TRUE(WaitFor([&] { return !w.isVisible(); }));
  EXPECT_TRUE(w.IsHiddenToTray());
  w.ToggleMainWindow(TrayClick::Left);
  EXPECT_TRUE(w.isVisible());
  // Being visible is not enough: Qt also calls a minimised window visible, so the restored state
  // is checked by itself.
  EXPECT_FALSE(w.isMinimized());
}

TEST_F(MainWindowTest, TheTrayMenuShowsHidesAndQuits) {
  CLumFileProjectDlg& w = OpenWindow();
  w.show();
  ASSERT_TRUE(WaitFor([&] { return w.isVisible(); }));
  // The positions are 0 Show, 1 Hide, 2 the separator and 3 Quit.
  const QList<QAction*> actions = w.Tray()->contextMenu()->actions();
  actions[1]->trigger();
  EXPECT_FALSE(w.isVisible());
  EXPECT_TRUE(w.IsHiddenToTray());
  actions[0]->trigger();
  EXPECT_TRUE(w.isVisible());
  actions[3]->trigger();
  EXPECT_TRUE(WaitFor([&] { return w.HasEnded(); })) << "Quit ends as the exit prompt's Exit does";
}

TEST_F(MainWindowTest, WithoutANotificationAreaTheWindowIsMinimisedInsteadOfHidden) {
  // Both this and the AutoHide setting are in place before OpenWindow, so the window meets them
  // from its set-up on.
  SetNotificationAreaForTesting(false);
  SettingsFile::WriteInt("System", "AutoHide", 1);
  CLumFileProjectDlg& w = OpenWindow();
  w.show();
  // AutoHide on the first paint, Hide and Esc (the tray's left click), and the minimise
  // button: each leaves the window minimised where the task bar shows it.
  EXPECT_TRUE(WaitFor([&] { return w.isMinimized(); }));
  // Visible and minimised together are what tell this state from a hidden window, for which
  // isVisible would be false.
  EXPECT_TRUE(w.isVisible());
  EXPECT_FALSE(w.IsHiddenToTray());
  // On a minimised window the left click restores, although the window counts as visible; a toggle
  // that looked at visibility alone would minimise it again.
  w.ToggleMainWindow(TrayClick::Left);
  EXPECT_FALSE(w.isMinimized());
  w.RunCommand(kCmdMinimize);
  EXPECT_TRUE(WaitFor([&] { return w.isMinimized(); }));
  EXPECT_TRUE(w.isVisible());
  w.showNormal();
  w.showMinimized();
  // Here something must not happen, so there is no state to wait for. Running the pending events
  // gives the window its chance to hide before the check.
  QApplication::processEvents();
  EXPECT_TRUE(w.isVisible()) << "a minimised window stays on the task bar";
  EXPECT_FALSE(w.IsHiddenToTray());
}

TEST_F(MainWindowTest, AutoHideHidesTheWindowOnItsFirstPaint) {
  SettingsFile::WriteInt("System", "AutoHide", 1);
  CLumFileProjectDlg& w = OpenWindow();
  w.show();
  // Both halves are needed: the window is gone from the screen and also knows that it sits in the
  // tray, so a click can bring it back.
  EXPECT_TRUE(WaitFor([&] { return w.IsHiddenToTray() && !w.isVisible(); }));
  EXPECT_NE(w.Tray(), nullptr);
}

TEST_F(MainWindowTest, ShutDownWindowRemovesTrayAndEndsTheWindow) {
  CLumFileProjectDlg& w = OpenWindow();
  w.show();
  bool ended = false;
  // Connected before the shut-down, because the signal comes during that call: the flag is checked
  // right after it with no events run in between.
  QObject::connect(&w, &CLumFileProjectDlg::ended, [&] { ended = true; });
  w.ShutDownWindow();
  EXPECT_TRUE(ended);
  EXPECT_TRUE(w.HasEnded());
  EXPECT_EQ(w.Tray(), nullptr);
  EXPECT_FALSE(w.isVisible());
  EXPECT_TRUE(w.Observer()->IsWithdrawn());
}

TEST_F(MainWindowTest, SideBarSwitchesTheView) {
  CLumFileProjectDlg& w = OpenWindow();
  // The bar's signal is sent as a click would send it. Item numbers are the view numbers: 0 for
  // the friends, 1 for the shares. View, status text and marked item must move together.
  emit w.Bar()->itemClicked(0);
  EXPECT_EQ(w.CurrentView(), MainView::FriendsView);
  EXPECT_EQ(w.StatusPaneText(kMessagePane), " My friends - Ready. ");
  EXPECT_EQ(w.Bar()->MarkedItem(), 0);
  EXPECT_EQ(w.SwitchView(7), MainView::FriendsView) << "another value only reports the view";
  emit w.Bar()->itemClicked(1);
  EXPECT_EQ(w.CurrentView(), MainView::SharesView);
}

}  // namespace
}  // namespace parvane::testing

namespace parvane::testing {
namespace {

TEST_F(MainWindowTest, ACutCellShowsItsTextAsATipAndAWholeOneDoesNot) {
  // Sixty letters are far wider than the File column's 120 pixels, so the cell is sure to be cut.
  const std::string name(60, 'n');
  const std::string path = MakeFile(name + ".txt");
  ASSERT_TRUE(store_->ShareFile(path, ShareMode::Auth, ShareOrigin::Local, ""));
  CLumFileProjectDlg& w = OpenWindow();
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  SortableList* list = w.SharesList();
  QTreeWidgetItem* row = list->topLevelItem(0);
  // Asks for a tip at the middle of a cell, the way a resting mouse would, and returns the text
  // shown, or an empty string if none appears.
  auto tipAt = [&](int column) {
    QToolTip::hideText();
    // A tip left from the cell before must be gone first, or it would be taken for this cell's
    // answer.
    WaitFor([] { return !QToolTip::isVisible(); }, 2000);
    const QRect cell = list->visualRect(list->indexFromItem(row, column));
    // The event carries the point twice, relative to the viewport and on the screen, and goes to
    // the viewport, because that is the widget under the mouse in a scrolling view.
    QHelpEvent help(QEvent::ToolTip, cell.center(), list->viewport()->mapToGlobal(cell.center()));
    QApplication::sendEvent(list->viewport(), &help);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
  };
  EXPECT_EQ(tipAt(0), QString::fromStdString(name + ".txt"));
  EXPECT_EQ(tipAt(1), QString()) << "\"Auth\" fits its column";
}

TEST_F(MainWindowTest, TheHttpsAddressAndTheFingerprintStandBesideTheAddressLine) {
  CLumFileProjectDlg& w = OpenWindow();
  const QString text = w.HttpsStrip()->text();
  EXPECT_TRUE(text.startsWith(QStringLiteral("https://"))) << text.toStdString();
  // The expected fingerprint is computed from the certificate file, so the check holds whichever
  // certificate lies there. It stands on a line of its own below the address.
  EXPECT_TRUE(text.endsWith("\nSHA-256 " + QString::fromStdString(tls::FingerprintOfFile(DefaultCertificateFile()))))
      << text.toStdString();
  EXPECT_TRUE(w.AddressStrip()->Text().startsWith(QStringLiteral("http://")));
}

TEST_F(MainWindowTest, TheListsStretchWithTheWindow) {
  CLumFileProjectDlg& w = OpenWindow();
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  const QSize before = w.SharesList()->size();
  w.resize(w.width() + 200, w.height() + 100);
  // The list must take up the whole growth, 200 pixels across and 100 down. The layout follows the
  // resize through events, so the width is polled; the height is set in the same step and needs no
  // wait of its own.
  EXPECT_TRUE(WaitFor([&] { return w.SharesList()->width() == before.width() + 200; }));
  EXPECT_EQ(w.SharesList()->height(), before.height() + 100);
  w.SwitchView(0);
  EXPECT_EQ(w.AccountsList()->size(), w.SharesList()->size()) << "both lists lie on the same rectangle";
}

}  // namespace
}  // namespace parvane::testing
