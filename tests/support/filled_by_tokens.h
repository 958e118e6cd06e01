// What a template filled in one pass must read, reached another way: each placeholder,
// the first of the list first, becomes a token no template holds (a 0x01 byte, the
// placeholder's number, a 0x02 byte), and then each token its value. A token cannot
// take part in a placeholder, so no value is ever looked at for one.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace parvane::testing {

inline std::string FilledByTokens(std::string text, std::span<const std::string_view> placeholders,
                                  std::span<const std::string> values) {
  for (std::size_t slot = 0; slot < placeholders.size(); ++slot) {
    if (placeholders[slot].empty()) continue;
    const std::string token = std::string("\x01") + static_cast<char>('A' + slot) + "\x02";
    std::string out;
    std::size_t done = 0;
    for (std::size_t at = text.find(placeholders[slot]); at != std::string::npos;
         at = text.find(placeholders[slot], done)) {
      out.append(text, done, at - done);
      out += token;
      done = at + placeholders[slot].size();
    }
    out.append(text, done);
    text = std::move(out);
  }
  std::string filled;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x01' && i + 2 < text.size() && text[i + 2] == '\x02') {
      const std::size_t slot = static_cast<std::size_t>(text[i + 1] - 'A');
      if (slot < values.size()) filled += values[slot];
      i += 2;
    } else {
      filled += text[i];
    }
  }
  return filled;
}

}  // namespace parvane::testing
