// The account dialog driven through its widgets against a real store: the opening
// values of both modes, the enable rules, every check of OK in its order, and what
// create and modify write (passwords only as hashes).
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "dialog_test_support.h"
#include "dialogs/dialogs.h"
#include "dialogs/dlg_account.h"

using namespace parvane;
using namespace parvane::dialogs;
using namespace parvane::testing;

namespace {

// Writes the account straight into the store, past the dialog and its checks. The number is drawn
// first because the record carries it. A failed insert gives -1, which is why callers test for a
// result above 0.
std::int32_t AddWhitelist(ShareStore& store, const std::string& name, AuthMode authmode,
                          const std::string& ip, const std::string& user, const std::string& password,
                          int allowdelete = 0) {
  AccountRecord record;
  record.accountno = store.NextNumber(StoreCounter::AccountCounter);
  record.accounttype = AccountType::Whitelist;
  record.accountname = name;
  record.authmode = authmode;
  record.ipaddress = ip;
  record.loginusername = user;
  record.loginpassword = password;  // the store keeps only its hash
  record.allowdelete = allowdelete;
  return store.InsertAccount(record) ? record.accountno : -1;
}

// Identifies a client by address alone, with empty credentials, and returns the number of its
// account row. The order matters to the tests: a visitor added after a whitelist account with the
// same address is matched to it at once, one added before has parent 0.
std::int32_t AddVisitor(ShareStore& store, const std::string& address) {
  return store.IdentifyClient(address, "", "").accountno;
}

// A missing row comes back as a record with number -1, so that a comparison on it fails instead of
// the helper.
AccountRecord Account(ShareStore& store, std::int32_t accountno) {
  AccountRecord record;
  if (!store.GetAccount(accountno, record)) record.accountno = -1;
  return record;
}

// The widgets of an open account dialog.
struct AccountWidgets {
  // Looks the widgets up by object name. The pointers belong to the dialog and are valid only as
  // long as it lives; a name that is not found leaves a null pointer.
  explicit AccountWidgets(CDlgAccount& dialog)
      : heading(Child<QLabel>(&dialog, "heading")),
        download(Child<QCheckBox>(&dialog, "download")),
        upload(Child<QCheckBox>(&dialog, "upload")),
        remove(Child<QCheckBox>(&dialog, "remove")),
        name(Child<QLineEdit>(&dialog, "name")),
        authMode(Child<QComboBox>(&dialog, "authMode")),
        loginUser(Child<QLineEdit>(&dialog, "loginUser")),
        password(Child<QLineEdit>(&dialog, "password")),
        ipAddress(Child<QLineEdit>(&dialog, "ipAddress")),
        ok(Child<QPushButton>(&dialog, "ok")),
        cancel(Child<QPushButton>(&dialog, "cancel")) {}
  // keyClicks adds to what is in the field, so it is emptied first. An empty text thus just clears
  // the field.
  void type(QLineEdit* field, const QString& text) const {
    field->clear();
    QTest::keyClicks(field, text);
  }
  QLabel* heading;
  QCheckBox* download;
  QCheckBox* upload;
  QCheckBox* remove;
  QLineEdit* name;
  QComboBox* authMode;
  QLineEdit* loginUser;
  QLineEdit* password;
  QLineEdit* ipAddress;
  QPushButton* ok;
  QPushButton* cancel;
};

// Presses OK and answers the message box it may show.
SeenBox PressOk(CDlgAccount& dialog, const AccountWidgets& widgets) {
  // The answerer must exist before the click: a message box holds mouseClick until it is closed.
  // If OK shows no box, the click returns at once and the result has shown == false, which tests
  // use as the sign that OK raised no objection.
  BoxAnswerer answer(QMessageBox::Ok);
  QTest::mouseClick(widgets.ok, Qt::LeftButton);
  Q_UNUSED(dialog);
  return answer.box();
}

}  // namespace

// Most tests show the dialog without running it, so they can look at it between clicks. Those for
// the Run functions, which block, drive it from a ModalWatcher instead. Each test gets a fresh
// store.
class AccountDialogTest : public QObject {
  Q_OBJECT
 private slots:
  void init() { fixture_ = std::make_unique<DialogFixture>(); }
  void cleanup() { fixture_.reset(); }

