#!/usr/bin/env bash
# scripts/run (make run) on program folders holding no program: it writes its settings and
# ends with "nothing to start", so no service starts here. A first run says MapPort=0, so
# nothing asks this machine's router; the user's own MapPort stays; a line it adds ends
# as the file's lines do.
set -euo pipefail
run=$1
work=$(mktemp -d -t parvane-run-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Runs the script on a folder with the given settings text; prints the settings after it.
settings_after() {
  local folder
  folder=$(mktemp -d "$work/folder-XXXXXX")
  [ -z "$1" ] || printf '%b' "$1" >"$folder/parvane.ini"
  if "$run" "$folder" 2>"$folder/err"; then fail "ran with nothing to start"; fi
  grep -q "nothing to start" "$folder/err" || fail "$(cat "$folder/err")"
  cat "$folder/parvane.ini"
}

out=$(settings_after "")
printf '%s\n' "$out" | grep -qx 'MapPort=0' || fail "a first run leaves mapping unsaid: $out"
printf '%s\n' "$out" | head -1 | grep -qx '\[System\]' || fail "no [System] section: $out"

out=$(settings_after '[System]\nmapport = 1\n')
[ "$(printf '%s\n' "$out" | grep -ci 'mapport')" = 1 ] || fail "the user's MapPort was doubled: $out"
printf '%s\n' "$out" | grep -qx 'mapport = 1' || fail "the user's MapPort changed: $out"

out=$(settings_after '[System]\r\nPort=9000\r\n[Other]\r\nX=1\r\n')
[ "$(printf '%s' "$out" | grep -c $'\r$')" = 5 ] || fail "a line without its CR: $(printf '%s' "$out" | cat -A)"
printf '%s' "$out" | grep -q $'^MapPort=0\r$' || fail "MapPort not in [System]: $(printf '%s' "$out" | cat -A)"
echo "ok"
