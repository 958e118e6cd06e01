/*
 * Offers web addresses in an editable list and opens the chosen or typed one in the browser. The
 * constructor puts the first own address in the edit field, and the other own addresses and the
 * remembered slots in the list. Accepting opens the address and, if the box is ticked, stores it
 * in the next slot of the ring; removing takes it out of the list and clears a slot that holds it.
 * List items and slots share no numbering, so the two are matched by text, ignoring letter case.
 */
#include "dialogs/dlg_friends_shares.h"

#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDesktopServices>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

#include "dialogs/dialog_support.h"
#include "settings/settings_file.h"

namespace parvane::dialogs {


namespace {
// The port a URL leaves out.
constexpr int kHttpPort = 80;

// Bounds a count from the settings file to 0 to 99: -5 reads no slot and 5000 reads 99. The loops
// start at slot 1, so the result is also the last slot number read.
long SlotsToRead(long count) { return std::clamp(count, 0L, CDlgFriendsShares::kMaxSlotCount); }
}  // namespace

QString CDlgFriendsShares::AddressUrl(const std::string& address, int port) {
  return port == kHttpPort ? QStringLiteral("http://%1").arg(ToQ(address))
                           : QStringLiteral("http://%1:%2").arg(ToQ(address)).arg(port);
}

CDlgFriendsShares::CDlgFriendsShares(const std::vector<std::string>& ownAddresses, int port, QWidget* parent)
    : QDialog(parent), address_(new QComboBox(this)), remember_(new QCheckBox(QStringLiteral("Remember this site"), this)) {
  setWindowTitle(QStringLiteral("Visit more shares"));
  setObjectName(QStringLiteral("CDlgFriendsShares"));
  address_->setObjectName(QStringLiteral("address"));
  remember_->setObjectName(QStringLiteral("remember"));
  address_->setEditable(true);
  address_->setInsertPolicy(QComboBox::NoInsert);
  address_->setMinimumContentsLength(32);
  remember_->setChecked(true);

  // Starts at 1 because the first own address goes into the edit field below and not into the
  // list.
  for (std::size_t i = 1; i < ownAddresses.size(); ++i) address_->addItem(AddressUrl(ownAddresses[i], port));
  const long slotCount = SlotsToRead(SettingsFile::Read(Setting::FriendsCount));
  for (long slot = 1; slot <= slotCount; ++slot) {
    const std::string remembered = SettingsFile::ReadSlot(Setting::FriendsAddress, slot);
    // A cleared slot is an empty text in the middle of the numbering, so it is skipped and does
    // not end the loop.
    if (!remembered.empty()) address_->addItem(ToQ(remembered));
  }
  address_->setCurrentIndex(-1);
  address_->setEditText(ownAddresses.empty() ? QStringLiteral("http://") : AddressUrl(ownAddresses.front(), port));

  auto* copy = new QToolButton(this);
  copy->setObjectName(QStringLiteral("copy"));
  copy->setIcon(dialogs::DialogIcon("copy"));
  copy->setToolTip(QStringLiteral("Copy the address"));
  auto* remove = dialogs::IconButton(QStyle::SP_TrashIcon, QStringLiteral("Remove"), "remove", this);
  auto* open = new QPushButton(QStringLiteral("Open"), this);
  open->setObjectName(QStringLiteral("open"));
  open->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancel->setObjectName(QStringLiteral("cancel"));
  // A push button in a dialog is auto-default unless told otherwise and takes the Enter key while
  // it has focus. Turning that off keeps Cancel from taking Enter over from Open.
  cancel->setAutoDefault(false);

  auto* addressRow = new QHBoxLayout;
  addressRow->addWidget(new QLabel(QStringLiteral("Address"), this));
  addressRow->addWidget(address_, 1);
  addressRow->addWidget(copy);
  auto* fields = new QVBoxLayout;
  fields->addLayout(addressRow);
  fields->addWidget(remember_);
  auto* top = new QHBoxLayout;
  top->addWidget(dialogs::IconLabel(dialogs::DialogIcon("friends"), this), 0, Qt::AlignTop);
  top->addSpacing(8);
  top->addLayout(fields, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(remove);
  buttons->addStretch(1);
  buttons->addWidget(open);
  buttons->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addSpacing(8);
  layout->addLayout(buttons);

  // The combo box keeps its current index while the user edits the text, so chosen_ tracks
  // separately whether the text still stands for a list item. textEdited fires for typing only,
  // not for setEditText, which is why onRemove resets chosen_ itself.
  connect(address_, &QComboBox::currentIndexChanged, this, [this](int index) { chosen_ = index; });
  connect(address_->lineEdit(), &QLineEdit::textEdited, this, [this] { chosen_ = -1; });
  connect(copy, &QToolButton::clicked, this, &CDlgFriendsShares::onCopy);
  connect(remove, &QPushButton::clicked, this, &CDlgFriendsShares::onRemove);
  connect(open, &QPushButton::clicked, this, &CDlgFriendsShares::accept);
  connect(cancel, &QPushButton::clicked, this, &CDlgFriendsShares::reject);
}

bool CDlgFriendsShares::isBlankAddress(const QString& address) {
  return address.isEmpty() || address.compare(QLatin1String("http://"), Qt::CaseInsensitive) == 0;
}

void CDlgFriendsShares::accept() {
  const QString address = address_->currentText();
  // Only QDialog::accept closes the dialog, so returning here leaves it open for an address to be
  // entered.
  if (isBlankAddress(address)) return;
  // The browser gets the address as typed; whether it opened is not checked.
  QDesktopServices::openUrl(QUrl(address, QUrl::TolerantMode));
  if (remember_->isChecked()) remember(address);
  QDialog::accept();
}

// Stores the address in the slot after the one written last, overwriting what is there, unless a
// slot that is checked already holds it.
void CDlgFriendsShares::remember(const QString& address) {
  // The duplicate check reads "Count" with 0 by default, so a file without it checks
  // no slot and an address may then stand in several slots.
  const long slotCount = SlotsToRead(
      SettingsFile::ReadInt(Setting::FriendsCount.key.section, Setting::FriendsCount.key.name, 0));
  for (long slot = 1; slot <= slotCount; ++slot) {
    const QString remembered = ToQ(SettingsFile::ReadSlot(Setting::FriendsAddress, slot));
    // A match returns before anything is written, so opening a remembered address again does not
    // advance the ring.
    if (!remembered.isEmpty() && remembered.compare(address, Qt::CaseInsensitive) == 0) return;
  }
  // A last slot of 4 gives 5; a 9 gives 10, which wraps to 1; a -3 in the file gives -2, which
  // also becomes 1.
  long next = SettingsFile::Read(Setting::FriendsLastSlot) + 1;
  // The ring runs over slots 1 to 9, also when the file holds a slot outside it.
  if (next < 1 || next > kRingSlots) next = 1;
  SettingsFile::WriteSlot(Setting::FriendsAddress, next, ToStd(address));
  SettingsFile::Write(Setting::FriendsLastSlot, next);
}

// Takes the shown address out of the list and out of the settings. Text that matches no list item
// ends the method before the settings are touched.
void CDlgFriendsShares::onRemove() {
  const QString address = address_->currentText();
  if (isBlankAddress(address)) return;
  int item = chosen_;
  // chosen_ names the exact item the user picked, which matters when two items hold the same text.
  // After typing, the first item equal to the text is taken instead.
  if (item < 0 || item >= address_->count()) {
    item = -1;
    for (int i = 0; i < address_->count(); ++i) {
      if (address_->itemText(i).compare(address, Qt::CaseInsensitive) == 0) {
        item = i;
        break;
      }
    }
  }
  if (item < 0) return;
  // Removing the current item can make the combo box select a neighbour, which changes the field's
  // text and chosen_. The loop below therefore works with the copy of the address made at the
  // start, and the last lines reset the field and chosen_.
  address_->removeItem(item);

  // Only the lowest slot that holds the address is cleared; "CurNN" stays.
  const long slotCount = SlotsToRead(SettingsFile::Read(Setting::FriendsCount));
  for (long slot = 1; slot <= slotCount; ++slot) {
    const QString remembered = ToQ(SettingsFile::ReadSlot(Setting::FriendsAddress, slot));
    if (!remembered.isEmpty() && remembered.compare(address, Qt::CaseInsensitive) == 0) {
      // The slot is emptied, not closed up, so the other addresses keep their numbers. An own
      // address that was never remembered has no slot, and the loop then ends without writing.
      SettingsFile::WriteSlot(Setting::FriendsAddress, slot, "");
      break;
    }
  }
  address_->setCurrentIndex(-1);
  address_->setEditText(QStringLiteral("http://"));
  chosen_ = -1;
}

void CDlgFriendsShares::onCopy() {
  const QString address = address_->currentText();
  // An empty field leaves the clipboard as it was.
  if (address.isEmpty()) return;
  QGuiApplication::clipboard()->setText(address);
}

}  // namespace parvane::dialogs
