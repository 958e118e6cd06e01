/*
 * Opens each dialog modally for the main window: a function builds the dialog on the stack, runs
 * it until it closes and reads any result before it is destroyed. The two account functions also
 * have the store match again after an accepted dialog.
 */
#include "dialogs/dialogs.h"

#include "dialogs/dlg_about.h"
#include "dialogs/dlg_address_qr.h"
#include "dialogs/dlg_account.h"
#include "dialogs/dlg_exit_prompt.h"
#include "dialogs/dlg_file_detail.h"
#include "dialogs/dlg_friends_shares.h"
#include "dialogs/dlg_settings.h"
#include "dialogs/dlg_share_files.h"
#include "dialogs/dlg_tips.h"
#include "store/share_store.h"

namespace parvane {

// The dialogs themselves are the module's own; these functions are how the window opens them.
using dialogs::CDlgAbout;
using dialogs::CDlgAccount;
using dialogs::CDlgAddressQr;
using dialogs::CDlgExitPrompt;
using dialogs::CDlgFileDetail;
using dialogs::CDlgFriendsShares;
using dialogs::CDlgSettings;
using dialogs::CDlgShareFiles;
using dialogs::CDlgTips;

// applyHotKey is handed to the sheet, so it must stay callable until exec() returns.
bool RunSettingsSheet(QWidget* parent, const std::function<void(int hotKey)>& applyHotKey) {
  CDlgSettings sheet(applyHotKey, parent);
  return sheet.exec() == QDialog::Accepted;
}

bool RunCreateAccountDialog(QWidget* parent, ShareStore& store, std::int32_t seedAccountno) {
  CDlgAccount dialog(store, CDlgAccount::Mode::Create, seedAccountno, parent);
  if (dialog.exec() != QDialog::Accepted) return false;
  // The number is asked of the dialog, as seedAccountno is just what it was opened with. A
  // cancelled dialog returns earlier and starts no rematch.
  store.ApplyAccountAction(dialog.accountNumber(), AccountAction::Rematch);
  return true;
}

bool RunModifyAccountDialog(QWidget* parent, ShareStore& store, std::int32_t accountno) {
  CDlgAccount dialog(store, CDlgAccount::Mode::Modify, accountno, parent);
  if (dialog.exec() != QDialog::Accepted) return false;
  // Uses a different action from creation, so the store can tell an edited account from a new one.
  store.ApplyAccountAction(dialog.accountNumber(), AccountAction::RematchAfterEdit);
  return true;
}

void RunShareFilesDialog(QWidget* parent, ShareStore& store) {
  CDlgShareFiles dialog(store, parent);
  dialog.exec();
}

void RunFileDetailDialog(QWidget* parent, ShareStore& store, std::int32_t fileno) {
  CDlgFileDetail dialog(store, fileno, parent);
  dialog.exec();
}

void RunFriendsSharesDialog(QWidget* parent, const std::vector<std::string>& addresses, int portInUse) {
  CDlgFriendsShares dialog(addresses, portInUse, parent);
  dialog.exec();
}

void RunAddressQrDialog(QWidget* parent, const std::vector<std::string>& addresses, int portInUse) {
  // The address other features hand out: the first of the list, the router's public
  // one while the port is mapped.
  const QString address = addresses.empty() ? CDlgFriendsShares::AddressUrl("127.0.0.1", portInUse)
                                            : CDlgFriendsShares::AddressUrl(addresses.front(), portInUse);
  CDlgAddressQr dialog(address, parent);
  dialog.exec();
}

void RunTipsDialog(QWidget* parent) {
  CDlgTips dialog(parent);
  dialog.exec();
}

void RunAboutBox(QWidget* parent) {
  CDlgAbout dialog(parent);
  dialog.exec();
}

ExitChoice RunExitPrompt(QWidget* parent) {
  CDlgExitPrompt prompt(parent);
  // The result of exec() is not used, because the answer is read from choice(), however the prompt
  // was closed.
  prompt.exec();
  return prompt.choice();
}

}  // namespace parvane
