// "Tips of the Day" against real tips files: where it opens, Previous and Next, the
// page written to "parvtemp.htm", and what every way of closing writes.
#include <QCheckBox>
#include <QPushButton>
#include <QTest>
#include <QTextBrowser>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "common/common.h"
#include "dialog_test_support.h"
#include "dialogs/dialogs.h"
#include "dialogs/dlg_tips.h"
#include "settings/settings_file.h"

using namespace parvane;
using namespace parvane::dialogs;
using namespace parvane::testing;

namespace {

// Five tips; tip 3 has items 1 and 3 and no item 2.
constexpr char kFiveTips[] =
    "[ParvTips]\nTipsCount=5\n"
    "[Tips01]\nTitle=First tip\nItem01=<li>one a</li>\nItem02=<li>one b</li>\n"
    "[Tips02]\nTitle=Second tip\nItem01=<li>two</li>\n"
    "[Tips03]\nTitle=Third tip\nItem01=<li>three a</li>\nItem03=<li>three c</li>\nItem10=<li>never</li>\n"
    "[Tips04]\nTitle=Fourth tip\n"
    "[Tips05]\nTitle=Fifth tip\nItem09=<li>five</li>\n";
// The title mark stands twice, so a replacement that stopped after the first would show up in the
// page comparisons.
constexpr char kTemplate[] = "<html><body><h1>##TipsTitle##</h1><ul>\n##TipsContent##</ul>##TipsTitle##</body></html>";

// The default -1 is a number no test stores, so a missing entry cannot be mistaken for a tip
// number that was written.
long TipsNo() { return SettingsFile::ReadInt("System", "TipsNo", -1); }

// Finds the dialog's widgets by object name in one go. The pointers are good only while the dialog
// lives, so build this after the dialog and do not keep it longer.
struct TipsWidgets {
  explicit TipsWidgets(CDlgTips& dialog)
      : browser(Child<QTextBrowser>(&dialog, "browser")),
        showTips(Child<QCheckBox>(&dialog, "showTips")),
        previous(Child<QPushButton>(&dialog, "previous")),
        next(Child<QPushButton>(&dialog, "next")),
        close(Child<QPushButton>(&dialog, "close")) {}
  QTextBrowser* browser;
  QCheckBox* showTips;
  QPushButton* previous;
  QPushButton* next;
  QPushButton* close;
};

}  // namespace

// The tests choose the opening tip by storing "TipsNo" before a CDlgTips is built, then read the
// setting back after it closes. The rendered page is compared byte for byte in "parvtemp.htm".
class TipsTest : public QObject {
  Q_OBJECT
 private slots:
  void init() {
    // The folder must come first, as both files are written into it, and both must be there before
    // a dialog is built, since the constructor already renders a page.
    fixture_ = std::make_unique<TempProgramFolder>();
    fixture_->WriteFile("parvtips.ini", kFiveTips);
    fixture_->WriteFile("parvtips.htm", kTemplate);
  }
  void cleanup() { fixture_.reset(); }

  void opensOnTipOneAndRendersItsPage() {
    CDlgTips dialog;
    dialog.show();
    TipsWidgets w(dialog);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Tips of the Day"));
    QCOMPARE(w.showTips->text(), QStringLiteral("Show tips at startup."));
    QVERIFY(w.showTips->isChecked());
    QCOMPARE(dialog.current(), 1L);
    QVERIFY(!w.previous->isEnabled());
    QVERIFY(w.next->isEnabled());
    // Each item is followed by "\r\n", while the template's own "\n" stays as it was.
    QCOMPARE(fixture_->ReadFile("parvtemp.htm"),
             std::string("<html><body><h1>First tip</h1><ul>\n<li>one a</li>\r\n<li>one b</li>\r\n</ul>First tip"
                         "</body></html>"));
    QCOMPARE(w.browser->source(), QUrl::fromLocalFile(QString::fromStdString(fixture_->File("parvtemp.htm"))));
    QVERIFY(w.browser->toPlainText().contains(QStringLiteral("one b")));
    QTest::mouseClick(w.close, Qt::LeftButton);
    // Closing stores the number after the one shown, here 1 + 1 = 2, so the next opening goes on
    // from there.
    QCOMPARE(TipsNo(), 2L);
    QCOMPARE(SettingsFile::ReadInt("System", "ShowTips", -1), 1L);
  }

  void itemsAreTakenInOrderAndMissingOnesLeftOut() {
    SettingsFile::WriteInt("System", "TipsNo", 3);
    CDlgTips dialog;
    QCOMPARE(dialog.current(), 3L);
    // The page exists without show(). The gap at item 2 does not end the list, and item 10 is left
    // out although item 9 of the fifth tip is shown in another test.
    QCOMPARE(fixture_->ReadFile("parvtemp.htm"),
             std::string("<html><body><h1>Third tip</h1><ul>\n<li>three a</li>\r\n<li>three c</li>\r\n</ul>Third tip"
                         "</body></html>"));
  }

  void previousAndNextStopAtTheEnds() {
    SettingsFile::WriteInt("System", "TipsNo", 4);
    CDlgTips dialog;
    dialog.show();
    TipsWidgets w(dialog);
    QTest::mouseClick(w.next, Qt::LeftButton);
    QCOMPARE(dialog.current(), 5L);
    QVERIFY(!w.next->isEnabled());
    QVERIFY(w.previous->isEnabled());
    QVERIFY(w.browser->toPlainText().contains(QStringLiteral("Fifth tip")));
    QVERIFY(w.browser->toPlainText().contains(QStringLiteral("five")));
    // Four steps back from tip 5 end exactly on tip 1.
    for (int i = 0; i < 4; ++i) QTest::mouseClick(w.previous, Qt::LeftButton);
    QCOMPARE(dialog.current(), 1L);
    QVERIFY(!w.previous->isEnabled());
    QVERIFY(w.browser->toPlainText().contains(QStringLiteral("First tip")));
    QTest::mouseClick(w.previous, Qt::LeftButton);  // disabled: no wrap to the last
    QCOMPARE(dialog.current(), 1L);
  }

