// ASCII letter case, replacement and escaping.
#include <cstring>
#include <functional>

#include "base/base.h"

namespace parvane {

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = LowerAscii(c);
  return lower;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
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

namespace {

// The character reference of a byte `escapeQuotes` asks for, or null to copy the byte.
const char* Reference(char c, bool escapeQuotes) {
  switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '"': return escapeQuotes ? "&quot;" : nullptr;
    case '\'': return escapeQuotes ? "&#39;" : nullptr;
    default: return nullptr;
  }
}

std::string Escaped(std::string_view text, bool escapeQuotes) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (const char* reference = Reference(c, escapeQuotes)) {
      out += reference;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string HtmlEscape(std::string_view text) { return Escaped(text, true); }

std::string XmlTextEscape(std::string_view text) { return Escaped(text, false); }

std::string DesktopExecArgument(std::string_view path) {
  // Inside a quoted argument '"', '`', '$' and '\' take a backslash; then the value as a
  // whole escapes each backslash once more, and '%' is doubled for the field codes.
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  ReplaceAll(quoted, "\\", "\\\\");
  ReplaceAll(quoted, "%", "%%");
  return quoted;
}

}  // namespace parvane
