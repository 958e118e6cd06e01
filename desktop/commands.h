// The main window's commands. Menus, toolbar, keys and mouse actions all issue these,
// and one handler per command acts.
#pragma once

namespace parvane::desktop {

enum Command : int {
  kNoCommand = 0,  // a separator in the menu and toolbar tables
  kCmdSettings,
  kCmdHelp,
  kCmdAbout,
  kCmdShareMyFiles,
  kCmdVisitMoreShares,
  kCmdMinimize,
  kCmdExit,
  kCmdCreateAccount,
  kCmdAlwaysOnTop,
  kCmdOnlineFaqs,
  kCmdRemoveAllFiles,
  kCmdRemoveAllVisitors,
  kCmdSetAsEnable,
  kCmdRemoveAccounts,
  kCmdShareAsAuth,
  kCmdRemoveFiles,
  kCmdRemoveAndDeleteFiles,
  kCmdSetAsDisable,
  kCmdShareAsFree,
  kCmdOpenExplorer,
  kCmdRemoveAllAccounts,
  kCmdOpenUploadFolder,
  kCmdVisitMyShares,
  kCmdSelectAll,
  kCmdTipsOfTheDay,
  kCmdLiftBlock,  // a visitor's address backed off after failed log-ins is let in again
};

}  // namespace parvane::desktop
