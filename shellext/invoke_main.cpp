// parvshell-invoke MARKER [PATH...]: what the file managers' actions run. It hands the
// selection to the handler of its own program folder (Initialize), which writes the
// hand-off with the marker's item and starts the program (InvokeCommand). The selection
// is the arguments (paths, or file URIs), else the newline-separated list that Nautilus
// or Caja put in their scripts' environment. A selection of folders only shares nothing
// and says so in a desktop notification. Where no window can open (no display) or only
// the headless service serves this user's state, the files are shared through
// "parvaned share" instead, which says so too.
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "base/base.h"
#include "handoff/hand_off.h"
#include "shellext/lum_file_shell_ext.h"

namespace {

using parvane::HandOffMarker;
using parvane::MarkerFromText;
using parvane::shellext::kMenuItems;
using parvane::shellext::LumFileShellExt;

// The URI lists first: a path list cannot carry a name holding a line break.
constexpr const char* kSelectionVariables[] = {"NAUTILUS_SCRIPT_SELECTED_URIS", "CAJA_SCRIPT_SELECTED_URIS",
                                               "NAUTILUS_SCRIPT_SELECTED_FILE_PATHS",
                                               "CAJA_SCRIPT_SELECTED_FILE_PATHS"};
constexpr char kOnlyFoldersText[] = "Parvane shares files, not folders.";

int Usage() {
  std::fputs("usage: parvshell-invoke AUTH|FREE PATH...\n", stderr);
  return 2;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A file URI ("file:///p" or "file://localhost/p") as its path; another URI as "" (no
// local file); anything else as it is.
std::string LocalPath(std::string_view entry) {
  const std::size_t scheme = entry.find("://");
  if (scheme == std::string_view::npos || scheme == 0) return std::string(entry);
  for (char c : entry.substr(0, scheme)) {
    const bool schemeChar = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                            c == '+' || c == '-' || c == '.';
    if (!schemeChar) return std::string(entry);
  }
  const std::string_view schemeName = entry.substr(0, scheme);
  if (schemeName != "file" && schemeName != "FILE") return "";
  std::string_view rest = entry.substr(scheme + 3);
  if (rest.substr(0, 9) == "localhost") rest.remove_prefix(9);
  if (rest.empty() || rest[0] != '/') return "";
  std::string path;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '%' && i + 2 < rest.size() && HexValue(rest[i + 1]) >= 0 && HexValue(rest[i + 2]) >= 0) {
      const char decoded = static_cast<char>(HexValue(rest[i + 1]) * 16 + HexValue(rest[i + 2]));
      if (decoded == '\0') return "";
      path += decoded;
      i += 2;
    } else {
      path += rest[i];
    }
  }
  return path;
}

std::vector<std::string> Selection(int argc, char** argv) {
  std::vector<std::string> entries;
  for (int i = 2; i < argc; ++i) entries.emplace_back(argv[i]);
  if (entries.empty()) {
    for (const char* name : kSelectionVariables) {
      const char* list = std::getenv(name);
      if (list == nullptr || list[0] == '\0') continue;
      std::string_view rest = list;
      while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        if (end != 0) entries.emplace_back(rest.substr(0, end));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
      }
      break;
    }
  }
  std::vector<std::string> paths;
  for (const std::string& entry : entries) {
    std::string path = LocalPath(entry);
    if (!path.empty()) paths.push_back(std::move(path));
  }
  return paths;
}

// The command offset of the marker's item.
unsigned OffsetOf(HandOffMarker marker) {
  unsigned offset = 0;
  while (offset + 1 < std::size(kMenuItems) && kMenuItems[offset].marker != marker) ++offset;
  return offset;
}

bool IsFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Runs a command found on PATH to its end; false when it cannot be started or fails.
bool RunToEnd(std::vector<const char*> argv) {
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, const_cast<char* const*>(argv.data()), environ) != 0) {
    return false;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A short desktop notification, through notify-send or else GLib's gdbus; the text also
// goes to standard error for a file manager that shows it.
void Notify(const char* text) {
  std::fprintf(stderr, "parvshell-invoke: %s\n", text);
  if (RunToEnd({"notify-send", "--app-name=Parvane", "--icon=parvane", "Parvane", text})) return;
  // Each argument in GVariant text form; the texts hold no quote.
  const std::string body = std::string("'") + text + "'";
  RunToEnd({"gdbus", "call", "--session", "--dest", "org.freedesktop.Notifications", "--object-path",
            "/org/freedesktop/Notifications", "--method", "org.freedesktop.Notifications.Notify", "'Parvane'",
            "0", "'parvane'", "'Parvane'", body.c_str(), "[]", "{}", "5000"});
}

// No window can open without a display of either kind.
bool HasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') return true;
  }
  return false;
}

// A window of this user's answers on its instance socket.
bool WindowRuns() {
  const int fd = parvane::ConnectInstanceSocket();
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// A service holds the marker of the state folder this program folder uses.
bool ServiceRuns() {
  const std::string marker = parvane::StateFile(parvane::StateKind::Data, "parvane.serving");
  const int fd = ::open(marker.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

// Shares the files through the headless service's command; true when every file was shared.
bool ShareThroughService(HandOffMarker marker, const std::vector<std::string>& paths) {
  const std::string program = parvane::ProgramFolder() + "/parvaned";
  std::vector<const char*> argv{program.c_str(), "share", marker == HandOffMarker::Free ? "--free" : "--auth"};
  for (const std::string& path : paths) argv.push_back(path.c_str());
  return RunToEnd(std::move(argv));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  HandOffMarker marker;
  if (!MarkerFromText(argv[1], marker)) return Usage();
  LumFileShellExt handler(parvane::ProgramFolder());
  const std::vector<std::string> selection = Selection(argc, argv);
  if (!handler.Initialize(selection)) {
    if (!selection.empty() && std::all_of(selection.begin(), selection.end(), IsFolder)) {
      Notify(kOnlyFoldersText);
    } else {
      std::fputs("parvshell-invoke: no file to share\n", stderr);
    }
    return 1;
  }
  if (!HasDisplay() || (!WindowRuns() && ServiceRuns())) {
    const bool shared = ShareThroughService(marker, handler.PickedPaths());
    const std::string text =
        shared ? "Shared through the Parvane service: " + std::to_string(handler.PickedPaths().size()) + " file(s)."
               : std::string("The Parvane service could not share every file.");
    Notify(text.c_str());
    return shared ? 0 : 1;
  }
  handler.InvokeCommand(OffsetOf(marker));
  return 0;
}
