#!/usr/bin/env bash
# Real parvane processes on a real X server (run under xvfb-run): a second start shows
# the running window and ends, "-clipboard" makes the running window import a hand-off,
# the hot key hides and shows the window, "-uninstall" ends the running instance
# without a prompt and undoes the first-run settings.
set -euo pipefail
source "$(dirname "$0")/../support/program_copy.sh"

program_dir=$1
tray_host=${2:-}
work=$(mktemp -d -t parvane-x11-XXXXXX)
first_pid=""
tray_pid=""
cleanup() {
  if [ -n "$first_pid" ] && kill -0 "$first_pid" 2>/dev/null; then kill "$first_pid"; fi
  if [ -n "$tray_pid" ] && kill -0 "$tray_pid" 2>/dev/null; then kill "$tray_pid"; fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# A copy of the program folder runs on its own; its state starts empty.
use_program_copy "$program_dir" "$work" 'ShowTips=0\r\nHotKey=1\r\n'
mkdir -p "$work/config/autostart"

window_visible() { xdotool search --onlyvisible --name '^Parvane ' >/dev/null 2>&1; }
window_gone() { ! window_visible; }
setting() { sed -n "s/^$1=\([0-9-]*\).*/\1/p" "$work/app/parvane.ini"; }

# A notification area, as a desktop session has one: hiding then hides to it.
if [ -n "$tray_host" ]; then
  mkfifo "$work/tray-ready"
  "$tray_host" >"$work/tray-ready" &
  tray_pid=$!
  read -r _ <"$work/tray-ready" || fail "the tray host did not start"
fi

"$work/app/parvane" >"$work/first.log" 2>&1 &
first_pid=$!
wait_until 20 window_visible || fail "the window did not open"
[ -S "$XDG_RUNTIME_DIR/Parvane" ] || fail "no instance socket"
[ "$(setting Setup)" = 1 ] || fail "Setup is not 1 after the first start"
if [ -e "$work/app/libparvshell.so" ]; then
  [ -e "$XDG_CONFIG_HOME/parvane/parvshell-registration.ini" ] || fail "the first start did not register the extension"
fi
echo "ok: first start"

# The hot key: Ctrl+1 hides the active window and shows a hidden one. A visible window
# that is not the active one is only brought to the front, so hiding may take a
# second press (without a window manager nothing else hands out the focus).
hide_with_hot_key() {
  for _ in 1 2 3; do
    xdotool key ctrl+1
    if wait_until 2 window_gone; then return 0; fi
  done
  return 1
}
hide_with_hot_key || fail "Ctrl+1 did not hide the window"
xdotool key ctrl+1
wait_until 5 window_visible || fail "Ctrl+1 did not show the hidden window"
echo "ok: hot key"

# A second start while the window is hidden shows it and ends.
hide_with_hot_key || fail "Ctrl+1 did not hide the window again"
timeout 15 "$work/app/parvane" >"$work/second.log" 2>&1 || fail "the second start did not end by itself"
wait_until 5 window_visible || fail "the second start did not show the running window"
[ "$(xdotool search --name '^Parvane ' | wc -l)" -ge 1 ] || fail "no window"
kill -0 "$first_pid" || fail "the first instance ended"
echo "ok: second start"

# "-clipboard" (any letter case) makes the running window import a hand-off.
printf 'data' > "$work/files/handed.txt"
printf 'FREE\r\n%s\r\n' "$work/files/handed.txt" > "$XDG_RUNTIME_DIR/parvane-handoff.txt"
timeout 15 "$work/app/parvane" -CLIPBOARD >"$work/clipboard.log" 2>&1 || fail "-clipboard did not end by itself"
handoff_gone() { [ ! -e "$XDG_RUNTIME_DIR/parvane-handoff.txt" ]; }
wait_until 5 handoff_gone || fail "the hand-off was not consumed"
# The file is consumed first and shared right after.
handed_listed() { curl -s --max-time 5 "http://127.0.0.1:$port/" | grep -q 'handed.txt'; }
wait_until 5 handed_listed || fail "the handed file is not shared"
echo "ok: -clipboard"

# "-clipboard" with more text is any other text: the window is shown, nothing imported.
hide_with_hot_key || fail "Ctrl+1 did not hide the window before -clipboard more"
printf 'FREE\r\n%s\r\n' "$work/files/handed.txt" > "$XDG_RUNTIME_DIR/parvane-handoff.txt"
timeout 15 "$work/app/parvane" -clipboard more >"$work/other.log" 2>&1 || fail "-clipboard more did not end by itself"
wait_until 5 window_visible || fail "-clipboard more did not show the running window"
[ -e "$XDG_RUNTIME_DIR/parvane-handoff.txt" ] || fail "-clipboard more imported the hand-off"
rm -f "$XDG_RUNTIME_DIR/parvane-handoff.txt"
echo "ok: -clipboard more"

# "-uninstall" ends the running instance without a prompt and undoes the first run.
printf '[Desktop Entry]\nType=Application\nExec=%s\n' "$work/app/parvane" > "$XDG_CONFIG_HOME/autostart/parvane.desktop"
timeout 20 "$work/app/parvane" -uninstall || fail "-uninstall did not end"
first_ended() { ! kill -0 "$first_pid" 2>/dev/null; }
wait_until 10 first_ended || fail "the running instance did not end"
wait "$first_pid" || true
first_pid=""
window_gone || fail "a window is still shown"
[ "$(setting Setup)" = 0 ] || fail "Setup is not 0 after -uninstall"
[ ! -e "$XDG_CONFIG_HOME/autostart/parvane.desktop" ] || fail "the autostart entry is still there"
if [ -e "$work/app/libparvshell.so" ]; then
  [ ! -e "$XDG_CONFIG_HOME/parvane/parvshell-registration.ini" ] || fail "the extension is still registered"
fi
echo "ok: -uninstall"

# The next start registers the extension again; "-clipboard" with no instance running is
# a full start that imports the waiting hand-off; "-uninstall" twice in a row is harmless.
printf 'data' > "$work/files/waiting.txt"
printf 'FREE\r\n%s\r\n' "$work/files/waiting.txt" > "$XDG_RUNTIME_DIR/parvane-handoff.txt"
"$work/app/parvane" -clipboard >"$work/third.log" 2>&1 &
first_pid=$!
wait_until 20 window_visible || fail "the window did not open after -uninstall"
[ "$(setting Setup)" = 1 ] || fail "Setup is not 1 after the start that followed -uninstall"
if [ -e "$work/app/libparvshell.so" ]; then
  [ -e "$XDG_CONFIG_HOME/parvane/parvshell-registration.ini" ] || fail "the extension was not registered again"
fi
waiting_listed() { curl -s --max-time 5 "http://127.0.0.1:$port/" | grep -q 'waiting.txt'; }
wait_until 5 waiting_listed || fail "the hand-off waiting at the start was not imported"
timeout 20 "$work/app/parvane" -uninstall || fail "-uninstall did not end"
wait_until 10 first_ended || fail "the running instance did not end"
wait "$first_pid" || true
first_pid=""
timeout 20 "$work/app/parvane" -uninstall || fail "a second -uninstall did not end"
[ "$(setting Setup)" = 0 ] || fail "Setup is not 0 after the second -uninstall"
echo "ok: -clipboard as a full start after -uninstall, -uninstall twice"
