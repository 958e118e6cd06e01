// "Visit more shares" against a real settings file: the initial address and list, "Open"
// with the ring of nine and its duplicate rules, "Remove" and the copy button.
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <filesystem>

#include "dialog_test_support.h"
#include "dialogs/dialogs.h"
#include "dialogs/dlg_friends_shares.h"
#include "settings/settings_file.h"

using namespace parvane;
using namespace parvane::dialogs;
using namespace parvane::testing;

namespace {

// The slot's key as the file names it: "URL" and the slot in two digits.
std::string Slot(int slot) {
  // A missing key and an emptied one both read as "", so an empty result means the slot holds no
  // address, not that its key is absent.
  return SettingsFile::ReadString("Friends", (slot < 10 ? "URL0" : "URL") + std::to_string(slot), "");
}

// Opens the dialog, types the address and presses "Open" (remembering unless told not to).
void OpenAddress(const QString& address, bool remember = true) {
  CDlgFriendsShares dialog({}, 80);
  dialog.show();
  auto* field = Child<QComboBox>(&dialog, "address");
  field->lineEdit()->clear();
  QTest::keyClicks(field->lineEdit(), address);
  // The box starts checked, so a single click turns remembering off.
  if (!remember) ClickCheckBox(Child<QCheckBox>(&dialog, "remember"));
  QTest::mouseClick(Child<QPushButton>(&dialog, "open"), Qt::LeftButton);
}

}  // namespace

// Each test has its own program folder, and with it a settings file that does not exist until
// something is written. The tests prepare or inspect the "Friends" section directly and use the
// dialog for everything between.
class FriendsSharesTest : public QObject {
  Q_OBJECT
 private slots:
  void init() {
    fixture_ = std::make_unique<TempProgramFolder>();
    opened_ = std::make_unique<OpenedUrls>();
  }
  void cleanup() {
    opened_.reset();
    fixture_.reset();
  }

  void initialAddressAndList() {
    // Written out of order on purpose: the list has to follow the slot numbers (1, 3, 20), not the
    // order in the file, and skip the empty slot 2.
    SettingsFile::WriteString("Friends", "URL03", "http://friend.example:81");
    SettingsFile::WriteString("Friends", "URL01", "http://10.8.8.8");
    SettingsFile::WriteString("Friends", "URL02", "");
    SettingsFile::WriteString("Friends", "URL20", "http://far.example");
    SettingsFile::WriteString("Friends", "URL21", "http://beyond.example");  // past the default 20
    {
      // The first own address fills the field, the others lead the list, and the remembered ones
      // follow. Port 80 is left out of the addresses.
      CDlgFriendsShares dialog({"203.0.113.7", "192.168.1.2", "10.0.0.2"}, 80);
      QCOMPARE(dialog.windowTitle(), QStringLiteral("Visit more shares"));
      auto* address = Child<QComboBox>(&dialog, "address");
      QCOMPARE(address->currentText(), QStringLiteral("http://203.0.113.7"));
      QCOMPARE(ComboItems(address), (QStringList{"http://192.168.1.2", "http://10.0.0.2", "http://10.8.8.8",
                                            "http://friend.example:81", "http://far.example"}));
      QVERIFY(Child<QCheckBox>(&dialog, "remember")->isChecked());
    }
    {
      // Any port but 80 is appended to the own addresses, both in the field and in the list.
      CDlgFriendsShares dialog({"203.0.113.7", "192.168.1.2"}, 8080);
      auto* address = Child<QComboBox>(&dialog, "address");
      QCOMPARE(address->currentText(), QStringLiteral("http://203.0.113.7:8080"));
      QCOMPARE(ComboItems(address).first(), QStringLiteral("http://192.168.1.2:8080"));
    }
    {
      // "Count" limits how many slots are read. With 2, only URL01 and the empty URL02 are looked
      // at, so URL03 and URL20 drop out of the list.
      SettingsFile::WriteInt("Friends", "Count", 2);
      CDlgFriendsShares dialog({}, 80);
      auto* address = Child<QComboBox>(&dialog, "address");
      QCOMPARE(address->currentText(), QStringLiteral("http://"));
      QCOMPARE(ComboItems(address), QStringList{"http://10.8.8.8"});
    }
  }

