// Templates filled in one pass.
#include "web/page_text.h"

#include <cstring>
#include <functional>

namespace parvane::web {

FilledTemplate::FilledTemplate(std::string_view text, std::span<const std::string_view> placeholders) {
  pieces_.push_back({-1, std::string(text)});
  for (int slot = 0; slot < static_cast<int>(placeholders.size()); ++slot) {
    std::string_view placeholder = placeholders[static_cast<std::size_t>(slot)];
    if (placeholder.empty()) continue;
    std::vector<Piece> split;
    for (Piece& piece : pieces_) {
      if (piece.slot >= 0) {
        split.push_back(std::move(piece));
        continue;
      }
      std::size_t done = 0;
      std::size_t at = piece.text.find(placeholder);
      while (at != std::string::npos) {
        split.push_back({-1, piece.text.substr(done, at - done)});
        split.push_back({slot, {}});
        done = at + placeholder.size();
        at = piece.text.find(placeholder, done);
      }
      split.push_back({-1, piece.text.substr(done)});
    }
    pieces_ = std::move(split);
  }
}

void FilledTemplate::AppendTo(std::span<const std::string> values, std::string& out) const {
  for (const Piece& piece : pieces_) {
    if (piece.slot < 0) {
      out += piece.text;
    } else if (static_cast<std::size_t>(piece.slot) < values.size()) {
      out += values[static_cast<std::size_t>(piece.slot)];
    }
  }
}

std::string FilledTemplate::Fill(std::span<const std::string> values) const {
  std::string out;
  AppendTo(values, out);
  return out;
}

}  // namespace parvane::web
