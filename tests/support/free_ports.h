// Free TCP ports for tests that start a service of their own.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>
#include <random>

namespace parvane::testing {

// Whether a TCP port can be listened on at the wildcard address right now.
inline bool PortIsFree(int port) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  bool free = bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(s, 1) == 0;
  close(s);
  return free;
}

// The first of `count` ports in a row that are all free.
inline int FreePorts(int count) {
  static std::mt19937 random(static_cast<unsigned>(getpid()) * 7919u + static_cast<unsigned>(time(nullptr)));
  for (int attempt = 0; attempt < 500; ++attempt) {
    // Below the kernel's ephemeral range (32768 and up), so the outgoing connections of
    // tests running beside this one cannot take a port between this check and its use.
    int first = 10000 + static_cast<int>(random() % static_cast<unsigned>(32768 - 10000 - count));
    bool all = true;
    for (int p = first; p < first + count && all; ++p) all = PortIsFree(p);
    if (all) return first;
  }
  ADD_FAILURE() << "no free ports";
  return 0;
}

// One free port, for a service that needs no fallback ports after it.
inline int FreePort() { return FreePorts(1); }

}  // namespace parvane::testing
