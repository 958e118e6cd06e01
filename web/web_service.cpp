// The web service as the programs see it: pool, listener, handler, and the start on
// the configured port or one of the nine after it.
#include "web/web.h"

#include <sys/resource.h>

#include <climits>
#include <cstdio>

#include "addresses/address_lookup.h"
#include "common/common.h"
#include "settings/settings_file.h"
#include "store/share_store.h"
#include "web/connection_handler.h"
#include "web/http_service.h"
#include "web/upload_receiver.h"
#include "web/worker_pool.h"

namespace parvane {
namespace {

// The configured port and the nine after it are tried, in rising order.
constexpr int kPortsTried = 10;

std::string FailureText(int first, int last) {
  char text[160];
  std::snprintf(text, sizeof text, "Http service (port %d - %d) start failed!\r\nPlease change default port.",
                first, last);
  return text;
}

std::string RestartText(int port) {
  char text[96];
  std::snprintf(text, sizeof text, "Http service restart on port %d successfully.", port);
  return text;
}

}  // namespace

bool AllowManyConnections(unsigned long needed) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  if (limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    getrlimit(RLIMIT_NOFILE, &limit);
  }
  return limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= needed;
}

struct WebService::Impl {
  explicit Impl(ShareStore& shareStore) : store(shareStore), handler(shareStore), service(pool) {}

  ShareStore& store;
  web::WebConnectionHandler handler;
  web::WorkerPool pool;
  web::HttpService service;  // declared last, so it stops before the pool goes
};

WebService::WebService(ShareStore& store) : impl_(std::make_unique<Impl>(store)) {}

WebService::~WebService() {
  impl_->service.StopListener();
  impl_->pool.StopWorkers();
}

bool WebService::StartWorkers() {
  // Once for the life of the program, before the first connection.
  AllowManyConnections();
  return impl_->pool.StartWorkers({&impl_->handler});
}

bool WebService::StopWorkers() { return impl_->pool.StopWorkers(); }

ServiceStart WebService::StartWebService(std::vector<std::string>& addresses) {
  ServiceStart start;
  // One listener at a time: a running one gives way to the new start.
  impl_->service.StopListener();
  // What a service that ended abruptly left half-written goes before anyone uploads.
  web::RemoveAbandonedTempFiles(UploadFolder());
  long perAddress = SettingsFile::Read(Setting::MaxPerAddress);
  impl_->service.SetMaxPerAddress(perAddress > 0 && perAddress <= INT_MAX ? static_cast<int>(perAddress) : 0);
  long first = SettingsFile::Read(Setting::Port);
  int port = static_cast<int>(first);
  bool fits = first > 0 && first <= 65535;
  for (int attempt = 0; fits && attempt < kPortsTried; ++attempt) {
    if (impl_->service.StartListener(port + attempt)) {
      start.listening = true;
      start.port = port + attempt;
      break;
    }
  }
  if (!start.listening) {
    long last = first + kPortsTried - 1;
    start.messageText = FailureText(static_cast<int>(first), static_cast<int>(last));
    start.statusText = "Start HTTP service failed.";
    return start;
  }
  std::string endpoint = SettingsFile::Read(Setting::AddressLookup);
  start.statusText = AddressLine(start.port, endpoint, addresses);
  return start;
}

ServiceStart WebService::RestartWebService(int portInUse, std::vector<std::string>& addresses) {
  long wanted = SettingsFile::Read(Setting::Port);
  if (wanted == portInUse) {
    ServiceStart unchanged;
    unchanged.listening = impl_->service.Listening();
    unchanged.port = portInUse;
    return unchanged;
  }
  impl_->service.StopListener();
  ServiceStart start = StartWebService(addresses);
  if (start.listening) {
    start.restarted = true;
    start.messageText = RestartText(start.port);
  }
  return start;
}

void WebService::SetTimeouts(const ServiceTimeouts& timeouts) {
  impl_->service.SetTimeouts(std::chrono::seconds(timeouts.headSeconds), std::chrono::seconds(timeouts.idleSeconds));
}

int WebService::WorkerCount() const { return impl_->pool.ThreadCount(); }

}  // namespace parvane
