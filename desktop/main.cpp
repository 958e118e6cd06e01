#include <malloc.h>

#include "desktop/desktop.h"

// Freed memory above this much at the top of a malloc arena goes back to the system.
constexpr int kTrimThresholdBytes = 128 * 1024;

int main(int argc, char** argv) {
  // The web service's workers build pages at once, each in a malloc arena of its own;
  // with glibc's default threshold the pages they free stay with the process for good.
  mallopt(M_TRIM_THRESHOLD, kTrimThresholdBytes);
  return parvane::RunParvane(argc, argv);
}
