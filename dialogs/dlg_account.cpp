/*
 * Shows one account as check boxes and fields and writes it to the store when OK is pressed. The
 * constructor loads the record, adapts it to create or modify mode and fills the widgets before it
 * connects their signals. On OK the widgets are read once into an Entries value, which is checked
 * and then written; a failure at either step leaves the dialog open with the input intact. The
 * typed password travels apart from the rest of the record, through a store call of its own that
 * finds the account by accountno_.
 */
#include "dialogs/dlg_account.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/common.h"
#include "dialogs/dialog_support.h"
#include "store/share_store.h"

namespace parvane::dialogs {


namespace {

// The "Auth mode" list holds the modes in the order of their numbers; any other stored
// number opens as by password.
int AuthModeIndex(AuthMode mode) { return mode == AuthMode::ByAddress ? 1 : 0; }
// The inverse of AuthModeIndex. It depends on the order in which the constructor adds the two list
// items; an index other than 1 reads as by password.
AuthMode ChosenAuthMode(const QComboBox& list) {
  return list.currentIndex() == 1 ? AuthMode::ByAddress : AuthMode::ByPassword;
}

}  // namespace

CDlgAccount::CDlgAccount(ShareStore& store, Mode mode, std::int32_t accountno, QWidget* parent)
    : QDialog(parent),
      store_(store),
      mode_(mode),
      accountno_(accountno),
      heading_(new QLabel(QStringLiteral("Create a whitelist account for a friend."), this)),
      download_(new QCheckBox(QStringLiteral("Allow user to download my files."), this)),
      upload_(new QCheckBox(QStringLiteral("Allow user to upload files to me."), this)),
      remove_(new QCheckBox(QStringLiteral("Allow user to remove files."), this)),
      name_(new QLineEdit(this)),
      authMode_(new QComboBox(this)),
      loginUser_(new QLineEdit(this)),
      password_(new QLineEdit(this)),
      ipAddress_(new QLineEdit(this)) {
  setWindowTitle(QStringLiteral("Account"));
  setObjectName(QStringLiteral("CDlgAccount"));
  heading_->setObjectName(QStringLiteral("heading"));
  download_->setObjectName(QStringLiteral("download"));
  upload_->setObjectName(QStringLiteral("upload"));
  remove_->setObjectName(QStringLiteral("remove"));
  name_->setObjectName(QStringLiteral("name"));
  authMode_->setObjectName(QStringLiteral("authMode"));
  loginUser_->setObjectName(QStringLiteral("loginUser"));
  password_->setObjectName(QStringLiteral("password"));
  ipAddress_->setObjectName(QStringLiteral("ipAddress"));
  authMode_->addItems({QStringLiteral("Specified user name and password"), QStringLiteral("Specified IP Address")});
  password_->setEchoMode(QLineEdit::Password);

  auto* top = new QHBoxLayout;
  top->addWidget(dialogs::IconLabel(dialogs::DialogIcon("account"), this));
  top->addSpacing(8);
  top->addWidget(heading_, 1);

  auto* group = new QGroupBox(QStringLiteral("Authentication"), this);
  auto* form = new QFormLayout(group);
  form->addRow(QStringLiteral("Name"), name_);
  form->addRow(QStringLiteral("Auth mode"), authMode_);
  form->addRow(QStringLiteral("Login user"), loginUser_);
  form->addRow(QStringLiteral("Password"), password_);
  form->addRow(QStringLiteral("IP address"), ipAddress_);

  QDialogButtonBox* buttons = dialogs::OkCancelButtons(this);
  // The buttons are found by object name, so these names must match the ones OkCancelButtons
  // gives. A mismatch yields null, and modify mode calls cancel_ below.
  ok_ = buttons->findChild<QPushButton*>(QStringLiteral("ok"));
  cancel_ = buttons->findChild<QPushButton*>(QStringLiteral("cancel"));

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addSpacing(6);
  layout->addWidget(download_);
  layout->addWidget(upload_);
  layout->addWidget(remove_);
  layout->addSpacing(6);
  layout->addWidget(group);
  layout->addWidget(buttons);
  setMinimumWidth(400);

  // Opening: the record's values, then the mode's own changes.
  AccountRecord record;
  // With -1 nothing is loaded and the record keeps its default values, which the code below then
  // treats like those of a seed.
  if (accountno_ != -1) store_.GetAccount(accountno_, record);
  bool download = record.enabled;
  // Upload and remove count only together with download: a record with enabled false and
  // allowupload true opens with all three boxes clear. fillRecord keeps the same rule when
  // writing.
  bool upload = download && record.allowupload;
  const bool remove = download && record.allowdelete;
  AuthMode authMode = record.authmode == AuthMode::ByAddress ? AuthMode::ByAddress : AuthMode::ByPassword;
  QString name = ToQ(record.accountname);
  // A new account starts with download and upload ticked whatever the seed allows, while the
  // remove box still follows the seed. The name is cleared so that checkEntries insists on a new
  // one. A visitor as seed opens by address, with its address already filled in.
  if (mode_ == Mode::Create) {
    download = true;
    upload = true;
    name.clear();
    if (record.accounttype == AccountType::Visitor) authMode = AuthMode::ByAddress;
    // A seed's password is never copied: a whitelist account holds only its hash and a
    // visitor's is the secret its browser sent.
  } else {
    heading_->setText(QStringLiteral("Change access right of this account."));
    openedAuthMode_ = authMode;
    // All three conditions are needed before an empty password field may mean "unchanged". For a
    // visitor, or an account that was opened by address, a password has to be typed if the account
    // is to be saved as by password.
    hasStoredPassword_ = record.accounttype == AccountType::Whitelist && authMode == AuthMode::ByPassword &&
                         !record.loginpassword.empty();
    if (hasStoredPassword_) password_->setPlaceholderText(QStringLiteral("(unchanged)"));
  }
  download_->setChecked(download);
  upload_->setChecked(upload);
  remove_->setChecked(remove);
  name_->setText(name);
  authMode_->setCurrentIndex(AuthModeIndex(authMode));
  loginUser_->setText(ToQ(record.loginusername));
  ipAddress_->setText(ToQ(record.ipaddress));
  // Called by hand because the signals are connected only below. Connecting earlier would run the
  // handlers during the filling, and onAuthModeChanged also moves the focus.
  applyEnableRules();

  connect(download_, &QCheckBox::toggled, this, &CDlgAccount::onDownloadToggled);
  connect(authMode_, &QComboBox::currentIndexChanged, this, &CDlgAccount::onAuthModeChanged);
  if (mode_ == Mode::Modify) {
    cancel_->setFocus();
  } else {
    name_->setFocus();
  }
}

// Reads every field as typed, the disabled ones too, so the entries can hold credentials of the
// mode not chosen. checkEntries ignores those and fillRecord blanks them.
CDlgAccount::Entries CDlgAccount::takeEntries() const {
  Entries entries;
  entries.download = download_->isChecked();
  entries.upload = upload_->isChecked();
  entries.remove = remove_->isChecked();
  entries.name = ToStd(name_->text());
  entries.authMode = ChosenAuthMode(*authMode_);
  entries.loginUser = ToStd(loginUser_->text());
  entries.password = ToStd(password_->text());
  entries.ipAddress = ToStd(ipAddress_->text());
  return entries;
}

// Works from the widgets' present state alone, so it can be called at any time and repeated
// without effect.
void CDlgAccount::applyEnableRules() {
  const bool download = download_->isChecked();
  upload_->setEnabled(download);
  remove_->setEnabled(download);
  const bool byPassword = ChosenAuthMode(*authMode_) == AuthMode::ByPassword;
  loginUser_->setEnabled(byPassword);
  password_->setEnabled(byPassword);
  ipAddress_->setEnabled(!byPassword);
}

// Clearing download clears the two rights that depend on it. Ticking it again enables their boxes
// but does not bring the old ticks back.
void CDlgAccount::onDownloadToggled() {
  if (!download_->isChecked()) {
    upload_->setChecked(false);
    remove_->setChecked(false);
  }
  applyEnableRules();
}

void CDlgAccount::onAuthModeChanged() {
  // The fields must be enabled before the focus moves, since a disabled widget does not accept it.
  applyEnableRules();
  if (ChosenAuthMode(*authMode_) == AuthMode::ByAddress) {
    ipAddress_->setFocus();
  } else {
    loginUser_->setFocus();
  }
}

// Stops at the first failing test, shows its message, puts the focus on the field to correct and
// returns false. It tests the name first, then the credentials of the chosen mode, and on a create
// also looks for an account that already uses them.
bool CDlgAccount::checkEntries(const Entries& entries) {
  const auto fail = [this](const char* message, QLineEdit* focus) {
    dialogs::ShowInformation(this, QString::fromLatin1(message));
    focus->setFocus();
    return false;
  };
  const bool create = mode_ == Mode::Create;
  if (entries.name.empty()) return fail("Please input a name for the new account.", name_);
  if (entries.authMode == AuthMode::ByPassword) {
    // An empty password keeps the stored one while the account stays a password account.
    const bool keepsPassword = !create && hasStoredPassword_ && openedAuthMode_ == AuthMode::ByPassword;
    // Example: an account opened by password with a stored hash passes with the field left empty.
    // One opened by address and switched to by password fails, as hasStoredPassword_ is false for
    // it.
    const bool passwordMissing = entries.password.empty() && !keepsPassword;
    if (entries.loginUser.empty() || passwordMissing) {
      return fail("Please input login user name and password for authentication.",
                  entries.loginUser.empty() ? loginUser_ : password_);
    }
    // On a create the typed password is known to be non-empty here, because keepsPassword cannot
    // be true in that mode.
    if (create &&
        store_.CountRows(StoreTable::Accounts, Condition::WhitelistByLogin(entries.loginUser, entries.password)) > 0) {
      return fail("The authentication of username and password already exists.", loginUser_);
    }
  } else {
    if (entries.ipAddress.empty()) return fail("Please input IP address for authentication.", ipAddress_);
    if (create && store_.CountRows(StoreTable::Accounts, Condition::WhitelistByAddress(entries.ipAddress)) > 0) {
      return fail("The authentication of IP Address already exists.", ipAddress_);
    }
  }
  return true;
}

// Sets only what the dialog edits. Number, parent, type and creation time stay as they are in the
// record, so the caller has to supply them: writeCreate sets them, writeModify loads them from the
// store.
void CDlgAccount::fillRecord(const Entries& entries, AccountRecord& record) {
  const bool byPassword = entries.authMode == AuthMode::ByPassword;
  record.enabled = entries.download;
  record.allowdelete = entries.download && entries.remove;
  record.allowupload = entries.download && entries.upload;
  record.accountname = entries.name;
  record.authmode = entries.authMode;
  record.ipaddress = byPassword ? std::string() : entries.ipAddress;
  record.loginusername = byPassword ? entries.loginUser : std::string();
  if (!byPassword) record.loginpassword.clear();
}

// Works on accountno_, so writeCreate must have set it to the new number, and inserted the row,
// before it calls this.
bool CDlgAccount::storeTypedPassword(const Entries& entries) {
  if (entries.authMode != AuthMode::ByPassword || entries.password.empty()) return true;
  return store_.SetAccountPassword(accountno_, entries.password);
}

// Takes a number, inserts the account without a password, then stores the typed password as a
// second step. If that second step fails, the new row is taken out again, so a failed create adds
// no account.
bool CDlgAccount::writeCreate(const Entries& entries) {
  const auto fail = [this] {
    dialogs::ShowInformation(this, QStringLiteral("Account create failed for unknown error."));
    return false;
  };
  AccountRecord record;
  record.accountno = store_.NextNumber(StoreCounter::AccountCounter);
  // A negative number means that the counter gave none; nothing has been inserted at this point.
  if (record.accountno < 0) return fail();
  record.accountparent = 0;
  record.accounttype = AccountType::Whitelist;
  record.createtime = FormatNow(DateTimeFormat(DateTimeParts::DateAndTime));
  accountno_ = record.accountno;
  fillRecord(entries, record);
  // The typed password is never part of the inserted record; it reaches the store through
  // storeTypedPassword only.
  record.loginpassword.clear();
  if (!store_.InsertAccount(record)) return fail();
  if (!storeTypedPassword(entries)) {
    // No account is left behind that its friend could not log on to.
    store_.DeleteRows(StoreTable::Accounts, Condition::AccountByNumber(record.accountno));
    return fail();
  }
  return true;
}

// Loads the record afresh instead of keeping the one from the opening, so the fields that the
// dialog does not show keep their present values.
bool CDlgAccount::writeModify(const Entries& entries) {
  AccountRecord record;
  if (!store_.GetAccount(accountno_, record)) return false;  // deleted meanwhile: stay open
  fillRecord(entries, record);
  // The order matters: when the update fails, the password is not attempted.
  if (!store_.UpdateAccount(record) || !storeTypedPassword(entries)) {
    dialogs::ShowInformation(this, QStringLiteral("Account modify failed for unknown error."));
    return false;
  }
  return true;
}

// Replaces the plain closing of QDialog: the base accept, which ends the dialog with an accepted
// result, runs only after the account has been written.
void CDlgAccount::accept() {
  const Entries entries = takeEntries();
  if (!checkEntries(entries)) return;
  const bool written = mode_ == Mode::Create ? writeCreate(entries) : writeModify(entries);
  if (written) QDialog::accept();
}

}  // namespace parvane::dialogs
