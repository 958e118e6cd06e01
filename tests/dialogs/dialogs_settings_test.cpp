// The settings sheet driven through its pages: what it loads, the port check, what OK
// writes (and Cancel does not), the start-at-logon entry and the hot key call.
#include <QLabel>
#include <QSystemTrayIcon>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/base.h"
#include "common/common.h"
#include "dialog_test_support.h"
#include "dialogs/dialogs.h"
#include "dialogs/dlg_settings.h"
#include "settings/settings_file.h"
#include "tls/tls.h"

using namespace parvane;
using namespace parvane::dialogs;
using namespace parvane::testing;

namespace {

// Drives the settings sheet through its widgets and compares the result with the settings file,
// the start-at-logon entry and the hot keys passed to the callback. Each test runs in a temporary
// program folder and a temporary config folder, so neither the real settings nor the real
// autostart entry are touched. SheetWidgets gathers the controls by name, and recorder supplies
// the callback that stores each hot key in hotKeys_. Tests of the modal entry point set up a
// ModalWatcher first, since RunSettingsSheet does not return until the sheet is closed.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  // A file that cannot be opened gives an empty string, so tests that care whether it exists check
  // that separately.
  text << in.rdbuf();
  return text.str();
}

// Looks the controls up once per sheet. The pointers belong to the sheet, so an instance must not
// be used after its sheet is gone.
struct SheetWidgets {
  explicit SheetWidgets(CDlgSettings& sheet)
      : pages(Child<QTabWidget>(&sheet, "pages")),
        autoRun(Child<QCheckBox>(&sheet, "autoRun")),
        autoOntop(Child<QCheckBox>(&sheet, "autoOntop")),
        autoHide(Child<QCheckBox>(&sheet, "autoHide")),
        port(Child<QLineEdit>(&sheet, "port")),
        upload(Child<QLineEdit>(&sheet, "upload")),
        browse(Child<QPushButton>(&sheet, "browse")),
        hotKey(Child<QComboBox>(&sheet, "hotKey")),
        ok(Child<QPushButton>(&sheet, "ok")),
        cancel(Child<QPushButton>(&sheet, "cancel")) {}
  void typePort(const QString& text) const {
    // The port field is on the Service page, which has to be in front for the keys to reach a
    // visible widget.
    pages->setCurrentIndex(1);
    port->clear();
    QTest::keyClicks(port, text);
  }
  QTabWidget* pages;
  QCheckBox* autoRun;
  QCheckBox* autoOntop;
  QCheckBox* autoHide;
  QLineEdit* port;
  QLineEdit* upload;
  QPushButton* browse;
  QComboBox* hotKey;
  QPushButton* ok;
  QPushButton* cancel;
};

}  // namespace

class SettingsSheetTest : public QObject {
  Q_OBJECT
 private slots:
  void init() {
    fixture_ = std::make_unique<TempProgramFolder>();
    config_ = std::make_unique<QTemporaryDir>();
    // Sends the autostart entry to the temporary folder. It is set again for each test because one
    // of them changes and unsets the variable.
    qputenv("XDG_CONFIG_HOME", config_->path().toUtf8());
    // Qt Test runs all test functions on one object, so calls recorded by the previous test would
    // otherwise still be here.
    hotKeys_.clear();
  }
  void cleanup() {
    fixture_.reset();
    config_.reset();
  }

  // The offscreen platform has no notification area, as a stock GNOME session has none.
  void sayWhyTheTrayOptionsDoNothingWithoutANotificationArea() {
    // The expected note depends on this, so the test checks its own condition first.
    QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
    CDlgSettings sheet(recorder());
    // Uses findChild directly because a missing label is a valid answer here, as the null check
    // for "noHotKey" shows.
    auto* note = sheet.findChild<QLabel*>(QStringLiteral("noNotificationArea"));
    QVERIFY(note != nullptr);
    QCOMPARE(note->text(), QStringLiteral("This desktop has no notification area: Parvane minimizes its window "
                                          "instead of hiding it."));
    // The hot key note is for Wayland only.
    QCOMPARE(sheet.findChild<QLabel*>(QStringLiteral("noHotKey")), nullptr);
  }

