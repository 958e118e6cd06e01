// parvshell-invoke MARKER [PATH...]: what the file managers' actions run. It loads
// libparvshell.so from its own folder by path and drives the handler as a file manager
// would: Initialize with the selection, QueryContextMenu, then InvokeCommand with the
// marker's item. The selection is the arguments (paths, or file URIs), else the
// newline-separated list that Nautilus or Caja put in their scripts' environment.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/base.h"
#include "handoff/hand_off.h"
#include "shellext/parvshell.h"

namespace {

using namespace parvane::shell;
using parvane::HandOffMarker;
using parvane::MarkerFromText;

// The first command identifier a file manager hands out; any value serves.
constexpr unsigned kFirstCommand = 1;
constexpr unsigned kLastCommand = 0x7fff;
constexpr unsigned kItemCount = 2;
constexpr const char* kSelectionVariables[] = {"NAUTILUS_SCRIPT_SELECTED_FILE_PATHS",
                                               "CAJA_SCRIPT_SELECTED_FILE_PATHS"};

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

// The menu of this one-shot "file manager": the items are not shown, only counted.
class CountingMenu final : public IMenu {
 public:
  bool InsertSeparator(unsigned) override { return true; }
  bool InsertItem(unsigned, unsigned, const char*) override {
    ++items_;
    return true;
  }
  unsigned items() const { return items_; }

 private:
  unsigned items_ = 0;
};

// Drives one handler; the status of the first step that failed.
Status Drive(DllGetClassObjectFunction getClassObject, const std::vector<std::string>& paths, unsigned offset) {
  void* object = nullptr;
  Status status = getClassObject(kClassId, kIClassFactory, &object);
  if (!Succeeded(status)) return status;
  auto* factory = static_cast<IClassFactory*>(object);
  status = factory->CreateInstance(nullptr, kIShellExtInit, &object);
  factory->Release();
  if (!Succeeded(status)) return status;
  auto* init = static_cast<IShellExtInit*>(object);

  std::vector<const char*> list;
  for (const std::string& path : paths) list.push_back(path.c_str());
  status = init->Initialize(list.data(), list.size());
  if (Succeeded(status)) status = init->QueryInterface(kIContextMenu, &object);
  init->Release();
  if (!Succeeded(status)) return status;
  auto* menu = static_cast<IContextMenu*>(object);

  CountingMenu shown;
  status = menu->QueryContextMenu(shown, 0, kFirstCommand, kLastCommand, kMenuNormal);
  if (Succeeded(status) && (status != static_cast<Status>(kItemCount) || shown.items() != kItemCount)) {
    status = kFail;
  }
  if (Succeeded(status)) {
    InvokeCommandInfo info;
    info.commandOffset = offset;
    status = menu->InvokeCommand(info);
  }
  menu->Release();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  HandOffMarker marker;
  if (!MarkerFromText(argv[1], marker)) return Usage();
  // The items' order: "Share file(s) as &Auth" first.
  const unsigned offset = marker == HandOffMarker::Auth ? 0 : 1;
  const std::vector<std::string> paths = Selection(argc, argv);

  const std::string library = parvane::ProgramFolder() + "/" + kLibraryFileName;
  void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    std::fprintf(stderr, "parvshell-invoke: cannot load %s\n", library.c_str());
    return 1;
  }
  auto getClassObject = reinterpret_cast<DllGetClassObjectFunction>(::dlsym(handle, "DllGetClassObject"));
  auto canUnloadNow = reinterpret_cast<DllCanUnloadNowFunction>(::dlsym(handle, "DllCanUnloadNow"));
  if (getClassObject == nullptr || canUnloadNow == nullptr) {
    std::fprintf(stderr, "parvshell-invoke: %s lacks its exports\n", library.c_str());
    ::dlclose(handle);
    return 1;
  }
  const Status status = Drive(getClassObject, paths, offset);
  if (canUnloadNow() == kOk) ::dlclose(handle);
  if (!Succeeded(status)) {
    std::fputs("parvshell-invoke: no file to share\n", stderr);
    return 1;
  }
  return 0;
}
