// The mapper's thread: waits for a wanted port, asks the routers, keeps the lease, and
// removes the mapping when the port changes, mapping is turned off or the program ends.
#include "portmap/port_mapper.h"

#include <arpa/inet.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "portmap/router_protocols.h"

namespace parvane {
namespace {

using Clock = std::chrono::steady_clock;

// Half the lease: a renewal that fails once still has the other half to succeed.
constexpr auto kRenewAfter = std::chrono::seconds(portmap::kLeaseSeconds / 2);
constexpr int kDefaultHttpPort = 80;

enum class Via { None, Upnp, NatPmp };

bool SameState(const PortMapState& a, const PortMapState& b) {
  return a.outcome == b.outcome && a.port == b.port && a.publicAddress == b.publicAddress &&
         a.protocol == b.protocol && a.reason == b.reason;
}

}  // namespace

bool IsSharedAddress(const std::string& dottedAddress) {
  in_addr parsed{};
  if (inet_pton(AF_INET, dottedAddress.c_str(), &parsed) != 1) return false;
  const std::uint32_t a = ntohl(parsed.s_addr);
  struct Range {
    std::uint32_t base;
    std::uint32_t mask;
  };
  constexpr Range kShared[] = {
      {0x0A000000u, 0xFF000000u},  // 10.0.0.0/8
      {0xAC100000u, 0xFFF00000u},  // 172.16.0.0/12
      {0xC0A80000u, 0xFFFF0000u},  // 192.168.0.0/16
      {0x64400000u, 0xFFC00000u},  // 100.64.0.0/10, the providers' shared space (RFC 6598)
  };
  for (const Range& range : kShared) {
    if ((a & range.mask) == range.base) return true;
  }
  return false;
}

std::string PortMapStateLine(const PortMapState& state) {
  switch (state.outcome) {
    case PortMapOutcome::Off: return "Friends outside your network cannot reach you yet.";
    case PortMapOutcome::Asking:
      return "Asking the router to open port " + std::to_string(state.port) + "...";
    case PortMapOutcome::Mapped: {
      if (state.publicAddress.empty()) {
        return "Port " + std::to_string(state.port) + " opened on the router, which did not name its public address";
      }
      std::string url = "http://" + state.publicAddress;
      if (state.port != kDefaultHttpPort) url += ":" + std::to_string(state.port);
      return "Reachable from the internet at " + url + " (port opened on the router)";
    }
    case PortMapOutcome::SharedAddress:
      return "Your internet provider shares one public address among many customers: friends outside your "
             "network cannot reach this computer directly.";
    case PortMapOutcome::Refused: return "The router did not open the port: " + state.reason;
    case PortMapOutcome::NoRouter: return "No router answered: only computers on this network can reach you";
  }
  return {};
}

struct PortMapper::Impl {
  mutable std::mutex mutex;  // guards the fields up to `state`
  std::condition_variable wake;
  int wantedPort = 0;
  std::uint64_t requests = 0;  // counts Map and Unmap calls, so the thread sees each
  bool quitting = false;
  PortMapState state;

  std::mutex receiverMutex;  // held while the receiver is called, so withdrawing waits
  PortMapReceiver* receiver = nullptr;

  // The mapper's thread alone touches these.
  std::unique_ptr<portmap::UpnpRouter> upnp;
  std::unique_ptr<portmap::NatPmpRouter> natpmp;
  Via via = Via::None;
  int mappedPort = 0;

  std::thread thread;  // started last, ended first

  void Run();
  void Publish(const PortMapState& next);
  PortMapState Establish(int port);
  bool Renew();
  void Remove();
};

void PortMapper::Impl::Publish(const PortMapState& next) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (SameState(state, next)) return;
    state = next;
  }
  std::lock_guard<std::mutex> lock(receiverMutex);
  if (receiver != nullptr) receiver->PortMapChanged(next);
}

