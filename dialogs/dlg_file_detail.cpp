/*
 * Shows one share and lets the user change its mode, drop it from the store, delete the file
 * itself or open its folder. The constructor reads the share by fileno_ and the file's facts from
 * disk; later actions go back to the store by number instead of relying on the record read then. A
 * change is made in the store first and reported after that, so whoever listens finds the new
 * state. Each action that completes also closes the dialog.
 */
#include "dialogs/dlg_file_detail.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <filesystem>
#include <system_error>

#include "common/common.h"
#include "dialogs/dialog_support.h"
#include "store/share_store.h"

namespace parvane::dialogs {


CDlgFileDetail::CDlgFileDetail(ShareStore& store, std::int32_t fileno, QWidget* parent)
    : QDialog(parent),
      store_(store),
      fileno_(fileno),
      modeIcon_(new QLabel(this)),
      name_(new QLineEdit(this)),
      folder_(new QLineEdit(this)),
      date_(new QLineEdit(this)),
      size_(new QLineEdit(this)),
      memo_(new QLineEdit(this)),
      shareAsAuth_(new QCheckBox(QStringLiteral("Share as auth"), this)) {
  setWindowTitle(QStringLiteral("File detail"));
  setObjectName(QStringLiteral("CDlgFileDetail"));
  modeIcon_->setObjectName(QStringLiteral("modeIcon"));
  name_->setObjectName(QStringLiteral("name"));
  folder_->setObjectName(QStringLiteral("path"));
  date_->setObjectName(QStringLiteral("date"));
  size_->setObjectName(QStringLiteral("size"));
  memo_->setObjectName(QStringLiteral("memo"));
  shareAsAuth_->setObjectName(QStringLiteral("shareAsAuth"));
  date_->setReadOnly(true);
  size_->setReadOnly(true);
  size_->setAlignment(Qt::AlignRight);
  memo_->setReadOnly(true);
  // Fixed at the icon's size, so swapping the picture does not shift the layout.
  modeIcon_->setFixedSize(dialogs::kDialogIconSize, dialogs::kDialogIconSize);

  auto* top = new QHBoxLayout;
  top->addWidget(modeIcon_);
  top->addSpacing(8);
  top->addWidget(name_, 1);

  auto* sizeRow = new QHBoxLayout;
  sizeRow->addWidget(size_, 1);
  sizeRow->addWidget(new QLabel(QStringLiteral("(Bytes)"), this));
  auto* group = new QGroupBox(QStringLiteral("Information"), this);
  auto* form = new QFormLayout(group);
  form->addRow(QStringLiteral("Path"), folder_);
  form->addRow(QStringLiteral("Date"), date_);
  form->addRow(QStringLiteral("Size"), sizeRow);
  form->addRow(QStringLiteral("Memo"), memo_);
  form->addRow(QString(), shareAsAuth_);

  auto* remove = dialogs::IconButton(QStyle::SP_DialogDiscardButton, QStringLiteral("Remove"), "remove", this);
  auto* deleteButton = dialogs::IconButton(QStyle::SP_TrashIcon, QStringLiteral("Delete"), "delete", this);
  auto* explorer = dialogs::IconButton(QStyle::SP_DirOpenIcon, QStringLiteral("Open folder"), "explorer", this);
  explorer->setToolTip(QStringLiteral("Open the folder in the file manager"));
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  auto* close = new QPushButton(QStringLiteral("Close"), this);
  ok->setObjectName(QStringLiteral("ok"));
  close->setObjectName(QStringLiteral("close"));
  ok->setDefault(true);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(remove);
  buttons->addWidget(deleteButton);
  buttons->addWidget(explorer);
  buttons->addStretch(1);
  buttons->addWidget(ok);
  buttons->addWidget(close);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(group);
  layout->addLayout(buttons);
  setMinimumWidth(460);

  SharedFileRecord share;
  // When the share is no longer in the store, the fields stay empty, fullPath_ stays empty too and
  // the box is ticked as auth.
  if (store_.GetShare(fileno_, share)) {
    // Kept apart from the visible fields and set before the file is looked at, so onDelete knows
    // the path even when the facts could not be read.
    fullPath_ = ToQ(share.filepath);
    FileFacts facts;
    // For a file that cannot be read, name, folder, date and size stay blank, while the memo and
    // the mode still come from the store.
    if (ReadFileFacts(share.filepath, facts)) {
      name_->setText(ToQ(facts.name));
      folder_->setText(dialogs::FolderOfPath(ToQ(share.filepath)));
      date_->setText(ToQ(facts.lastWriteText));
      size_->setText(ToQ(facts.sizeText));
    }
    memo_->setText(share.isupload
                       ? QStringLiteral("Uploaded by %1 at %2").arg(ToQ(share.uploader), ToQ(share.sharetime))
                       : QStringLiteral("Shared at %1").arg(ToQ(share.sharetime)));
    // Only Free clears the box; any other stored mode shows as auth.
    shareAsAuth_->setChecked(share.sharemode != ShareMode::Free);
  } else {
    shareAsAuth_->setChecked(true);
  }
  // Called by hand because the toggled signal is not connected yet.
  showModeIcon();

  connect(shareAsAuth_, &QCheckBox::toggled, this, &CDlgFileDetail::onModeToggled);
  connect(ok, &QPushButton::clicked, this, &CDlgFileDetail::accept);
  connect(close, &QPushButton::clicked, this, &CDlgFileDetail::reject);
  connect(remove, &QPushButton::clicked, this, &CDlgFileDetail::onRemove);
  connect(deleteButton, &QPushButton::clicked, this, &CDlgFileDetail::onDelete);
  connect(explorer, &QPushButton::clicked, this, &CDlgFileDetail::onExplorer);
}

// Follows the check box and not the store, so the icon previews the mode before OK saves it.
void CDlgFileDetail::showModeIcon() {
  const QIcon icon = dialogs::DialogIcon(shareAsAuth_->isChecked() ? "auth" : "free");
  modeIcon_->setPixmap(icon.pixmap(dialogs::kDialogIconSize, dialogs::kDialogIconSize));
  modeIcon_->setToolTip(shareAsAuth_->isChecked() ? QStringLiteral("Auth") : QStringLiteral("Free"));
}

void CDlgFileDetail::onModeToggled() { showModeIcon(); }

// Saves the mode only; the other fields are not written back. The record is read again so that the
// update carries its present values. Example: stored as Free with the box ticked, the share is
// updated to Auth and reported; stored as Auth with the box ticked, nothing is written and the
// dialog just closes.
void CDlgFileDetail::accept() {
  SharedFileRecord share;
  if (!store_.GetShare(fileno_, share)) return;  // removed meanwhile: stay open
  const ShareMode mode = shareAsAuth_->isChecked() ? ShareMode::Auth : ShareMode::Free;
  if (share.sharemode != mode) {
    share.sharemode = mode;
    if (store_.UpdateShare(share)) store_.ReportShareChanged(fileno_);
  }
  QDialog::accept();
}

// Ends the sharing but leaves the file on disk. It closes with reject(), since accept() would look
// for the deleted row and keep the dialog open.
void CDlgFileDetail::onRemove() {
  store_.DeleteRows(StoreTable::Shares, Condition::ShareByNumber(fileno_));
  store_.ReportShareRemoved(fileno_);
  reject();
}

// Does what onRemove does and deletes the file as well, after a confirmation. Answering no returns
// to the dialog with nothing changed.
void CDlgFileDetail::onDelete() {
  if (!dialogs::AskYesNo(this, QStringLiteral("Are you sure to remove this file and delete original file?\n"
                                              "Warning: the file is deleted for good."))) {
    return;
  }
  const std::string path = ToStd(fullPath_);
  // The row goes first, so the store no longer lists the share by the time the file disappears.
  store_.DeleteRows(StoreTable::Shares, Condition::ShareByNumber(fileno_));
  // Only a file is deleted; a folder that came to stand at the path stays.
  std::error_code error;
  // An empty path means that the share was not found at opening, and no file is touched. The
  // folder test is needed because std::filesystem::remove would also delete an empty folder.
  // Passing `error` makes both calls report a failure there instead of throwing, so a file that is
  // already gone does not interrupt the steps below.
  if (!path.empty() && !std::filesystem::is_directory(path, error)) std::filesystem::remove(path, error);
  store_.ReportShareRemoved(fileno_);
  reject();
}

// Closes with reject(), so a mode toggled but not yet confirmed with OK is dropped.
void CDlgFileDetail::onExplorer() {
  dialogs::OpenLocalFolder(folder_->text());
  reject();
}

}  // namespace parvane::dialogs
