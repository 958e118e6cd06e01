/*
 * Turns the text held in the settings file into numbers, flags, strings and folder paths. Reads go
 * through ReadValue, which looks in a process-wide list of overrides before it opens the file;
 * writes go straight to the file and leave that list alone, so a value written to an overridden
 * key is not read back in this process. The overloads taking a setting from the table unpack its
 * key and default and pass them to the plain section/key functions. UploadFolder is the one read
 * that may also create a folder and write a setting.
 */
#include "settings/settings_file.h"

#include <charconv>
#include <filesystem>
#include <limits>
#include <vector>

#include "base/base.h"
#include "common/common.h"

namespace parvane {
namespace {

// Up to this many bytes of the stored upload folder are used.
constexpr std::size_t kMaxUploadFolderBytes = 2047;

// "%ld"-style decimal: leading blanks, an optional sign, digits; what follows is ignored.
bool ParseLong(std::string_view text, long& number) {
  std::size_t start = text.find_first_not_of(" \t");
  if (start == std::string_view::npos) return false;
  text.remove_prefix(start);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // The digits are read as an unsigned magnitude because the lowest long has one more than the
  // highest. from_chars takes no sign for an unsigned type, so "--5" and "+-5" fail here, as does
  // a number too large for unsigned long.
  unsigned long magnitude = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (error != std::errc() || end == text.data()) return false;
  constexpr unsigned long kMaxPositive = static_cast<unsigned long>(std::numeric_limits<long>::max());
  // A negative number may reach kMaxPositive + 1, and subtracting from 0 in unsigned arithmetic
  // then gives the lowest long without signed overflow. "-12abc" has magnitude 12 and yields -12.
  if (magnitude > kMaxPositive + (negative ? 1 : 0)) return false;
  number = negative ? static_cast<long>(0 - magnitude) : static_cast<long>(magnitude);
  return true;
}

struct RunOverride {
  std::string section;
  std::string key;
  std::string value;
};

// Built on first use and handed out by reference, so OverrideForThisRun changes the same list
// ReadValue searches.
std::vector<RunOverride>& RunOverrides() {
  static std::vector<RunOverride> overrides;
  return overrides;
}

// The value of section/key: this run's override, else the file's.
bool ReadValue(std::string_view section, std::string_view key, std::string& value) {
  for (const RunOverride& o : RunOverrides()) {
    if (EqualsNoCase(o.section, section) && EqualsNoCase(o.key, key)) {
      value = o.value;
      return true;
    }
  }
  return IniRead(SettingsFile::Path(), section, key, value);
}

}  // namespace

namespace SettingsFile {

// A second override of a key replaces the first, whatever the letter case, so the list holds one
// entry a key and ReadValue can stop at its first match.
void OverrideForThisRun(const SettingKey& key, std::string_view value) {
  for (RunOverride& o : RunOverrides()) {
    if (EqualsNoCase(o.section, key.section) && EqualsNoCase(o.key, key.name)) {
      o.value = std::string(value);
      return;
    }
  }
  RunOverrides().push_back({std::string(key.section), std::string(key.name), std::string(value)});
}

std::string Path() { return StateFile(StateKind::Settings, "parvane.ini"); }

long ReadInt(std::string_view section, std::string_view key, long fallback) {
  std::string text;
  long number = 0;
  if (!ReadValue(section, key, text) || !ParseLong(text, number)) return fallback;
  return number;
}

bool WriteInt(std::string_view section, std::string_view key, long value) {
  return IniWrite(Path(), section, key, std::to_string(value));
}

// The cut applies to overrides as well as stored values, but not to the fallback. An override of
// "" is returned as "", not replaced by the fallback.
std::string ReadString(std::string_view section, std::string_view key, std::string_view fallback) {
  std::string text;
  if (!ReadValue(section, key, text)) return std::string(fallback);
  return CutText(text, kMaxSettingBytes);
}

bool WriteString(std::string_view section, std::string_view key, std::string_view value) {
  return IniWrite(Path(), section, key, value);
}

long Read(const NumberSetting& setting) {
  return ReadInt(setting.key.section, setting.key.name, setting.fallback);
}

bool Write(const NumberSetting& setting, long value) {
  return WriteInt(setting.key.section, setting.key.name, value);
}

// The default passes through as 1 or 0, so text that is not a number, such as "yes", gives the
// default rather than on.
bool Read(const FlagSetting& setting) {
  return ReadInt(setting.key.section, setting.key.name, setting.fallback ? 1 : 0) != 0;
}

bool Write(const FlagSetting& setting, bool on) {
  return WriteInt(setting.key.section, setting.key.name, on ? 1 : 0);
}

std::string Read(const TextSetting& setting) {
  if (setting.computedFallback == nullptr)
    return ReadString(setting.key.section, setting.key.name, setting.fallback);
  // computedFallback runs only once the key is known to be missing; going through ReadString would
  // mean computing it on every read.
  std::string text;
  if (!ReadValue(setting.key.section, setting.key.name, text)) return setting.computedFallback();
  return CutText(text, kMaxSettingBytes);
}

bool Write(const TextSetting& setting, std::string_view value) {
  return WriteString(setting.key.section, setting.key.name, value);
}

std::string ReadText(const NumberSetting& setting) {
  return ReadString(setting.key.section, setting.key.name, std::to_string(setting.fallback));
}

// Nothing checks the text: after "abc" is written to Port, ReadText gives "abc" while Read gives
// the default 80.
bool WriteText(const NumberSetting& setting, std::string_view value) {
  return WriteString(setting.key.section, setting.key.name, value);
}

namespace {
// Slot 7 of "URL" becomes "URL07" and slot 12 "URL12"; the zero is added only to a single
// character.
std::string SlotName(const TextSetting& setting, long slot) {
  std::string digits = std::to_string(slot);
  if (digits.size() < 2) digits.insert(0, 1, '0');
  return std::string(setting.key.name) + digits;
}
}  // namespace

std::string ReadSlot(const TextSetting& setting, long slot) {
  return ReadString(setting.key.section, SlotName(setting, slot), setting.fallback);
}

bool WriteSlot(const TextSetting& setting, long slot, std::string_view value) {
  return WriteString(setting.key.section, SlotName(setting, slot), value);
}

}  // namespace SettingsFile

std::string DefaultUploadFolder() { return StateFile(StateKind::Data, "Upload"); }
std::string DefaultCertificateFile() { return StateFile(StateKind::Data, "parvane.crt"); }
std::string DefaultKeyFile() { return StateFile(StateKind::Data, "parvane.key"); }

std::string UploadFolder() {
  std::string stored;
  if (ReadValue(Setting::Upload.key.section, Setting::Upload.key.name, stored)) {
    stored = CutText(stored, kMaxUploadFolderBytes);
    if (!stored.empty() && PathExists(stored)) return stored;
  }
  // Reached when the key is missing, empty, or names a path that does not exist. create_directory
  // makes the last folder only, so its parent must already be there.
  std::string folder = DefaultUploadFolder();
  if (!PathExists(folder)) {
    std::error_code ignored;  // a folder that cannot be made shows when a file is saved into it
    std::filesystem::create_directory(folder, ignored);
  }
  SettingsFile::Write(Setting::Upload, folder);
  return folder;
}

}  // namespace parvane