  void opensWithTheDefaultsAndItsTwoPages() {
    CDlgSettings sheet(recorder());
    sheet.show();
    SheetWidgets w(sheet);
    QCOMPARE(sheet.windowTitle(), QStringLiteral("Settings"));
    QCOMPARE(w.pages->count(), 2);
    QCOMPARE(w.pages->tabText(0), QStringLiteral("Startup"));
    QCOMPARE(w.pages->tabText(1), QStringLiteral("Service"));
    QCOMPARE(w.pages->currentIndex(), 0);
    QCOMPARE(w.ok->text(), QStringLiteral("&OK"));
    QCOMPARE(w.cancel->text(), QStringLiteral("&Cancel"));
    // Cancel has the focus at the start, so a stray key press does not confirm the sheet.
    QCOMPARE(sheet.focusWidget(), w.cancel);
    QVERIFY(!w.autoRun->isChecked() && !w.autoOntop->isChecked() && !w.autoHide->isChecked());
    QCOMPARE(w.port->text(), QStringLiteral("80"));
    QCOMPARE(w.upload->text(), QString::fromStdString(ProgramFile("Upload")));
    // The combo index is the stored number itself: 1 is the default, 0 is "(none)", and the nine
    // items cover 0 to 8.
    QCOMPARE(w.hotKey->currentIndex(), 1);
    QCOMPARE(w.hotKey->count(), 9);
    QCOMPARE(w.hotKey->itemText(0), QStringLiteral("(none)"));
    QCOMPARE(w.hotKey->itemText(3), QStringLiteral("Ctrl + 9"));
    QCOMPARE(w.hotKey->itemText(8), QStringLiteral("Ctrl + F10"));
    // Only OK and Cancel.
    QCOMPARE(sheet.findChildren<QPushButton*>().size(), 3);  // with "&Browse"
  }

  void okWithoutTouchingWritesEveryValueAsRead() {
    // A stale entry from before: OK with "AutoRun" 0 removes it.
    SetStartAtLogon(true);
    QVERIFY(std::filesystem::exists(StartAtLogonEntryPath()));
    // Creating the entry leaves the settings file alone, so whatever is read from it below was
    // written by OK.
    QVERIFY(!std::filesystem::exists(SettingsFile::Path()));
    {
      CDlgSettings sheet(recorder());
      sheet.show();
      QTest::mouseClick(SheetWidgets(sheet).ok, Qt::LeftButton);
      QCOMPARE(sheet.result(), int(QDialog::Accepted));
    }
    // The fallbacks "?" and -5 are values the sheet would not write here, so a key that was left
    // out cannot pass for a written default.
    QCOMPARE(SettingsFile::ReadString("System", "Port", "?"), std::string("80"));
    QCOMPARE(SettingsFile::ReadString("System", "Upload", "?"), ProgramFile("Upload"));
    QCOMPARE(SettingsFile::ReadInt("System", "HotKey", -5), 1L);
    for (const char* flag : {"AutoRun", "AutoHide", "AutoOntop"}) {
      QCOMPARE(SettingsFile::ReadInt("System", flag, -5), 0L);
    }
    QVERIFY(!std::filesystem::exists(StartAtLogonEntryPath()));
    // The callback runs exactly once, with the stored number, even though the hot key was not
    // changed.
    QCOMPARE(hotKeys_, QList<int>{1});
    // Written in the sheet's fixed order.
    const std::string text = ReadText(SettingsFile::Path());
    std::size_t at = 0;
    for (const char* key : {"AutoRun=", "AutoHide=", "AutoOntop=", "Port=", "Upload=", "HotKey="}) {
      // Each search starts where the previous key was found, so a key written too early in the
      // file is missed and fails the test.
      const std::size_t next = text.find(key, at);
      QVERIFY2(next != std::string::npos, key);
      at = next;
    }
  }

