// "Tips of the Day": one tip at a time from "parvtips.ini", poured into the template
// "parvtips.htm", written to "parvtemp.htm" and shown in a text browser. Remembers the
// next tip ("TipsNo") and whether to open at start ("ShowTips") however it closes.
#pragma once

#include <QDialog>
#include <string>

class QCheckBox;
class QPushButton;
class QTextBrowser;

namespace parvane::dialogs {

class CDlgTips : public QDialog {
  Q_OBJECT
 public:
  // Items read per tip: "Item01" to "Item09".
  static constexpr int kItemsPerTip = 9;
  // Bytes used of a tip's title and of each of its items.
  static constexpr std::size_t kMaxTitleBytes = 255;
  static constexpr std::size_t kMaxItemBytes = 1023;

  // The template with the tip's title and items put in; tips files as in the program
  // folder.
  static std::string RenderTip(const std::string& page, long tip);

  explicit CDlgTips(QWidget* parent = nullptr);
  long current() const { return current_; }
  long count() const { return count_; }

 public slots:
  void done(int result) override;

 private slots:
  void onPrevious();
  void onNext();

 private:
  long wrapped(long tip) const;
  void showTip(long tip);

  long current_ = 1;
  long count_ = 0;
  QTextBrowser* browser_;
  QCheckBox* showTips_;
  QPushButton* previous_;
  QPushButton* next_;
  QPushButton* close_;
};

}  // namespace parvane::dialogs
