/*
 * Turns starting at logon on or off by writing or removing one desktop entry file. The file itself
 * is the only state kept here, and both directions take its path from StartAtLogonEntryPath(), so
 * what was written is what gets removed.
 */
#include "dialogs/start_at_logon.h"

#include <filesystem>
#include <system_error>

#include "base/base.h"

namespace parvane {

namespace fs = std::filesystem;

std::string StartAtLogonEntryPath() {
  const std::string config = ConfigHomeFolder();
  if (config.empty()) return {};  // no home: nowhere to keep the entry
  return config + "/autostart/parvane.desktop";
}

bool SetStartAtLogon(bool enabled) {
  const std::string entry = StartAtLogonEntryPath();
  if (entry.empty()) return false;
  std::error_code error;
  if (!enabled) {
    // Removing an entry that does not exist sets no error, so switching off twice still gives
    // true.
    fs::remove(entry, error);
    return !error;
  }
  const std::string program = ProgramFile("parvane");
  // A line break cannot stand inside a desktop entry's value.
  if (program.find_first_of("\r\n") != std::string::npos) return false;
  // A folder that already exists is no error here either.
  fs::create_directories(fs::path(entry).parent_path(), error);
  if (error) return false;
  const std::string entryText = std::string("[Desktop Entry]\n"
                                            "Type=Application\n"
                                            "Name=Parvane\n"
                                            "Comment=Share files with your friends\n") +
                                "Exec=" + DesktopExecArgument(program) + "\n" +
                                "Terminal=false\n"
                                "X-GNOME-Autostart-enabled=true\n";
  return ReplaceFileAtomically(entry, entryText);
}

}  // namespace parvane
