// The web service as the programs see it: pool, listener, handler, and the start on
// the configured port or one of the nine after it.
#include "web/web.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>

#include "addresses/address_lookup.h"
#include "base/base.h"
#include "common/common.h"
#include "settings/settings_file.h"
#include "store/share_store.h"
#include "tls/tls.h"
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

// "https://" and the first address, with the port unless it is HTTPS's own.
std::string HttpsAddress(const std::vector<std::string>& addresses, int port) {
  constexpr int kDefaultHttpsPort = 443;
  std::string line = "https://" + (addresses.empty() ? std::string("127.0.0.1") : addresses.front());
  if (port != kDefaultHttpsPort) line += ":" + std::to_string(port);
  return line;
}

// The names the made certificate is for: this computer's name and its addresses.
tls::CertificateSubject ThisComputer(const std::vector<std::string>& addresses) {
  tls::CertificateSubject subject;
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) == 0) subject.hostName = name;
  subject.addresses = addresses;
  // The names the owner listed for friends to reach the service by.
  const std::string listed = SettingsFile::Read(Setting::HostNames);
  std::size_t start = 0;
  while (start < listed.size()) {
    const std::size_t end = std::min(listed.find_first_of(", ;\t", start), listed.size());
    std::string listedName = listed.substr(start, end - start);
    if (!listedName.empty() && listedName.back() == '.') listedName.pop_back();
    if (!listedName.empty()) subject.otherNames.push_back(listedName);
    start = end + 1;
  }
  return subject;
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
  PortMapper mapper;  // ends last: the mapping goes when the program ends
  web::WebConnectionHandler handler;
  web::WorkerPool pool;
  web::HttpService service;  // declared last, so it stops before the pool goes

  // Reads the HTTPS settings and gives the listener its certificate (made on the first
  // start when the settings name none and none is there), or none.
  void PrepareHttps(const std::vector<std::string>& addresses, ServiceStart& start);
  // The address line with plain http:// forms; refills `addresses`.
  std::string PlainAddressLine(int portInUse, std::vector<std::string>& addresses);
  // Whether plain requests from other computers are sent to https://, as the last start
  // or restart found the settings; the address line then shows the https:// forms.
  std::atomic<bool> httpsOnly{false};
};

void WebService::Impl::PrepareHttps(const std::vector<std::string>& addresses, ServiceStart& start) {
  std::shared_ptr<tls::ServerContext> context;
  if (SettingsFile::Read(Setting::Https) != 0) {
    std::string certificate = SettingsFile::Read(Setting::CertificateFile);
    std::string key = SettingsFile::Read(Setting::KeyFile);
    if (certificate.empty()) certificate = DefaultCertificateFile();
    if (key.empty()) key = DefaultKeyFile();
    std::string error;
    // Made only where neither file is: a certificate of the user's is never replaced.
    const bool ownFiles = certificate == DefaultCertificateFile() && key == DefaultKeyFile();
    bool ready = true;
    if (ownFiles && !PathExists(certificate) && !PathExists(key)) {
      ready = tls::MakeSelfSignedCertificate(certificate, key, ThisComputer(addresses), error);
      if (!ready) error = "The certificate cannot be made: " + error + ".";
    }
    context = std::make_shared<tls::ServerContext>();
    if (ready) ready = context->Load(certificate, key, error);
    if (ready) {
      start.httpsAddress = HttpsAddress(addresses, start.port);
      start.fingerprint = context->Fingerprint();
    } else {
      start.httpsProblem = "HTTPS is off: " + error + " Plain HTTP still works.";
      context.reset();
    }
  }
  httpsOnly = context != nullptr && SettingsFile::Read(Setting::HttpsOnly) != 0;
  handler.SetHttpsOnly(httpsOnly);
  if (httpsOnly) ReplaceAll(start.statusText, "http://", "https://");
  service.SetTls(std::move(context));
}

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
    impl_->mapper.Unmap();
    long last = first + kPortsTried - 1;
    start.messageText = FailureText(static_cast<int>(first), static_cast<int>(last));
    start.statusText = "Start HTTP service failed.";
    return start;
  }
  ApplyPortMapping(start.port);
  start.statusText = impl_->PlainAddressLine(start.port, addresses);
  impl_->PrepareHttps(addresses, start);
  return start;
}

void WebService::ApplyPortMapping(int portInUse) {
  if (SettingsFile::Read(Setting::MapPort) && impl_->service.Listening()) {
    impl_->mapper.Map(portInUse);
  } else {
    impl_->mapper.Unmap();
  }
}

PortMapState WebService::PortMapping() const { return impl_->mapper.State(); }

void WebService::SetPortMapReceiver(PortMapReceiver* receiver) { impl_->mapper.SetReceiver(receiver); }

std::string WebService::Impl::PlainAddressLine(int portInUse, std::vector<std::string>& addresses) {
  const PortMapState mapping = mapper.State();
  std::string routerAddress;
  if (mapping.outcome == PortMapOutcome::Mapped && mapping.port == portInUse) routerAddress = mapping.publicAddress;
  const std::string endpoint = SettingsFile::Read(Setting::AddressLookup);
  return AddressLine(portInUse, routerAddress, endpoint, addresses);
}

std::string WebService::AddressLineNow(int portInUse, std::vector<std::string>& addresses) {
  std::string line = impl_->PlainAddressLine(portInUse, addresses);
  if (impl_->httpsOnly) ReplaceAll(line, "http://", "https://");
  return line;
}

ServiceStart WebService::RestartWebService(int portInUse, std::vector<std::string>& addresses) {
  long wanted = SettingsFile::Read(Setting::Port);
  if (wanted == portInUse) {
    ServiceStart unchanged;
    unchanged.listening = impl_->service.Listening();
    unchanged.port = portInUse;
    // The address line again, since "HttpsOnly" decides which forms it shows.
    if (unchanged.listening) {
      unchanged.statusText = impl_->PlainAddressLine(portInUse, addresses);
      impl_->PrepareHttps(addresses, unchanged);
    }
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
