/*
 * Fills an HTML template with one tip's text, saves the page to a file and loads that file into
 * the browser. current_ holds the tip on view and count_ the number the tips file declares; the
 * constructor must set both before its first showTip() call, as the button states depend on them.
 * done() stores the number of the following tip, so the next opening carries on from there.
 */
#include "dialogs/dlg_tips.h"

#include <QCheckBox>
#include <QFile>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>
#include <cstdlib>

#include "base/base.h"
#include "common/common.h"
#include "dialogs/dialog_support.h"
#include "settings/settings_file.h"

namespace parvane::dialogs {

namespace {

constexpr char kTitleMarker[] = "##TipsTitle##";
constexpr char kContentMarker[] = "##TipsContent##";

// A failed read gives "", which TipsCount() turns into 0 and RenderTip() into an empty title or a
// skipped item.
std::string TipsFileValue(const std::string& section, const std::string& key, std::size_t maxBytes) {
  std::string value;
  if (!IniRead(ProgramFile("parvtips.ini"), section, key, value)) return {};
  return CutText(value, maxBytes);
}

long TipsCount() {
  const std::string text = TipsFileValue("ParvTips", "TipsCount", 31);
  return std::strtol(text.c_str(), nullptr, 10);
}

// Two digits is a minimum width: 7 gives "Tips07", 12 gives "Tips12" and 100 gives "Tips100".
std::string Numbered(const char* prefix, long n) {
  return dialogs::ToStd(QStringLiteral("%1%2").arg(QLatin1String(prefix)).arg(n, 2, 10, QLatin1Char('0')));
}

}  // namespace

std::string CDlgTips::RenderTip(const std::string& page, long tip) {
  const std::string section = Numbered("Tips", tip);
  std::string text = page;
  ReplaceAll(text, kTitleMarker, TipsFileValue(section, "Title", kMaxTitleBytes));
  // Every content marker receives all items, each ending its line.
  std::string content;
  for (int item = 1; item <= kItemsPerTip; ++item) {
    const std::string line = TipsFileValue(section, Numbered("Item", item), kMaxItemBytes);
    // A gap does not end the list: with only Item01 and Item03 present, the content still gets two
    // lines.
    if (!line.empty()) content += line + "\r\n";
  }
  ReplaceAll(text, kContentMarker, content);
  return text;
}

CDlgTips::CDlgTips(QWidget* parent)
    : QDialog(parent),
      browser_(new QTextBrowser(this)),
      showTips_(new QCheckBox(QStringLiteral("Show tips at startup."), this)),
      previous_(new QPushButton(QStringLiteral("&Previous"), this)),
      next_(new QPushButton(QStringLiteral("&Next"), this)),
      close_(new QPushButton(QStringLiteral("&Close"), this)) {
  setWindowTitle(QStringLiteral("Tips of the Day"));
  setWindowIcon(dialogs::ProgramIcon());
  setObjectName(QStringLiteral("CDlgTips"));
  browser_->setObjectName(QStringLiteral("browser"));
  showTips_->setObjectName(QStringLiteral("showTips"));
  previous_->setObjectName(QStringLiteral("previous"));
  next_->setObjectName(QStringLiteral("next"));
  close_->setObjectName(QStringLiteral("close"));
  browser_->setOpenExternalLinks(true);
  // Dialog buttons are auto-default unless told otherwise; without this, Enter would press
  // whichever of these two has the focus instead of Close.
  previous_->setAutoDefault(false);
  next_->setAutoDefault(false);
  close_->setDefault(true);

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(showTips_);
  buttons->addStretch(1);
  buttons->addWidget(previous_);
  buttons->addWidget(next_);
  buttons->addWidget(close_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(browser_, 1);
  layout->addLayout(buttons);
  resize(520, 360);

  current_ = SettingsFile::Read(Setting::TipsNo);
  showTips_->setChecked(SettingsFile::Read(Setting::ShowTips));
  count_ = TipsCount();
  // The stored number may not fit the present tips file: with 12 tips, a stored 15 becomes 1 and a
  // stored 0 becomes 12.
  if (count_ < current_) current_ = 1;
  if (current_ < 1) current_ = count_;
  showTip(current_);

  connect(previous_, &QPushButton::clicked, this, &CDlgTips::onPrevious);
  connect(next_, &QPushButton::clicked, this, &CDlgTips::onNext);
  connect(close_, &QPushButton::clicked, this, &CDlgTips::accept);
}

// Steps past either end: with 12 tips, 13 gives 1 and 0 gives 12. The buttons are disabled at the
// ends, so it is done() that needs the wrap, when the dialog closes on the last tip.
long CDlgTips::wrapped(long tip) const {
  if (tip > count_) tip = 1;
  if (tip <= 0) tip = count_;
  return tip;
}

void CDlgTips::showTip(long tip) {
  previous_->setEnabled(tip > 1);
  next_->setEnabled(tip < count_);
  std::string page;
  // If the template cannot be read or the page cannot be written, the browser keeps its present
  // content, though the buttons are already set for the new tip.
  if (ReadWholeFile(ProgramFile("parvtips.htm"), page) != ReadResult::Done) return;
  page = RenderTip(page, tip);
  const std::string target = StateFile(StateKind::Data, "parvtemp.htm");
  if (!ReplaceFileAtomically(target, page)) return;
  const QUrl url = QUrl::fromLocalFile(dialogs::ToQ(target));
  // The same file holds a new page: read it again.
  if (browser_->source() == url) {
    browser_->reload();
  } else {
    browser_->setSource(url);
  }
}

void CDlgTips::onPrevious() {
  current_ = wrapped(current_ - 1);
  showTip(current_);
}

void CDlgTips::onNext() {
  current_ = wrapped(current_ + 1);
  showTip(current_);
}

void CDlgTips::done(int result) {
  // Every way of closing lands here: Close, Enter, Escape and the close box.
  SettingsFile::Write(Setting::ShowTips, showTips_->isChecked());
  SettingsFile::Write(Setting::TipsNo, wrapped(current_ + 1));
  QDialog::done(result);
}

}  // namespace parvane::dialogs
