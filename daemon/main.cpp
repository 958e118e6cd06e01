// parvaned: the store and the web service without any window. With no arguments it
// serves the state folder until SIGINT or SIGTERM; its subcommands manage the shares
// and friends from the shell (see --help).
#include <malloc.h>

#include <clocale>

#include "daemon/daemon.h"

namespace {
// Freed memory above this much at the top of an arena goes back to the system.
constexpr int kTrimThresholdBytes = 128 * 1024;
// Arenas the workers share. With one per worker (glibc's default allows eight per CPU),
// each of up to 69 kept a few hundred KiB that its pages had freed.
constexpr int kMallocArenas = 8;
// Blocks up to this size (a list page of 10,000 shares is about 12 MB) come from the
// arenas and serve the next page again, instead of being mapped, faulted in page by page
// and unmapped for every page; the service hands what stays freed back every second.
constexpr int kMapThresholdBytes = 16 << 20;
}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  // Many workers build pages at once; with glibc's default thresholds the pages they
  // free stay with the process for good.
  mallopt(M_TRIM_THRESHOLD, kTrimThresholdBytes);
  mallopt(M_ARENA_MAX, kMallocArenas);
  mallopt(M_MMAP_THRESHOLD, kMapThresholdBytes);
  return parvane::daemon::RunCommandLine(argc, argv);
}