  void openingNumbersAreCorrected() {
    // With five tips, a number above the count opens tip 1 (6 and 9), and one below 1 opens tip 5
    // (0 and -3). A number in range is kept.
    const struct {
      long stored;
      long opens;
    } cases[] = {{9, 1}, {5, 5}, {0, 5}, {-3, 5}, {6, 1}};
    for (const auto& c : cases) {
      SettingsFile::WriteInt("System", "TipsNo", c.stored);
      // The stored number is read on construction, so each case needs a new dialog.
      CDlgTips dialog;
      QCOMPARE(dialog.current(), c.opens);
    }
  }

  void closingOnTheLastTipWrapsToTheFirst() {
    SettingsFile::WriteInt("System", "TipsNo", 5);
    CDlgTips dialog;
    dialog.show();
    QTest::mouseClick(TipsWidgets(dialog).close, Qt::LeftButton);
    // The number after 5 would be 6, past the count, so 1 is stored.
    QCOMPARE(TipsNo(), 1L);
  }

  void everyWayOfClosingWritesBothValues() {
    const struct {
      const char* way;
      std::function<void(CDlgTips&)> close;
    } ways[] = {
        {"Close", [](CDlgTips& d) { QTest::mouseClick(TipsWidgets(d).close, Qt::LeftButton); }},
        {"Escape", [](CDlgTips& d) { QTest::keyClick(&d, Qt::Key_Escape); }},
        {"Enter", [](CDlgTips& d) { QTest::keyClick(&d, Qt::Key_Return); }},
        {"close box", [](CDlgTips& d) { d.close(); }},
    };
    for (const auto& way : ways) {
      // Both values are set again for each way, because the round before left 3 and 0 behind.
      SettingsFile::WriteInt("System", "TipsNo", 2);
      SettingsFile::WriteInt("System", "ShowTips", 1);
      ModalWatcher drive([&way](QWidget* modal) {
        auto* dialog = qobject_cast<CDlgTips*>(modal);
        if (dialog == nullptr) return false;
        // The box opens checked from the stored 1, so this click clears it, and the 0 read later
        // must have been written on closing.
        ClickCheckBox(TipsWidgets(*dialog).showTips);
        way.close(*dialog);
        return true;
      });
      RunTipsDialog(nullptr);
      QVERIFY2(drive.seen(), way.way);
      // Tip 2 was shown, so 3 is stored whichever way the dialog closed.
      QVERIFY2(TipsNo() == 3, way.way);
      QVERIFY2(SettingsFile::ReadInt("System", "ShowTips", -1) == 0, way.way);
    }
  }

  void withoutTipsTipOneIsEmptyAndBothButtonsAreOff() {
    std::filesystem::remove(fixture_->File("parvtips.ini"));
    SettingsFile::WriteInt("System", "TipsNo", 4);
    CDlgTips dialog;
    dialog.show();
    TipsWidgets w(dialog);
    QCOMPARE(dialog.count(), 0L);
    // The stored 4 exceeds a count of 0, so tip 1 opens. It is the first, and no tip follows it,
    // which turns both buttons off.
    QCOMPARE(dialog.current(), 1L);
    QVERIFY(!w.previous->isEnabled() && !w.next->isEnabled());
    QCOMPARE(fixture_->ReadFile("parvtemp.htm"), std::string("<html><body><h1></h1><ul>\n</ul></body></html>"));
    QTest::mouseClick(w.close, Qt::LeftButton);
    // With no tip 2 to go to, closing stores 1 again.
    QCOMPARE(TipsNo(), 1L);
  }

  void aMissingTemplateWritesNoPage() {
    std::filesystem::remove(fixture_->File("parvtips.htm"));
    CDlgTips dialog;
    // The constructor would have written the page by now, so no show() is needed to see that it is
    // absent.
    QVERIFY(!std::filesystem::exists(fixture_->File("parvtemp.htm")));
    QVERIFY(Child<QTextBrowser>(&dialog, "browser")->source().isEmpty());
  }

  void theShippedTipsAreComplete() {
    // This folder keeps the tips files it comes with, and the dialog below reads from it rather
    // than from fixture_: it counts 12 tips, not 5.
    TempProgramFolder shipped;
    std::ifstream in(shipped.File("parvtips.htm"), std::ios::binary);
    QVERIFY(in.good());
    std::ostringstream whole;
    whole << in.rdbuf();
    const std::string page = whole.str();
    CDlgTips dialog;
    QCOMPARE(dialog.count(), 12L);
    for (long tip = 1; tip <= dialog.count(); ++tip) {
      // The template is read once and handed to RenderTip for each tip, so every tip is checked
      // without clicking through the dialog.
      const std::string rendered = CDlgTips::RenderTip(page, tip);
      // A leftover "##" would mean a mark in the template was not filled in.
      QVERIFY(rendered.find("##") == std::string::npos);
      QVERIFY2(rendered.find("<li>") != std::string::npos, std::to_string(tip).c_str());
      QVERIFY(rendered.find("<h2></h2>") == std::string::npos);
    }
  }

 private:
  std::unique_ptr<TempProgramFolder> fixture_;
};

QTEST_MAIN(TipsTest)
#include "dialogs_tips_test.moc"
