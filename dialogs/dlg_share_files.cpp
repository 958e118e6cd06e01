/*
 * Gathers file paths over one or more rounds of the file picker and shares them together on OK.
 * selection_ holds the paths, and the list selected_ mirrors it behind a count line at index 0, so
 * adding and removing must change both. The pick buttons and Browse differ only in the start
 * folder they give to pickFrom, which writes the folder it ends with back to the folder field.
 * Nothing reaches the store before accept, so leaving the dialog another way drops the selection.
 */
#include "dialogs/dlg_share_files.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "dialogs/dialog_support.h"
#include "settings/settings_file.h"
#include "store/share_store.h"

namespace parvane::dialogs {

namespace {

// Makes a button with its text beside a standard icon. The parent owns it and must not be null,
// since its style supplies the picture.
QToolButton* PickButton(const QString& text, QStyle::StandardPixmap picture, const QString& tip,
                        const char* objectName, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setText(text);
  button->setIcon(parent->style()->standardIcon(picture));
  button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  button->setToolTip(tip);
  button->setObjectName(QLatin1String(objectName));
  return button;
}

}  // namespace

CDlgShareFiles::CDlgShareFiles(ShareStore& store, QWidget* parent)
    : QDialog(parent),
      store_(store),
      folder_(new QComboBox(this)),
      shareAsAuth_(new QCheckBox(QStringLiteral("Share as auth."), this)),
      selected_(new QComboBox(this)) {
  setWindowTitle(QStringLiteral("Share files"));
  setObjectName(QStringLiteral("CDlgShareFiles"));
  folder_->setObjectName(QStringLiteral("folder"));
  shareAsAuth_->setObjectName(QStringLiteral("shareAsAuth"));
  selected_->setObjectName(QStringLiteral("selected"));

  folder_->setEditable(true);
  folder_->setInsertPolicy(QComboBox::InsertAlphabetically);
  folder_->addItem(dialogs::ToQ(UploadFolder()));
  // Adding the upload folder made it the current item. Clearing the index and the text lets the
  // field open empty, with that folder only on offer in the list.
  folder_->setCurrentIndex(-1);
  folder_->setEditText(QString());
  shareAsAuth_->setChecked(true);
  // Sizes the box by a minimum length and not by its items, so a long path does not widen the
  // dialog.
  selected_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  // Reserves index 0 for the count line. It must exist before rewriteCountLine runs, because that
  // sets the text of an existing item and adds none.
  selected_->addItem(QString());
  rewriteCountLine();

  auto* pickDocuments = PickButton(QStringLiteral("M"), QStyle::SP_DirHomeIcon,
                                   QStringLiteral("My documents"), "pickDocuments", this);
  auto* pickDesktop = PickButton(QStringLiteral("T"), QStyle::SP_DesktopIcon, QStringLiteral("Desktop"),
                                 "pickDesktop", this);
  auto* pickRoot = PickButton(QStringLiteral("/"), QStyle::SP_DriveHDIcon, QStringLiteral("The whole file system"), "pickRoot",
                              this);
  auto* pickMedia = PickButton(QStringLiteral("Media"), QStyle::SP_DriveCDIcon, QStringLiteral("Disks and media in /media"),
                               "pickMedia", this);
  auto* browse = dialogs::IconButton(QStyle::SP_DialogOpenButton, QStringLiteral("Browse"), "browse", this);
  auto* explorer = dialogs::IconButton(QStyle::SP_DirOpenIcon, QStringLiteral("Open folder"), "explorer", this);
  explorer->setToolTip(QStringLiteral("Open the folder in the file manager"));
  auto* remove = dialogs::IconButton(QStyle::SP_TrashIcon, QStringLiteral("Remove"), "remove", this);

  QHBoxLayout* top = dialogs::IconHeading(dialogs::DialogIcon("share"),
                                          {QStringLiteral("Click Browse to select file(s) for sharing."),
                                           QStringLiteral("Click Open folder to show it in your file manager.")},
                                          this);

  auto* grid = new QGridLayout;
  grid->setColumnStretch(1, 1);
  grid->addWidget(new QLabel(QStringLiteral("Folder"), this), 0, 0);
  grid->addWidget(folder_, 0, 1);
  grid->addWidget(browse, 0, 2);
  auto* picks = new QHBoxLayout;
  picks->addWidget(pickDocuments);
  picks->addWidget(pickDesktop);
  picks->addWidget(pickRoot);
  picks->addWidget(pickMedia);
  picks->addStretch(1);
  picks->addWidget(shareAsAuth_);
  grid->addLayout(picks, 1, 1);
  grid->addWidget(explorer, 1, 2);
  grid->addWidget(new QLabel(QStringLiteral("Selected"), this), 2, 0);
  grid->addWidget(selected_, 2, 1);
  grid->addWidget(remove, 2, 2);

  QDialogButtonBox* buttons = dialogs::OkCancelButtons(this);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addSpacing(8);
  layout->addLayout(grid);
  layout->addSpacing(4);
  layout->addWidget(buttons);
  setMinimumWidth(520);

  connect(pickDocuments, &QToolButton::clicked, this, &CDlgShareFiles::onPickDocuments);
  connect(pickDesktop, &QToolButton::clicked, this, &CDlgShareFiles::onPickDesktop);
  connect(pickRoot, &QToolButton::clicked, this, &CDlgShareFiles::onPickRoot);
  connect(pickMedia, &QToolButton::clicked, this, &CDlgShareFiles::onPickMedia);
  connect(browse, &QPushButton::clicked, this, &CDlgShareFiles::onBrowse);
  connect(explorer, &QPushButton::clicked, this, &CDlgShareFiles::onExplorer);
  connect(remove, &QPushButton::clicked, this, &CDlgShareFiles::onRemove);
}

void CDlgShareFiles::onPickDocuments() {
  pickFrom(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
}

void CDlgShareFiles::onPickDesktop() {
  pickFrom(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation));
}

void CDlgShareFiles::onPickRoot() { pickFrom(QStringLiteral("/")); }

void CDlgShareFiles::onPickMedia() { pickFrom(QStringLiteral("/media")); }

// Starts from whatever the field shows, be it typed text or the folder that the last round left
// there.
void CDlgShareFiles::onBrowse() { pickFrom(folder_->currentText()); }

// Runs one modal round of the picker and adds the chosen files to the selection. The folder field
// is updated even after a cancel: choosing the "/" button and cancelling leaves "/" in the field,
// and the selection stays as it was.
void CDlgShareFiles::pickFrom(const QString& startFolder) {
  startFolder_ = startFolder;
  QFileDialog picker(this, QStringLiteral("Select files"), startFolder_, QStringLiteral("All Files (*)"));
  picker.setObjectName(QStringLiteral("filePicker"));
  picker.setFileMode(QFileDialog::ExistingFiles);
  picker.setAcceptMode(QFileDialog::AcceptOpen);
  if (picker.exec() == QDialog::Accepted) {
    const QStringList picked = picker.selectedFiles();
    for (const QString& path : picked) {
      // Linux file names distinguish letter case, so only an equal path is a duplicate.
      if (!selection_.contains(path)) {
        // Both get the path in the same step, so item n of selected_ stays entry n - 1 of
        // selection_: the first path is item 1, behind the count line.
        selection_.append(path);
        selected_->addItem(path);
      }
    }
    // The user may have changed folder inside the picker, so the last chosen file and not the
    // start folder decides where the next Browse begins.
    if (!picked.isEmpty()) startFolder_ = dialogs::FolderOfPath(picked.last());
    rewriteCountLine();
  }
  folder_->setEditText(startFolder_);
}

// Makes the count line current again after a change, so the closed box shows, say, "3 file(s)
// selected" and not one of the paths. It reads the size of selection_, so it must be called after
// that has changed.
void CDlgShareFiles::rewriteCountLine() {
  selected_->setItemText(0, QStringLiteral("%1 file(s) selected").arg(selection_.size()));
  selected_->setCurrentIndex(0);
}

void CDlgShareFiles::onRemove() {
  const int chosen = selected_->currentIndex();
  // Index 0 is the count line and -1 means no selection; neither stands for a file. The user
  // therefore has to choose a path in the list before Remove does anything.
  if (chosen <= 0) return;
  // The path is read before its item goes, as it is the key for finding the entry in selection_.
  // pickFrom lets no path in twice, so removeOne takes out the only match.
  const QString path = selected_->itemText(chosen);
  selected_->removeItem(chosen);
  selection_.removeOne(path);
  rewriteCountLine();
}

void CDlgShareFiles::onExplorer() {
  QString folder = folder_->currentText();
  // An empty field stands for the working folder of the process.
  if (folder.isEmpty()) folder = QDir::currentPath();
  dialogs::OpenLocalFolder(folder);
  // Closes the dialog as cancelled, so files selected so far are not shared.
  reject();
}

void CDlgShareFiles::accept() {
  // With nothing selected, OK does nothing and the dialog stays open.
  if (selection_.isEmpty()) return;
  // The box is read once, at OK, so one mode applies to the whole selection, however the box stood
  // when each file was picked.
  const ShareMode mode = shareAsAuth_->isChecked() ? ShareMode::Auth : ShareMode::Free;
  // Each share reports ShareChanged itself; missing files and folders are skipped.
  for (const QString& path : selection_) {
    store_.ShareFile(dialogs::ToStd(path), mode, ShareOrigin::Local, std::string());
  }
  QDialog::accept();
}

}  // namespace parvane::dialogs
