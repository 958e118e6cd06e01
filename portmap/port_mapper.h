// Port mapping on the home router: asks the router to forward the service's TCP port
// to this computer (UPnP IGD or NAT-PMP, whichever answers first), learns the public
// address from it, renews the lease and removes the mapping again. All of it runs on
// a thread of its own, so neither the window nor a web worker ever waits for a router.
#pragma once

#include <memory>
#include <string>

namespace parvane {

enum class PortMapOutcome {
  Off,            // nothing is asked of the router
  Asking,         // discovery or a request is under way
  Mapped,         // the router forwards the port; publicAddress is where friends reach it
  SharedAddress,  // the router's own public address is private or shared by the provider
  Refused,        // a router answered but did not open the port; reason says why
  NoRouter,       // neither UPnP IGD nor NAT-PMP answered
};

struct PortMapState {
  PortMapOutcome outcome = PortMapOutcome::Off;
  int port = 0;               // the local port asked for (the public one is the same)
  std::string publicAddress;  // the router's public address, when it named one
  std::string protocol;       // "UPnP IGD" or "NAT-PMP", for the router that answered
  std::string reason;         // the router's refusal in words
};

// The line that tells the user what the router did, for the window and parvaned.
std::string PortMapStateLine(const PortMapState& state);
// 10/8, 172.16/12, 192.168/16 and 100.64/10: an address the provider shares among
// customers or a second router in front, which no friend on the internet can reach.
bool IsSharedAddress(const std::string& dottedAddress);

class PortMapReceiver {
 public:
  virtual ~PortMapReceiver() = default;
  // Called on the mapper's thread after each change; must only hand the state on.
  virtual void PortMapChanged(const PortMapState& state) = 0;
};

class PortMapper {
 public:
  PortMapper();
  ~PortMapper();  // removes a mapping (bounded in time) and ends the thread
  PortMapper(const PortMapper&) = delete;
  PortMapper& operator=(const PortMapper&) = delete;

  // Returns at once; the thread removes a mapping of another port and maps this one.
  void Map(int port);
  // Returns at once; the thread removes the mapping.
  void Unmap();
  PortMapState State() const;
  // nullptr withdraws; returns only when no call to the old receiver is running.
  void SetReceiver(PortMapReceiver* receiver);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace parvane
