// The user's settings in "parvane.ini" in the settings folder (StateFolder). Nothing is cached:
// every call reads or rewrites the file on disk (atomically, see IniRead/IniWrite).
#pragma once

#include <string>
#include <string_view>

namespace parvane {

// Longest value ReadString hands out; a longer value is cut.
inline constexpr std::size_t kMaxSettingBytes = 1023;

// ---- The keys ----------------------------------------------------------------------

// A key of parvane.ini: its section and name (both compared ignoring letter case).
struct SettingKey {
  std::string_view section;
  std::string_view name;
};
// A key holding a decimal number, and what it reads as when missing or not a number.
struct NumberSetting {
  SettingKey key;
  long fallback;
};
// A key holding 1 (on) or 0 (off): any number but 0 reads as on.
struct FlagSetting {
  SettingKey key;
  bool fallback;
};
// A key holding text, and what it reads as when missing: `fallback`, or what
// `computedFallback` gives when it is set.
struct TextSetting {
  SettingKey key;
  std::string_view fallback;
  std::string (*computedFallback)() = nullptr;
};

// The data folder's "Upload", where uploads go while the settings name no other folder.
std::string DefaultUploadFolder();
// The data folder's "parvane.crt" and "parvane.key": the certificate the service makes
// for itself while the settings name no other.
std::string DefaultCertificateFile();
std::string DefaultKeyFile();

// Every key of parvane.ini, with its section, type and default. Every part of the
// program reads and writes the settings through these; a new key is one line here.
namespace Setting {
// System: the service.
inline constexpr NumberSetting Port{{"System", "Port"}, 80};  // the first port tried
inline constexpr TextSetting Upload{{"System", "Upload"}, "", DefaultUploadFolder};
inline constexpr TextSetting AddressLookup{{"System", "AddressLookup"}, ""};  // "" is the built-in one
inline constexpr FlagSetting MapPort{{"System", "MapPort"}, false};           // open the port on the router
// Connections one client address may hold at once; below 1 reads as the default.
inline constexpr NumberSetting MaxPerAddress{{"System", "MaxPerAddress"}, 16};
// Host names friends reach the service by besides its addresses, localhost and the
// computer's own name (a dynamic DNS name), separated by commas or spaces.
inline constexpr TextSetting HostNames{{"System", "HostNames"}, ""};
inline constexpr NumberSetting Https{{"System", "Https"}, 1};  // 1: HTTPS beside HTTP on the port; 0: plain only
// The certificate (PEM, with any chain after it) and its key; "" is the service's own.
inline constexpr TextSetting CertificateFile{{"System", "CertificateFile"}, "", DefaultCertificateFile};
inline constexpr TextSetting KeyFile{{"System", "KeyFile"}, "", DefaultKeyFile};
// 1: plain requests from other computers are sent to the same address over https://.
inline constexpr NumberSetting HttpsOnly{{"System", "HttpsOnly"}, 0};
// System: the window and the start.
// 1 once the first start has registered the file-manager extension.
inline constexpr NumberSetting Setup{{"System", "Setup"}, 0};
inline constexpr FlagSetting AutoRun{{"System", "AutoRun"}, false};
inline constexpr FlagSetting AutoOntop{{"System", "AutoOntop"}, false};
inline constexpr FlagSetting AutoHide{{"System", "AutoHide"}, false};
inline constexpr NumberSetting HotKey{{"System", "HotKey"}, 1};  // index of the hot key table, 0 none
inline constexpr FlagSetting ShowTips{{"System", "ShowTips"}, true};
inline constexpr NumberSetting TipsNo{{"System", "TipsNo"}, 1};  // the tip shown next
inline constexpr TextSetting FaqPage{{"System", "FaqPage"}, ""};
inline constexpr TextSetting SupportMail{{"System", "SupportMail"}, ""};
// Friends: the share addresses remembered by "Visit more shares".
inline constexpr NumberSetting FriendsCount{{"Friends", "Count"}, 20};    // slots read
inline constexpr NumberSetting FriendsLastSlot{{"Friends", "CurNN"}, 1};  // the slot written last
inline constexpr TextSetting FriendsAddress{{"Friends", "URL"}, ""};      // "URL01" to "URL99", one a slot
}  // namespace Setting

namespace SettingsFile {
// The key's decimal value; `fallback` when the file or key is missing or the value
// does not begin with a number.
long ReadInt(std::string_view section, std::string_view key, long fallback);
bool WriteInt(std::string_view section, std::string_view key, long value);
// The key's value cut to kMaxSettingBytes; `fallback` when the file or key is missing.
std::string ReadString(std::string_view section, std::string_view key, std::string_view fallback);
bool WriteString(std::string_view section, std::string_view key, std::string_view value);
// The same through the table.
long Read(const NumberSetting& setting);
bool Write(const NumberSetting& setting, long value);
bool Read(const FlagSetting& setting);
bool Write(const FlagSetting& setting, bool on);
std::string Read(const TextSetting& setting);
bool Write(const TextSetting& setting, std::string_view value);
// A number key's text as stored (its default in decimal when missing), and the text
// written as it is, for a field the user types into.
std::string ReadText(const NumberSetting& setting);
bool WriteText(const NumberSetting& setting, std::string_view value);
// One slot of a numbered text key: the key's name followed by the slot in two digits.
std::string ReadSlot(const TextSetting& setting, long slot);
bool WriteSlot(const TextSetting& setting, long slot, std::string_view value);
// Full path of "parvane.ini".
std::string Path();
// A value that stands in for the file's section/key for the rest of this process
// without being written (parvaned's options for one run); every read above and
// UploadFolder() answer it. Set only before any thread starts: it is read unlocked.
void OverrideForThisRun(const SettingKey& key, std::string_view value);
}  // namespace SettingsFile

// The folder uploads are saved into: "System"/"Upload" when it exists, else
// DefaultUploadFolder(), created when missing and written back into the settings.
std::string UploadFolder();

}  // namespace parvane
