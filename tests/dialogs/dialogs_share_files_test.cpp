// The share files dialog driven through its widgets and its real file picker: the
// selection without duplicates, the count line, "Remove", the pickers' start folders,
// OK sharing with the chosen mode and "Open folder".
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QToolButton>
#include <filesystem>

#include "dialog_test_support.h"
#include "dialogs/dialog_support.h"
#include "dialogs/dialogs.h"
#include "dialogs/dlg_share_files.h"
#include "settings/settings_file.h"

using namespace parvane;
using namespace parvane::dialogs;
using namespace parvane::testing;

// Drives CDlgShareFiles with simulated clicks and reads the outcome back from its widgets, from
// selection() and from the rows of the fixture's store. init() gives every test function a new
// fixture with four small files, whose full paths are kept in files_ under their short names. A
// PickerAnswerer has to exist before the click that opens the picker, and its scope ends before
// the next one is made. Tests that call RunShareFilesDialog set up a ModalWatcher first, because
// that call runs the dialog itself.
class ShareFilesTest : public QObject {
  Q_OBJECT
 private slots:
  void init() {
    fixture_ = std::make_unique<DialogFixture>();
    // "a.txt" and "A.TXT" are two files only where the file system tells letter case apart;
    // elsewhere the second write would land on the first file.
    for (const char* name : {"a.txt", "b.txt", "c.txt", "A.TXT"}) {
      const std::string relative = std::string("files/") + name;
      fixture_->folder.WriteFile(relative, name);
      files_[name] = QString::fromStdString(fixture_->folder.File(relative));
    }
  }
  // Qt Test runs this after each test function, failed ones too, so no path of the old fixture
  // reaches the next test.
  void cleanup() {
    fixture_.reset();
    files_.clear();
  }

  void opensEmptyWithTheUploadFolderOffered() {
    CDlgShareFiles dialog(fixture_->store);
    dialog.show();
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Share files"));
    auto* folder = Child<QComboBox>(&dialog, "folder");
    QVERIFY(folder->isEditable());
    QVERIFY(folder->currentText().isEmpty());
    // The upload folder is only an entry in the list. The edit text stays empty until the user
    // chooses or picks something.
    QCOMPARE(ComboItems(folder), QStringList{QString::fromStdString(UploadFolder())});
    // The count line is item 0 even with nothing picked, so the first path sits at index 1.
    QCOMPARE(ComboItems(Child<QComboBox>(&dialog, "selected")), QStringList{QStringLiteral("0 file(s) selected")});
    QVERIFY(Child<QCheckBox>(&dialog, "shareAsAuth")->isChecked());
  }

  void pickingTwiceListsAPathOnce() {
    CDlgShareFiles dialog(fixture_->store);
    dialog.show();
    auto* browse = Child<QPushButton>(&dialog, "browse");
    {
      PickerAnswerer pick({files_["a.txt"], files_["b.txt"]});
      QTest::mouseClick(browse, Qt::LeftButton);
      QVERIFY(pick.shown());
      QCOMPARE(pick.title(), QStringLiteral("Select files"));
      QCOMPARE(pick.filters(), QStringList{QStringLiteral("All Files (*)")});
      QCOMPARE(pick.fileMode(), int(QFileDialog::ExistingFiles));
    }
    {
      // The same file again, and one whose name differs only in letter case: on Linux
      // that is another file.
      PickerAnswerer pick({files_["a.txt"], files_["A.TXT"]});
      QTest::mouseClick(browse, Qt::LeftButton);
      QVERIFY(pick.shown());
    }
    auto* selected = Child<QComboBox>(&dialog, "selected");
    // Two picks of two files give three entries: the second "a.txt" is dropped and keeps its first
    // place, while "A.TXT" goes to the end.
    QCOMPARE(dialog.selection(), (QStringList{files_["a.txt"], files_["b.txt"], files_["A.TXT"]}));
    QCOMPARE(ComboItems(selected), (QStringList{QStringLiteral("3 file(s) selected"), files_["a.txt"], files_["b.txt"],
                                           files_["A.TXT"]}));
    QCOMPARE(selected->currentIndex(), 0);
    // The folder field now names the folder of the last picked file.
    const QString folder = QString::fromStdString(fixture_->folder.File("files"));
    QCOMPARE(Child<QComboBox>(&dialog, "folder")->currentText(), folder);
    // and "Browse" opens the picker there.
    PickerAnswerer cancel(QStringList{});
    QTest::mouseClick(browse, Qt::LeftButton);
    QCOMPARE(cancel.directory(), folder);
    QCOMPARE(dialog.selection().size(), 3);
  }

