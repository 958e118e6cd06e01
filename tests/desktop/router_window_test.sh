#!/usr/bin/env bash
# Runs the window's router test inside the lan namespace of a test router of its own,
# on an X server of its own. Exit 77 (skipped) with the reason when network
# namespaces cannot be made here.
#
#   router_window_test.sh TEST_BINARY
set -euo pipefail

binary=$1
router=$(cd "$(dirname "$0")/../support" && pwd)/test-router

if ! reason=$("$router" check); then
  echo "SKIPPED: $reason"
  exit 77
fi
command -v xvfb-run >/dev/null || { echo "SKIPPED: xvfb-run is not installed"; exit 77; }
command -v zbarimg >/dev/null || { echo "SKIPPED: zbarimg (zbar-tools) is not installed"; exit 77; }

name=pvwin-$$-$RANDOM
trap '"$router" down "$name"' EXIT
trap 'exit 1' INT TERM
"$router" up "$name"
"$router" start "$name" both

ip netns exec "$name-lan" env PARVANE_TEST_ROUTER_PUBLIC=11.22.33.1 QT_QPA_PLATFORM=xcb \
  xvfb-run -a -s "-screen 0 1280x800x24" "$binary" --gtest_filter='RouterWindowTest.*'