  void createWithoutSeedStartsAsAddressAccount() {
    CDlgAccount dialog(fixture_->store, CDlgAccount::Mode::Create, -1);
    dialog.show();
    AccountWidgets w(dialog);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Account"));
    QCOMPARE(w.heading->text(), QStringLiteral("Create a whitelist account for a friend."));
    // Index 0 is user name and password, index 1 is the IP address; the tests below set the mode
    // by these numbers.
    QCOMPARE(w.authMode->currentIndex(), 1);
    QCOMPARE(w.authMode->itemText(0), QStringLiteral("Specified user name and password"));
    QCOMPARE(w.authMode->itemText(1), QStringLiteral("Specified IP Address"));
    QVERIFY(w.download->isChecked());
    QVERIFY(w.upload->isChecked());
    QVERIFY(!w.remove->isChecked());
    QVERIFY(w.name->text().isEmpty() && w.loginUser->text().isEmpty() && w.password->text().isEmpty() &&
            w.ipAddress->text().isEmpty());
    QVERIFY(w.ipAddress->isEnabled());
    QVERIFY(!w.loginUser->isEnabled() && !w.password->isEnabled());
    QCOMPARE(w.password->echoMode(), QLineEdit::Password);
  }

  void enableRulesFollowTheBoxAndTheMode() {
    CDlgAccount dialog(fixture_->store, CDlgAccount::Mode::Create, -1);
    dialog.show();
    AccountWidgets w(dialog);
    // The delete box starts unticked, so it is ticked first; otherwise its clearing below would
    // prove nothing.
    ClickCheckBox(w.remove);
    QVERIFY(w.remove->isChecked());
    ClickCheckBox(w.download);  // cleared
    QVERIFY(!w.upload->isChecked() && !w.remove->isChecked());
    QVERIFY(!w.upload->isEnabled() && !w.remove->isEnabled());
    ClickCheckBox(w.download);  // ticked again
    // Ticking download again only enables the two boxes. Their earlier ticks are not restored, so
    // the user has to grant these rights anew.
    QVERIFY(w.upload->isEnabled() && w.remove->isEnabled());
    QVERIFY(!w.upload->isChecked() && !w.remove->isChecked());

    w.type(w.ipAddress, QStringLiteral("10.9.9.9"));
    // Changing the mode swaps the enabled fields and moves the focus to the first one of the new
    // mode, but leaves the typed text alone.
    w.authMode->setCurrentIndex(0);
    QVERIFY(w.loginUser->isEnabled() && w.password->isEnabled() && !w.ipAddress->isEnabled());
    QCOMPARE(dialog.focusWidget(), w.loginUser);
    QCOMPARE(w.ipAddress->text(), QStringLiteral("10.9.9.9"));  // kept while disabled
    w.authMode->setCurrentIndex(1);
    QVERIFY(!w.loginUser->isEnabled() && !w.password->isEnabled() && w.ipAddress->isEnabled());
    QCOMPARE(dialog.focusWidget(), w.ipAddress);
  }

