// Any sample row and names: each row is the sample with every name escaped and inserted
// verbatim where its placeholder stood, never looked at for a placeholder again.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tests/support/filled_by_tokens.h"
#include "base/base.h"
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
  // A 0x01 left in the last field would read as a token of the reference; it ends there.
  std::string& last = fields[std::size(fields) - 1];
  last.resize(std::min(last.size(), last.find('\x01')));
  RowValues values;
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = parvane::HtmlEscape(fields[i + 1]);
  const SampleRow row(fields[0]);
  std::string filled;
  row.Fill(values, filled);
  if (filled != parvane::testing::FilledByTokens(fields[0], kRowPlaceholders, values)) std::abort();
  // The same names through a sample holding each placeholder once, between texts of its
  // own: the row reads exactly as those texts and the escaped names in turn.
  std::string sample;
  std::string expected;
  for (std::size_t i = 0; i < kRowPlaceholders.size(); ++i) {
    const std::string between = "<td " + std::to_string(i) + ">";
    sample += between;
    sample += kRowPlaceholders[i];
    expected += between;
    expected += values[i];
  }
  SampleRow(sample).Fill(values, filled);
  if (filled != expected) std::abort();
  return 0;
}
