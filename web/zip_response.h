// The answer to a zip request: the archive of the shares the client may download,
// written while it is sent, from one bounded buffer and no temporary file.
#pragma once

#include <string_view>
#include <vector>

#include "web/connection.h"
#include "web/zip_archive.h"

namespace parvane::web {

// The name a browser saves the archive under.
inline constexpr std::string_view kZipFileName = "parvane-files.zip";

// Sends the head with the archive's length and, with `withBody`, the archive of the
// entries (names and sizes already set; Plan is done here). A file that became
// shorter or unreadable meanwhile ends the connection early, so the client sees a
// truncated download rather than a wrong archive.
void SendZip(Connection& connection, std::vector<ZipEntry>& entries, bool withBody);

}  // namespace parvane::web
