// The one place where a request target becomes a local path below the program folder.
#pragma once

#include <string>
#include <string_view>

namespace parvane::web {

// The program folder followed directly by the target, in `path`. False, with `path`
// empty, for a target that must never reach the file system: one that does not begin
// with "/", holds a zero byte, holds a ".." segment between "/" or "\" separators, or
// gives a path longer than a path may be.
bool ProgramPathForTarget(std::string_view programFolder, std::string_view target, std::string& path);

// Whether the text holds ".." as a whole segment between "/" or "\" separators (or at
// either end).
bool HasParentSegment(std::string_view text);

}  // namespace parvane::web
