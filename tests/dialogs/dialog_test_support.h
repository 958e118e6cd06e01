// What every dialog test needs: a temporary program folder with an open store, the
// message box a dialog shows (found as the real modal box and answered), the pickers
// the dialogs open, and the addresses they hand to the system's "open" action.
#pragma once

#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>

#include "store/share_store.h"
#include "temp_program_folder.h"

class QCheckBox;
class QComboBox;
class QFileDialog;
class QTimer;

namespace parvane::testing {

// A fresh program folder with the installation files and an open store in it.
struct DialogFixture {
  DialogFixture();
  ~DialogFixture();
  TempProgramFolder folder;
  ShareStore store;
};

// Waits (in the event loop of whatever modal dialog is running) for a modal widget of
// type W to appear, hands it to `act`, and remembers that it came.
class ModalWatcher : public QObject {
  Q_OBJECT
 public:
  // Longest wait for a modal widget; a dialog that never shows one fails the test quickly.
  static constexpr int kWaitMilliseconds = 5000;
  static constexpr int kPollMilliseconds = 5;

  explicit ModalWatcher(std::function<bool(QWidget*)> act);
  ~ModalWatcher() override;
  bool seen() const { return seen_; }

 private:
  void poll();

  std::function<bool(QWidget*)> act_;
  QTimer* timer_;
  int polls_ = 0;
  bool seen_ = false;
};

// The message box a dialog showed, answered with one of its buttons.
struct SeenBox {
  bool shown = false;
  QString caption;
  QString text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QMessageBox::StandardButtons buttons;
};

class BoxAnswerer {
 public:
  explicit BoxAnswerer(QMessageBox::StandardButton answer = QMessageBox::Ok);
  const SeenBox& box() const { return box_; }

 private:
  SeenBox box_;
  std::unique_ptr<ModalWatcher> watcher_;
};

// Answers the next file picker: chooses the given files, or cancels when there are none.
class PickerAnswerer {
 public:
  // Files to choose; empty cancels the picker.
  explicit PickerAnswerer(QStringList choose);
  bool shown() const { return shown_; }
  QString title() const { return title_; }
  QString directory() const { return directory_; }
  QStringList filters() const { return filters_; }
  int fileMode() const { return fileMode_; }

 private:
  QStringList choose_;
  bool shown_ = false;
  QString title_;
  QString directory_;
  QStringList filters_;
  int fileMode_ = -1;
  std::unique_ptr<ModalWatcher> watcher_;
};

// Records what the dialogs hand to QDesktopServices::openUrl, instead of starting
// programs, for the schemes file, http and mailto.
class OpenedUrls : public QObject {
  Q_OBJECT
 public:
  OpenedUrls();
  ~OpenedUrls() override;
  const QList<QUrl>& urls() const { return urls_; }

 public slots:
  void open(const QUrl& url);

 private:
  QList<QUrl> urls_;
};

// Clicks a check box on its indicator, where a user clicks: its centre may lie beyond
// the text of a box that the layout stretched.
void ClickCheckBox(QCheckBox* box);

// The texts of a combo box's list, in order.
QStringList ComboItems(QComboBox* box);

// The child of type T with the given object name.
template <typename T>
T* Child(QObject* parent, const char* name) {
  return parent->findChild<T*>(QString::fromLatin1(name));
}

}  // namespace parvane::testing
