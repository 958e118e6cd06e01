// Templates filled in one pass.
#include "web/page_text.h"

#include <cstring>
#include <functional>

namespace parvane::web {

// Each round cuts the text pieces left by the earlier placeholders and passes slot pieces through
// untouched. "a##X##b" becomes "a", slot 0, "b"; text pieces may be empty, for instance between
// two adjacent placeholders.
FilledTemplate::FilledTemplate(std::string_view text, std::span<const std::string_view> placeholders) {
  pieces_.push_back({-1, std::string(text)});
  for (int slot = 0; slot < static_cast<int>(placeholders.size()); ++slot) {
    std::string_view placeholder = placeholders[static_cast<std::size_t>(slot)];
    // An empty placeholder would match at the same place forever. Skipping it leaves the numbers
    // of the later slots unchanged, so values still line up.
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

namespace {

template <class Text>
void AppendValues(const FilledTemplate& text, std::span<const Text> values, std::string& out) {
  text.Write(
      [values](std::size_t slot, std::string& to) {
        // A slot without a value writes nothing, so its placeholder vanishes from the output.
        if (slot < values.size()) to += values[slot];
      },
      out);
}

}  // namespace

void FilledTemplate::AppendTo(std::span<const std::string> values, std::string& out) const {
  AppendValues(*this, values, out);
}

void FilledTemplate::AppendTo(std::span<const std::string_view> values, std::string& out) const {
  AppendValues(*this, values, out);
}

std::size_t FilledTemplate::TextSize() const {
  std::size_t size = 0;
  // Slot pieces hold no text and add 0.
  for (const Piece& piece : pieces_) size += piece.text.size();
  return size;
}

std::string FilledTemplate::Fill(std::span<const std::string> values) const {
  std::string out;
  AppendTo(values, out);
  return out;
}

}  // namespace parvane::web
