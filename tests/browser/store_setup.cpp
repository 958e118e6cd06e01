// Prepares the store of a program folder before parvaned starts (browser test, web bench):
// whitelist accounts with a password (hashed by the store) and shares of given files.
//
//   parvane_store_setup FOLDER [account NAME USER PASSWORD UPLOAD DELETE]...
//                              [share PATH MODE]...
//
// Prints "share <fileno> <path>" for each share. Exit status 1 on any failure.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/base.h"
#include "common/common.h"
#include "store/share_store.h"

namespace {

using parvane::AccountRecord;
using parvane::ShareStore;

bool AddAccount(ShareStore& store, char** arg) {
  AccountRecord account;
  account.accountno = store.NextNumber(parvane::StoreCounter::AccountCounter);
  if (account.accountno < 0) return false;
  account.accounttype = parvane::AccountType::Whitelist;
  account.accountname = arg[0];
  account.loginusername = arg[1];
  account.authmode = parvane::AuthMode::ByPassword;
  account.enabled = true;
  account.allowupload = std::atoi(arg[3]) != 0;
  account.allowdelete = std::atoi(arg[4]) != 0;
  account.createtime = parvane::FormatNow(parvane::DateTimeFormat(parvane::DateTimeParts::DateAndTime));
  return store.InsertAccount(account) && store.SetAccountPassword(account.accountno, arg[2]);
}

bool AddShare(ShareStore& store, const std::string& path, parvane::ShareMode mode) {
  if (!store.ShareFile(path, mode, parvane::ShareOrigin::Local, "")) return false;
  parvane::SharedFileRecord share;
  if (!store.FindShareByPath(path, share)) return false;
  std::printf("share %d %s\n", share.fileno, path.c_str());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FOLDER [account NAME USER PASSWORD UPLOAD DELETE]... [share PATH MODE]...\n",
                 argv[0]);
    return 2;
  }
  parvane::SetProgramFolderForTesting(argv[1]);
  ShareStore store;
  if (!store.StoreOpen()) {
    std::fprintf(stderr, "cannot open the store in %s\n", argv[1]);
    return 1;
  }
  bool ok = true;
  for (int i = 2; ok && i < argc;) {
    const std::string_view what = argv[i];
    if (what == "account" && i + 5 < argc) {
      ok = AddAccount(store, argv + i + 1);
      i += 6;
    } else if (what == "share" && i + 2 < argc) {
      ok = AddShare(store, argv[i + 1],
                    std::atoi(argv[i + 2]) == 0 ? parvane::ShareMode::Free : parvane::ShareMode::Auth);
      i += 3;
    } else {
      std::fprintf(stderr, "unexpected argument: %s\n", argv[i]);
      ok = false;
    }
  }
  if (!ok) std::fprintf(stderr, "the store refused a row\n");
  store.StoreClose();
  return ok ? 0 : 1;
}