  void openWithoutAnAddressDoesNothing() {
    // The bare prefix in either case and an empty field all count as no address.
    for (const char* blank : {"http://", "HTTP://", ""}) {
      CDlgFriendsShares dialog({}, 80);
      dialog.show();
      Child<QComboBox>(&dialog, "address")->setEditText(QString::fromLatin1(blank));
      QTest::mouseClick(Child<QPushButton>(&dialog, "open"), Qt::LeftButton);
      QVERIFY2(dialog.isVisible(), blank);
    }
    QVERIFY(opened_->urls().isEmpty());
    // "Remember" was checked in each round, yet a refused "Open" must not even create the settings
    // file.
    QVERIFY(!std::filesystem::exists(SettingsFile::Path()));
  }

  void openOpensTheAddressAsTypedAndRemembersIt() {
    // Has to be in place before RunFriendsSharesDialog, which blocks while the dialog is open.
    ModalWatcher drive([](QWidget* modal) {
      auto* dialog = qobject_cast<CDlgFriendsShares*>(modal);
      if (dialog == nullptr) return false;
      Child<QComboBox>(dialog, "address")->setEditText(QStringLiteral("http://friend.example:8080/list.htm"));
      QTest::mouseClick(Child<QPushButton>(dialog, "open"), Qt::LeftButton);
      return true;
    });
    RunFriendsSharesDialog(nullptr, {"10.0.0.2"}, 80);
    QVERIFY(drive.seen());
    // The address keeps its own port and path; the port passed to the dialog is not added to what
    // the user enters.
    QCOMPARE(opened_->urls(), QList<QUrl>{QUrl(QStringLiteral("http://friend.example:8080/list.htm"))});
    // No "CurNN" yet: the first address goes into slot 2.
    QCOMPARE(Slot(2), std::string("http://friend.example:8080/list.htm"));
    // The -1 default tells a missing "CurNN" from a stored one.
    QCOMPARE(SettingsFile::ReadInt("Friends", "CurNN", -1), 2L);
    QCOMPARE(Slot(1), std::string());

    // Opened like any other address, but neither a slot nor "CurNN" moves.
    OpenAddress(QStringLiteral("http://not.kept"), false);
    QCOMPARE(opened_->urls().size(), 2);
    QCOMPARE(SettingsFile::ReadInt("Friends", "CurNN", -1), 2L);
  }

  void theDuplicateCheckReadsCountWithZeroByDefault() {
    OpenAddress(QStringLiteral("http://twice.example"));
    // "Count" is absent here, and the duplicate check then takes it as 0 and compares with no
    // slot, so the second spelling lands in slot 3. Filling the list uses a default of 20 for the
    // same key.
    OpenAddress(QStringLiteral("http://TWICE.example"));
    QCOMPARE(Slot(2), std::string("http://twice.example"));
    QCOMPARE(Slot(3), std::string("http://TWICE.example"));
    QCOMPARE(SettingsFile::ReadInt("Friends", "CurNN", -1), 3L);

    // With 9, slots 2 and 3 come into the check. It ignores case, so the third spelling counts as
    // known: "CurNN" stays 3 and slot 4 stays empty.
    SettingsFile::WriteInt("Friends", "Count", 9);
    OpenAddress(QStringLiteral("http://Twice.Example"));
    QCOMPARE(SettingsFile::ReadInt("Friends", "CurNN", -1), 3L);
    QCOMPARE(Slot(4), std::string());
  }

  void tenAddressesRunTheRingOfNine() {
    for (int i = 1; i <= 10; ++i) OpenAddress(QStringLiteral("http://friend%1.example").arg(i));
    // Slots 2 to 9, then 1, took the first nine; the tenth replaced slot 2.
    QCOMPARE(Slot(2), std::string("http://friend10.example"));
    for (int slot = 3; slot <= 9; ++slot) {
      // The first address went to slot 2, so slot 3 holds friend2 and slot 9 holds friend8.
      QCOMPARE(Slot(slot), QStringLiteral("http://friend%1.example").arg(slot - 1).toStdString());
    }
    QCOMPARE(Slot(1), std::string("http://friend9.example"));
    QCOMPARE(Slot(10), std::string());
    QCOMPARE(SettingsFile::ReadInt("Friends", "CurNN", -1), 2L);
  }

