// Any text: the decoder answers -1 or the number of bytes it wrote, never more than the
// text can hold.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "web/http_request.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string out;
  int count = parvane::web::DecodeBase64(std::string_view(reinterpret_cast<const char*>(data), size), out);
  if (count < -1) std::abort();
  if (count >= 0 && static_cast<std::size_t>(count) != out.size()) std::abort();
  if (out.size() > size / 4 * 3 + 3) std::abort();
  return 0;
}