  void httpsAndItsCertificateAreShownAndWritten() {
    const std::string certificate = DefaultCertificateFile();
    std::string error;
    // Made before the sheet opens, so that there is a certificate whose fingerprint it can show.
    QVERIFY(tls::MakeSelfSignedCertificate(certificate, DefaultKeyFile(), {"here", {}, {}}, error));
    {
      CDlgSettings sheet(recorder());
      sheet.show();
      SheetWidgets w(sheet);
      w.pages->setCurrentIndex(1);
      auto* https = Child<QCheckBox>(&sheet, "https");
      auto* certificateField = Child<QLineEdit>(&sheet, "certificateFile");
      auto* fingerprint = Child<QLabel>(&sheet, "fingerprint");
      QVERIFY(https->isChecked());
      QCOMPARE(certificateField->text(), QString::fromStdString(certificate));
      QCOMPARE(Child<QLineEdit>(&sheet, "keyFile")->text(), QString::fromStdString(DefaultKeyFile()));
      QCOMPARE(fingerprint->text(), "SHA-256 " + QString::fromStdString(tls::FingerprintOfFile(certificate)));
      // The fingerprint follows the field while it is edited, without waiting for OK; a path with
      // no certificate gives the placeholder text.
      certificateField->setText(QStringLiteral("/no/such.crt"));
      QCOMPARE(fingerprint->text(), QStringLiteral("(no certificate yet)"));
      https->setChecked(false);
      QTest::mouseClick(w.ok, Qt::LeftButton);
    }
    QCOMPARE(SettingsFile::Read(Setting::Https), 0L);
    // The path is stored as entered, although no such file exists.
    QCOMPARE(SettingsFile::Read(Setting::CertificateFile), std::string("/no/such.crt"));
  }

  void badPortIsRefusedWithItsMessage() {
    CDlgSettings sheet(recorder());
    sheet.show();
    SheetWidgets w(sheet);
    // The second character is the letter O, not a zero. The field accepts it, and the check comes
    // only with OK.
    w.typePort(QStringLiteral("8O80"));
    // Back to the first page: the Service page's controls are still read at OK.
    w.pages->setCurrentIndex(0);
    // Must exist before the click, because the message box opens and is answered inside
    // mouseClick.
    BoxAnswerer answer;
    QTest::mouseClick(w.ok, Qt::LeftButton);
    QVERIFY(answer.box().shown);
    QCOMPARE(answer.box().text, QStringLiteral("Incorrect port for HTTP service."));
    QCOMPARE(answer.box().icon, QMessageBox::Information);
    QCOMPARE(answer.box().caption, QStringLiteral("Parvane"));
    QVERIFY(sheet.isVisible());
    // The sheet puts the focus on the faulty field and keeps its text for correction, although the
    // Startup page was in front when OK was pressed.
    QCOMPARE(sheet.focusWidget(), w.port);
    QCOMPARE(w.port->text(), QStringLiteral("8O80"));
    // The port is checked before anything is stored: a refusal leaves no settings file and makes
    // no hot key call.
    QVERIFY(!std::filesystem::exists(SettingsFile::Path()));
    QVERIFY(hotKeys_.isEmpty());
  }

  void portsOfDigitsAreWrittenAsTyped() {
    // The check looks only for characters that are not digits. An empty port and 65536, one above
    // the highest TCP port, are therefore accepted and stored as text.
    for (const char* port : {"", "65536", "8080"}) {
      CDlgSettings sheet(recorder());
      sheet.show();
      SheetWidgets w(sheet);
      w.typePort(QString::fromLatin1(port));
      BoxAnswerer answer;
      QTest::mouseClick(w.ok, Qt::LeftButton);
      QVERIFY2(!answer.box().shown, port);
      QCOMPARE(SettingsFile::ReadString("System", "Port", "?"), std::string(port));
    }
  }

