// Templates of the pages filled in one pass, free of the store, so tests and fuzz
// targets reach them. Escaping and plain replacement are base's.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace parvane::web {

// A template cut once at its placeholders and then filled in one pass: the placeholders
// are found in the template's own text only, the first of the list first, then the next
// in what is left between them, so an inserted value is never looked at again.
class FilledTemplate {
 public:
  FilledTemplate(std::string_view text, std::span<const std::string_view> placeholders);
  // Appends the template with values[i] in the place of placeholders[i].
  void AppendTo(std::span<const std::string> values, std::string& out) const;
  void AppendTo(std::span<const std::string_view> values, std::string& out) const;
  std::string Fill(std::span<const std::string> values) const;
  // Appends the template, calling writeSlot(i, out) in the place of placeholders[i], so
  // that a long value is written straight into `out`.
  template <class WriteSlot>
  void Write(WriteSlot&& writeSlot, std::string& out) const {
    for (const Piece& piece : pieces_) {
      if (piece.slot < 0) {
        out += piece.text;
      } else {
        writeSlot(static_cast<std::size_t>(piece.slot), out);
      }
    }
  }
  // Bytes of the template's own text, without its placeholders.
  std::size_t TextSize() const;

 private:
  struct Piece {
    int slot = -1;  // the placeholder this piece stands for; -1 for the template's own text
    std::string text;
  };
  std::vector<Piece> pieces_;
};

}  // namespace parvane::web
