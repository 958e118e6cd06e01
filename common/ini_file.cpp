#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>

#include "base/base.h"
#include "common/common.h"

namespace parvane {
namespace {

// An ini file of this program is a few kilobytes; anything far larger is not one of ours.
constexpr std::size_t kMaxIniFileBytes = 16u << 20;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kBlanks = " \t\r";

// One lock for every ini operation of the process; flock below orders the processes.
std::mutex& ProcessLock() {
  static std::mutex lock;
  return lock;
}

// Processes take turns through flock on "<file>.lock", a file that is never replaced.
// Locking the ini file itself would not do: a write renames a new file over it, and a
// process still waiting on the old file's lock would then go on with a file that is gone.
class FileLock {
 public:
  // A reader only waits when the lock file exists; without it no writer has run yet, and
  // since writes rename whole files over the old one, a reader never sees half a file.
  FileLock(const std::string& file, bool exclusive) {
    const std::string lockPath = file + ".lock";
    fd_ = exclusive ? open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666)
                    : open(lockPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return;
    int result;
    do {
      result = flock(fd_, exclusive ? LOCK_EX : LOCK_SH);
    } while (result != 0 && errno == EINTR);
    locked_ = result == 0;
  }
  ~FileLock() {
    if (fd_ >= 0) close(fd_);  // closing releases the flock
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool locked() const { return locked_; }

 private:
  int fd_ = -1;
  bool locked_ = false;
};

// The whole file; "" for a missing file, nothing when it cannot be read.
std::optional<std::string> ReadWhole(const std::string& file) {
  std::string text;
  switch (ReadWholeFile(file, text, kMaxIniFileBytes)) {
    case ReadResult::Done: return text;
    case ReadResult::Missing: return std::string();
    default: return std::nullopt;
  }
}

std::string_view Trim(std::string_view text) {
  std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  std::size_t last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

// One line of the file: its text and its own line end ("\r\n", "\n" or "" for a last
// line without one).
struct Line {
  std::string_view text;
  std::string_view end;
};

enum class LineKind { Other, Section, Key };

struct ParsedLine {
  LineKind kind = LineKind::Other;
  std::string_view name;   // section or key name, trimmed
  std::string_view value;  // key's value, trimmed
  std::size_t equals = 0;  // position of the key's "=" in the line's text
};

ParsedLine Parse(std::string_view text) {
  ParsedLine parsed;
  std::string_view trimmed = Trim(text);
  if (trimmed.empty() || trimmed.front() == ';' || trimmed.front() == '#') return parsed;
  if (trimmed.front() == '[') {
    std::size_t close = trimmed.find(']');
    parsed.kind = LineKind::Section;
    parsed.name = Trim(trimmed.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
    return parsed;
  }
  std::size_t equals = text.find('=');
  if (equals == std::string_view::npos) return parsed;
  parsed.kind = LineKind::Key;
  parsed.name = Trim(text.substr(0, equals));
  parsed.value = Trim(text.substr(equals + 1));
  parsed.equals = equals;
  return parsed;
}

// The file's text split into lines, after a byte-order mark, which `prefix` keeps.
struct IniText {
  std::string_view prefix;
  std::vector<Line> lines;
};

IniText Split(std::string_view content) {
  IniText ini;
  if (content.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    ini.prefix = content.substr(0, kByteOrderMark.size());
    content.remove_prefix(kByteOrderMark.size());
  }
  while (!content.empty()) {
    std::size_t newline = content.find('\n');
    if (newline == std::string_view::npos) {
      ini.lines.push_back({content, {}});
      break;
    }
    std::size_t textEnd = newline > 0 && content[newline - 1] == '\r' ? newline - 1 : newline;
    ini.lines.push_back({content.substr(0, textEnd), content.substr(textEnd, newline + 1 - textEnd)});
    content.remove_prefix(newline + 1);
  }
  return ini;
}

// Where section/key stand: the section's header line and the key's line, or npos.
struct Place {
  std::size_t section = std::string_view::npos;
  std::size_t sectionEnd = 0;  // one past the last line of the section
  std::size_t key = std::string_view::npos;
};

Place Find(const IniText& ini, std::string_view section, std::string_view key) {
  Place place;
  for (std::size_t i = 0; i < ini.lines.size(); ++i) {
    ParsedLine parsed = Parse(ini.lines[i].text);
    if (place.section == std::string_view::npos) {
      if (parsed.kind == LineKind::Section && EqualsNoCase(parsed.name, section)) place.section = i;
      continue;
    }
    if (parsed.kind == LineKind::Section) {
      place.sectionEnd = i;
      return place;
    }
    if (parsed.kind == LineKind::Key && place.key == std::string_view::npos && EqualsNoCase(parsed.name, key)) {
      place.key = i;
    }
  }
  place.sectionEnd = ini.lines.size();
  return place;
}

bool HasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// Names and values that would spill into other lines or read back as something else.
bool Writable(std::string_view section, std::string_view key, std::string_view value) {
  section = Trim(section);
  key = Trim(key);
  if (section.empty() || key.empty() || HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value)) {
    return false;
  }
  if (section.find(']') != std::string_view::npos || key.find('=') != std::string_view::npos) return false;
  return key.front() != '[' && key.front() != ';' && key.front() != '#';
}

std::string Rewritten(const std::string& content, std::string_view section, std::string_view key,
                      std::string_view value) {
  IniText ini = Split(content);
  std::string_view eol = ini.lines.empty() || ini.lines.front().end.empty() ? "\n" : ini.lines.front().end;
  Place place = Find(ini, Trim(section), Trim(key));

  std::string keyLine(Trim(key));
  keyLine += '=';
  keyLine += value;
  std::size_t insertAfter = std::string_view::npos;  // the new key line follows this line
  std::string replacement;                            // the key's line as it becomes
  if (place.key != std::string_view::npos) {
    const Line& line = ini.lines[place.key];
    // Keeps the key as written and the blanks after "=": only the value changes.
    std::size_t valueStart = Parse(line.text).equals + 1;
    while (valueStart < line.text.size() && (line.text[valueStart] == ' ' || line.text[valueStart] == '\t')) {
      ++valueStart;
    }
    replacement = std::string(line.text.substr(0, valueStart));
    replacement += value;
  } else if (place.section != std::string_view::npos) {
    // At the end of the section, before the blank lines that part it from the next one.
    insertAfter = place.section;
    for (std::size_t i = place.section + 1; i < place.sectionEnd; ++i) {
      if (!Trim(ini.lines[i].text).empty()) insertAfter = i;
    }
  }

  std::string out(ini.prefix);
  out.reserve(content.size() + keyLine.size() + section.size() + 8);
  for (std::size_t i = 0; i < ini.lines.size(); ++i) {
    const Line& line = ini.lines[i];
    out += i == place.key ? std::string_view(replacement) : line.text;
    if (i == insertAfter) {
      out += line.end.empty() ? eol : line.end;
      out += keyLine;
    }
    out += line.end;
  }
  if (place.section == std::string_view::npos) {
    if (!ini.lines.empty() && ini.lines.back().end.empty()) out += eol;
    out += '[';
    out += Trim(section);
    out += ']';
    out += eol;
    out += keyLine;
    out += eol;
  }
  return out;
}

}  // namespace

bool IniRead(const std::string& file, std::string_view section, std::string_view key, std::string& value) {
  if (file.empty() || file.find('\0') != std::string::npos) return false;
  std::optional<std::string> content;
  {
    std::lock_guard guard(ProcessLock());
    FileLock lock(file, false);
    content = ReadWhole(file);
  }
  if (!content) return false;
  IniText ini = Split(*content);
  Place place = Find(ini, Trim(section), Trim(key));
  if (place.key == std::string_view::npos) return false;
  value = std::string(Parse(ini.lines[place.key].text).value);
  return true;
}

bool IniWrite(const std::string& file, std::string_view section, std::string_view key, std::string_view value) {
  if (file.empty() || file.find('\0') != std::string::npos || !Writable(section, key, value)) return false;
  std::lock_guard guard(ProcessLock());
  FileLock lock(file, true);
  if (!lock.locked()) return false;
  std::optional<std::string> content = ReadWhole(file);
  if (!content) return false;
  // The new file keeps the old one's permissions.
  return ReplaceFileAtomically(file, Rewritten(*content, section, key, value));
}

std::string CutText(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return std::string(text);
  std::size_t cut = maxBytes;
  // Back off to the first byte of the sequence that would be split.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut));
}

}  // namespace parvane
