#include "shellext/registration.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "base/base.h"
#include "shellext/lum_file_shell_ext.h"

namespace parvane::shellext {
namespace {

// A uca.xml or registration file is rewritten in memory; one larger than this is no
// file of the kind, and is left alone.
constexpr std::size_t kMaxRewrittenFileBytes = 8u * 1024u * 1024u;
// The own mark sits in the first lines; this much is read to find it.
constexpr std::size_t kOwnMarkSearchBytes = 4096;

constexpr char kTypeLibraryId[] = "{9B1F6D24-73AE-4C05-B8D2-1E6A0F4C9D57}";
constexpr char kTypeLibraryVersion[] = "1.0";
constexpr char kRegistrationFolder[] = "parvane";
constexpr char kRegistrationFileName[] = "parvshell-registration.ini";
constexpr char kThunarFolder[] = "Thunar";
constexpr char kThunarFileName[] = "uca.xml";
constexpr char kThunarSkeleton[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n</actions>\n";
// The program's icon in the user's icon theme, which the installation puts there.
constexpr char kIconName[] = "parvane";
constexpr mode_t kScriptMode = 0755;  // scripts run, and KF6 loads only executable service menus
constexpr mode_t kDataMode = 0644;
constexpr mode_t kFolderMode = 0755;

// Keys of the registration file's [Entries] section.
constexpr std::string_view kFileKey = "File";
constexpr std::string_view kFolderKey = "Folder";
constexpr std::string_view kThunarFileKey = "ThunarActions";
constexpr std::string_view kThunarCreatedKey = "ThunarFileCreated";

struct Item {
  const char* marker;         // argument of parvshell-invoke
  const char* label;          // menu label without mnemonic
  const char* name;           // part of file names and identifiers
  const char* dolphinAction;  // action name in the service menu
};
constexpr Item kItems[] = {{"AUTH", kAuthActionLabel, "auth", "parvaneShareAuth"},
                           {"FREE", kFreeActionLabel, "free", "parvaneShareFree"}};

struct ActionFile {
  std::string path;
  std::string content;
  mode_t mode;
};

struct Record {
  std::vector<std::string> files;
  std::vector<std::string> folders;  // created by registration, removed when left empty
  std::string thunarFile;
  bool thunarCreated = false;
};

bool Contains(const std::vector<std::string>& list, const std::string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

void AddOnce(std::vector<std::string>& list, const std::string& value) {
  if (!Contains(list, value)) list.push_back(value);
}

bool HasControlCharacter(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
  });
}

// `text` with every `from` replaced by `to`.
std::string Replaced(std::string_view text, std::string_view from, std::string_view to) {
  std::string out(text);
  ReplaceAll(out, from, to);
  return out;
}

// ---- Quoting for each format ----------------------------------------------------

// One word for /bin/sh and for GLib's g_shell_parse_argv (Thunar, Nemo).
std::string ShellQuote(std::string_view text) { return "'" + Replaced(text, "'", "'\\''") + "'"; }

// A value of a key file (desktop entries, Nemo actions): backslashes doubled, a leading
// blank kept as "\s".
std::string KeyFileValue(std::string_view text) {
  std::string out = Replaced(text, "\\", "\\\\");
  if (!out.empty() && out[0] == ' ') out.replace(0, 1, "\\s");
  return out;
}

// In Exec lines and Thunar commands "%" starts a field code.
std::string EscapePercent(std::string_view text) { return Replaced(text, "%", "%%"); }

// ---- The actions of each file manager ----------------------------------------------

std::string DolphinServiceMenu(const std::string& invoke) {
  std::string text = std::string(kOwnMark) +
                     "\n[Desktop Entry]\n"
                     "Type=Service\n"
                     "X-KDE-ServiceTypes=KonqPopupMenu/Plugin\n"
                     // Files and folders (a selection may mix them; the handler
                     // leaves folders out); local paths only.
                     "MimeType=all/all;\n"
                     "X-KDE-Protocols=file\n"
                     "X-KDE-Priority=TopLevel\n"
                     "Icon=" + kIconName + "\n"
                     "Actions=parvaneShareAuth;parvaneShareFree;\n";
  for (const Item& item : kItems) {
    text += std::string("\n[Desktop Action ") + item.dolphinAction + "]\n";
    text += std::string("Name=") + item.label + "\n";
    text += std::string("Icon=") + kIconName + "\n";
    text += "Exec=" + DesktopExecArgument(invoke) + " " + item.marker + " %F\n";
  }
  return text;
}

// Nautilus and Caja hand a name holding "%" over mangled as an argument, so the script
// passes none: parvshell-invoke reads the selection from their environment, as
// percent-encoded file URIs that hold every name whole. They cannot filter files from
// folders; the handler drops folders.
std::string SelectionScript(const std::string& invoke, const Item& item) {
  return "#!/bin/sh\n" + std::string(kOwnMark) + "\nexec " + ShellQuote(invoke) + " " + item.marker + "\n";
}

// %U with double quotes: URIs carry no quote, backslash or blank, so Nemo's quoting cannot
// break them; parvshell-invoke turns file URIs back into paths.
std::string NemoAction(const std::string& invoke, const Item& item) {
  return std::string(kOwnMark) +
         "\n[Nemo Action]\n"
         "Name=" + item.label + "\n"
         "Comment=" + KeyFileValue(kHelpText) + "\n"
         "Exec=" + KeyFileValue(EscapePercent(ShellQuote(invoke))) + " " + item.marker + " %U\n"
         "Icon-Name=" + kIconName + "\n"
         "Selection=notnone\n"
         "Extensions=any;\n"
         "Quote=double\n";
}

std::string ThunarUniqueId(const Item& item) { return std::string("parvane-share-") + item.name; }

// Thunar quotes each path of %F itself; every file type and folders.
std::string ThunarAction(const std::string& invoke, const Item& item) {
  return "<action>\n"
         "\t<icon>" + std::string(kIconName) + "</icon>\n"
         "\t<name>" + XmlTextEscape(item.label) + "</name>\n"
         "\t<unique-id>" + ThunarUniqueId(item) + "</unique-id>\n"
         "\t<command>" + XmlTextEscape(EscapePercent(ShellQuote(invoke))) + " " + item.marker + " %F</command>\n"
         "\t<description>" + XmlTextEscape(kHelpText) + "</description>\n"
         "\t<patterns>*</patterns>\n"
         "\t<directories/>\n"
         "\t<audio-files/>\n"
         "\t<image-files/>\n"
         "\t<other-files/>\n"
         "\t<text-files/>\n"
         "\t<video-files/>\n"
         "</action>\n";
}

std::vector<ActionFile> ActionFiles(const UserFolders& folders, const std::string& invoke) {
  std::vector<ActionFile> files;
  files.push_back({folders.dataHome + "/kio/servicemenus/parvane-share.desktop", DolphinServiceMenu(invoke),
                   kScriptMode});
  for (const Item& item : kItems) {
    files.push_back({folders.dataHome + "/nautilus/scripts/" + item.label, SelectionScript(invoke, item),
                     kScriptMode});
    files.push_back({folders.dataHome + "/nemo/actions/parvane-share-" + item.name + ".nemo_action",
                     NemoAction(invoke, item), kDataMode});
    files.push_back({folders.configHome + "/caja/scripts/" + item.label, SelectionScript(invoke, item),
                     kScriptMode});
  }
  return files;
}

std::string ThunarFilePath(const UserFolders& folders) {
  return folders.configHome + "/" + kThunarFolder + "/" + kThunarFileName;
}

// ---- Files -----------------------------------------------------------------------------

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// At most `limit` bytes; false when the file cannot be read, or is larger unless
// `allowLonger`.
bool ReadFile(const std::string& path, std::size_t limit, std::string& text, bool allowLonger = false) {
  const ReadResult read = ReadWholeFile(path, text, limit);
  return read == ReadResult::Done || (allowLonger && read == ReadResult::TooLarge);
}

// Creates the missing folders of `folder`, adding each one it created to `created`.
bool EnsureFolder(const std::string& folder, std::vector<std::string>& created) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  if (folder == "/" || !EnsureFolder(ParentFolder(folder), created)) return false;
  if (::mkdir(folder.c_str(), kFolderMode) != 0) return errno == EEXIST;
  AddOnce(created, folder);
  return true;
}

bool CarriesOwnMark(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  std::string head;
  if (!ReadFile(path, kOwnMarkSearchBytes, head, true)) return false;
  const std::string line = std::string(kOwnMark) + "\n";
  return head.rfind(line, 0) == 0 || head.find("\n" + line) != std::string::npos;
}

// Removes the file when it is one of ours; true when it is gone or is not ours.
bool RemoveOwnFile(const std::string& path) {
  if (!CarriesOwnMark(path)) return true;
  return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

// ---- Thunar's uca.xml -------------------------------------------------------------------

bool IsOurThunarId(std::string_view id) {
  return std::any_of(std::begin(kItems), std::end(kItems),
                     [&](const Item& item) { return id == ThunarUniqueId(item); });
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && std::string_view(" \t\r\n").find(text.front()) != std::string_view::npos)
    text.remove_prefix(1);
  while (!text.empty() && std::string_view(" \t\r\n").find(text.back()) != std::string_view::npos)
    text.remove_suffix(1);
  return text;
}

// Removes our <action> elements (by their unique-id), each with the blanks before it on
// its line and its line end, and keeps every other byte as it was. True when any went.
bool RemoveOurThunarActions(std::string& xml) {
  bool removed = false;
  std::size_t at = 0;
  while (at < xml.size()) {
    const std::size_t open = xml.find('<', at);
    if (open == std::string::npos) break;
    if (xml.compare(open, 4, "<!--") == 0) {
      const std::size_t close = xml.find("-->", open + 4);
      if (close == std::string::npos) break;
      at = close + 3;
      continue;
    }
    const bool isAction = xml.compare(open, 7, "<action") == 0 && open + 7 < xml.size() &&
                          std::string_view(" \t\r\n>").find(xml[open + 7]) != std::string_view::npos;
    if (!isAction) {
      at = open + 1;
      continue;
    }
    const std::size_t close = xml.find("</action>", open);
    if (close == std::string::npos) break;
    const std::size_t end = close + std::string_view("</action>").size();
    const std::string_view element(xml.data() + open, end - open);
    const std::size_t idStart = element.find("<unique-id>");
    const std::size_t idEnd = element.find("</unique-id>");
    bool ours = false;
    if (idStart != std::string_view::npos && idEnd != std::string_view::npos && idEnd > idStart) {
      const std::size_t valueStart = idStart + std::string_view("<unique-id>").size();
      ours = IsOurThunarId(Trimmed(element.substr(valueStart, idEnd - valueStart)));
    }
    if (!ours) {
      at = end;
      continue;
    }
    std::size_t from = open;
    while (from > 0 && (xml[from - 1] == ' ' || xml[from - 1] == '\t')) --from;
    const bool lineStart = from == 0 || xml[from - 1] == '\n';
    if (!lineStart) from = open;
    std::size_t to = end;
    if (lineStart) {
      while (to < xml.size() && (xml[to] == ' ' || xml[to] == '\t' || xml[to] == '\r')) ++to;
      if (to < xml.size() && xml[to] == '\n') ++to;
    }
    xml.erase(from, to - from);
    removed = true;
    at = from;
  }
  return removed;
}

// Inserts our actions before the closing </actions>; false when the file has none.
bool InsertOurThunarActions(std::string& xml, const std::string& invoke) {
  std::size_t close = xml.rfind("</actions>");
  if (close == std::string::npos) return false;
  std::size_t lineStart = close;
  while (lineStart > 0 && (xml[lineStart - 1] == ' ' || xml[lineStart - 1] == '\t')) --lineStart;
  std::string actions;
  if (lineStart > 0 && xml[lineStart - 1] != '\n') {
    actions = "\n";
    lineStart = close;
  }
  for (const Item& item : kItems) actions += ThunarAction(invoke, item);
  xml.insert(lineStart, actions);
  return true;
}

// What the user's uca.xml starts from when there is none: the system's default actions,
// which Thunar would otherwise stop offering once the user has a file of their own.
std::string ThunarBase(const UserFolders& folders) {
  for (const std::string& dir : folders.configDirs) {
    std::string text;
    if (ReadFile(dir + "/" + kThunarFolder + "/" + kThunarFileName, kMaxRewrittenFileBytes, text) &&
        text.find("</actions>") != std::string::npos) {
      return text;
    }
  }
  return kThunarSkeleton;
}

// A uca.xml kept as a symlink (a dotfiles checkout) is rewritten where it points, so the
// link stays.
std::string ResolvedTarget(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return path;
  std::string target = resolved;
  std::free(resolved);
  return target;
}

mode_t ModeOf(const std::string& path, mode_t fallback) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : fallback;
}

