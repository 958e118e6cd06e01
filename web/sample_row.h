// The sample row of the list page, filled once per listed file: cut at its placeholders
// once per page, then each row written in one pass, so no name, size or date inserted
// into it is taken for a placeholder.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "web/page_text.h"

namespace parvane::web {

// The row's placeholders; where two overlap in the sample, the earlier one is taken.
// "##FileTime##" (seconds since 1970) lets the page's script sort by date, and
// "##FileAccess##" ("friends" or "everyone") marks the friends-only files.
inline constexpr std::array<std::string_view, 12> kRowPlaceholders = {
    "##No##",       "##FileNo##",  "##FileName##",    "##FileSize##",      "##FileDate##",
    "##ListDisplay##", "aaa.gif",  "##FileSpace##",   "##ActionDisplay##", "type_share.png",
    "##FileTime##", "##FileAccess##"};

using RowValues = std::array<std::string, kRowPlaceholders.size()>;
// The same values as views of texts kept elsewhere, for rows written without a copy.
using RowTexts = std::array<std::string_view, kRowPlaceholders.size()>;

class SampleRow {
 public:
  explicit SampleRow(std::string_view sample) : row_(sample, kRowPlaceholders) {}
  // The sample with each placeholder's value in its place.
  void Fill(const RowValues& values, std::string& row) const {
    row.clear();
    row_.AppendTo(values, row);
  }
  // The same, added at the end of `out`.
  void AppendTo(const RowValues& values, std::string& out) const { row_.AppendTo(values, out); }
  void AppendTo(const RowTexts& values, std::string& out) const { row_.AppendTo(values, out); }
  // Bytes of the sample's own text, without its placeholders.
  std::size_t TextSize() const { return row_.TextSize(); }

 private:
  FilledTemplate row_;
};

}  // namespace parvane::web