  void choicesAreWrittenAndTheEntryCreated() {
    const std::string folder = fixture_->File("elsewhere");
    std::filesystem::create_directory(folder);
    CDlgSettings sheet(recorder());
    sheet.show();
    SheetWidgets w(sheet);
    ClickCheckBox(w.autoRun);
    ClickCheckBox(w.autoHide);
    w.pages->setCurrentIndex(1);
    w.hotKey->setCurrentIndex(0);  // "(none)"
    w.upload->setText(QString::fromStdString(folder));
    QTest::mouseClick(w.ok, Qt::LeftButton);
    QCOMPARE(SettingsFile::ReadInt("System", "AutoRun", -5), 1L);
    QCOMPARE(SettingsFile::ReadInt("System", "AutoHide", -5), 1L);
    QCOMPARE(SettingsFile::ReadInt("System", "AutoOntop", -5), 0L);
    QCOMPARE(SettingsFile::ReadInt("System", "HotKey", -5), 0L);
    QCOMPARE(SettingsFile::ReadString("System", "Upload", "?"), folder);
    QCOMPARE(hotKeys_, QList<int>{0});

    const std::string entry = StartAtLogonEntryPath();
    // The entry goes into the "autostart" folder below XDG_CONFIG_HOME, which init pointed at the
    // temporary folder.
    QCOMPARE(entry, config_->path().toStdString() + "/autostart/parvane.desktop");
    const std::string text = ReadText(entry);
    // Searching backwards from position 0 can only match at the very start, so the group header
    // has to be the first line.
    QVERIFY(text.rfind("[Desktop Entry]\n", 0) == 0);
    QVERIFY(text.find("\nType=Application\n") != std::string::npos);
    QVERIFY(text.find("\nExec=" + DesktopExecArgument(ProgramFile("parvane")) + "\n") != std::string::npos);

    // Reopened, the sheet shows what was written.
    CDlgSettings again(recorder());
    SheetWidgets w2(again);
    QVERIFY(w2.autoRun->isChecked() && w2.autoHide->isChecked() && !w2.autoOntop->isChecked());
    QCOMPARE(w2.hotKey->currentIndex(), 0);
  }

  void theRouterBoxIsOffUntilTheUserTurnsItOn() {
    // Both rounds use the same settings file: the first turns the box on and stores 1, the second
    // finds it on, turns it off and stores 0.
    for (bool on : {true, false}) {
      CDlgSettings sheet(recorder());
      sheet.show();
      SheetWidgets w(sheet);
      w.pages->setCurrentIndex(1);
      auto* box = Child<QCheckBox>(&sheet, "mapPort");
      QCOMPARE(box->text(), QStringLiteral("Open the port on my router (UPnP / NAT-PMP)"));
      QCOMPARE(box->isChecked(), !on);  // off at first; on as the first round left it
      ClickCheckBox(box);
      QTest::mouseClick(w.ok, Qt::LeftButton);
      QCOMPARE(SettingsFile::ReadInt("System", "MapPort", -5), on ? 1L : 0L);
    }
  }

  void aHotKeyOutsideTheTableIsKeptAsRead() {
    // 9 is the first number past the last combo index, 8.
    SettingsFile::WriteInt("System", "HotKey", 9);
    CDlgSettings sheet(recorder());
    sheet.show();
    SheetWidgets w(sheet);
    w.pages->setCurrentIndex(1);
    // No item is selected. Writing the index back would store -1, so the sheet has to keep the
    // number it read and pass that on unless the user picks an item.
    QCOMPARE(w.hotKey->currentIndex(), -1);
    QTest::mouseClick(w.ok, Qt::LeftButton);
    QCOMPARE(SettingsFile::ReadInt("System", "HotKey", -5), 9L);
    QCOMPARE(hotKeys_, QList<int>{9});
  }

  void cancelWritesNothing() {
    // An existing entry and a stored port give Cancel something to damage; both files are compared
    // as whole texts afterwards.
    SetStartAtLogon(true);
    const std::string entryBefore = ReadText(StartAtLogonEntryPath());
    SettingsFile::WriteString("System", "Port", "81");
    const std::string settingsBefore = ReadText(SettingsFile::Path());
    ModalWatcher drive([](QWidget* modal) {
      auto* sheet = qobject_cast<CDlgSettings*>(modal);
      if (sheet == nullptr) return false;
      SheetWidgets w(*sheet);
      // Several controls on both pages are changed, so that a value stored before OK would show up
      // in the file.
      ClickCheckBox(w.autoRun);
      ClickCheckBox(w.autoOntop);
      w.typePort(QStringLiteral("9000"));
      w.hotKey->setCurrentIndex(5);
      QTest::mouseClick(w.cancel, Qt::LeftButton);
      return true;
    });
    QVERIFY(!RunSettingsSheet(nullptr, recorder()));
    QVERIFY(drive.seen());
    QCOMPARE(ReadText(SettingsFile::Path()), settingsBefore);
    QCOMPARE(ReadText(StartAtLogonEntryPath()), entryBefore);
    QVERIFY(hotKeys_.isEmpty());
  }

