// The two ways of asking a home router for a port: UPnP IGD (SSDP discovery, then SOAP
// requests) and NAT-PMP (UDP to the default gateway). Inside the module only; each
// call blocks its caller for a bounded time, so only the mapper's thread makes them.
#pragma once

#include <miniupnpc/miniupnpc.h>
#include <natpmp.h>

#include <string>

namespace parvane::portmap {

constexpr int kDiscoveryMs = 2000;   // the longest wait for a router to answer at all
constexpr int kRequestMs = 2000;     // the longest wait for one NAT-PMP request
constexpr int kLeaseSeconds = 3600;  // a lease the router drops by itself if we vanish
constexpr const char* kDescription = "Parvane file sharing";

// What a router said to a protocol's first question.
struct Answer {
  bool answered = false;      // a router speaks this protocol
  bool usable = false;        // ... and may be asked for a mapping
  std::string publicAddress;  // its public address, "" when it named none
  std::string reason;         // why it may not be asked, when answered but not usable
};

class UpnpRouter {
 public:
  UpnpRouter() = default;
  ~UpnpRouter();
  UpnpRouter(const UpnpRouter&) = delete;
  UpnpRouter& operator=(const UpnpRouter&) = delete;

  // SSDP on this computer's own networks; never a discovery daemon's cache.
  Answer Discover();
  // "" when the port is forwarded to this computer, else the router's refusal.
  std::string AddMapping(int port);
  void RemoveMapping(int port);

 private:
  UPNPUrls urls_{};
  IGDdatas data_{};
  char lanAddress_[64] = {};
  bool found_ = false;
};

class NatPmpRouter {
 public:
  NatPmpRouter() = default;
  ~NatPmpRouter();
  NatPmpRouter(const NatPmpRouter&) = delete;
  NatPmpRouter& operator=(const NatPmpRouter&) = delete;

  Answer Discover();
  std::string AddMapping(int port);
  void RemoveMapping(int port);

 private:
  // The response to the pending request: 0, or a libnatpmp error code.
  int Await(natpmpresp_t& response, int waitMs);

  natpmp_t natpmp_{};
  bool open_ = false;
};

}  // namespace parvane::portmap
