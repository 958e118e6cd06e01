// The numbers of the main window's commands. Menus, toolbar, keys and mouse actions
// all issue these, and one handler per number acts.
#pragma once

namespace parvane {

enum Command : int {
  kCmdSettings = 32772,
  kCmdHelp = 32775,
  kCmdAbout = 32776,
  kCmdShareMyFiles = 32777,
  kCmdVisitMoreShares = 32778,
  kCmdMinimize = 32779,
  kCmdExit = 32780,
  kCmdCreateAccount = 32783,
  kCmdAlwaysOnTop = 32787,
  kCmdOnlineFaqs = 32794,
  kCmdRemoveAllFiles = 32795,
  kCmdRemoveAllVisitors = 32796,
  kCmdSetAsEnable = 32800,
  kCmdRemoveAccounts = 32801,
  kCmdShareAsAuth = 32806,
  kCmdRemoveFiles = 32809,
  kCmdRemoveAndDeleteFiles = 32810,
  kCmdSetAsDisable = 32811,
  kCmdShareAsFree = 32814,
  kCmdOpenExplorer = 32816,
  kCmdRemoveAllAccounts = 32819,
  kCmdOpenUploadFolder = 32821,
  kCmdVisitMyShares = 32823,
  kCmdSelectAll = 32825,
  kCmdTipsOfTheDay = 32826,
};

}  // namespace parvane
