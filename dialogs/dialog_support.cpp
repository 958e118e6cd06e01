/*
 * Supplies the building blocks the dialogs share: pictures, headings, buttons, message boxes and
 * folder handling. Pictures come from resources that DialogIcon registers on first use, and
 * ProgramIcon falls back on it when the application has no icon. Widgets are created with the
 * given parent, which then owns them.
 */
#include "dialogs/dialog_support.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QMessageBox>
#include <QUrl>
#include <mutex>

// The resources of a static library register only when asked to, from outside any
// namespace.
static void InitDialogResources() { Q_INIT_RESOURCE(dialogs); }

namespace parvane::dialogs {

QIcon DialogIcon(const char* name) {
  // Registration must precede the first lookup of a resource path, and the flag limits it to one
  // run.
  static std::once_flag registered;
  std::call_once(registered, InitDialogResources);
  return QIcon(QStringLiteral(":/parvane/dialogs/%1.svg").arg(QLatin1String(name)));
}

QIcon ProgramIcon() {
  QIcon icon = QApplication::windowIcon();
  return icon.isNull() ? DialogIcon("parvane") : icon;
}

QLabel* IconLabel(const QIcon& icon, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setPixmap(icon.pixmap(kDialogIconSize, kDialogIconSize));
  label->setFixedSize(kDialogIconSize, kDialogIconSize);
  label->setAlignment(Qt::AlignCenter);
  return label;
}

// The labels belong to `parent` at once, but the returned layout has no owner until the caller
// adds it to another layout or sets it on a widget.
QHBoxLayout* IconHeading(const QIcon& icon, const QStringList& lines, QWidget* parent) {
  auto* text = new QVBoxLayout;
  for (const QString& line : lines) text->addWidget(new QLabel(line, parent));
  auto* heading = new QHBoxLayout;
  heading->addWidget(IconLabel(icon, parent), 0, Qt::AlignTop);
  heading->addSpacing(8);
  heading->addLayout(text, 1);
  return heading;
}

// `parent` must not be null, since its style supplies the picture.
QPushButton* IconButton(QStyle::StandardPixmap picture, const QString& text, const char* objectName,
                        QWidget* parent) {
  auto* button = new QPushButton(parent->style()->standardIcon(picture), text, parent);
  button->setObjectName(QLatin1String(objectName));
  // Push buttons in a dialog are auto-default otherwise, and Enter could press this one instead of
  // the OK button.
  button->setAutoDefault(false);
  return button;
}

// Custom texts get the accept and reject roles, so they raise the same accepted and rejected
// signals as the standard buttons.
QDialogButtonBox* OkCancelButtons(QDialog* dialog, const QString& okText, const QString& cancelText) {
  auto* buttons = new QDialogButtonBox(dialog);
  QPushButton* ok = okText.isEmpty() ? buttons->addButton(QDialogButtonBox::Ok)
                                     : buttons->addButton(okText, QDialogButtonBox::AcceptRole);
  QPushButton* cancel = cancelText.isEmpty() ? buttons->addButton(QDialogButtonBox::Cancel)
                                             : buttons->addButton(cancelText, QDialogButtonBox::RejectRole);
  ok->setObjectName(QStringLiteral("ok"));
  cancel->setObjectName(QStringLiteral("cancel"));
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  return buttons;
}

void ShowInformation(QWidget* parent, const QString& text) {
  QMessageBox::information(parent, QString::fromLatin1(kMessageCaption), text, QMessageBox::Ok);
}

bool AskYesNo(QWidget* parent, const QString& text) {
  // No is the default button, so a hasty Enter does not confirm; closing the box does not count as
  // Yes either.
  return QMessageBox::question(parent, QString::fromLatin1(kMessageCaption), text,
                               QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

void OpenLocalFolder(const QString& folder) { QDesktopServices::openUrl(QUrl::fromLocalFile(folder)); }

// "/home/a/b.txt" gives "/home/a" and "/b.txt" gives "/". A path without a slash comes back
// unchanged.
QString FolderOfPath(const QString& path) {
  const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
  if (slash < 0) return path;
  if (slash == 0) return QStringLiteral("/");
  return path.left(slash);
}

}  // namespace parvane::dialogs
