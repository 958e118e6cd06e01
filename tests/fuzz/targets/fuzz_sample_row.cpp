// Any sample row and values: filling it in one pass reads exactly as replacing its
// placeholders one after the other.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "web/page_text.h"
#include "web/sample_row.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace parvane::web;
  // Fields separated by 0x01: the sample, then the values in the placeholders' order.
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string fields[1 + kRowPlaceholders.size()];
  std::size_t field = 0;
  for (char c : input) {
    if (c == '\x01' && field + 1 < std::size(fields)) {
      ++field;
    } else {
      fields[field] += c;
    }
  }
  RowValues values;
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = fields[i + 1];
  std::string expected = fields[0];
  for (std::size_t i = 0; i < kRowPlaceholders.size(); ++i) ReplaceAll(expected, kRowPlaceholders[i], values[i]);
  std::string filled;
  SampleRow(fields[0]).Fill(values, filled);
  if (filled != expected) std::abort();
  return 0;
}
