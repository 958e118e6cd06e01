// The file detail dialog against a real store and real files: its fields and memo,
// the mode icon, OK, "Remove", "Delete" with its question, "Open folder" and "Close".
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <filesystem>

#include "common/common.h"
#include "dialog_test_support.h"
#include "dialogs/dialogs.h"
#include "dialogs/dlg_file_detail.h"

using namespace parvane;
using namespace parvane::dialogs;
using namespace parvane::testing;

namespace {

// Drives the file detail dialog by clicking its named buttons, then checks three places for the
// effect: the row in the store, the file on disk and the notifications the store sent. The
// observer here keeps only share numbers, in the order they arrive, and ignores account and
// activity events. Each test gets a new fixture, file and observer, adds its row through addShare
// and opens the dialog on the returned number. The row has to exist before the dialog is
// constructed, and both vectors add up over a whole test, so later checks in a test count earlier
// events too.
class RecordingObserver : public StoreObserver {
 public:
  void AccountChanged(std::int32_t) override {}
  void AccountRemoved(std::int32_t) override {}
  void ShareChanged(std::int32_t fileno) override { changed.push_back(fileno); }
  void ShareRemoved(std::int32_t fileno) override { removed.push_back(fileno); }
  void RequestActivity(int) override {}
  std::vector<std::int32_t> changed;
  std::vector<std::int32_t> removed;
};

// Stored in each row as plain text and expected back unchanged in the memo, so no test depends on
// the clock.
constexpr char kShareTime[] = "12/18/2026 09:30:00";

}  // namespace

class FileDetailTest : public QObject {
  Q_OBJECT
 private slots:
  void init() {
    fixture_ = std::make_unique<DialogFixture>();
    observer_ = std::make_shared<RecordingObserver>();
    fixture_->store.SetObserver(observer_);
    // 12345 bytes, large enough that the size field has to show a grouped number rather than bare
    // digits.
    fixture_->folder.WriteFile("files/report.pdf", std::string(12345, 'x'));
    path_ = fixture_->folder.File("files/report.pdf");
  }
  void cleanup() {
    // The store lives inside the fixture, so the observer has to be detached before the reset
    // destroys it.
    fixture_->store.SetObserver(nullptr);
    fixture_.reset();
  }

  void showsTheFileAndWhoUploadedIt() {
    const std::int32_t uploaded = addShare(ShareMode::Auth, ShareOrigin::Upload, "Guest(10.0.0.9)");
    CDlgFileDetail dialog(fixture_->store, uploaded);
    dialog.show();
    FileFacts facts;
    // The file is written anew for each test, so the expected date is read from the file itself
    // instead of being a constant.
    QVERIFY(ReadFileFacts(path_, facts));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("File detail"));
    QCOMPARE(text("name", dialog), QStringLiteral("report.pdf"));
    // The path field holds the containing folder without the file name; the "Open folder" button
    // works from this value.
    QCOMPARE(text("path", dialog), QString::fromStdString(fixture_->folder.File("files")));
    QCOMPARE(text("date", dialog), QString::fromStdString(facts.lastWriteText));
    QCOMPARE(text("size", dialog), QString::fromStdString(GroupedNumber(12345)));
    QCOMPARE(text("memo", dialog), QStringLiteral("Uploaded by Guest(10.0.0.9) at %1").arg(QLatin1String(kShareTime)));
    QVERIFY(Child<QLineEdit>(&dialog, "size")->alignment() & Qt::AlignRight);
    QVERIFY(Child<QLineEdit>(&dialog, "date")->isReadOnly() && Child<QLineEdit>(&dialog, "memo")->isReadOnly());
    QVERIFY(Child<QCheckBox>(&dialog, "shareAsAuth")->isChecked());
    QCOMPARE(Child<QLabel>(&dialog, "modeIcon")->toolTip(), QStringLiteral("Auth"));