  void removeTakesTheChosenPathOnly() {
    CDlgShareFiles dialog(fixture_->store);
    dialog.show();
    {
      PickerAnswerer pick({files_["a.txt"], files_["b.txt"], files_["c.txt"]});
      QTest::mouseClick(Child<QPushButton>(&dialog, "browse"), Qt::LeftButton);
    }
    auto* selected = Child<QComboBox>(&dialog, "selected");
    auto* remove = Child<QPushButton>(&dialog, "remove");
    QTest::mouseClick(remove, Qt::LeftButton);  // the count line is chosen: nothing
    // Four items are the count line and three paths, so the click removed nothing.
    QCOMPARE(selected->count(), 4);
    // Index 2 is "b.txt": the count line is 0 and "a.txt" is 1.
    selected->setCurrentIndex(2);
    QTest::mouseClick(remove, Qt::LeftButton);
    QCOMPARE(ComboItems(selected),
             (QStringList{QStringLiteral("2 file(s) selected"), files_["a.txt"], files_["c.txt"]}));
    // The choice falls back to the count line, so another click on "Remove" would not take a
    // further path.
    QCOMPARE(selected->currentIndex(), 0);
    QCOMPARE(dialog.selection(), (QStringList{files_["a.txt"], files_["c.txt"]}));
  }

