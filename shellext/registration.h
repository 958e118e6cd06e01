// Per-user registration of the extension: the two items as actions of the file managers
// (Dolphin, Nautilus, Nemo, Caja, Thunar), each running the program folder's
// parvshell-invoke with the marker and the selected files, and a registration file that
// records what was written, so that unregistration removes exactly that.
#pragma once

#include <string>
#include <vector>

#include "shellext/parvshell.h"

namespace parvane::shellext {

// The file managers have no "&" mnemonic in their action labels.
inline constexpr char kAuthActionLabel[] = "Share file(s) as Auth";
inline constexpr char kFreeActionLabel[] = "Share file(s) as Free";
inline constexpr char kInvokeFileName[] = "parvshell-invoke";
// The first line (after a script's "#!" line) of every file registration writes; only
// files that carry it are ever removed, so a file of the user's is never taken.
inline constexpr char kOwnMark[] = "# Written by Parvane's file-manager extension; removed when it is unregistered.";

struct UserFolders {
  std::string dataHome;                 // DataHomeFolder()
  std::string configHome;               // ConfigHomeFolder()
  std::vector<std::string> configDirs;  // ConfigDirFolders()
};
// False when no home folder is known.
bool ReadUserFolders(UserFolders& folders);
// configHome + "/parvane/parvshell-registration.ini".
std::string RegistrationFilePath(const UserFolders& folders);

// Writes every file manager's actions for the library at `libraryPath` and the
// registration file. kOk when all were written; kFail when any could not be (the others
// are written all the same, and recorded).
int RegisterActions(const std::string& libraryPath);
// Removes what the registration file names, and any action file of ours at the places
// registration writes; kOk also when there was nothing to remove.
int UnregisterActions();

}  // namespace parvane::shellext