// Takes our actions out of `path`. A file registration created is deleted when nothing
// but what it started from is left. True when done or nothing was there to take.
// The unique ids of a uca.xml's actions, sorted; comments left out.
std::vector<std::string> ThunarActionIds(std::string_view xml) {
  std::vector<std::string> ids;
  constexpr std::string_view kOpen = "<unique-id>";
  constexpr std::string_view kClose = "</unique-id>";
  for (std::size_t at = 0; at < xml.size();) {
    const std::size_t comment = xml.find("<!--", at);
    const std::size_t id = xml.find(kOpen, at);
    if (id == std::string_view::npos) break;
    if (comment < id) {
      const std::size_t end = xml.find("-->", comment);
      if (end == std::string_view::npos) break;
      at = end + 3;
      continue;
    }
    const std::size_t end = xml.find(kClose, id);
    if (end == std::string_view::npos) break;
    ids.emplace_back(xml.substr(id + kOpen.size(), end - id - kOpen.size()));
    at = end + kClose.size();
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

bool RemoveFromThunarFile(const std::string& link, bool created, const UserFolders& folders) {
  const std::string path = ResolvedTarget(link);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  if (!S_ISREG(st.st_mode)) return true;
  std::string xml;
  if (!ReadFile(path, kMaxRewrittenFileBytes, xml)) return false;
  if (!RemoveOurThunarActions(xml)) return true;
  // A file registration made goes when it holds nothing but what it started from, also
  // after Thunar rewrote it in its own layout (the same actions, by their ids).
  const std::string base = ThunarBase(folders);
  if (created && (xml == base || ThunarActionIds(xml) == ThunarActionIds(base))) {
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
  }
  return ReplaceFileAtomically(path, xml, st.st_mode & 07777);
}

// ---- The registration file ----------------------------------------------------------------

std::string RecordText(const Record& record, const std::string& libraryPath) {
  std::string text = std::string(kOwnMark) + "\n[Extension]\n";
  text += std::string("ClassId=") + kClassId + "\n";
  text += std::string("ProgId=") + kProgId + "\n";
  text += std::string("VersionIndependentProgId=") + kVersionIndependentProgId + "\n";
  text += std::string("Description=") + kClassDescription + "\n";
  text += "Library=" + libraryPath + "\n";
  text += std::string("ThreadingModel=") + kThreadingModel + "\n";
  text += std::string("TypeLib=") + kTypeLibraryId + "\n";
  text += std::string("TypeLibVersion=") + kTypeLibraryVersion + "\n";
  text += "\n[Entries]\n";
  for (const std::string& file : record.files) text += std::string(kFileKey) + "=" + file + "\n";
  if (!record.thunarFile.empty()) {
    text += std::string(kThunarFileKey) + "=" + record.thunarFile + "\n";
    text += std::string(kThunarCreatedKey) + "=" + (record.thunarCreated ? "1" : "0") + "\n";
  }
  for (const std::string& folder : record.folders) text += std::string(kFolderKey) + "=" + folder + "\n";
  return text;
}

Record ReadRecord(const std::string& path) {
  Record record;
  std::string text;
  if (!ReadFile(path, kMaxRewrittenFileBytes, text)) return record;
  bool inEntries = false;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + at, end - at);
    at = end + 1;
    if (!line.empty() && line.front() == '[') {
      inEntries = line == "[Entries]";
      continue;
    }
    const std::size_t equals = line.find('=');
    if (!inEntries || equals == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, equals);
    const std::string value(line.substr(equals + 1));
    // Only absolute paths are ever acted on.
    const bool isPath = !value.empty() && value[0] == '/';
    if (key == kFileKey && isPath) {
      AddOnce(record.files, value);
    } else if (key == kFolderKey && isPath) {
      AddOnce(record.folders, value);
    } else if (key == kThunarFileKey && isPath) {
      record.thunarFile = value;
    } else if (key == kThunarCreatedKey) {
      record.thunarCreated = value == "1";
    }
  }
  return record;
}