  void escapeIsCancel() {
    ModalWatcher drive([](QWidget* modal) {
      auto* sheet = qobject_cast<CDlgSettings*>(modal);
      if (sheet == nullptr) return false;
      // One pending change, so Escape has something to discard.
      ClickCheckBox(SheetWidgets(*sheet).autoRun);
      QTest::keyClick(sheet, Qt::Key_Escape);
      return true;
    });
    QVERIFY(!RunSettingsSheet(nullptr, recorder()));
    QVERIFY(!std::filesystem::exists(SettingsFile::Path()));
    QVERIFY(!std::filesystem::exists(StartAtLogonEntryPath()));
  }

  void browsePicksTheUploadFolder() {
    const QString chosen = QString::fromStdString(fixture_->File("picked"));
    std::filesystem::create_directory(chosen.toStdString());
    CDlgSettings sheet(recorder());
    sheet.show();
    SheetWidgets w(sheet);
    // Typed but not stored, to show that choosing a folder does not reload the sheet.
    w.typePort(QStringLiteral("8181"));
    {
      PickerAnswerer pick({chosen});
      QTest::mouseClick(w.browse, Qt::LeftButton);
      QVERIFY(pick.shown());
      QCOMPARE(pick.title(), QStringLiteral("Please select a folder to save uploaded files."));
      QCOMPARE(pick.directory(), QStringLiteral("/"));
      QCOMPARE(pick.fileMode(), int(QFileDialog::Directory));
    }
    QCOMPARE(w.upload->text(), chosen);
    QCOMPARE(w.port->text(), QStringLiteral("8181"));  // the unsaved edit stays
    {
      // An empty selection stands for a cancelled picker, which must leave the folder chosen
      // before in the field.
      PickerAnswerer cancel(QStringList{});
      QTest::mouseClick(w.browse, Qt::LeftButton);
      QVERIFY(cancel.shown());
    }
    QCOMPARE(w.upload->text(), chosen);
  }

  void entryFollowsTheConfigFolderRules() {
    // HOME is kept to be put back at the end, since later tests run in the same process.
    const QByteArray home = qgetenv("HOME");
    qputenv("HOME", "/home/someone");
    // A relative XDG_CONFIG_HOME counts as unset, so the path falls back to .config below HOME.
    qputenv("XDG_CONFIG_HOME", "relative/is/ignored");
    QCOMPARE(StartAtLogonEntryPath(), std::string("/home/someone/.config/autostart/parvane.desktop"));
    qunsetenv("XDG_CONFIG_HOME");
    QCOMPARE(StartAtLogonEntryPath(), std::string("/home/someone/.config/autostart/parvane.desktop"));
    qunsetenv("HOME");
    // With neither variable there is no place for the entry: the path is empty and SetStartAtLogon
    // reports failure.
    QCOMPARE(StartAtLogonEntryPath(), std::string());
    QVERIFY(!SetStartAtLogon(true));
    qputenv("HOME", home);
  }

  void execQuotesWhatTheShellWouldRead() {
    // Two layers of escaping add up. Inside the quotes, a dollar sign, backquote, double quote or
    // backslash gets a backslash, and the desktop entry format then doubles every backslash. So a
    // dollar sign ends up behind two backslashes, and one backslash becomes four. A percent sign
    // is doubled because a single one starts a field code, while a space needs only the quotes.
    const struct {
      const char* path;
      const char* exec;
    } cases[] = {
        {"/opt/parvane/parvane", "\"/opt/parvane/parvane\""},
        {"/home/a b/parvane", "\"/home/a b/parvane\""},
        {"/x/100%/parvane", "\"/x/100%%/parvane\""},
        {"/x/$HOME`id`/parvane", "\"/x/\\\\$HOME\\\\`id\\\\`/parvane\""},
        {"/x/a\"b\\c/parvane", "\"/x/a\\\\\"b\\\\\\\\c/parvane\""},
    };
    for (const auto& c : cases) QCOMPARE(DesktopExecArgument(c.path), std::string(c.exec));
  }

 private:
  // The returned function holds a pointer to this test object and appends to hotKeys_, so the list
  // shows both how often the hot key was applied and with which number.
  CDlgSettings::ApplyHotKey recorder() {
    return [this](int hotKey) { hotKeys_.append(hotKey); };
  }

  std::unique_ptr<TempProgramFolder> fixture_;
  std::unique_ptr<QTemporaryDir> config_;
  QList<int> hotKeys_;
};

QTEST_MAIN(SettingsSheetTest)
#include "dialogs_settings_test.moc"
