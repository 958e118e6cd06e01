#include <arpa/inet.h>
#include <curl/curl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstring>
#include <mutex>

#include "addresses/address_lookup.h"
#include "base/base.h"
#include "common/common.h"

namespace parvane {
namespace {

// The answer of the lookup endpoint is read up to this many bytes.
constexpr std::size_t kMaxBodyBytes = 1023;
// The longest dotted IPv4 address, "255.255.255.255".
constexpr std::size_t kMaxAddressChars = 15;
// The lookup runs on the window thread, so a dead endpoint may hold it only briefly.
constexpr long kConnectTimeoutMs = 3000;
constexpr long kTotalTimeoutMs = 5000;
constexpr std::string_view kLookupPath = "/getip.php";
constexpr std::string_view kBlanks = " \t\r\n";

struct Body {
  std::string text;
  bool full = false;
};

// Keeps the first kMaxBodyBytes bytes and then ends the transfer.
size_t KeepBody(char* data, size_t size, size_t count, void* target) {
  Body& body = *static_cast<Body*>(target);
  const std::size_t bytes = size * count;
  const std::size_t room = kMaxBodyBytes - body.text.size();
  body.text.append(data, bytes < room ? bytes : room);
  if (bytes < room) return bytes;
  body.full = true;
  return 0;  // fewer bytes than given: curl stops with CURLE_WRITE_ERROR
}

void InitCurlOnce() {
  static std::once_flag once;
  // curl_global_init is not thread-safe; the cleanup is left to process exit.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool StartsWithHttp(const std::string& url) {
  constexpr std::string_view kScheme = "http://";
  return url.size() > kScheme.size() && StartsWithNoCase(url, kScheme);
}

}  // namespace

std::string HttpGetText(const std::string& url) {
  if (!StartsWithHttp(url) || url.find('\0') != std::string::npos) return {};
  InitCurlOnce();
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return {};
  curl_slist* headers = curl_slist_append(nullptr, "Accept: text/*");
  Body body;
  bool set = headers != nullptr &&
             curl_easy_setopt(curl, CURLOPT_URL, url.c_str()) == CURLE_OK &&
             curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http") == CURLE_OK &&
             curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
             curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L) == CURLE_OK &&
             curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers) == CURLE_OK &&
             curl_easy_setopt(curl, CURLOPT_USERAGENT, "HttpClient") == CURLE_OK &&
             curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
             curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs) == CURLE_OK &&
             curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, kTotalTimeoutMs) == CURLE_OK &&
             curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, KeepBody) == CURLE_OK &&
             curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body) == CURLE_OK;
  std::string result;
  if (set) {
    CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    const bool received = code == CURLE_OK || (code == CURLE_WRITE_ERROR && body.full);
    if (received && status >= 200 && status <= 299) result = std::move(body.text);
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return result;
}

std::string PublicAddress(const std::string& endpoint) {
  if (endpoint.empty()) return {};
  std::string_view base(endpoint);
  if (base.back() == '/') base.remove_suffix(1);  // "http://host/" names the same server
  const std::string answer = HttpGetText(std::string(base) + std::string(kLookupPath));
  std::string_view text(answer);
  std::size_t start = text.find_first_not_of(kBlanks);
  if (start == std::string_view::npos) return {};
  text.remove_prefix(start);
  // The address is the answer's first word; blanks or a line end may follow it.
  std::string address(text.substr(0, text.find_first_of(kBlanks)));
  if (address.size() > kMaxAddressChars) return {};
  in_addr parsed{};
  if (inet_pton(AF_INET, address.c_str(), &parsed) != 1) return {};
  return address;
}

std::size_t LocalAddresses(std::vector<std::string>& addresses) {
  ifaddrs* interfaces = nullptr;
  if (getifaddrs(&interfaces) != 0) return addresses.size();
  for (const ifaddrs* entry = interfaces; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    if ((entry->ifa_flags & IFF_UP) == 0 || (entry->ifa_flags & IFF_LOOPBACK) != 0) continue;
    sockaddr_in address{};
    std::memcpy(&address, entry->ifa_addr, sizeof address);
    addresses.push_back(AddressText(address.sin_addr.s_addr));
  }
  freeifaddrs(interfaces);
  return addresses.size();
}

std::string AddressLine(int port, const std::string& endpoint, std::vector<std::string>& addresses) {
  return AddressLine(port, std::string(), endpoint, addresses);
}

std::string AddressLine(int port, const std::string& routerAddress, const std::string& endpoint,
                        std::vector<std::string>& addresses) {
  constexpr int kDefaultHttpPort = 80;
  addresses.clear();
  // The router's word is first hand; the lookup endpoint serves when it has none.
  std::string publicAddress = routerAddress.empty() ? PublicAddress(endpoint) : routerAddress;
  if (!publicAddress.empty()) addresses.push_back(std::move(publicAddress));
  LocalAddresses(addresses);
  std::string line = "http://";
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    if (i > 0) line += " | ";
    line += addresses[i];
  }
  if (port != kDefaultHttpPort) line += ":" + std::to_string(port);
  return line;
}

}  // namespace parvane