// Removes the folders registration created once they are empty, deepest first.
void RemoveCreatedFolders(std::vector<std::string> folders) {
  std::sort(folders.begin(), folders.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& folder : folders) ::rmdir(folder.c_str());
}

}  // namespace

bool ReadUserFolders(UserFolders& folders) {
  folders.dataHome = DataHomeFolder();
  folders.configHome = ConfigHomeFolder();
  folders.configDirs = ConfigDirFolders();
  return !folders.dataHome.empty() && !folders.configHome.empty() && !HasControlCharacter(folders.dataHome) &&
         !HasControlCharacter(folders.configHome);
}

std::string RegistrationFilePath(const UserFolders& folders) {
  return folders.configHome + "/" + kRegistrationFolder + "/" + kRegistrationFileName;
}

int RegisterActions(const std::string& libraryPath) {
  UserFolders folders;
  if (!ReadUserFolders(folders) || libraryPath.empty() || libraryPath[0] != '/') return kFail;
  const std::string invoke = ParentFolder(libraryPath) + "/" + kInvokeFileName;
  // No format here can carry a line end or other control character in a command.
  if (HasControlCharacter(invoke)) return kFail;

  const std::string recordPath = RegistrationFilePath(folders);
  const Record old = ReadRecord(recordPath);
  Record record;
  record.folders = old.folders;
  bool failed = false;

  for (const ActionFile& file : ActionFiles(folders, invoke)) {
    // A file of the user's own at our place stays; that file manager then has no items.
    if (!EnsureFolder(ParentFolder(file.path), record.folders) ||
        (Exists(file.path) && !CarriesOwnMark(file.path)) ||
        !ReplaceFileAtomically(file.path, file.content, file.mode)) {
      failed = true;
      continue;
    }
    record.files.push_back(file.path);
  }

  const std::string thunarFile = ThunarFilePath(folders);
  if (EnsureFolder(ParentFolder(thunarFile), record.folders)) {
    const std::string target = ResolvedTarget(thunarFile);
    std::string xml;
    bool created = false;
    bool readable = true;
    if (Exists(target)) {
      readable = ReadFile(target, kMaxRewrittenFileBytes, xml);
      created = old.thunarFile == thunarFile && old.thunarCreated;
    } else {
      xml = ThunarBase(folders);
      created = true;
    }
    RemoveOurThunarActions(xml);
    if (readable && InsertOurThunarActions(xml, invoke) &&
        ReplaceFileAtomically(target, xml, ModeOf(target, kDataMode))) {
      record.thunarFile = thunarFile;
      record.thunarCreated = created;
    } else {
      failed = true;
    }
  } else {
    failed = true;
  }

  // Entries an earlier registration wrote elsewhere (another home layout) are taken back.
  for (const std::string& file : old.files) {
    if (!Contains(record.files, file)) RemoveOwnFile(file);
  }
  if (!old.thunarFile.empty() && old.thunarFile != thunarFile) {
    RemoveFromThunarFile(old.thunarFile, old.thunarCreated, folders);
  }

  if (!EnsureFolder(ParentFolder(recordPath), record.folders) ||
      !ReplaceFileAtomically(recordPath, RecordText(record, libraryPath), kDataMode)) {
    return kFail;
  }
  return failed ? kFail : kOk;
}

int UnregisterActions() {
  UserFolders folders;
  if (!ReadUserFolders(folders)) return kFail;
  const std::string recordPath = RegistrationFilePath(folders);
  const Record record = ReadRecord(recordPath);
  bool failed = false;

  std::vector<std::string> files = record.files;
  for (const ActionFile& file : ActionFiles(folders, "")) AddOnce(files, file.path);
  for (const std::string& file : files) failed = !RemoveOwnFile(file) || failed;

  std::vector<std::string> thunarFiles;
  if (!record.thunarFile.empty()) thunarFiles.push_back(record.thunarFile);
  AddOnce(thunarFiles, ThunarFilePath(folders));
  for (const std::string& file : thunarFiles) {
    const bool created = record.thunarCreated && file == record.thunarFile;
    failed = !RemoveFromThunarFile(file, created, folders) || failed;
  }

  if (!failed) {
    if (CarriesOwnMark(recordPath) && ::unlink(recordPath.c_str()) != 0 && errno != ENOENT) failed = true;
    RemoveCreatedFolders(record.folders);
  }
  return failed ? kFail : kOk;
}

}  // namespace parvane::shellext
