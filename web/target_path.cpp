// Request target to local path, with every refused form checked in one place.
#include "web/target_path.h"

#include "web/http_request.h"

namespace parvane::web {

bool HasParentSegment(std::string_view text) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '/' || text[i] == '\\') {
      if (text.substr(start, i - start) == "..") return true;
      start = i + 1;
    }
  }
  return false;
}

bool ProgramPathForTarget(std::string_view programFolder, std::string_view target, std::string& path) {
  path.clear();
  if (target.empty() || target.front() != '/') return false;
  if (target.find('\0') != std::string_view::npos) return false;
  if (HasParentSegment(target)) return false;
  // Cutting a path to fit could name another file: too long is refused instead.
  if (programFolder.size() + target.size() > kFileToSendBytes) return false;
  path.reserve(programFolder.size() + target.size());
  path.append(programFolder);
  path.append(target);
  return true;
}

}  // namespace parvane::web
