// The web service as the programs see it: the worker pool, the listener and the
// start on the configured port with its fallback over the nine ports after it.
// Friends' browsers talk to it; the window or the daemon only starts and stops it.
//
// This is the module's one public header. The other headers of web/ are its inside
// (namespace parvane::web): only web/ itself, its tests and its fuzz targets use them.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "portmap/port_mapper.h"

namespace parvane {

class ShareStore;

// How long the service waits on a client before it gives the connection up: the head
// must be complete this long after the connection was taken, and a body or upload
// that sends nothing (or a client that takes nothing) is given up after the idle time.
inline constexpr std::chrono::seconds kHeadTimeout{30};
inline constexpr std::chrono::seconds kIdleTimeout{60};

// Limits a test may shorten; the defaults are those of a real service.
struct ServiceTimeouts {
  int headSeconds = static_cast<int>(kHeadTimeout.count());
  int idleSeconds = static_cast<int>(kIdleTimeout.count());
};

// Outcome of a start or restart; the caller shows the texts.
struct ServiceStart {
  bool listening = false;    // a listener runs now
  bool restarted = false;    // RestartWebService stopped the old listener and started anew
  int port = 0;              // the port in use after a success; the caller keeps its own otherwise
  std::string statusText;    // for the status label (the address line, or the failure text)
  std::string messageText;   // for a message box with the information icon; "" when none
  // HTTPS on the same port: the https:// form of the best address and the SHA-256
  // fingerprint of the certificate in use (both "" while HTTPS is off), or the one line
  // that says why HTTPS is off although the settings ask for it.
  std::string httpsAddress;
  std::string fingerprint;
  std::string httpsProblem;
};

// Raises this process's soft limit on open descriptors to its hard limit, so the service
// can hold many slow clients at once (each connection is a descriptor, a parked file
// download two). Whether `needed` descriptors fit now. StartWorkers calls it.
bool AllowManyConnections(unsigned long needed = 0);

class WebService {
 public:
  explicit WebService(ShareStore& store);
  ~WebService();  // stops the listener and the workers
  WebService(const WebService&) = delete;
  WebService& operator=(const WebService&) = delete;

  bool StartWorkers();
  bool StopWorkers();
  // Tries "System"/"Port" (default 80) and the nine ports after it; on success refills
  // `addresses` and puts the address line into statusText.
  ServiceStart StartWebService(std::vector<std::string>& addresses);
  // Restarts only when "System"/"Port" differs from the port in use; the HTTPS settings
  // take effect for new connections either way.
  ServiceStart RestartWebService(int portInUse, std::vector<std::string>& addresses);

  // The router's port mapping follows Setting::MapPort (on asks the router; off, the
  // default, never does): each start applies it to the port in use, in the background.
  void ApplyPortMapping(int portInUse);
  PortMapState PortMapping() const;
  // The receiver hears of each change of the mapping, on the mapper's thread.
  void SetPortMapReceiver(PortMapReceiver* receiver);
  // Refills `addresses` and returns the address line, the router's public address
  // first while the port is mapped.
  std::string AddressLineNow(int portInUse, std::vector<std::string>& addresses);

  void SetTimeouts(const ServiceTimeouts& timeouts);
  int WorkerCount() const;  // threads created so far: 5, 10, ... 64

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace parvane
