// The addresses of this machine: the IPv4 addresses of its interfaces and the public
// address an address-lookup endpoint reports, joined into the address line. The one
// module that speaks HTTP as a client (through libcurl).
#pragma once

#include <string>
#include <vector>

namespace parvane {

// The first 1023 bytes of the body of an HTTP GET of the URL ("http://" only), or "" on
// any failure or a status other than 2xx. No redirects are followed; short time-outs.
std::string HttpGetText(const std::string& url);
// The public address from the endpoint "<AddressLookup>/getip.php", or "" when no
// endpoint is set or its answer is no IPv4 address.
std::string PublicAddress(const std::string& endpoint);
// Appends the IPv4 addresses of the interfaces that are up (loopback left out);
// returns the list's new length.
std::size_t LocalAddresses(std::vector<std::string>& addresses);
// Refills `addresses` (public first, then local) and returns "http://a | b[:port]".
std::string AddressLine(int port, const std::string& endpoint, std::vector<std::string>& addresses);
// The same with the public address the router named (port mapping) in front; the
// endpoint is asked only when routerAddress is "".
std::string AddressLine(int port, const std::string& routerAddress, const std::string& endpoint,
                        std::vector<std::string>& addresses);

}  // namespace parvane
