#!/usr/bin/env bash
# parvaned behind a real router (miniupnpd in a network namespace of this test's own):
# the port is mapped, a friend on the "wan" side reaches the service through the
# router's public address, the mapping goes again, and every failure is said plainly.
#
#   router_test.sh PROGRAM_FOLDER STORE_SETUP
#
# Exit 77 (skipped) with the reason when network namespaces cannot be made here.
set -euo pipefail

program=$1
store_setup=$2
here=$(cd "$(dirname "$0")" && pwd)
router=$here/../support/test-router

if ! reason=$("$router" check); then
  echo "SKIPPED: $reason"
  exit 77
fi

# Names of our own, so parallel runs on one machine never meet.
name=pvmap-$$-$RANDOM
shared_name=pvcgn-$$-$RANDOM
work=$(mktemp -d)
daemon_pid=
readonly port=8080  # the namespaces are new: every port is free there
readonly public=11.22.33.1

cleanup() {
  if [ -n "$daemon_pid" ]; then kill -9 "$daemon_pid" 2>/dev/null || true; fi
  "$router" down "$name" || true
  "$router" down "$shared_name" || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }

# Waits up to $3 seconds for a line of the daemon's output that matches $2.
wait_for_line() {
  local file=$1 pattern=$2 seconds=${3:-20}
  local deadline=$((SECONDS + seconds))
  while [ $SECONDS -le $deadline ]; do
    grep -qE "$pattern" "$file" 2>/dev/null && return 0
    sleep 0.05
  done
  return 1
}

# A program folder of its own, mapping on, one free share.
make_folder() {
  local folder=$work/app-$1
  rm -rf "$folder"
  cp -r "$program" "$folder"
  rm -rf "$folder"/parvane.mdb* "$folder"/parvane.ini "$folder"/Upload
  printf '[System]\nPort=%s\nMapPort=1\n' "$port" >"$folder/parvane.ini"
  head -c 300000 /dev/urandom >"$work/holiday.bin"
  "$store_setup" "$folder" share "$work/holiday.bin" 0 >"$work/shares.txt"
  echo "$folder"
}

# Starts parvaned of folder $2 in namespace $1; its output goes to $work/out.
start_daemon() {
  : >"$work/out"
  ip netns exec "$1" "$2/parvaned" "${@:3}" >"$work/out" 2>&1 &
  daemon_pid=$!
}

stop_daemon() {
  local signal=${1:-TERM}
  kill "-$signal" "$daemon_pid" 2>/dev/null || true
  wait "$daemon_pid" || true
  daemon_pid=
}

rule_count() { "$router" rules "$name" | grep -c "dport $1 " || true; }

from_wan() { ip netns exec "$name-wan" curl -sS --max-time 5 "$@"; }

# Whether the page that the command prints lists the share (read whole, then searched).
lists_share() {
  local page
  page=$("$@") || return 1
  grep -q "holiday.bin" <<<"$page"
}

"$router" up "$name"

# ---- Mapped through the router; a friend on the internet fetches a page and a share.
"$router" start "$name" both
folder=$(make_folder main)
fileno=$(awk '{print $2; exit}' "$work/shares.txt")
start_daemon "$name-lan" "$folder"
if wait_for_line "$work/out" "^Reachable from the internet at http://$public:$port \(port opened on the router\)$"; then
  ok "the port is mapped and the state line names the public address"
else
  fail "no mapping: $(cat "$work/out")"
fi
# The addresses are printed again, one a line, the public one first.
if wait_for_line "$work/out" "^http://$public:$port$" 5 &&
   [ "$(grep -A1 "^Reachable from the internet" "$work/out" | tail -n 1)" = "http://$public:$port" ]; then
  ok "the address lines show the public address first"
else
  fail "address line: $(cat "$work/out")"
fi
if lists_share from_wan "http://$public:$port/"; then
  ok "the friend reads the list page through the router"
else
  fail "list page not reached from wan"
fi
if from_wan -o "$work/fetched.bin" "http://$public:$port/download.htm?file=$fileno" &&
   cmp -s "$work/fetched.bin" "$work/holiday.bin"; then
  ok "the friend downloads the free share byte for byte"
else
  fail "download through the router differs"
fi
stop_daemon TERM
if [ "$(rule_count $port)" -eq 0 ]; then ok "SIGTERM removes the mapping"; else fail "mapping left after SIGTERM: $("$router" rules "$name")"; fi
if ! from_wan -o /dev/null "http://$public:$port/" 2>/dev/null; then ok "the port is closed from wan again"; else fail "still reachable"; fi

