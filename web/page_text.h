// Text helpers of the pages, free of the store, so tests and fuzz targets reach them.
#pragma once

#include <string>
#include <string_view>

namespace parvane::web {

// & < > " ' written as character references.
std::string HtmlEscape(std::string_view text);
// Every occurrence of `from`, left to right, replaced by `to`.
void ReplaceAll(std::string& text, std::string_view from, std::string_view to);

}  // namespace parvane::web
