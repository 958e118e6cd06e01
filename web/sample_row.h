// The sample row of the list page, filled once per listed file. Its placeholders are
// replaced one after the other, each in the text the earlier ones left; the row is
// cut into pieces once per page so that most rows are filled in one pass instead.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace parvane::web {

// The row's placeholders, in the order they are replaced.
inline constexpr std::array<std::string_view, 10> kRowPlaceholders = {
    "##No##",       "##FileNo##",  "##FileName##",    "##FileSize##",      "##FileDate##",
    "##ListDisplay##", "aaa.gif",  "##FileSpace##",   "##ActionDisplay##", "type_share.png"};

using RowValues = std::array<std::string, kRowPlaceholders.size()>;

class SampleRow {
 public:
  explicit SampleRow(std::string sample);
  // The sample with every placeholder replaced by its value, in order. Not const: it
  // remembers values it found safe, for the rows after.
  void Fill(const RowValues& values, std::string& row);

 private:
  struct Piece {
    int slot = -1;  // the placeholder this piece stands for; -1 for text of the sample
    std::string text;
  };
  // A slot with only the sample's own text within reach on both sides: whether its value
  // is safe depends on that value alone, so the last safe one is remembered.
  struct SafeValue {
    bool amidText = false;
    bool known = false;
    std::string value;
  };
  // Whether filling the pieces gives what replacing step by step gives: no value can
  // take part in a placeholder replaced after it.
  bool InOnePass(const RowValues& values);
  std::string_view TextAt(const Piece& piece, std::size_t placeholder, const RowValues& values) const;
  void ReplaceStepByStep(const RowValues& values, std::string& row) const;

  std::string sample_;
  std::vector<Piece> pieces_;
  std::vector<SafeValue> safe_;  // one per piece
};

}  // namespace parvane::web
