// The about box (title from the database script, links to the help page and to the
// support mail) and the exit prompt's three choices.
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>
#include <filesystem>
#include <functional>

#include "base/base.h"
#include "common/common.h"
#include "dialog_test_support.h"
#include "dialogs/dialogs.h"
#include "dialogs/dlg_about.h"
#include "dialogs/dlg_exit_prompt.h"
#include "settings/settings_file.h"

using namespace parvane;
using namespace parvane::dialogs;
using namespace parvane::testing;

namespace {

// Clicks a link label on its text, where a user clicks.
void ClickLink(QLabel* label) {
  // The label's text is HTML, so its tags are dropped before measuring. The click lands in the
  // middle of the visible words: for a text 80 pixels wide, 40 pixels from the left edge. The
  // centre of a stretched label could miss the link.
  const QFontMetrics metrics(label->font());
  QTextDocument shown;
  shown.setHtml(label->text());
  const int width = metrics.horizontalAdvance(shown.toPlainText());
  QTest::mouseClick(label, Qt::LeftButton, Qt::NoModifier,
                    QPoint(label->contentsRect().left() + width / 2, label->height() / 2));
}

}  // namespace

// Qt Test runs init before each test and cleanup after it, so a script or setting written by one
// test is gone for the next.
class AboutExitTest : public QObject {
  Q_OBJECT
 private slots:
  void init() { fixture_ = std::make_unique<TempProgramFolder>(); }
  void cleanup() { fixture_.reset(); }

  void aboutNamesTheVersionOfTheScript() {
    // The script has to exist before the box is built, because the title is expected right after
    // construction.
    fixture_->WriteFile("parvane.dbi", "[Parv]\nVersion=2.1\n");
    CDlgAbout about;
    QCOMPARE(about.windowTitle(), QStringLiteral("About Parvane"));
    QCOMPARE(Child<QLabel>(&about, "title")->text(), QStringLiteral("Parvane 2.1"));
    QCOMPARE(Child<QLabel>(&about, "tagLine")->text(), QStringLiteral("Exchange files with your friends easily."));
    QCOMPARE(Child<QPushButton>(&about, "close")->text(), QStringLiteral("&Close"));
    bool contact = false;
    // This label is looked for by its text among the box's labels rather than by an object name.
    for (QLabel* label : about.findChildren<QLabel*>()) contact = contact || label->text() == QStringLiteral("Contact us");
    QVERIFY(contact);

    std::filesystem::remove(fixture_->File("parvane.dbi"));
    CDlgAbout bare;
    // Without the script the version is empty, and the blank after the name stays.
    QCOMPARE(Child<QLabel>(&bare, "title")->text(), QStringLiteral("Parvane "));
  }

  void theLinksOpenTheHelpPageAndTheMail() {
    // Takes over the URL schemes before the first click, so that no browser or mail program
    // starts.
    OpenedUrls opened;
    {
      CDlgAbout about;
      about.show();
      QVERIFY(Child<QLabel>(&about, "mail") == nullptr);  // no "SupportMail": no mail link
      auto* webSite = Child<QLabel>(&about, "webSite");
      QVERIFY(!webSite->toolTip().isEmpty());
      ClickLink(webSite);
    }
    QCOMPARE(opened.urls(), QList<QUrl>{QUrl::fromLocalFile(QString::fromStdString(ProgramFile("parvhelp.htm")))});

    // Written between the two boxes: the first had no mail label without this key, and the second
    // must create one from it.
    SettingsFile::WriteString("System", "SupportMail", "help@parvane.example");
    CDlgAbout about;
    about.show();
    auto* mail = Child<QLabel>(&about, "mail");
    QVERIFY(mail != nullptr);
    QCOMPARE(mail->toolTip(), QStringLiteral("Mail us for any question."));
    ClickLink(mail);
    // The recorder outlives both boxes, so the help page from the first click is still counted:
    // one and one make 2.
    QCOMPARE(opened.urls().size(), 2);
    QCOMPARE(opened.urls().last(), QUrl(QStringLiteral("mailto:help@parvane.example")));
  }

  void exitPromptGivesTheChoice() {
    CDlgExitPrompt prompt;
    QCOMPARE(prompt.windowTitle(), QStringLiteral("Parvane"));
    QStringList lines;
    for (QLabel* label : prompt.findChildren<QLabel*>()) lines.append(label->text());
    for (const char* line : {"What do you want to do?", "Hide: will minimize to system tray.",
                             "Exit: will shutdown service and exit."}) {
      QVERIFY2(lines.contains(QString::fromLatin1(line)), line);
    }
    QCOMPARE(Child<QPushButton>(&prompt, "hide")->text(), QStringLiteral("&Hide"));
    QCOMPARE(Child<QPushButton>(&prompt, "exit")->text(), QStringLiteral("E&xit"));
    QCOMPARE(Child<QPushButton>(&prompt, "cancel")->text(), QStringLiteral("Cancel"));

    // Six ways to end the prompt lead to three choices. Cancel, Escape and closing the window must
    // all give None, so that leaving the prompt neither hides nor exits.
    const struct {
      const char* way;
      std::function<void(QDialog&)> act;
      ExitChoice choice;
    } cases[] = {
        {"Hide", [](QDialog& d) { QTest::mouseClick(Child<QPushButton>(&d, "hide"), Qt::LeftButton); }, ExitChoice::Hide},
        {"Exit", [](QDialog& d) { QTest::mouseClick(Child<QPushButton>(&d, "exit"), Qt::LeftButton); }, ExitChoice::Exit},
        {"Alt+X",
         [](QDialog& d) {
           // A mnemonic reaches only the active window.
           QVERIFY(QTest::qWaitForWindowActive(&d));
           QTest::keyClick(&d, Qt::Key_X, Qt::AltModifier);
         },
         ExitChoice::Exit},
        {"Cancel", [](QDialog& d) { QTest::mouseClick(Child<QPushButton>(&d, "cancel"), Qt::LeftButton); },
         ExitChoice::None},
        {"Escape", [](QDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); }, ExitChoice::None},
        {"close box", [](QDialog& d) { d.close(); }, ExitChoice::None},
    };
    for (const auto& c : cases) {
      // Set up before RunExitPrompt, which does not return until the prompt is closed. The action
      // runs meanwhile, from the prompt's own event loop.
      ModalWatcher drive([&c](QWidget* modal) {
        auto* dialog = qobject_cast<CDlgExitPrompt*>(modal);
        if (dialog == nullptr) return false;
        c.act(*dialog);
        return true;
      });
      const ExitChoice choice = RunExitPrompt(nullptr);
      // Checked before the choice, as None could otherwise pass for a prompt that never appeared.
      QVERIFY2(drive.seen(), c.way);
      QVERIFY2(choice == c.choice, c.way);
    }
  }

 private:
  std::unique_ptr<TempProgramFolder> fixture_;
};

// The test class is declared in a .cpp file, so the moc output for its Q_OBJECT has to be included
// below.
QTEST_MAIN(AboutExitTest)
#include "dialogs_about_exit_test.moc"
