// Any query or form body as a zip request's list: the numbers are within their count,
// never negative and never repeated; any name made safe holds no separator.
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "web/zip_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace parvane::web;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::int32_t> numbers;
  bool valid = ParseZipFileList(text, numbers);
  if (!valid && !numbers.empty()) std::abort();
  if (numbers.size() > kZipMaxFiles) std::abort();
  std::set<std::int32_t> seen;
  for (std::int32_t number : numbers) {
    if (number < 0 || !seen.insert(number).second) std::abort();
  }
  std::string safe = SafeEntryName(text);
  if (safe.empty() || safe == "." || safe == ".." || safe.find_first_of("/\\") != std::string::npos) std::abort();
  return 0;
}