  void eachPickingButtonStartsInItsFolder() {
    // The documents and desktop folders differ by user and language, so they are asked from Qt;
    // the other two are fixed.
    const struct {
      const char* button;
      QString folder;
    } cases[] = {
        {"pickDocuments", QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)},
        {"pickDesktop", QStandardPaths::writableLocation(QStandardPaths::DesktopLocation)},
        {"pickRoot", QStringLiteral("/")},
        {"pickMedia", QStringLiteral("/media")},
    };
    CDlgShareFiles dialog(fixture_->store);
    dialog.show();
    auto* folder = Child<QComboBox>(&dialog, "folder");
    for (const auto& c : cases) {
      auto* button = Child<QToolButton>(&dialog, c.button);
      // A failed check leaves the function here, before the click could use a null button, and the
      // message names the button.
      QVERIFY2(button != nullptr, c.button);
      PickerAnswerer cancel(QStringList{});
      QTest::mouseClick(button, Qt::LeftButton);
      QVERIFY2(cancel.shown(), c.button);
      QCOMPARE(dialog.startFolder(), c.folder);
      // A cancelled pick still shows the start folder in the folder field.
      QCOMPARE(folder->currentText(), c.folder);
    }
    QCOMPARE(Child<QToolButton>(&dialog, "pickRoot")->text(), QStringLiteral("/"));
    QCOMPARE(Child<QToolButton>(&dialog, "pickMedia")->text(), QStringLiteral("Media"));
    QCOMPARE(Child<QToolButton>(&dialog, "pickRoot")->toolTip(), QStringLiteral("The whole file system"));
    QCOMPARE(Child<QToolButton>(&dialog, "pickMedia")->toolTip(), QStringLiteral("Disks and media in /media"));
  }

  void okSharesEveryPathWithTheChosenMode() {
    ShareStore& store = fixture_->store;
    // "b.txt" gets its row first, so that OK meets one path already shared and one new path.
    QVERIFY(store.ShareFile(files_["b.txt"].toStdString(), ShareMode::Auth, ShareOrigin::Local,
                            ""));  // shared before, as auth
    SharedFileRecord before;
    QVERIFY(store.FindShareByPath(files_["b.txt"].toStdString(), before));

    CDlgShareFiles dialog(store);
    dialog.show();
    auto* ok = Child<QPushButton>(&dialog, "ok");
    QTest::mouseClick(ok, Qt::LeftButton);  // nothing selected: stays open
    QVERIFY(dialog.isVisible());
    // A QDialog's result starts as Rejected, so this only shows that OK did not accept;
    // isVisible() above shows that the dialog stayed open.
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    {
      PickerAnswerer pick({files_["a.txt"], files_["b.txt"]});
      QTest::mouseClick(Child<QPushButton>(&dialog, "browse"), Qt::LeftButton);
    }
    // The box starts checked, so one click clears it and chooses ShareMode::Free.
    ClickCheckBox(Child<QCheckBox>(&dialog, "shareAsAuth"));
    QTest::mouseClick(ok, Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));

    // One row existed and one path is new: 1 + 1 = 2. A third row would mean "b.txt" was inserted
    // again.
    QCOMPARE(store.CountRows(StoreTable::Shares), 2);
    SharedFileRecord a;
    SharedFileRecord b;
    QVERIFY(store.FindShareByPath(files_["a.txt"].toStdString(), a));
    QVERIFY(store.FindShareByPath(files_["b.txt"].toStdString(), b));
    QCOMPARE(a.sharemode, ShareMode::Free);
    // A file shared from this dialog is not marked as an upload and names no uploader.
    QCOMPARE(a.isupload, false);
    QVERIFY(a.uploader.empty());
    QCOMPARE(b.sharemode, ShareMode::Free);  // refreshed with the new mode
    QCOMPARE(b.fileno, before.fileno);  // not a second row
  }

  void aFileGoneBeforeOkIsSkipped() {
    CDlgShareFiles dialog(fixture_->store);
    dialog.show();
    {
      PickerAnswerer pick({files_["a.txt"], files_["c.txt"]});
      QTest::mouseClick(Child<QPushButton>(&dialog, "browse"), Qt::LeftButton);
    }
    // The file goes after the pick, so its path is still in the selection when OK runs.
    std::filesystem::remove(files_["a.txt"].toStdString());
    QTest::mouseClick(Child<QPushButton>(&dialog, "ok"), Qt::LeftButton);
    // One missing file does not hold the dialog open or stop the rest: of two paths, one row is
    // stored.
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(fixture_->store.CountRows(StoreTable::Shares), 1);
  }

  void theFolderOfAPathKeepsTheRoot() {
    // Cutting "/a.txt" before its last slash would leave nothing, so the root stays "/".
    // "/home/me/a.txt" is cut to "/home/me", and a path without a slash comes back whole.
    const struct {
      const char* path;
      const char* folder;
    } cases[] = {{"/a.txt", "/"}, {"/home/me/a.txt", "/home/me"}, {"/media/usb/x", "/media/usb"}, {"a.txt", "a.txt"}};
    for (const auto& c : cases) {
      QCOMPARE(dialogs::FolderOfPath(QString::fromLatin1(c.path)), QString::fromLatin1(c.folder));
    }
  }

  void explorerOpensTheFolderAndSharesNothing() {
    OpenedUrls opened;
    ModalWatcher drive([this](QWidget* modal) {
      auto* dialog = qobject_cast<CDlgShareFiles*>(modal);
      // The watcher may be handed another modal widget, such as the file picker, so anything but
      // this dialog is turned down with false.
      if (dialog == nullptr) return false;
      {
        PickerAnswerer pick({files_["a.txt"]});
        QTest::mouseClick(Child<QPushButton>(dialog, "browse"), Qt::LeftButton);
      }
      // The pick filled the folder field. Emptying it makes "explorer" fall back to the current
      // directory, which the check on the opened URLs expects.
      Child<QComboBox>(dialog, "folder")->setEditText(QString());
      QTest::mouseClick(Child<QPushButton>(dialog, "explorer"), Qt::LeftButton);
      return true;
    });
    RunShareFilesDialog(nullptr, fixture_->store);
    QVERIFY(drive.seen());
    QCOMPARE(opened.urls(), QList<QUrl>{QUrl::fromLocalFile(QDir::currentPath())});
    // A file was selected, yet no row exists: sharing belongs to OK alone.
    QCOMPARE(fixture_->store.CountRows(StoreTable::Shares), 0);
  }

 private:
  std::unique_ptr<DialogFixture> fixture_;
  std::map<std::string, QString> files_;
};

QTEST_MAIN(ShareFilesTest)
#include "dialogs_share_files_test.moc"
