#include "portmap/router_protocols.h"

#include <arpa/inet.h>
#include <miniupnpc/upnpcommands.h>
#include <miniupnpc/upnperrors.h>
#include <sys/select.h>

#include <chrono>
#include <cstring>

namespace parvane::portmap {
namespace {

// UPnP IGD error codes the mapping handles by name.
constexpr int kUpnpConflictInMappingEntry = 718;
constexpr int kUpnpOnlyPermanentLeases = 725;
// Hops an SSDP search may travel: the router is the next one.
constexpr unsigned char kSsdpTtl = 2;

// A dotted address a router may name as its public one; "" for none or 0.0.0.0.
std::string RoutableAddress(const char* text) {
  in_addr parsed{};
  if (text == nullptr || inet_pton(AF_INET, text, &parsed) != 1 || parsed.s_addr == 0) return {};
  return text;
}

std::string UpnpReason(int code) {
  const char* text = strupnperror(code);
  std::string reason = "UPnP error " + std::to_string(code);
  if (text != nullptr) reason += " (" + std::string(text) + ")";
  return reason;
}

std::string NatPmpReason(int code) {
  switch (code) {
    case NATPMP_ERR_NOTAUTHORIZED: return "the router does not let this computer open ports (NAT-PMP)";
    case NATPMP_ERR_NETWORKFAILURE: return "the router is not connected to the internet (NAT-PMP)";
    case NATPMP_ERR_OUTOFRESOURCES: return "the router has no room for another mapping (NAT-PMP)";
    case NATPMP_ERR_UNSUPPORTEDVERSION:
    case NATPMP_ERR_UNSUPPORTEDOPCODE: return "the router does not support this request (NAT-PMP)";
    default: return "NAT-PMP error " + std::to_string(code);
  }
}

// An error code that is the router's own answer, rather than silence or a local failure.
bool IsRouterAnswer(int code) {
  switch (code) {
    case NATPMP_ERR_NOTAUTHORIZED:
    case NATPMP_ERR_NETWORKFAILURE:
    case NATPMP_ERR_OUTOFRESOURCES:
    case NATPMP_ERR_UNSUPPORTEDVERSION:
    case NATPMP_ERR_UNSUPPORTEDOPCODE:
    case NATPMP_ERR_UNDEFINEDERROR: return true;
    default: return false;
  }
}

}  // namespace

// ---- UPnP IGD -----------------------------------------------------------------------

UpnpRouter::~UpnpRouter() {
  if (found_) FreeUPNPUrls(&urls_);
}

Answer UpnpRouter::Discover() {
  Answer answer;
  // A search per type, each waiting its share of the discovery time (the library
  // waits whole seconds); the first type that finds a device ends the discovery.
  static const char* const kSearchTypes[] = {
      "urn:schemas-upnp-org:device:InternetGatewayDevice:1",
      "urn:schemas-upnp-org:service:WANIPConnection:1",
      nullptr,
  };
  constexpr int kSearchCount = static_cast<int>(sizeof kSearchTypes / sizeof kSearchTypes[0]) - 1;
  int error = 0;
  // "" as the daemon's socket: its cache may name devices of another network than ours.
  UPNPDev* devices = upnpDiscoverDevices(kSearchTypes, kDiscoveryMs / kSearchCount, nullptr, "",
                                         UPNP_LOCAL_PORT_ANY, 0, kSsdpTtl, &error, 0);
  if (devices == nullptr) return answer;
  const int igd = UPNP_GetValidIGD(devices, &urls_, &data_, lanAddress_, sizeof lanAddress_);
  freeUPNPDevlist(devices);
  if (igd == 0) return answer;
  found_ = true;  // the URLs are filled for every non-zero result
  if (igd != 1 && igd != 2) return answer;  // a UPnP device, but no internet gateway
  answer.answered = true;
  char external[40] = {};
  if (UPNP_GetExternalIPAddress(urls_.controlURL, data_.first.servicetype, external) == UPNPCOMMAND_SUCCESS) {
    answer.publicAddress = RoutableAddress(external);
  }
  answer.usable = igd == 1;
  if (!answer.usable) answer.reason = "the router says it is not connected to the internet (UPnP)";
  return answer;
}

std::string UpnpRouter::AddMapping(int port) {
  const std::string number = std::to_string(port);
  const std::string lease = std::to_string(kLeaseSeconds);
  const auto add = [&](const char* leaseText) {
    return UPNP_AddPortMapping(urls_.controlURL, data_.first.servicetype, number.c_str(), number.c_str(),
                               lanAddress_, kDescription, "TCP", nullptr, leaseText);
  };
  int code = add(lease.c_str());
  if (code == kUpnpOnlyPermanentLeases) code = add("0");
  if (code == kUpnpConflictInMappingEntry) {
    // A mapping of this port exists: one an earlier run of ours left is taken over.
    char client[16] = {};
    char internalPort[6] = {};
    char description[80] = {};
    char enabled[4] = {};
    char duration[16] = {};
    if (UPNP_GetSpecificPortMappingEntry(urls_.controlURL, data_.first.servicetype, number.c_str(), "TCP", nullptr,
                                         client, internalPort, description, enabled, duration) != 0) {
      return UpnpReason(code);
    }
    // This computer and this port: an earlier run's mapping, whoever made it.
    const bool ours = std::strcmp(client, lanAddress_) == 0 && number == internalPort;
    if (!ours) return "port " + number + " is already forwarded to " + std::string(client);
    UPNP_DeletePortMapping(urls_.controlURL, data_.first.servicetype, number.c_str(), "TCP", nullptr);
    code = add(lease.c_str());
  }
  return code == UPNPCOMMAND_SUCCESS ? std::string() : UpnpReason(code);
}

void UpnpRouter::RemoveMapping(int port) {
  if (!found_) return;
  const std::string number = std::to_string(port);
  UPNP_DeletePortMapping(urls_.controlURL, data_.first.servicetype, number.c_str(), "TCP", nullptr);
}

// ---- NAT-PMP ------------------------------------------------------------------------

NatPmpRouter::~NatPmpRouter() {
  if (open_) closenatpmp(&natpmp_);
}

int NatPmpRouter::Await(natpmpresp_t& response, int waitMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return NATPMP_TRYAGAIN;
    timeval wait{};
    getnatpmprequesttimeout(&natpmp_, &wait);  // the library's next resend
    const long long resendUs = static_cast<long long>(wait.tv_sec) * 1000000 + wait.tv_usec;
    const long long waitUs = resendUs > 0 && resendUs < left.count() ? resendUs : left.count();
    wait.tv_sec = static_cast<time_t>(waitUs / 1000000);
    wait.tv_usec = static_cast<suseconds_t>(waitUs % 1000000);
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(natpmp_.s, &readable);
    select(natpmp_.s + 1, &readable, nullptr, nullptr, &wait);
    const int result = readnatpmpresponseorretry(&natpmp_, &response);
    if (result != NATPMP_TRYAGAIN) return result;
  }
}

