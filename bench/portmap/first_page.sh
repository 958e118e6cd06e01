#!/usr/bin/env bash
# What the router exchange costs at start: the time from starting parvaned to its first
# served page, and to its line about the router, with a router (miniupnpd), with no
# router answering, and with mapping off. Runs only inside network namespaces of its
# own (the test router), so nothing is asked of this machine's network.
#
#   bench/portmap/first_page.sh [BUILD_DIR] [RUNS]
set -euo pipefail

build=${1:-build}
runs=${2:-5}
program=$build/parvane
store_setup=$build/tests/browser/parvane_store_setup
router=$(cd "$(dirname "$0")/../../tests/support" && pwd)/test-router
if ! reason=$("$router" check); then echo "first_page: $reason" >&2; exit 1; fi

name=pvbench-$$-$RANDOM
work=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ]; then kill -9 "$pid" 2>/dev/null || true; fi
  "$router" down "$name" || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
"$router" up "$name"

folder=$work/app
cp -r "$program" "$folder"
rm -rf "$folder"/parvane.mdb* "$folder"/parvane.ini "$folder"/Upload
head -c 1000 /dev/urandom >"$work/file.bin"
"$store_setup" "$folder" share "$work/file.bin" 0 >/dev/null

now_ms() { date +%s%3N; }

# One start: milliseconds to the first 200 of "/", then to the router's line.
measure() {
  local map=$1 start first=-1 line=-1
  printf '[System]\nPort=8080\nMapPort=%s\n' "$map" >"$folder/parvane.ini"
  : >"$work/out"
  start=$(now_ms)
  ip netns exec "$name-lan" "$folder/parvaned" >"$work/out" 2>&1 &
  pid=$!
  for _ in $(seq 1 2000); do
    if [ "$first" -lt 0 ] && ip netns exec "$name-lan" curl -s -o /dev/null --max-time 1 http://127.0.0.1:8080/; then
      first=$(($(now_ms) - start))
    fi
    if [ "$line" -lt 0 ] && grep -qE "^(Reachable|No router|The router|Your internet|Friends outside)" "$work/out"; then
      line=$(($(now_ms) - start))
    fi
    [ "$first" -ge 0 ] && [ "$line" -ge 0 ] && break
    sleep 0.005
  done
  kill -TERM "$pid"
  local stop
  stop=$(now_ms)
  wait "$pid" || true
  pid=
  echo "$first $line $(($(now_ms) - stop))"
}

report() {
  local label=$1 map=$2
  local firsts=() lines=() stops=()
  for _ in $(seq 1 "$runs"); do
    read -r f l s < <(measure "$map")
    firsts+=("$f"); lines+=("$l"); stops+=("$s")
  done
  median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
  printf '%-28s first page %5s ms   router line %5s ms   stop %5s ms   (median of %s)\n' \
    "$label" "$(median "${firsts[@]}")" "$(median "${lines[@]}")" "$(median "${stops[@]}")" "$runs"
}

"$router" start "$name" both
report "router (UPnP + NAT-PMP)" 1
"$router" stop "$name"
"$router" start "$name" upnp
report "router (UPnP only)" 1
"$router" stop "$name"
report "no router answering" 1
report "mapping off (MapPort=0)" 0
