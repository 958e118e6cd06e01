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

std::string DesktopEntryExec(const std::string& programPath) {
  // Inside a quoted argument '"', '`', '$' and '\' take a backslash; then the value as
  // a whole escapes each backslash once more, and '%' is doubled for the field codes.
  std::string quoted = "\"";
  for (char c : programPath) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string value;
  for (char c : quoted) {
    if (c == '\\') {
      value += "\\\\";
    } else if (c == '%') {
      value += "%%";
    } else {
      value += c;
    }
  }
  return value;
}

bool SetStartAtLogon(bool enabled) {
  const std::string entry = StartAtLogonEntryPath();
  if (entry.empty()) return false;
  std::error_code error;
  if (!enabled) {
    fs::remove(entry, error);
    return !error;
  }
  const std::string program = ProgramFile("parvane");
  // A line break cannot stand inside a desktop entry's value.
  if (program.find_first_of("\r\n") != std::string::npos) return false;
  fs::create_directories(fs::path(entry).parent_path(), error);
  if (error) return false;
  const std::string entryText = std::string("[Desktop Entry]\n"
                                            "Type=Application\n"
                                            "Name=Parvane\n"
                                            "Comment=Share files with your friends\n") +
                                "Exec=" + DesktopEntryExec(program) + "\n" +
                                "Terminal=false\n"
                                "X-GNOME-Autostart-enabled=true\n";
  return ReplaceFileAtomically(entry, entryText);
}

}  // namespace parvane
