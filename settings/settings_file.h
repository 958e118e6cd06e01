// The user's settings in "parvane.ini" in the settings folder (StateFolder). Nothing is cached:
// every call reads or rewrites the file on disk (atomically, see IniRead/IniWrite).
#pragma once

#include <string>
#include <string_view>

namespace parvane {

// Longest value ReadString hands out; a longer value is cut.
inline constexpr std::size_t kMaxSettingBytes = 1023;

namespace SettingsFile {
// The key's decimal value; `fallback` when the file or key is missing or the value
// does not begin with a number.
long ReadInt(std::string_view section, std::string_view key, long fallback);
bool WriteInt(std::string_view section, std::string_view key, long value);
// The key's value cut to kMaxSettingBytes; `fallback` when the file or key is missing.
std::string ReadString(std::string_view section, std::string_view key, std::string_view fallback);
bool WriteString(std::string_view section, std::string_view key, std::string_view value);
// Full path of "parvane.ini".
std::string Path();
// A value that stands in for the file's section/key for the rest of this process
// without being written (parvaned's options for one run); every read above and
// UploadFolder() answer it. Set only before any thread starts: it is read unlocked.
void OverrideForThisRun(std::string_view section, std::string_view key, std::string_view value);
}  // namespace SettingsFile

// The folder uploads are saved into: "System"/"Upload" when it exists, else the data
// folder's "Upload", created when missing and written back into the settings.
std::string UploadFolder();

}  // namespace parvane
