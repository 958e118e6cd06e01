// What the user is told about the router, and which public addresses no friend can
// reach. The router exchange itself is tested against miniupnpd in router_test.sh:
// nothing here may ask a router, since this machine's own network is outside the test.
#include <gtest/gtest.h>

#include "portmap/port_mapper.h"

namespace parvane::testing {
namespace {

TEST(IsSharedAddress, PrivateAndProviderSharedRangesWithTheirEdges) {
  const struct {
    const char* address;
    bool shared;
  } cases[] = {
      {"10.0.0.0", true},       {"10.255.255.255", true}, {"9.255.255.255", false},  {"11.0.0.0", false},
      {"172.16.0.1", true},     {"172.31.255.255", true}, {"172.15.255.255", false}, {"172.32.0.0", false},
      {"192.168.1.1", true},    {"192.169.0.1", false},   {"100.64.0.0", true},      {"100.127.255.255", true},
      {"100.63.255.255", false}, {"100.128.0.0", false},  {"11.22.33.1", false},     {"203.0.113.7", false},
      {"", false},              {"not an address", false}, {"10.0.0", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsSharedAddress(c.address), c.shared) << c.address;
}

TEST(PortMapStateLine, SaysWhatTheRouterDid) {
  // Fills a whole state in one expression; a case passes "" or 0 for the fields that its outcome
  // does not use.
  const auto state = [](PortMapOutcome outcome, int port, const char* address, const char* reason) {
    PortMapState s;
    s.outcome = outcome;
    s.port = port;
    s.publicAddress = address;
    s.reason = reason;
    return s;
  };
  // Port 80 is the default of http, so its link leaves the number out, while 8080 appears as
  // ":8080". The shared-address line does not show the address it was given, because friends could
  // not use it.
  const struct {
    PortMapState state;
    const char* line;
  } cases[] = {
      {state(PortMapOutcome::Mapped, 8080, "203.0.113.7", ""),
       "Reachable from the internet at http://203.0.113.7:8080 (port opened on the router)"},
      {state(PortMapOutcome::Mapped, 80, "203.0.113.7", ""),
       "Reachable from the internet at http://203.0.113.7 (port opened on the router)"},
      {state(PortMapOutcome::Refused, 8080, "", "UPnP error 718 (ConflictInMappingEntry)"),
       "The router did not open the port: UPnP error 718 (ConflictInMappingEntry)"},
      {state(PortMapOutcome::NoRouter, 8080, "", ""),
       "No router answered: only computers on this network can reach you"},
      {state(PortMapOutcome::SharedAddress, 8080, "100.64.0.1", ""),
       "Your internet provider shares one public address among many customers: friends outside your network "
       "cannot reach this computer directly."},
      {state(PortMapOutcome::Off, 0, "", ""), "Friends outside your network cannot reach you yet."},
  };
  for (const auto& c : cases) EXPECT_EQ(PortMapStateLine(c.state), c.line);
}

// Unmap with nothing mapped must be harmless and leave the state at Off. No mapping is requested
// here, in keeping with the rule that no test may ask a router.
TEST(PortMapper, WithoutAMapAskedItNeverLeavesOff) {
  PortMapper mapper;
  mapper.Unmap();
  EXPECT_EQ(mapper.State().outcome, PortMapOutcome::Off);
}

}  // namespace
}  // namespace parvane::testing