  void everyCheckInItsOrder() {
    ShareStore& store = fixture_->store;
    // These two accounts are what the "taken" cases collide with: Bob by credentials, Dan by
    // address.
    QVERIFY(AddWhitelist(store, "Bob", AuthMode::ByPassword, "", "bob", "secret") > 0);
    QVERIFY(AddWhitelist(store, "Dan", AuthMode::ByAddress, "10.1.1.1", "", "") > 0);
    const int rowsBefore = store.CountRows(StoreTable::Accounts);

    // The mode is the index in the combo box, and focus is the object name of the widget that must
    // hold the focus after the message.
    struct Case {
      const char* label;
      int mode;
      const char* name;
      const char* user;
      const char* password;
      const char* ip;
      const char* message;
      const char* focus;
    };
    // The order shows where several things are wrong at once: with all fields empty the name is
    // asked for first, and with user and password both missing the focus goes to the user. BOB
    // with SECRET must count as the stored pair bob and secret, so the duplicate check ignores
    // case in both.
    const Case cases[] = {
        {"no name, nothing else", 0, "", "", "", "", "Please input a name for the new account.", "name"},
        {"no name, address mode", 1, "", "", "", "10.2.2.2", "Please input a name for the new account.", "name"},
        {"no login user", 0, "Carol", "", "pw", "", "Please input login user name and password for authentication.",
         "loginUser"},
        {"neither user nor password", 0, "Carol", "", "", "",
         "Please input login user name and password for authentication.", "loginUser"},
        {"no password", 0, "Carol", "carol", "", "", "Please input login user name and password for authentication.",
         "password"},
        {"credentials taken, other case", 0, "Carol", "BOB", "SECRET", "",
         "The authentication of username and password already exists.", "loginUser"},
        {"no address", 1, "Carol", "", "", "", "Please input IP address for authentication.", "ipAddress"},
        {"address taken", 1, "Carol", "", "", "10.1.1.1", "The authentication of IP Address already exists.",
         "ipAddress"},
    };
    for (const Case& c : cases) {
      // A new dialog for each case, so that no text or focus is left from the one before.
      CDlgAccount dialog(store, CDlgAccount::Mode::Create, -1);
      dialog.show();
      AccountWidgets w(dialog);
      // The mode is set before typing, since it decides which fields are enabled. Only the fields
      // of that mode are filled.
      w.authMode->setCurrentIndex(c.mode);
      w.type(w.name, QString::fromLatin1(c.name));
      if (c.mode == 0) {
        w.type(w.loginUser, QString::fromLatin1(c.user));
        w.type(w.password, QString::fromLatin1(c.password));
      } else {
        w.type(w.ipAddress, QString::fromLatin1(c.ip));
      }
      const SeenBox box = PressOk(dialog, w);
      QVERIFY2(box.shown, c.label);
      QCOMPARE(box.text, QString::fromLatin1(c.message));
      QCOMPARE(box.icon, QMessageBox::Information);
      QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
      // The focus must be on the field to correct, and the dialog must still be open with nothing
      // written.
      QVERIFY2(dialog.focusWidget() == Child<QWidget>(&dialog, c.focus), c.label);
      QVERIFY2(dialog.isVisible() && dialog.result() != QDialog::Accepted, c.label);
      QCOMPARE(store.CountRows(StoreTable::Accounts), rowsBefore);
    }
  }

  void createFromVisitorSeedWritesAndRematches() {
    ShareStore& store = fixture_->store;
    // With no whitelist account in the store yet, the visitor matches nothing and has parent 0.
    // That makes the later change of parent visible.
    const std::int32_t visitor = AddVisitor(store, "10.0.0.5");
    QVERIFY(visitor > 0);
    QCOMPARE(Account(store, visitor).accountparent, 0);

    bool checked = false;
    // The result is kept in a flag and verified after the dialog has closed: the QtTest macros
    // leave with a plain return, which a lambda returning bool cannot have.
    ModalWatcher drive([&](QWidget* modal) {
      auto* dialog = qobject_cast<CDlgAccount*>(modal);
      if (dialog == nullptr) return false;
      AccountWidgets w(*dialog);
      checked = w.authMode->currentIndex() == 1 && w.ipAddress->text() == QStringLiteral("10.0.0.5") &&
                w.name->text().isEmpty() && w.download->isChecked() && w.upload->isChecked();
      w.type(w.name, QStringLiteral("Erin"));
      ClickCheckBox(w.remove);
      QTest::mouseClick(w.ok, Qt::LeftButton);
      return true;
    });
    QVERIFY(RunCreateAccountDialog(nullptr, store, visitor));
    QVERIFY(drive.seen());
    QVERIFY(checked);

    std::vector<AccountRecord> friends;
    // The visitor has a row in the same table; the condition leaves it out, so the count is 1 and
    // front() is the new account.
    QCOMPARE(store.ListAccounts(Condition::WhitelistAccounts(), friends), 1);
    const AccountRecord& erin = friends.front();
    QCOMPARE(erin.accountname, std::string("Erin"));
    QCOMPARE(erin.accounttype, AccountType::Whitelist);
    QCOMPARE(erin.accountparent, 0);
    QCOMPARE(erin.authmode, AuthMode::ByAddress);
    QCOMPARE(erin.ipaddress, std::string("10.0.0.5"));
    // An address account holds no credentials.
    QVERIFY(erin.loginusername.empty() && erin.loginpassword.empty());
    QCOMPARE(erin.enabled, true);
    // Upload was left at its opening tick, while delete comes from the click in the dialog.
    QCOMPARE(erin.allowupload, true);
    QCOMPARE(erin.allowdelete, true);
    QVERIFY(!erin.createtime.empty());
    // Rematch: the visitor now belongs to the new account and has its rights.
    const AccountRecord matched = Account(store, visitor);
    QCOMPARE(matched.accountparent, erin.accountno);
    QCOMPARE(matched.enabled, true);
  }

