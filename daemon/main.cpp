// parvaned: opens the store, starts the web service on the configured port (or one of
// the nine after it), prints where friends reach it, and serves until SIGINT or SIGTERM.
// Its program folder is the folder it lies in; it takes no arguments.
#include <malloc.h>
#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <string>
#include <vector>

#include "store/share_store.h"
#include "web/web.h"

namespace {

// Visitor rows are looked over this often, as the desktop's timer does.
constexpr int kExpireSeconds = 60;
// Freed memory above this much at the top of an arena goes back to the system.
constexpr int kTrimThresholdBytes = 128 * 1024;

// The message as lines of this system: the service texts end lines with CR LF.
std::string WithPlainLineEnds(std::string text) {
  std::string out;
  for (char c : text) {
    if (c != '\r') out += c;
  }
  return out;
}

}  // namespace

int main() {
  std::setlocale(LC_ALL, "");
  // Many workers build pages at once, each in a malloc arena of its own; with glibc's
  // default threshold the pages they free stay with the process for good.
  mallopt(M_TRIM_THRESHOLD, kTrimThresholdBytes);

  // SIGINT and SIGTERM are taken by sigtimedwait below, never by a handler: blocked
  // here, before any thread starts, so every thread inherits the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  parvane::ShareStore store;
  if (!store.StoreOpen()) {
    std::fprintf(stderr, "parvaned: cannot open the store %s\n", parvane::ShareStore::DatabasePath().c_str());
    return 1;
  }

  int status = 0;
  {
    parvane::WebService web(store);
    web.StartWorkers();
    std::vector<std::string> addresses;
    parvane::ServiceStart start = web.StartWebService(addresses);
    if (!start.listening) {
      std::fprintf(stderr, "%s\n%s\n", WithPlainLineEnds(start.messageText).c_str(), start.statusText.c_str());
      status = 1;
    } else {
      std::printf("%s\n", start.statusText.c_str());
      std::fflush(stdout);
      for (;;) {
        timespec wait{kExpireSeconds, 0};
        int signal = sigtimedwait(&stopSignals, nullptr, &wait);
        if (signal == SIGINT || signal == SIGTERM) break;
        if (signal < 0 && errno == EINTR) continue;
        store.ExpireVisitors();
      }
    }
    web.StopWorkers();
  }
  store.StoreClose();
  return status;
}
