// Receiving uploaded files: the body is streamed through the multipart parser, each
// file part into a temporary file of the upload folder that replaces its target only
// once the part is complete.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "web/connection.h"

namespace parvane::web {

struct UploadOutcome {
  std::vector<std::string> storedPaths;  // the files written, in the order of their parts
  bool bodyConsumed = false;             // the whole body was read from the connection
};

// Reads the body (`contentLength` bytes, or up to the closing delimiter when it is 0
// or less) and stores every complete file part in `uploadFolder`. A part that ends
// early leaves no file behind and any earlier file of its name untouched.
UploadOutcome ReceiveUpload(Connection& connection, std::int64_t contentLength, const std::string& boundary,
                            const std::string& uploadFolder);

}  // namespace parvane::web