  void createForAnAddressThatIsTakenIsRejected() {
    ShareStore& store = fixture_->store;
    QVERIFY(AddWhitelist(store, "Dan", AuthMode::ByAddress, "10.0.0.7", "", "") > 0);
    const std::int32_t visitor = AddVisitor(store, "10.0.0.7");
    CDlgAccount dialog(store, CDlgAccount::Mode::Create, visitor);
    dialog.show();
    AccountWidgets w(dialog);
    QCOMPARE(w.ipAddress->text(), QStringLiteral("10.0.0.7"));
    // The name is checked before the address, so without one the message would be about the name.
    w.type(w.name, QStringLiteral("Dan again"));
    const SeenBox box = PressOk(dialog, w);
    QCOMPARE(box.text, QStringLiteral("The authentication of IP Address already exists."));
    // Dan is still the only whitelist account. The condition is needed because the visitor's row
    // is in this table too.
    QCOMPARE(store.CountRows(StoreTable::Accounts, Condition::WhitelistAccounts()), 1);
  }

  void createFromPasswordAccountCopiesUserNameNotPassword() {
    ShareStore& store = fixture_->store;
    // Delete is allowed here, against the dialog's default, so the ticked box below can only come
    // from the seed.
    const std::int32_t bob = AddWhitelist(store, "Bob", AuthMode::ByPassword, "", "bob", "secret", 1);
    CDlgAccount dialog(store, CDlgAccount::Mode::Create, bob);
    dialog.show();
    AccountWidgets w(dialog);
    QCOMPARE(w.authMode->currentIndex(), 0);
    QCOMPARE(w.loginUser->text(), QStringLiteral("bob"));
    QVERIFY(w.password->text().isEmpty());
    QVERIFY(w.remove->isChecked());
    QVERIFY(w.name->text().isEmpty());

    // One dialog is taken through three presses of OK: no password, then the password of the seed,
    // then a new one. The user name stays "bob" throughout, so a shared name is accepted as long
    // as the password differs.
    w.type(w.name, QStringLiteral("Bob 2"));
    SeenBox box = PressOk(dialog, w);  // no password: check 2
    QCOMPARE(box.text, QStringLiteral("Please input login user name and password for authentication."));
    QCOMPARE(dialog.focusWidget(), w.password);
    w.type(w.password, QStringLiteral("secret"));
    box = PressOk(dialog, w);  // the same credentials: check 3
    QCOMPARE(box.text, QStringLiteral("The authentication of username and password already exists."));
    w.type(w.password, QStringLiteral("other"));
    box = PressOk(dialog, w);
    QVERIFY(!box.shown);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));

    // After acceptance accountNumber() gives the account just created, not the seed.
    const AccountRecord bob2 = Account(store, dialog.accountNumber());
    QCOMPARE(bob2.accountname, std::string("Bob 2"));
    QCOMPARE(bob2.loginusername, std::string("bob"));
    QVERIFY(IsPasswordHash(bob2.loginpassword));
    QVERIFY(VerifyPassword("other", bob2.loginpassword));
    QVERIFY(bob2.ipaddress.empty());
  }

  void modifyOpensWithTheAccountAndAnUnchangedPassword() {
    ShareStore& store = fixture_->store;
    const std::int32_t bob = AddWhitelist(store, "Bob", AuthMode::ByPassword, "", "bob", "secret", 1);
    CDlgAccount dialog(store, CDlgAccount::Mode::Modify, bob);
    dialog.show();
    AccountWidgets w(dialog);
    QCOMPARE(w.heading->text(), QStringLiteral("Change access right of this account."));
    QCOMPARE(w.name->text(), QStringLiteral("Bob"));
    QCOMPARE(w.loginUser->text(), QStringLiteral("bob"));
    // Only a hash is stored, so there is no password to show. The field stays empty and the
    // placeholder says what empty means.
    QVERIFY(w.password->text().isEmpty());
    QCOMPARE(w.password->placeholderText(), QStringLiteral("(unchanged)"));
    QVERIFY(w.remove->isChecked());
    QCOMPARE(dialog.focusWidget(), w.cancel);
  }

  void modifyKeepsOrReplacesThePassword() {
    ShareStore& store = fixture_->store;
    const std::int32_t bob = AddWhitelist(store, "Bob", AuthMode::ByPassword, "", "bob", "secret");
    // Read before any edit, to compare the exact stored string afterwards and not just whether the
    // password still fits.
    const std::string storedHash = Account(store, bob).loginpassword;
    QVERIFY(IsPasswordHash(storedHash));
    {
      CDlgAccount dialog(store, CDlgAccount::Mode::Modify, bob);
      dialog.show();
      AccountWidgets w(dialog);
      // The password field is left alone: in modify mode empty means keep, while in create mode it
      // is refused.
      w.type(w.name, QStringLiteral("Robert"));
      QVERIFY(!PressOk(dialog, w).shown);
      QCOMPARE(dialog.result(), int(QDialog::Accepted));
      const AccountRecord kept = Account(store, bob);
      QCOMPARE(kept.accountname, std::string("Robert"));
      QCOMPARE(kept.loginpassword, storedHash);
    }
    {
      CDlgAccount dialog(store, CDlgAccount::Mode::Modify, bob);
      dialog.show();
      AccountWidgets w(dialog);
      // A typed password replaces the old one and is stored as a hash, and the old password must
      // stop working.
      w.type(w.password, QStringLiteral("n3w pass"));
      QVERIFY(!PressOk(dialog, w).shown);
      const AccountRecord replaced = Account(store, bob);
      QVERIFY(IsPasswordHash(replaced.loginpassword));
      QVERIFY(VerifyPassword("n3w pass", replaced.loginpassword));
      QVERIFY(!VerifyPassword("secret", replaced.loginpassword));
    }
  }

  void modifyFromAddressToPasswordAsksForAPassword() {
    ShareStore& store = fixture_->store;
    const std::int32_t dan = AddWhitelist(store, "Dan", AuthMode::ByAddress, "10.1.1.1", "", "");
    const std::int32_t visitor = AddVisitor(store, "10.1.1.1");
    // Dan existed when the visitor came, so it was matched to him by address. The edit has to undo
    // this.
    QCOMPARE(Account(store, visitor).accountparent, dan);

    bool asked = false;
    ModalWatcher drive([&](QWidget* modal) {
      auto* dialog = qobject_cast<CDlgAccount*>(modal);
      if (dialog == nullptr) return false;
      AccountWidgets w(*dialog);
      // Dan has no password so far, so empty cannot mean "unchanged" here and the dialog has to
      // ask for one.
      w.authMode->setCurrentIndex(0);
      w.type(w.loginUser, QStringLiteral("dan"));
      // This runs inside the watcher's action while the account dialog is open. PressOk brings a
      // watcher of its own for the message box on top, and the account dialog stays open for the
      // second OK.
      asked = PressOk(*dialog, w).text ==
              QStringLiteral("Please input login user name and password for authentication.") &&
              dialog->focusWidget() == w.password;
      w.type(w.password, QStringLiteral("pw"));
      QTest::mouseClick(w.ok, Qt::LeftButton);
      return true;
    });
    QVERIFY(RunModifyAccountDialog(nullptr, store, dan));
    QVERIFY(asked);
    const AccountRecord changed = Account(store, dan);
    QCOMPARE(changed.authmode, AuthMode::ByPassword);
    // The address is emptied with the change of mode, which is why the visitor below no longer
    // matches.
    QVERIFY(changed.ipaddress.empty());
    QCOMPARE(changed.loginusername, std::string("dan"));
    QVERIFY(VerifyPassword("pw", changed.loginpassword));
    // RematchAfterEdit: the address visitor no longer matches the password account.
    const AccountRecord unmatched = Account(store, visitor);
    QCOMPARE(unmatched.enabled, false);
  }

  void modifyFromPasswordToAddressEmptiesTheCredentials() {
    ShareStore& store = fixture_->store;
    const std::int32_t bob = AddWhitelist(store, "Bob", AuthMode::ByPassword, "", "bob", "secret");
    // Dan already holds the address that Bob is given below; create mode would refuse it.
    QVERIFY(AddWhitelist(store, "Dan", AuthMode::ByAddress, "10.1.1.1", "", "") > 0);
    CDlgAccount dialog(store, CDlgAccount::Mode::Modify, bob);
    dialog.show();
    AccountWidgets w(dialog);
    w.authMode->setCurrentIndex(1);
    w.type(w.ipAddress, QStringLiteral("10.1.1.1"));  // modify mode skips the duplicate check
    // Clearing download also clears upload and delete, so this one click accounts for the three
    // false values at the end.
    ClickCheckBox(w.download);    // disabled account: no rights
    QVERIFY(!PressOk(dialog, w).shown);
    const AccountRecord changed = Account(store, bob);
    QCOMPARE(changed.authmode, AuthMode::ByAddress);
    QCOMPARE(changed.ipaddress, std::string("10.1.1.1"));
    QVERIFY(changed.loginusername.empty() && changed.loginpassword.empty());
    QCOMPARE(changed.enabled, false);
    QCOMPARE(changed.allowupload, false);
    QCOMPARE(changed.allowdelete, false);
  }

  void modifyOfAnAccountDeletedMeanwhileStaysOpen() {
    ShareStore& store = fixture_->store;
    const std::int32_t dan = AddWhitelist(store, "Dan", AuthMode::ByAddress, "10.1.1.1", "", "");
    CDlgAccount dialog(store, CDlgAccount::Mode::Modify, dan);
    dialog.show();
    AccountWidgets w(dialog);
    // The row goes away after the dialog has read it, so OK finds nothing to update.
    QVERIFY(store.DeleteRows(StoreTable::Accounts, Condition::AccountByNumber(dan)));
    // No message is shown and the dialog does not close. The count of 0 below makes sure the
    // account was not inserted again.
    QVERIFY(!PressOk(dialog, w).shown);
    QVERIFY(dialog.isVisible());
    QCOMPARE(store.CountRows(StoreTable::Accounts), 0);
    // The dialog must still be able to close after the failed OK.
    QTest::mouseClick(w.cancel, Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
  }

  void cancelWritesNothing() {
    ShareStore& store = fixture_->store;
    ModalWatcher drive([](QWidget* modal) {
      auto* dialog = qobject_cast<CDlgAccount*>(modal);
      if (dialog == nullptr) return false;
      AccountWidgets w(*dialog);
      // Name and address are both filled and free, so OK would have accepted them; only Escape
      // keeps the account from being written.
      w.type(w.name, QStringLiteral("Frank"));
      w.type(w.ipAddress, QStringLiteral("10.3.3.3"));
      QTest::keyClick(dialog, Qt::Key_Escape);
      return true;
    });
    // False alone would not tell a cancelled dialog from one that never opened, hence the check of
    // seen() after it.
    QVERIFY(!RunCreateAccountDialog(nullptr, store, -1));
    QVERIFY(drive.seen());
    QCOMPARE(store.CountRows(StoreTable::Accounts), 0);
  }

 private:
  std::unique_ptr<DialogFixture> fixture_;
};

QTEST_MAIN(AccountDialogTest)
#include "dialogs_account_test.moc"
