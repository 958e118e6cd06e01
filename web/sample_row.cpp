// Filling the sample row: pieces in one pass when that is sure to give the same text as
// replacing step by step, else step by step.
#include "web/sample_row.h"

#include <algorithm>
#include <cstring>

#include "web/page_text.h"

namespace parvane::web {
namespace {

// For each placeholder, which bytes occur in it: a table lookup per byte of a value
// instead of a search of the placeholder.
// The longest placeholder less one byte: how far an occurrence can reach past a value.
constexpr std::size_t kReach = 16;

using ByteSet = std::array<bool, 256>;

constexpr std::array<ByteSet, kRowPlaceholders.size()> BytesOfPlaceholders() {
  std::array<ByteSet, kRowPlaceholders.size()> sets{};
  for (std::size_t slot = 0; slot < kRowPlaceholders.size(); ++slot) {
    for (char c : kRowPlaceholders[slot]) sets[slot][static_cast<unsigned char>(c)] = true;
  }
  return sets;
}

constexpr std::array<ByteSet, kRowPlaceholders.size()> kPlaceholderBytes = BytesOfPlaceholders();

bool Holds(const ByteSet& bytes, char c) { return bytes[static_cast<unsigned char>(c)]; }

bool SharesACharacter(std::string_view value, const ByteSet& bytes) {
  for (char c : value) {
    if (Holds(bytes, c)) return true;
  }
  return false;
}

}  // namespace

SampleRow::SampleRow(std::string sample) : sample_(std::move(sample)) {
  pieces_.push_back({-1, sample_});
  for (int slot = 0; slot < static_cast<int>(kRowPlaceholders.size()); ++slot) {
    std::string_view placeholder = kRowPlaceholders[static_cast<std::size_t>(slot)];
    std::vector<Piece> split;
    for (Piece& piece : pieces_) {
      if (piece.slot >= 0) {
        split.push_back(std::move(piece));
        continue;
      }
      // Left to right, as the step-by-step replacement finds them.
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
  safe_.resize(pieces_.size());
  for (std::size_t k = 0; k < pieces_.size(); ++k) {
    if (pieces_[k].slot < 0) continue;
    std::size_t before = 0;
    std::size_t i = k;
    while (i-- > 0 && pieces_[i].slot < 0 && before < kReach) before += pieces_[i].text.size();
    const bool textBefore = before >= kReach || i == static_cast<std::size_t>(-1);
    std::size_t after = 0;
    std::size_t j = k + 1;
    for (; j < pieces_.size() && pieces_[j].slot < 0 && after < kReach; ++j) after += pieces_[j].text.size();
    const bool textAfter = after >= kReach || j == pieces_.size();
    safe_[k].amidText = textBefore && textAfter;
  }
}

// The text of a piece at the moment `placeholder` is looked for: earlier placeholders
// hold their values by then, the others are still the sample's own text.
std::string_view SampleRow::TextAt(const Piece& piece, std::size_t placeholder, const RowValues& values) const {
  if (piece.slot < 0) return piece.text;
  std::size_t slot = static_cast<std::size_t>(piece.slot);
  return slot < placeholder ? std::string_view(values[slot]) : kRowPlaceholders[slot];
}

bool SampleRow::InOnePass(const RowValues& values) {
  for (std::size_t k = 0; k < pieces_.size(); ++k) {
    if (pieces_[k].slot < 0) continue;
    const std::string& value = values[static_cast<std::size_t>(pieces_[k].slot)];
    if (safe_[k].known && safe_[k].value == value) continue;
    for (std::size_t later = static_cast<std::size_t>(pieces_[k].slot) + 1; later < kRowPlaceholders.size(); ++later) {
      std::string_view placeholder = kRowPlaceholders[later];
      const ByteSet& bytes = kPlaceholderBytes[later];
      // An empty value joins the texts beside it, which may then make a placeholder.
      if (!value.empty()) {
        if (!SharesACharacter(value, bytes)) continue;
        if (value.find(placeholder) != std::string::npos) return false;
        // An occurrence across an end of the value takes in that end's byte.
        if (!Holds(bytes, value.front()) && !Holds(bytes, value.back())) continue;
      }
      const std::size_t reach = placeholder.size() - 1;
      // The texts an occurrence could take in beside the value, at that moment.
      char before[kReach];
      std::size_t beforeLength = 0;
      for (std::size_t i = k; i-- > 0 && beforeLength < reach;) {
        std::string_view text = TextAt(pieces_[i], later, values);
        std::size_t take = std::min(text.size(), reach - beforeLength);
        std::memmove(before + take, before, beforeLength);
        std::memcpy(before, text.data() + text.size() - take, take);
        beforeLength += take;
      }
      char after[kReach];
      std::size_t afterLength = 0;
      for (std::size_t i = k + 1; i < pieces_.size() && afterLength < reach; ++i) {
        std::string_view text = TextAt(pieces_[i], later, values);
        std::size_t take = std::min(text.size(), reach - afterLength);
        std::memcpy(after + afterLength, text.data(), take);
        afterLength += take;
      }
      // Occurrences across either end of the value, or across an empty one.
      char window[3 * kReach];
      std::size_t edge = std::min(value.size(), reach);
      std::size_t length = 0;
      std::memcpy(window, before, beforeLength);
      length += beforeLength;
      std::memcpy(window + length, value.data(), edge);
      length += edge;
      if (value.size() <= reach) {
        std::memcpy(window + length, after, afterLength);
        length += afterLength;
      }
      if (std::string_view(window, length).find(placeholder) != std::string_view::npos) return false;
      if (value.size() > reach) {
        length = 0;
        std::memcpy(window, value.data() + value.size() - reach, reach);
        length += reach;
        std::memcpy(window + length, after, afterLength);
        length += afterLength;
        if (std::string_view(window, length).find(placeholder) != std::string_view::npos) return false;
      }
    }
    if (safe_[k].amidText) {
      safe_[k].known = true;
      safe_[k].value = value;
    }
  }
  return true;
}

void SampleRow::ReplaceStepByStep(const RowValues& values, std::string& row) const {
  row = sample_;
  for (std::size_t slot = 0; slot < kRowPlaceholders.size(); ++slot) {
    ReplaceAll(row, kRowPlaceholders[slot], values[slot]);
  }
}

void SampleRow::Fill(const RowValues& values, std::string& row) {
  if (!InOnePass(values)) {
    ReplaceStepByStep(values, row);
    return;
  }
  row.clear();
  for (const Piece& piece : pieces_) {
    row += piece.slot < 0 ? piece.text : values[static_cast<std::size_t>(piece.slot)];
  }
}

}  // namespace parvane::web