Answer NatPmpRouter::Discover() {
  Answer answer;
  // The gateway is this network namespace's default route.
  if (initnatpmp(&natpmp_, 0, 0) != 0) return answer;
  open_ = true;
  if (sendpublicaddressrequest(&natpmp_) < 0) return answer;
  natpmpresp_t response{};
  const int result = Await(response, kDiscoveryMs);
  if (result == 0 && response.type == NATPMP_RESPTYPE_PUBLICADDRESS) {
    answer.answered = true;
    answer.usable = true;
    answer.publicAddress = RoutableAddress(inet_ntoa(response.pnu.publicaddress.addr));
  } else if (IsRouterAnswer(result)) {
    answer.answered = true;
    answer.reason = NatPmpReason(result);
  }
  return answer;
}

std::string NatPmpRouter::AddMapping(int port) {
  if (!open_) return "no NAT-PMP router";
  const auto number = static_cast<uint16_t>(port);
  if (sendnewportmappingrequest(&natpmp_, NATPMP_PROTOCOL_TCP, number, number, kLeaseSeconds) < 0) {
    return "the request could not be sent (NAT-PMP)";
  }
  natpmpresp_t response{};
  const int result = Await(response, kRequestMs);
  if (result == NATPMP_TRYAGAIN) return "the router did not answer the request (NAT-PMP)";
  if (result != 0) return NatPmpReason(result);
  if (response.pnu.newportmapping.mappedpublicport != number) {
    // The address line names one port for every address: a different public port is
    // given back rather than shown wrongly.
    const int offered = response.pnu.newportmapping.mappedpublicport;
    RemoveMapping(port);
    return "the router offered public port " + std::to_string(offered) + " instead of " + std::to_string(port);
  }
  return {};
}

void NatPmpRouter::RemoveMapping(int port) {
  if (!open_) return;
  const auto number = static_cast<uint16_t>(port);
  // A lifetime of 0 removes the mapping of this private port.
  if (sendnewportmappingrequest(&natpmp_, NATPMP_PROTOCOL_TCP, number, 0, 0) < 0) return;
  natpmpresp_t response{};
  Await(response, kRequestMs);
}

}  // namespace parvane::portmap