PortMapState PortMapper::Impl::Establish(int port) {
  upnp = std::make_unique<portmap::UpnpRouter>();
  natpmp = std::make_unique<portmap::NatPmpRouter>();
  // Both are asked at once. SSDP discovery always waits its full time for late
  // answers, while a NAT-PMP router answers at once: NAT-PMP is tried first when it
  // answered, UPnP when NAT-PMP stayed silent or refused.
  portmap::Answer upnpAnswer;
  std::thread upnpProbe([this, &upnpAnswer] { upnpAnswer = upnp->Discover(); });
  const portmap::Answer natpmpAnswer = natpmp->Discover();

  PortMapState result;
  result.port = port;
  std::string reason;
  std::string sharedAddress;
  bool answered = false;
  const auto tryRouter = [&](Via router, const portmap::Answer& answer) {
    if (!answer.answered) return false;
    answered = true;
    if (!answer.publicAddress.empty() && IsSharedAddress(answer.publicAddress)) {
      sharedAddress = answer.publicAddress;  // a mapping there would reach no friend
      return false;
    }
    if (!answer.usable) {
      if (reason.empty()) reason = answer.reason;
      return false;
    }
    const std::string refusal = router == Via::Upnp ? upnp->AddMapping(port) : natpmp->AddMapping(port);
    if (!refusal.empty()) {
      if (reason.empty()) reason = refusal;
      return false;
    }
    via = router;
    mappedPort = port;
    result.outcome = PortMapOutcome::Mapped;
    result.publicAddress = answer.publicAddress;
    result.protocol = router == Via::Upnp ? "UPnP IGD" : "NAT-PMP";
    return true;
  };
  if (tryRouter(Via::NatPmp, natpmpAnswer)) {
    Publish(result);  // the late UPnP answers are not waited for before saying so
    upnpProbe.join();
    return result;
  }
  upnpProbe.join();
  if (tryRouter(Via::Upnp, upnpAnswer)) return result;
  if (!sharedAddress.empty()) {
    result.outcome = PortMapOutcome::SharedAddress;
    result.publicAddress = sharedAddress;
  } else if (answered) {
    result.outcome = PortMapOutcome::Refused;
    result.reason = reason;
  } else {
    result.outcome = PortMapOutcome::NoRouter;
  }
  return result;
}

bool PortMapper::Impl::Renew() {
  if (via == Via::Upnp) return upnp->AddMapping(mappedPort).empty();
  if (via == Via::NatPmp) return natpmp->AddMapping(mappedPort).empty();
  return false;
}

void PortMapper::Impl::Remove() {
  if (via == Via::Upnp) upnp->RemoveMapping(mappedPort);
  if (via == Via::NatPmp) natpmp->RemoveMapping(mappedPort);
  via = Via::None;
  mappedPort = 0;
}

void PortMapper::Impl::Run() {
  std::uint64_t seen = 0;
  Clock::time_point renewAt = Clock::time_point::max();
  std::unique_lock<std::mutex> lock(mutex);
  for (;;) {
    const auto due = [&] { return quitting || requests != seen || Clock::now() >= renewAt; };
    if (renewAt == Clock::time_point::max()) wake.wait(lock, due);
    else wake.wait_until(lock, renewAt, due);
    if (quitting) break;
    const bool renewal = requests == seen;
    seen = requests;
    const int port = wantedPort;
    lock.unlock();

    if (renewal) {
      // The router may have restarted and forgotten us: then we are asked anew.
      if (!Renew()) {
        via = Via::None;
        mappedPort = 0;
        Publish(Establish(port));
      }
    } else {
      if (mappedPort != 0 && mappedPort != port) Remove();
      PortMapState next;
      next.port = port;
      if (port == 0) {
        Publish(next);
      } else if (mappedPort != port) {
        next.outcome = PortMapOutcome::Asking;
        Publish(next);
        Publish(Establish(port));
      }
    }
    renewAt = mappedPort != 0 ? Clock::now() + kRenewAfter : Clock::time_point::max();
    lock.lock();
  }
  lock.unlock();
  Remove();
}

PortMapper::PortMapper() : impl_(std::make_unique<Impl>()) {
  impl_->thread = std::thread([impl = impl_.get()] { impl->Run(); });
}

PortMapper::~PortMapper() {
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->quitting = true;
  }
  impl_->wake.notify_all();
  impl_->thread.join();
}

void PortMapper::Map(int port) {
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    const int wanted = port > 0 && port <= 65535 ? port : 0;
    impl_->wantedPort = wanted;
    ++impl_->requests;
    // The state says at once what the thread is about to do, so a caller that reads
    // it right after this call never sees the old port's outcome.
    PortMapState& state = impl_->state;
    const bool kept = wanted != 0 && state.outcome == PortMapOutcome::Mapped && state.port == wanted;
    if (!kept) {
      state = PortMapState();
      state.port = wanted;
      if (wanted != 0) state.outcome = PortMapOutcome::Asking;
    }
  }
  impl_->wake.notify_all();
}

void PortMapper::Unmap() { Map(0); }

PortMapState PortMapper::State() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->state;
}

void PortMapper::SetReceiver(PortMapReceiver* receiver) {
  std::lock_guard<std::mutex> lock(impl_->receiverMutex);
  impl_->receiver = receiver;
}

}  // namespace parvane