# ---- UPnP only; a mapping left by a run that was killed is taken over, not doubled.
"$router" stop "$name"
"$router" start "$name" upnp
start_daemon "$name-lan" "$folder"
wait_for_line "$work/out" "^Reachable from the internet at" || fail "UPnP: no mapping: $(cat "$work/out")"
stop_daemon KILL
[ "$(rule_count $port)" -eq 1 ] || fail "the killed run left $(rule_count $port) mappings"
start_daemon "$name-lan" "$folder"
if wait_for_line "$work/out" "^Reachable from the internet at http://$public:$port " && [ "$(rule_count $port)" -eq 1 ]; then
  ok "UPnP: a second start takes the left mapping over"
else
  fail "takeover: $(cat "$work/out") rules: $("$router" rules "$name")"
fi
stop_daemon TERM
[ "$(rule_count $port)" -eq 0 ] && ok "UPnP: SIGTERM removes the mapping" || fail "UPnP: mapping left after SIGTERM"

# ---- NAT-PMP only; mapping asked for by the command line, the settings saying no.
"$router" stop "$name"
"$router" start "$name" natpmp
sed -i 's/^MapPort=1$/MapPort=0/' "$folder/parvane.ini"
start_daemon "$name-lan" "$folder" --map-port
if wait_for_line "$work/out" "^Reachable from the internet at http://$public:$port " &&
   lists_share from_wan "http://$public:$port/"; then
  ok "NAT-PMP: mapped (--map-port) and reached"
else
  fail "NAT-PMP: $(cat "$work/out")"
fi
stop_daemon TERM
sed -i 's/^MapPort=0$/MapPort=1/' "$folder/parvane.ini"
[ "$(rule_count $port)" -eq 0 ] && ok "NAT-PMP: SIGTERM removes the mapping" || fail "NAT-PMP: mapping left"

# ---- The port fallback: the port actually used is the one mapped.
ip netns exec "$name-lan" python3 -c '
import socket, sys, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1); s.bind(("0.0.0.0", int(sys.argv[1]))); s.listen(1)
sys.stdout.write("held\n"); sys.stdout.flush(); time.sleep(60)' "$port" >"$work/holder" &
holder_pid=$!
wait_for_line "$work/holder" "^held$" 5 || fail "could not hold port $port"
start_daemon "$name-lan" "$folder"
next=$((port + 1))
if wait_for_line "$work/out" "^Reachable from the internet at http://$public:$next " &&
   [ "$(rule_count $next)" -eq 1 ] && [ "$(rule_count $port)" -eq 0 ] &&
   lists_share from_wan "http://$public:$next/"; then
  ok "fallback: port $next is the one mapped"
else
  fail "fallback: $(cat "$work/out") rules: $("$router" rules "$name")"
fi
stop_daemon TERM
kill "$holder_pid" 2>/dev/null || true
wait "$holder_pid" 2>/dev/null || true

# ---- No router: the service serves at once and says so.
"$router" stop "$name"
start_daemon "$name-lan" "$folder"
# The address lines come out as soon as the service listens, before the router's
# answer; the time this takes is measured in the bench, not asserted here.
if wait_for_line "$work/out" "^http://192\.0\.2\.10:$port$" 10 &&
   lists_share ip netns exec "$name-lan" curl -sS --max-time 5 "http://127.0.0.1:$port/"; then
  ok "no router: the page is served"
else
  fail "no router: not served: $(cat "$work/out")"
fi
if wait_for_line "$work/out" "^No router answered: only computers on this network can reach you$" 20 &&
   [ "$(grep -n -m1 "^http://" "$work/out" | cut -d: -f1)" -lt "$(grep -n -m1 "^No router answered" "$work/out" | cut -d: -f1)" ]; then
  ok "no router: the state line says so, after the addresses"
else
  fail "no router: $(cat "$work/out")"
fi
stop_daemon TERM

# ---- A router whose own wan address is shared (100.64/10): told why, still served.
"$router" up "$shared_name" 100.64.0.1/10
"$router" start "$shared_name" both
start_daemon "$shared_name-lan" "$folder"
shared_text="^(Your internet provider shares one public address among many customers: friends outside your network cannot reach this computer directly\.|The router did not open the port: .+)$"
if wait_for_line "$work/out" "$shared_text" 20 &&
   lists_share ip netns exec "$shared_name-lan" curl -sS --max-time 5 "http://127.0.0.1:$port/"; then
  ok "shared address: the reason is said and the lan is served: $(grep -E "$shared_text" "$work/out")"
else
  fail "shared address: $(cat "$work/out")"
fi
stop_daemon TERM

if [ $failures -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "all router cases passed"
