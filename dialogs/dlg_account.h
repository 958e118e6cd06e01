// The account dialog "Account": creates a whitelist account for a friend or changes
// one. Nothing is written before OK has passed every check.
#pragma once

#include <QDialog>
#include <cstdint>
#include <string>

#include "store/share_store.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace parvane::dialogs {

class CDlgAccount : public QDialog {
  Q_OBJECT
 public:
  enum class Mode { Create = 0, Modify = 1 };

  // Create mode: `accountno` is the seed (-1 for none). Modify mode: the account edited.
  CDlgAccount(ShareStore& store, Mode mode, std::int32_t accountno, QWidget* parent = nullptr);
  // The account written by OK (a create's new number), or the seed; -1 for none.
  std::int32_t accountNumber() const { return accountno_; }

 public slots:
  void accept() override;

 private slots:
  void onDownloadToggled();
  void onAuthModeChanged();

 private:
  struct Entries {
    bool download = false;
    bool upload = false;
    bool remove = false;
    std::string name;
    AuthMode authMode = AuthMode::ByAddress;
    std::string loginUser;
    std::string password;
    std::string ipAddress;
  };

  Entries takeEntries() const;
  void applyEnableRules();
  bool checkEntries(const Entries& entries);
  // The entries into the record, which keeps only its mode's credentials; a password
  // account's password column is left as it is (the stored hash, or "").
  static void fillRecord(const Entries& entries, AccountRecord& record);
  bool writeCreate(const Entries& entries);
  bool writeModify(const Entries& entries);
  // A typed password goes in through the store's call for clear text; true when none
  // was typed or it was stored.
  bool storeTypedPassword(const Entries& entries);

  ShareStore& store_;
  Mode mode_;
  std::int32_t accountno_;
  // Modify mode: whether the account as opened already authenticates by a stored
  // password, so an empty password field keeps it.
  bool hasStoredPassword_ = false;
  AuthMode openedAuthMode_ = AuthMode::ByPassword;

  QLabel* heading_;
  QCheckBox* download_;
  QCheckBox* upload_;
  QCheckBox* remove_;
  QLineEdit* name_;
  QComboBox* authMode_;
  QLineEdit* loginUser_;
  QLineEdit* password_;
  QLineEdit* ipAddress_;
  QPushButton* ok_;
  QPushButton* cancel_;
};

}  // namespace parvane::dialogs