  void aSlotOutsideTheRingStartsItAgain() {
    // The slot after 15 would be 16, outside 1 to 9, so the address goes to slot 1 and "CurNN"
    // becomes 1.
    SettingsFile::WriteInt("Friends", "CurNN", 15);
    OpenAddress(QStringLiteral("http://wild.example"));
    QCOMPARE(Slot(1), std::string("http://wild.example"));
    QCOMPARE(Slot(16), std::string());
    QCOMPARE(SettingsFile::ReadInt("Friends", "CurNN", -1), 1L);
  }

  void removeOfADoubledAddressClearsTheLowerSlotOnly() {
    SettingsFile::WriteString("Friends", "URL04", "http://double.example");
    SettingsFile::WriteString("Friends", "URL06", "http://DOUBLE.example");
    SettingsFile::WriteInt("Friends", "CurNN", 6);
    CDlgFriendsShares dialog({"10.0.0.2"}, 80);
    dialog.show();
    auto* address = Child<QComboBox>(&dialog, "address");
    auto* remove = Child<QPushButton>(&dialog, "remove");
    // Sets the text without choosing an item, so the entry is found by its text. It equals slot 4
    // exactly; slot 6 differs only in case and must stay.
    address->setEditText(QStringLiteral("http://double.example"));
    QTest::mouseClick(remove, Qt::LeftButton);
    QCOMPARE(ComboItems(address), QStringList{"http://DOUBLE.example"});
    QCOMPARE(Slot(4), std::string());
    QCOMPARE(Slot(6), std::string("http://DOUBLE.example"));
    // Removing does not move the ring back: the next address would still go to slot 7.
    QCOMPARE(SettingsFile::ReadInt("Friends", "CurNN", -1), 6L);
    QCOMPARE(address->currentText(), QStringLiteral("http://"));

    // The chosen item goes, even when an equal one stands before it; an own address
    // can be removed from the list, and no slot holds it.
    SettingsFile::WriteString("Friends", "URL07", "http://10.0.0.2");
    CDlgFriendsShares again({"10.0.0.1", "10.0.0.2"}, 80);
    again.show();
    auto* list = Child<QComboBox>(&again, "address");
    QCOMPARE(ComboItems(list), (QStringList{"http://10.0.0.2", "http://DOUBLE.example", "http://10.0.0.2"}));
    // Index 2 is the entry from slot 7, equal to the own address at index 0. The order left behind
    // shows which went: removing index 0 instead would leave DOUBLE first.
    list->setCurrentIndex(2);
    QTest::mouseClick(Child<QPushButton>(&again, "remove"), Qt::LeftButton);
    QCOMPARE(ComboItems(list), (QStringList{"http://10.0.0.2", "http://DOUBLE.example"}));
    QCOMPARE(Slot(7), std::string());
    // Nothing in the list: nothing happens.
    list->setEditText(QStringLiteral("http://unknown.example"));
    QTest::mouseClick(Child<QPushButton>(&again, "remove"), Qt::LeftButton);
    QCOMPARE(list->count(), 2);
    QCOMPARE(list->currentText(), QStringLiteral("http://unknown.example"));
  }

  void copyPutsTheAddressOnTheClipboard() {
    CDlgFriendsShares dialog({"203.0.113.7"}, 8080);
    dialog.show();
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    QTest::mouseClick(Child<QToolButton>(&dialog, "copy"), Qt::LeftButton);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("http://203.0.113.7:8080"));
    // Copying an empty field leaves the clipboard alone, so the earlier address is still there.
    Child<QComboBox>(&dialog, "address")->setEditText(QString());
    QTest::mouseClick(Child<QToolButton>(&dialog, "copy"), Qt::LeftButton);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("http://203.0.113.7:8080"));
    QVERIFY(dialog.isVisible());
  }

 private:
  std::unique_ptr<TempProgramFolder> fixture_;
  std::unique_ptr<OpenedUrls> opened_;
};

QTEST_MAIN(FriendsSharesTest)
#include "dialogs_friends_shares_test.moc"
