// The context-menu handler: it takes the plain files of a selection, names the two menu
// items and hands the files to the program. parvshell-invoke drives it for the file
// managers' actions.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "handoff/hand_off.h"

namespace parvane::shellext {

inline constexpr char kAuthMenuText[] = "Share file(s) as &Auth";
inline constexpr char kFreeMenuText[] = "Share file(s) as &Free";
inline constexpr char kHelpText[] = "Parvane - Select file(s) to Share as Auth or Free.";

struct MenuItem {
  const char* text;
  HandOffMarker marker;
};
// The items in their order; an item's index is its command offset.
inline constexpr MenuItem kMenuItems[] = {{kAuthMenuText, HandOffMarker::Auth}, {kFreeMenuText, HandOffMarker::Free}};

// Starts `program` with the one argument `argument`, detached from the caller: it runs in
// a session of its own, is never waited for and leaves no zombie behind. False when the
// start failed.
bool StartDetached(const std::string& program, const char* argument);

class LumFileShellExt {
 public:
  // A handler that starts the "parvane" of `programFolder`.
  explicit LumFileShellExt(const std::string& programFolder);

  // Takes the regular files of the selection (through symlinks too), in its order, each
  // relative path made absolute against the working folder; folders, devices, missing
  // paths and paths that cannot travel in a hand-off are left out. False when no file
  // was taken: then no item is to be offered.
  bool Initialize(const std::vector<std::string>& selection);
  // The files Initialize took, as absolute paths.
  const std::vector<std::string>& PickedPaths() const { return pickedPaths_; }
  // The items to offer: both, or none when only the default item is wanted (a double
  // click, which these items never serve).
  std::span<const MenuItem> QueryContextMenu(bool defaultOnly) const;
  // The help text; both items share it.
  const char* GetCommandString() const { return kHelpText; }
  // Writes the taken files as the hand-off with the item's marker, which empties them,
  // and starts the program with "-clipboard" without waiting for it. False, with nothing
  // done, for an offset that names no item. Neither outcome is checked: with no hand-off
  // written the program still shows itself, and a missing program leaves the hand-off
  // for its next start.
  bool InvokeCommand(unsigned commandOffset);

 private:
  std::vector<std::string> pickedPaths_;
  std::string programPath_;
};

}  // namespace parvane::shellext
