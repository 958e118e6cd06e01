// A text quoted for the POSIX shell, for tests that run commands through it.
#pragma once

#include <string>

namespace parvane::testing {

inline std::string ShellQuoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace parvane::testing
