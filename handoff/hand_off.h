// The hand-off from the file-manager extension to the program: a marker line
// ("AUTH" or "FREE") and one path per line, each ended by "\r\n", carried in the file
// "parvane-handoff.txt" of the user's runtime folder.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace parvane {

enum class HandOffMarker { Auth, Free };

// A picked path longer than this cannot name a file (PATH_MAX less its zero byte).
inline constexpr std::size_t kMaxHandOffPathBytes = 4095;
// Bounds the reader's memory: about 16,000 picked paths of the longest kind.
inline constexpr std::size_t kMaxHandOffBytes = 64u * 1024u * 1024u;

// The marker of a text of four characters: "AUTH" or "FREE", letter case ignored.
bool MarkerFromText(std::string_view text, HandOffMarker& marker);

// Whether a path can travel in a hand-off unchanged: not empty, at most
// kMaxHandOffPathBytes, and without "\r\n" or a zero byte, which would split it into
// other paths. Paths that fail are left out rather than cut or split.
bool FitsHandOff(std::string_view path);

// The marker, "\r\n", then each path and "\r\n" (paths that do not fit left out).
std::string BuildHandOffText(HandOffMarker marker, const std::vector<std::string>& paths);

// The reader's rules: the text ends at its first zero byte; at least 6 characters; the
// first 4 are the marker (letter case ignored);
// characters 5 and 6 are skipped unchecked; each "\r\n"-ended line after them is a path;
// text after the last "\r\n" is not used. False when the text is no hand-off (too short
// or another marker); then it must be left as it is. True with no paths is a hand-off
// that holds no complete line: it is consumed all the same.
bool ParseHandOffText(std::string_view text, HandOffMarker& marker, std::vector<std::string>& paths);

// RuntimeFolder() + "/parvane-handoff.txt"; "" without a runtime folder.
std::string HandOffFilePath();

// Writes the hand-off atomically (ReplaceFileAtomically, mode 0600, while holding the
// lock TakeHandOff takes) and empties
// `paths`. False for an empty list (nothing written, `paths` kept), when no path fits,
// when the text would exceed kMaxHandOffBytes, or when the file cannot be written.
bool WriteHandOff(HandOffMarker marker, std::vector<std::string>& paths);
// Reads the hand-off file under its lock. When it holds a hand-off, deletes it (the
// hand-off is consumed) and gives true with the marker and paths; a text that is no
// hand-off stays as it is. False when there is no file or the lock cannot be had soon.
bool TakeHandOff(HandOffMarker& marker, std::vector<std::string>& paths);

}  // namespace parvane
