// Any head: the parser never fails and keeps every field within its capacity.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "web/http_request.h"

// Parses the input as one request head and aborts when a stored field exceeds its capacity
// constant, when a target was kept although no method was recognised, or when the file number is
// below -1, the lowest value allowed.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace parvane::web;
  HttpRequest request;
  ParseRequestHead(std::string_view(reinterpret_cast<const char*>(data), size), request);
  if (request.target.size() > kTargetBytes || request.userName.size() > kUserNameBytes ||
      request.password.size() > kPasswordBytes || request.boundary.size() > kBoundaryBytes ||
      request.host.size() > kOriginFieldBytes || request.origin.size() > kOriginFieldBytes ||
      request.referer.size() > kOriginFieldBytes || request.secFetchSite.size() > kOriginFieldBytes) {
    std::abort();
  }
  if (request.method == RequestMethod::None && !request.target.empty()) std::abort();
  if (request.fileNumber < -1) std::abort();
  return 0;
}
