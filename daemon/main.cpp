// parvaned: the store and the web service without any window. With no arguments it
// serves the state folder until SIGINT or SIGTERM; its subcommands manage the shares
// and friends from the shell (see --help).
#include <malloc.h>

#include <clocale>

#include "daemon/daemon.h"

namespace {
// Freed memory above this much at the top of an arena goes back to the system.
constexpr int kTrimThresholdBytes = 128 * 1024;
}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  // Many workers build pages at once, each in a malloc arena of its own; with glibc's
  // default threshold the pages they free stay with the process for good.
  mallopt(M_TRIM_THRESHOLD, kTrimThresholdBytes);
  return parvane::daemon::RunCommandLine(argc, argv);
}
