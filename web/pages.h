// The two pages of the web service, filled in from the template files of the program
// folder: "parvlist.htm" (the list of shares) and "parvauth.htm" (the sign-in page).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace parvane {
class ShareStore;
}

namespace parvane::web {

class FileFactsCache;

// The template's text after its three leading bytes (the byte-order mark), up to a
// zero byte; nothing when the file cannot be opened.
std::optional<std::string> LoadTemplate(std::string_view name);

// The list page for the client's visitor row; "" without a template. Removes the
// share rows of files that have vanished. The files' facts come from `facts`, which
// keeps them between pages; without it, every file is looked at afresh.
std::string BuildListPage(ShareStore& store, std::int32_t accountNumber, FileFactsCache& facts);
std::string BuildListPage(ShareStore& store, std::int32_t accountNumber);
// The sign-in page for the client's visitor row; "" without a template.
std::string BuildAuthPage(ShareStore& store, std::int32_t accountNumber);

}  // namespace parvane::web