    fixture_->folder.WriteFile("notes.txt", "notes");
    // addShare stores "report.pdf" as the file name whatever the path is, so the name field is not
    // compared for this second share.
    const std::int32_t shared =
        addShare(ShareMode::Free, ShareOrigin::Local, "", fixture_->folder.File("notes.txt"));
    CDlgFileDetail own(fixture_->store, shared);
    QCOMPARE(text("memo", own), QStringLiteral("Shared at %1").arg(QLatin1String(kShareTime)));
    QVERIFY(!Child<QCheckBox>(&own, "shareAsAuth")->isChecked());
    QCOMPARE(Child<QLabel>(&own, "modeIcon")->toolTip(), QStringLiteral("Free"));
  }

  void aMissingFileLeavesTheDetailsEmpty() {
    const std::int32_t fileno = addShare(ShareMode::Auth, ShareOrigin::Local, "");
    std::filesystem::remove(path_);
    CDlgFileDetail dialog(fixture_->store, fileno);
    // The row still carries the file name and path, yet these four fields stay blank when the file
    // is gone. The memo is built from the row alone and survives.
    for (const char* field : {"name", "path", "date", "size"}) QVERIFY2(text(field, dialog).isEmpty(), field);
    QCOMPARE(text("memo", dialog), QStringLiteral("Shared at %1").arg(QLatin1String(kShareTime)));
  }

  void theModeChangesOnlyThroughOk() {
    const std::int32_t fileno = addShare(ShareMode::Auth, ShareOrigin::Local, "");
    {
      CDlgFileDetail dialog(fixture_->store, fileno);
      dialog.show();
      // The box starts checked for an Auth share, so one click means Free. The icon follows at
      // once, before anything is stored.
      ClickCheckBox(Child<QCheckBox>(&dialog, "shareAsAuth"));
      QCOMPARE(Child<QLabel>(&dialog, "modeIcon")->toolTip(), QStringLiteral("Free"));
      QTest::mouseClick(Child<QPushButton>(&dialog, "close"), Qt::LeftButton);
      QCOMPARE(dialog.result(), int(QDialog::Rejected));
    }
    // Read again from the store: the switch seen in the dialog was dropped by "Close", without a
    // notification.
    QCOMPARE(share(fileno).sharemode, ShareMode::Auth);
    QVERIFY(observer_->changed.empty());
    {
      CDlgFileDetail dialog(fixture_->store, fileno);
      dialog.show();
      ClickCheckBox(Child<QCheckBox>(&dialog, "shareAsAuth"));
      QTest::mouseClick(Child<QPushButton>(&dialog, "ok"), Qt::LeftButton);
      QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }
    const SharedFileRecord after = share(fileno);
    QCOMPARE(after.sharemode, ShareMode::Free);
    // Changing the mode must keep the original share time, because the memo is built from it.
    QCOMPARE(after.sharetime, std::string(kShareTime));
    QCOMPARE(observer_->changed, std::vector<std::int32_t>{fileno});
    {
      // OK without a change writes nothing and reports nothing.
      CDlgFileDetail dialog(fixture_->store, fileno);
      dialog.show();
      QTest::mouseClick(Child<QPushButton>(&dialog, "ok"), Qt::LeftButton);
      QCOMPARE(dialog.result(), int(QDialog::Accepted));
    }
    // Still the one entry from the second dialog, since the vector is not cleared between the
    // blocks.
    QCOMPARE(observer_->changed.size(), std::size_t{1});
  }

  void okOnARowRemovedMeanwhileStaysOpen() {
    const std::int32_t fileno = addShare(ShareMode::Auth, ShareOrigin::Local, "");
    CDlgFileDetail dialog(fixture_->store, fileno);
    dialog.show();
    // Deleted behind the open dialog, which has already loaded its record. OK then finds no row to
    // change and must not close as if it had succeeded; "Close" still works.
    QVERIFY(fixture_->store.DeleteRows(StoreTable::Shares, Condition::ShareByNumber(fileno)));
    QTest::mouseClick(Child<QPushButton>(&dialog, "ok"), Qt::LeftButton);
    QVERIFY(dialog.isVisible());
    QTest::mouseClick(Child<QPushButton>(&dialog, "close"), Qt::LeftButton);
    QVERIFY(!dialog.isVisible());
  }

  void removeStopsSharingAndKeepsTheFile() {
    const std::int32_t fileno = addShare(ShareMode::Auth, ShareOrigin::Local, "");
    CDlgFileDetail dialog(fixture_->store, fileno);
    dialog.show();
    // Given no answer to press, it only shows whether a message box appeared. "Remove" must act
    // without a question.
    BoxAnswerer none;
    QTest::mouseClick(Child<QPushButton>(&dialog, "remove"), Qt::LeftButton);
    QVERIFY(!none.box().shown);
    // The dialog ends as Rejected even though the row is gone, so its result does not tell
    // "Remove" from "Close".
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QVERIFY(!dialog.isVisible());
    QCOMPARE(fixture_->store.CountRows(StoreTable::Shares), 0);
    QVERIFY(std::filesystem::exists(path_));
    QCOMPARE(observer_->removed, std::vector<std::int32_t>{fileno});
  }

  void deleteAsksAndOnYesDeletesTheFile() {
    const std::int32_t fileno = addShare(ShareMode::Auth, ShareOrigin::Local, "");
    CDlgFileDetail dialog(fixture_->store, fileno);
    dialog.show();
    // Despite the variable's name this is the "delete" button; the child named "remove" is the one
    // that keeps the file.
    auto* remove = Child<QPushButton>(&dialog, "delete");
    {
      // The answerer must exist before the click, because the question is shown and answered
      // inside mouseClick. The block ends it before the next one, with the other answer, is set
      // up.
      BoxAnswerer no(QMessageBox::No);
      QTest::mouseClick(remove, Qt::LeftButton);
      QVERIFY(no.box().shown);
      QCOMPARE(no.box().text, QStringLiteral("Are you sure to remove this file and delete original file?\n"
                                             "Warning: the file is deleted for good."));
      QCOMPARE(no.box().icon, QMessageBox::Question);
      QCOMPARE(no.box().buttons, QMessageBox::Yes | QMessageBox::No);
    }
    QVERIFY(dialog.isVisible());
    QCOMPARE(fixture_->store.CountRows(StoreTable::Shares), 1);
    QVERIFY(std::filesystem::exists(path_));
    QVERIFY(observer_->removed.empty());
    {
      BoxAnswerer yes(QMessageBox::Yes);
      QTest::mouseClick(remove, Qt::LeftButton);
      QVERIFY(yes.box().shown);
    }
    QVERIFY(!dialog.isVisible());
    QCOMPARE(fixture_->store.CountRows(StoreTable::Shares), 0);
    QVERIFY(!std::filesystem::exists(path_));
    QCOMPARE(observer_->removed, std::vector<std::int32_t>{fileno});
  }

  void deleteOfAVanishedFileStillRemovesTheRow() {
    const std::int32_t fileno = addShare(ShareMode::Auth, ShareOrigin::Local, "");
    // With nothing left to delete on disk, a "Yes" must still clear the row and report it;
    // otherwise a share without a file could not be deleted this way.
    std::filesystem::remove(path_);
    CDlgFileDetail dialog(fixture_->store, fileno);
    dialog.show();
    BoxAnswerer yes(QMessageBox::Yes);
    QTest::mouseClick(Child<QPushButton>(&dialog, "delete"), Qt::LeftButton);
    QCOMPARE(fixture_->store.CountRows(StoreTable::Shares), 0);
    QCOMPARE(observer_->removed, std::vector<std::int32_t>{fileno});
  }

  void explorerOpensTheFolderField() {
    const std::int32_t fileno = addShare(ShareMode::Auth, ShareOrigin::Local, "");
    OpenedUrls opened;
    // Set up before RunFileDetailDialog, which runs the dialog modally and returns only after it
    // has ended. The callback returns false for any other modal widget and true once it has
    // handled the right one.
    ModalWatcher drive([](QWidget* modal) {
      auto* dialog = qobject_cast<CDlgFileDetail*>(modal);
      if (dialog == nullptr) return false;
      QTest::mouseClick(Child<QPushButton>(dialog, "explorer"), Qt::LeftButton);
      return true;
    });
    RunFileDetailDialog(nullptr, fixture_->store, fileno);
    QVERIFY(drive.seen());
    QCOMPARE(opened.urls(), QList<QUrl>{QUrl::fromLocalFile(QString::fromStdString(fixture_->folder.File("files")))});
    QCOMPARE(fixture_->store.CountRows(StoreTable::Shares), 1);
  }

 private:
  // Inserts the row directly, so a test controls the origin, uploader and time. An empty path
  // means the report.pdf made in init. Returns the new share number, or -1 if the insert fails.
  std::int32_t addShare(ShareMode mode, ShareOrigin origin, const std::string& uploader,
                        const std::string& path = {}) {
    SharedFileRecord record;
    record.fileno = fixture_->store.NextNumber(StoreCounter::FileCounter);
    record.filepath = path.empty() ? path_ : path;
    record.filename = "report.pdf";
    record.sharemode = mode;
    record.isupload = origin == ShareOrigin::Upload;
    record.uploader = uploader;
    record.sharetime = kShareTime;
    return fixture_->store.InsertShare(record) ? record.fileno : -1;
  }
  SharedFileRecord share(std::int32_t fileno) {
    SharedFileRecord record;
    fixture_->store.GetShare(fileno, record);
    return record;
  }
  static QString text(const char* field, QObject& dialog) { return Child<QLineEdit>(&dialog, field)->text(); }

  std::unique_ptr<DialogFixture> fixture_;
  std::shared_ptr<RecordingObserver> observer_;
  std::string path_;
};

QTEST_MAIN(FileDetailTest)
#include "dialogs_file_detail_test.moc"
