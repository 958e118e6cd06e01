// Stand-ins linked only while the dialogs library is not part of the build: each
// dialog command then does nothing, so the program still links and runs.
#include "dialogs/dialogs.h"

namespace parvane {

bool RunSettingsSheet(QWidget*, const std::function<void(int)>&) { return false; }
bool RunCreateAccountDialog(QWidget*, ShareStore&, std::int32_t) { return false; }
bool RunModifyAccountDialog(QWidget*, ShareStore&, std::int32_t) { return false; }
void RunShareFilesDialog(QWidget*, ShareStore&) {}
void RunFileDetailDialog(QWidget*, ShareStore&, std::int32_t) {}
void RunFriendsSharesDialog(QWidget*, const std::vector<std::string>&, int) {}
void RunTipsDialog(QWidget*) {}
void RunAboutBox(QWidget*) {}
ExitChoice RunExitPrompt(QWidget*) { return ExitChoice::None; }

}  // namespace parvane
