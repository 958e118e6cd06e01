// Text helpers of the pages: escaping, replacement and templates filled in one pass.
#include "web/page_text.h"

#include <cstring>
#include <functional>

namespace parvane::web {

std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  std::size_t at = text.find(from);
  if (at == std::string::npos) return;
  const std::less<const char*> before;
  const bool toInsideText = !before(to.data(), text.data()) && before(to.data(), text.data() + text.size());
  if (to.size() <= from.size() && !toInsideText) {
    // Written over the text itself, with no copy of a whole page: what is written never
    // gets past what is still to be read.
    char* data = text.data();
    std::size_t write = 0;
    std::size_t read = 0;
    while (at != std::string::npos) {
      std::memmove(data + write, data + read, at - read);
      write += at - read;
      if (!to.empty()) std::memcpy(data + write, to.data(), to.size());
      write += to.size();
      read = at + from.size();
      at = text.find(from, read);
    }
    std::memmove(data + write, data + read, text.size() - read);
    text.resize(write + text.size() - read);
    return;
  }
  std::string out;
  out.reserve(text.size() + to.size());
  std::size_t done = 0;
  while (at != std::string::npos) {
    out.append(text, done, at - done);
    out.append(to);
    done = at + from.size();
    at = text.find(from, done);
  }
  out.append(text, done, std::string::npos);
  text.swap(out);
}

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
