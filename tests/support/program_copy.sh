# Sourced by the shell tests that run a copy of the program: polling for a condition,
# and a copy of the program folder with an empty state, folders of its own and a free
# port. Its settings never let the copy ask this machine's router for anything.

# Polls a condition ten times a second for at most $1 seconds.
wait_until() {
  local seconds=$1; shift
  for _ in $(seq $((seconds * 10))); do
    if "$@"; then return 0; fi
    sleep 0.1
  done
  return 1
}

# A free port below the kernel's ephemeral range, which other tests' connections draw from.
free_port() {
  python3 -c '
import random, socket
for _ in range(500):
    p = random.randrange(10000, 32768)
    s = socket.socket()
    try:
        s.bind(("0.0.0.0", p)); print(p); break
    except OSError:
        pass
    finally:
        s.close()
'
}

# use_program_copy PROGRAM_DIR WORK [MORE_SETTINGS]: the program folder copied to
# WORK/app with no state, HOME and the XDG folders below WORK, `port` set to a free port
# and parvane.ini holding it, MapPort=0 and the further "[System]" lines (CRLF ended).
use_program_copy() {
  local program_dir=$1 work=$2 more=${3:-}
  cp -r "$program_dir" "$work/app"
  rm -rf "$work/app/parvane.mdb" "$work/app/parvane.mdb-"* "$work/app/parvane.ini" "$work/app/Upload"
  mkdir -m 700 "$work/run"
  mkdir -p "$work/config" "$work/data" "$work/home" "$work/files"
  export XDG_RUNTIME_DIR=$work/run XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data HOME=$work/home
  port=$(free_port)
  printf '[System]\r\nPort=%s\r\nMapPort=0\r\n%b' "$port" "$more" > "$work/app/parvane.ini"
}
