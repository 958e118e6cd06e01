#!/usr/bin/env bash
# The real Thunar and Nemo on a real X server: the registered actions are chosen from
# each file manager's context menu, by keyboard, over the files selected in its window,
# and the files appear among the running program's shares. Cases: two files; a file and
# a folder (only the file is shared); names with "%", a quote, a "$" and non-ASCII
# letters. Ends with 77 (skipped) when a file manager or X tool is not installed.
# With SHOT_DIR set, the context menus of the first two cases are saved there as pictures.
set -euo pipefail
source "$(dirname "$0")/../support/program_copy.sh"

program_dir=$1
for tool in Xvfb xdotool xclip thunar nemo dbus-daemon python3; do
  command -v "$tool" >/dev/null 2>&1 || { echo "skipped: $tool is not installed"; exit 77; }
done

work=$(mktemp -d -t parvane-fm-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]+"${pids[@]}"}"; do
    if kill -0 "$pid" 2>/dev/null; then kill "$pid" 2>/dev/null || true; fi
  done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  for log in "$work"/*.log; do [ -s "$log" ] && { echo "--- $log" >&2; tail -20 "$log" >&2; }; done
  exit 1
}

# A copy of the program folder runs on its own; its state starts empty.
use_program_copy "$program_dir" "$work" 'ShowTips=0\r\n'
mkdir -p "$work/system"
# The system's shared data without its applications: the context menus then offer no
# "Open With" items, whose number depends on what else this machine has installed.
for entry in /usr/share/*; do
  [ "$(basename "$entry")" = applications ] || ln -s "$entry" "$work/system/"
done
export XDG_DATA_DIRS=$work/system
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION
# Local files only and no accessibility bus: no helper services are started that could
# outlive the test.
export GIO_USE_VFS=local GIO_USE_VOLUME_MONITOR=unix NO_AT_BRIDGE=1 GTK_A11Y=none

# An X server of its own, on the display it picks.
exec 3>"$work/display"
Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x800x24 >"$work/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
display_known() { [ -s "$work/display" ]; }
wait_until 20 display_known || fail "Xvfb did not start"
DISPLAY=:$(head -1 "$work/display")
export DISPLAY
# A session bus of its own: Thunar and Nemo run as single instances on it.
dbus-daemon --session --nofork --nopidfile --print-address=4 4>"$work/bus" >"$work/dbus.log" 2>&1 &
pids+=($!)
bus_known() { [ -s "$work/bus" ]; }
wait_until 20 bus_known || fail "dbus-daemon did not start"
DBUS_SESSION_BUS_ADDRESS=$(head -1 "$work/bus")
export DBUS_SESSION_BUS_ADDRESS

"$work/app/parvane" >"$work/parvane.log" 2>&1 &
pids+=($!)
registered() {
  [ -S "$XDG_RUNTIME_DIR/Parvane" ] && [ -e "$XDG_CONFIG_HOME/Thunar/uca.xml" ] &&
    [ -e "$XDG_DATA_HOME/nemo/actions/parvane-share-free.nemo_action" ]
}
wait_until 30 registered || fail "the program did not start and register the actions"

# The shares as "path<TAB>mode" lines, sorted.
shares() {
  "$work/app/parvaned" shares --json 2>/dev/null | python3 -c '
import json, sys
rows = json.load(sys.stdin)
for r in sorted(rows, key=lambda r: r["path"]):
    print(r["path"] + "\t" + ("0" if r["mode"] == "free" else "1"))
'
}
expect_shares() {
  local expected=$1
  have_shares() { [ "$(shares)" = "$expected" ]; }
  wait_until 20 have_shares || fail "$2: shares are
$(shares)
expected
$expected"
}

# Opens the file manager on a folder, selects everything in it, opens the context menu
# from the keyboard and presses the keys that reach the item; then ends the file manager.
choose_item() {
  local manager=$1 class=$2 folder=$3 keys=$4 shot=${5:-}
  "$manager" "$folder" >"$work/$manager.log" 2>&1 &
  local pid=$!
  pids+=("$pid")
  window=""
  find_window() { window=$(xdotool search --onlyvisible --class "$class" 2>/dev/null | head -1); [ -n "$window" ]; }
  wait_until 30 find_window || fail "$manager did not open a window"
  # The folder is read after the window opens: select all and copy until the copied
  # list names every entry, so that the menu is opened over the whole selection.
  local entries
  entries=$(find "$folder" -mindepth 1 -maxdepth 1 | wc -l)
  all_selected() {
    xdotool windowfocus --sync "$window" key --clearmodifiers ctrl+a ctrl+c
    [ "$(xclip -o -selection clipboard -t text/uri-list 2>/dev/null | grep -c '^file://')" -eq "$entries" ]
  }
  wait_until 30 all_selected || fail "$manager did not select the $entries entries of $folder"
  # The menu is a window of the file manager's own class, shown over the main window.
  local before
  before=$(xdotool search --onlyvisible --class "$class" 2>/dev/null | wc -l)
  menu_open() { [ "$(xdotool search --onlyvisible --class "$class" 2>/dev/null | wc -l)" -gt "$before" ]; }
  xdotool key --clearmodifiers shift+F10
  wait_until 10 menu_open || fail "$manager opened no context menu"
  # shellcheck disable=SC2086
  xdotool key --delay 100 $keys
  if [ -n "$shot" ] && command -v import >/dev/null 2>&1; then import -window root "$shot" || true; fi
  xdotool key Return
}
end_manager() {
  local pid=${pids[-1]}
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

case_folder() { mkdir -p "$work/files/$1"; echo "$work/files/$1"; }
make_file() { printf '%s' "$2" > "$1"; echo "$1"; }

run_cases() {
  local manager=$1 class=$2 keys=$3 expected
  # Two files.
  local dir; dir=$(case_folder "$manager-two")
  expected=$(printf '%s\t0\n%s\t0' "$(make_file "$dir/a.txt" a)" "$(make_file "$dir/b.txt" b)")
  choose_item "$manager" "$class" "$dir" "$keys" "${SHOT_DIR:+$SHOT_DIR/$manager-menu.png}"
  expect_shares "$expected" "$manager, two files"
  end_manager
  unshare_all
  # A file and a folder: only the file is shared.
  dir=$(case_folder "$manager-mixed")
  mkdir "$dir/sub"
  expected=$(printf '%s\t0' "$(make_file "$dir/c.txt" c)")
  choose_item "$manager" "$class" "$dir" "$keys" "${SHOT_DIR:+$SHOT_DIR/$manager-mixed-menu.png}"
  expect_shares "$expected" "$manager, a file and a folder"
  end_manager
  unshare_all
  # Names with "%", a quote, a "$" and non-ASCII letters.
  dir=$(case_folder "$manager-names")
  expected=$(printf '%s\t0\n%s\t0' "$(make_file "$dir/50% \"off\" \$HOME.txt" d)" "$(make_file "$dir/Grüße ünd 'Ça' \$1%41.txt" e)")
  choose_item "$manager" "$class" "$dir" "$keys"
  expect_shares "$expected" "$manager, names with %, quotes, \$ and non-ASCII letters"
  end_manager
  unshare_all
  echo "ok: $manager"
}
unshare_all() {
  local paths
  mapfile -t paths < <(shares | cut -f1)
  [ ${#paths[@]} -eq 0 ] || "$work/app/parvaned" unshare "${paths[@]}" >/dev/null
}

# Thunar puts the custom actions right above "Properties", the menu's last item: from
# the bottom, "Share file(s) as Free" (registered after "as Auth") is the second.
run_cases thunar Thunar "Up Up"
# Nemo puts its actions right after "Open" and the "Open With" items, of which there are
# none here: from the top, "Share file(s) as Free" (the second action file) is the third.
run_cases nemo nemo "Down Down Down"
