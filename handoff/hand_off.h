// The hand-off from the file-manager extension to the program: a marker line
// ("AUTH" or "FREE") and one path per line, each ended by "\r\n", carried in the file
// "parvane-handoff.txt" of the user's runtime folder.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace parvane {

enum class HandOffMarker { Auth, Free };

// The marker, "\r\n", then each path and "\r\n".
std::string BuildHandOffText(HandOffMarker marker, const std::vector<std::string>& paths);

// The reader's rules: at least 6 characters; the first 4 are the marker (letter case
// ignored); characters 5 and 6 are skipped unchecked; each "\r\n"-ended line after them
// is a path; text after the last "\r\n" is not used. False when the text is no hand-off
// (too short or another marker); then it must be left as it is.
bool ParseHandOffText(std::string_view text, int& shareMode, std::vector<std::string>& paths);

// The user's runtime folder: $XDG_RUNTIME_DIR, or a 0700 folder of the user's under /tmp.
// The instance server's socket lives there too. "" when no such folder can be had.
std::string UserRuntimeFolder();
// UserRuntimeFolder() + "/parvane-handoff.txt".
std::string HandOffFilePath();

// Writes the hand-off atomically (temporary file, flock, rename); empties `paths`.
// False for an empty list or when the file cannot be written.
bool WriteHandOff(HandOffMarker marker, std::vector<std::string>& paths);
// Reads the hand-off file under its lock. When it holds a hand-off, deletes it (the
// hand-off is consumed) and gives true with the mode and paths; a text that is no
// hand-off stays as it is.
bool TakeHandOff(int& shareMode, std::vector<std::string>& paths);

}  // namespace parvane
