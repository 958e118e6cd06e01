#include "dialogs/start_at_logon.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "common/common.h"

namespace parvane {

namespace fs = std::filesystem;

std::string StartAtLogonEntryPath() {
  fs::path base;
  const char* configHome = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  if (configHome != nullptr && configHome[0] == '/') {
    base = configHome;
  } else if (home != nullptr && home[0] != '\0') {
    base = fs::path(home) / ".config";
  } else {
    return {};  // no home: nowhere to keep the entry
  }
  return (base / "autostart" / "parvane.desktop").string();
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
  const fs::path entry = StartAtLogonEntryPath();
  if (entry.empty()) return false;
  std::error_code error;
  if (!enabled) {
    fs::remove(entry, error);
    return !error;
  }
  const std::string program = ProgramFile("parvane");
  // A line break cannot stand inside a desktop entry's value.
  if (program.find_first_of("\r\n") != std::string::npos) return false;
  fs::create_directories(entry.parent_path(), error);
  if (error) return false;
  const fs::path temporary = entry.string() + ".tmp" + std::to_string(::getpid());
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Parvane\n"
           "Comment=Share files with your friends\n"
        << "Exec=" << DesktopEntryExec(program) << "\n"
        << "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
    out.close();
    if (!out) {
      fs::remove(temporary, error);
      return false;
    }
  }
  fs::rename(temporary, entry, error);
  if (error) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return false;
  }
  return true;
}

}  // namespace parvane
