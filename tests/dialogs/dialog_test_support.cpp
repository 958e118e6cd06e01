/*
 * Plays the user for the dialog tests. A timer polls for the active modal widget and hands it to a
 * callback, so a test can call a function that blocks in a dialog and still have that dialog
 * answered. The message box and file picker answerers build on this watcher: they refuse widgets
 * of another type, copy what theirs shows, then close it. They have to be created before the
 * dialog opens. The store fixture, the URL recorder and the small widget helpers work
 * independently of it.
 */
#include "dialog_test_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QComboBox>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QDesktopServices>
#include <QFileDialog>
#include <QLineEdit>
#include <QTimer>
#include <stdexcept>

namespace parvane::testing {

DialogFixture::DialogFixture() {
  // If this throws, the destructor and its StoreClose do not run, but the members already built
  // are still destroyed.
  if (!store.StoreOpen()) throw std::runtime_error("the store does not open");
}

// Closes the store before the members go; the folder is declared first and so is destroyed last.
DialogFixture::~DialogFixture() { store.StoreClose(); }

ModalWatcher::ModalWatcher(std::function<bool(QWidget*)> act) : act_(std::move(act)), timer_(new QTimer(this)) {
  timer_->setInterval(kPollMilliseconds);
  connect(timer_, &QTimer::timeout, this, &ModalWatcher::poll);
  timer_->start();
}

ModalWatcher::~ModalWatcher() { timer_->stop(); }

void ModalWatcher::poll() {
  // 5000 / 5 allows 1000 polls; the 1001st gives up. Polls on which the action refused the widget
  // count as well.
  if (++polls_ > kWaitMilliseconds / kPollMilliseconds) {
    timer_->stop();
    return;
  }
  QWidget* modal = QApplication::activeModalWidget();
  // False from the action means "not mine", and polling goes on. So seen() tells that a widget was
  // accepted and acted on, not merely that one appeared.
  if (modal == nullptr || !act_(modal)) return;
  seen_ = true;
  timer_->stop();
  // A dialog the action failed to close would hold its test forever: it is rejected
  // after a while, and the test then fails on what the dialog answered.
  auto* dialog = qobject_cast<QDialog*>(modal);
  if (dialog != nullptr) {
    // The dialog is the timer's context object, so the call is dropped if the dialog is destroyed
    // first.
    QTimer::singleShot(kWaitMilliseconds, dialog, [dialog] {
      if (dialog->isVisible()) dialog->reject();
    });
  }
}

BoxAnswerer::BoxAnswerer(QMessageBox::StandardButton answer) {
  watcher_ = std::make_unique<ModalWatcher>([this, answer](QWidget* modal) {
    auto* messageBox = qobject_cast<QMessageBox*>(modal);
    if (messageBox == nullptr) return false;
    box_.shown = true;
    box_.caption = messageBox->windowTitle();
    box_.text = messageBox->text();
    box_.icon = messageBox->icon();
    box_.buttons = messageBox->standardButtons();
    QAbstractButton* button = messageBox->button(answer);
    // A box without the wanted button is rejected, so that the dialog behind it can go on.
    if (button != nullptr) {
      button->click();
    } else {
      messageBox->reject();
    }
    return true;
  });
}

PickerAnswerer::PickerAnswerer(QStringList choose) : choose_(std::move(choose)) {
  watcher_ = std::make_unique<ModalWatcher>([this](QWidget* modal) {
    auto* picker = qobject_cast<QFileDialog*>(modal);
    if (picker == nullptr) return false;
    shown_ = true;
    title_ = picker->windowTitle();
    directory_ = picker->directory().absolutePath();
    filters_ = picker->nameFilters();
    fileMode_ = picker->fileMode();
    if (choose_.isEmpty()) {
      picker->reject();
      return true;
    }
    // Typed into the name field the way a user picks several files: "a" "b".
    QString typed;
    for (const QString& file : choose_) typed += QStringLiteral("\"%1\" ").arg(file);
    auto* nameField = picker->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (nameField != nullptr && choose_.size() > 1) {
      nameField->setText(typed.trimmed());
    } else {
      picker->selectFile(choose_.first());
    }
    // accept() is protected in QFileDialog, so it is called by name through the meta-object.
    QMetaObject::invokeMethod(picker, "accept");
    return true;
  });
}

OpenedUrls::OpenedUrls() {
  for (const char* scheme : {"file", "http", "https", "mailto"}) {
    QDesktopServices::setUrlHandler(QLatin1String(scheme), this, "open");
  }
}

OpenedUrls::~OpenedUrls() {
  for (const char* scheme : {"file", "http", "https", "mailto"}) QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
}

void ClickCheckBox(QCheckBox* box) {
  QStyleOptionButton option;
  option.initFrom(box);
  const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box);
  QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, indicator.center());
}

QStringList ComboItems(QComboBox* box) {
  QStringList items;
  for (int i = 0; i < box->count(); ++i) items.append(box->itemText(i));
  return items;
}

void OpenedUrls::open(const QUrl& url) { urls_.append(url); }

}  // namespace parvane::testing
