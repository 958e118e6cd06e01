// Any Content-Disposition line: the target is "" or a plain name directly inside the
// upload folder, and a request target never yields a path with a ".." segment.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "web/http_request.h"
#include "web/multipart.h"
#include "web/target_path.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace parvane::web;
  std::string_view line(reinterpret_cast<const char*>(data), size);
  const std::string folder = "/srv/up";
  std::string path = UploadTargetPath(line, folder);
  if (!path.empty()) {
    if (path.compare(0, folder.size() + 1, folder + "/") != 0) std::abort();
    std::string name = path.substr(folder.size() + 1);
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\\') != std::string::npos || name.find('\0') != std::string::npos ||
        path.size() > kFileToSendBytes) {
      std::abort();
    }
  }
  std::string local;
  if (ProgramPathForTarget("/srv/prog", line, local)) {
    if (HasParentSegment(local) || local.find('\0') != std::string::npos || local.compare(0, 10, "/srv/prog/") != 0) {
      std::abort();
    }
  }
  return 0;
}
