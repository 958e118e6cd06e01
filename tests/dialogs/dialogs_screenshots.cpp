// Takes a picture of every dialog, filled as a user would see it, into the folder named
// on the command line (one PNG per dialog), for a person to look at.
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QTabWidget>
#include <QTest>
#include <cstdio>
#include <functional>

#include "dialog_test_support.h"
#include "dialogs/dlg_about.h"
#include "dialogs/dlg_account.h"
#include "dialogs/dlg_exit_prompt.h"
#include "dialogs/dlg_file_detail.h"
#include "dialogs/dlg_friends_shares.h"
#include "dialogs/dlg_settings.h"
#include "dialogs/dlg_share_files.h"
#include "dialogs/dlg_tips.h"
#include "settings/settings_file.h"

using namespace parvane;
using namespace parvane::dialogs;
using namespace parvane::testing;

namespace {

// Shows each dialog in turn, fills it with sample data, grabs it into a PNG and prints the
// outcome. The main function first builds a temporary store and settings file, because the dialogs
// take their contents from there; Save then handles one dialog at a time, with an optional step
// that changes it while it is visible. Each result is folded into one flag that decides the exit
// code.
bool Save(QWidget& dialog, const QDir& folder, const char* name, const std::function<void()>& prepare = {}) {
  dialog.show();
  // A window not exposed in time fails here, before any file is written or a line printed.
  if (!QTest::qWaitForWindowExposed(&dialog)) return false;
  // Runs after the dialog is shown but before the wait, so the changes are laid out when the
  // picture is taken.
  if (prepare) prepare();
  QTest::qWait(50);  // let the layouts settle
  const QString file = folder.filePath(QStringLiteral("%1.png").arg(QLatin1String(name)));
  const bool saved = dialog.grab().save(file);
  std::printf("%s %s\n", saved ? "wrote" : "FAILED", file.toLocal8Bit().constData());
  dialog.hide();
  return saved;
}

}  // namespace

// Exits with 2 without a folder argument, 1 if the folder cannot be made or any picture failed,
// and 0 otherwise.
int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: dialogs_screenshots <folder>\n");
    return 2;
  }
  QDir folder(QString::fromLocal8Bit(argv[1]));
  // Making "." creates the named folder itself, with any missing parents.
  if (!folder.mkpath(QStringLiteral("."))) return 1;

  DialogFixture fixture;
  ShareStore& store = fixture.store;
  fixture.folder.WriteFile("Shared/holiday-photos.zip", std::string(2'345'678, 'p'));
  fixture.folder.WriteFile("Shared/notes.txt", "notes");
  const std::string zip = fixture.folder.File("Shared/holiday-photos.zip");
  store.ShareFile(zip, ShareMode::Auth, ShareOrigin::Local, "");
  SharedFileRecord share;
  // Fetches the row just shared, because the file detail dialog below is opened by share number.
  store.FindShareByPath(zip, share);
  SettingsFile::WriteString("Friends", "URL02", "http://friend.example:8080");
  SettingsFile::WriteString("System", "SupportMail", "support@parvane.example");

  AccountRecord bob;
  bob.accountno = store.NextNumber(StoreCounter::AccountCounter);
  bob.accounttype = AccountType::Whitelist;
  bob.accountname = "Bob";
  bob.loginusername = "bob";
  bob.loginpassword = "secret";
  store.InsertAccount(bob);

  bool ok = true;
  {
    CDlgSettings sheet([](int) {});
    // The &= still calls Save after an earlier failure, so one bad dialog does not cost the
    // remaining pictures.
    ok &= Save(sheet, folder, "settings-startup");
    ok &= Save(sheet, folder, "settings-service",
               [&] { sheet.findChild<QTabWidget*>(QStringLiteral("pages"))->setCurrentIndex(1); });
  }
  {
    CDlgAccount create(store, CDlgAccount::Mode::Create, -1);
    ok &= Save(create, folder, "account-create");
    CDlgAccount modify(store, CDlgAccount::Mode::Modify, bob.accountno);
    ok &= Save(modify, folder, "account-modify");
  }
  {
    CDlgShareFiles shareFiles(store);
    ok &= Save(shareFiles, folder, "share-files", [&] {
      auto* selected = shareFiles.findChild<QComboBox*>(QStringLiteral("selected"));
      selected->addItem(QString::fromStdString(zip));
      // Replaces the path shown for the single entry with the summary text, standing in for a real
      // file selection.
      selected->setItemText(0, QStringLiteral("1 file(s) selected"));
      shareFiles.findChild<QComboBox*>(QStringLiteral("folder"))
          ->setEditText(QString::fromStdString(fixture.folder.File("Shared")));
    });
  }
  {
    CDlgFileDetail detail(store, share.fileno);
    ok &= Save(detail, folder, "file-detail");
  }
  {
    CDlgFriendsShares friends({"203.0.113.7", "192.168.1.20"}, 8080);
    ok &= Save(friends, folder, "friends-shares");
  }
  {
    CDlgTips tips;
    ok &= Save(tips, folder, "tips");
  }
  {
    CDlgAbout about;
    ok &= Save(about, folder, "about");
  }
  {
    CDlgExitPrompt prompt;
    ok &= Save(prompt, folder, "exit-prompt");
  }
  return ok ? 0 : 1;
}
