# Helpers for the client's end-to-end tests: the real program in a detached tmux session on a
# private tmux server, keys sent with send-keys, the screen read with capture-pane.
set -u

E2E_SOCKET="brikal-e2e-$$"
E2E_TMP="$(mktemp -d "${TMPDIR:-/tmp}/brikal-e2e-XXXXXX")"
export TMPDIR="$E2E_TMP"   # the practice server's directory lands here, so its removal shows
# The client's settings file too: no test reads or writes the settings of whoever runs it.
export XDG_CONFIG_HOME="$E2E_TMP/config"

t() { tmux -L "$E2E_SOCKET" "$@"; }

# Sanitizer builds: reports go to each program's standard error, which pass() checks.
export TSAN_OPTIONS="${TSAN_OPTIONS:+$TSAN_OPTIONS:}suppressions=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/client_tsan.supp"

e2e_cleanup() {
  t kill-server 2>/dev/null || true
  rm -rf "$E2E_TMP"
}
trap e2e_cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  # What the programs wrote to standard error (a sanitizer's report, a fatal line).
  for f in "$E2E_TMP"/*.err; do
    [[ -s "$f" ]] || continue
    echo "--- $(basename "$f")" >&2
    head -n 60 "$f" >&2
  done
  for s in $(t list-sessions -F '#S' 2>/dev/null); do
    echo "--- screen of $s" >&2
    t capture-pane -p -t "$s" >&2 || true
  done
  exit 1
}

# start NAME WIDTH HEIGHT COMMAND...: runs the command in a new session; its exit status is
# written to $E2E_TMP/NAME.status when it ends.
start() {
  local name=$1 w=$2 h=$3
  shift 3
  local cmd
  cmd=$(printf '%q ' "$@")
  t new-session -d -s "$name" -x "$w" -y "$h" \
    "$cmd 2>$E2E_TMP/$name.err; echo \$? >$E2E_TMP/$name.status; sleep 60"
}

# start_server SERVER ARGS...: runs brikal-server on $E2E_TMP/server.sock with its log in
# $E2E_TMP/server.log, stopped at exit; returns once the socket is there.
start_server() {
  sock="$E2E_TMP/server.sock"
  "$@" -listen-socket "$sock" 2>"$E2E_TMP/server.log" &
  server_pid=$!
  trap 'kill $server_pid 2>/dev/null; wait $server_pid 2>/dev/null; e2e_cleanup' EXIT
  local end=$((SECONDS + 20))
  until [[ -S "$sock" ]]; do
    ((SECONDS < end)) || fail "server did not listen on $sock"
    sleep 0.1
  done
}

screen() { t capture-pane -p -t "$1"; }
screen_colour() { t capture-pane -p -e -t "$1"; }
keys() {
  local name=$1
  shift
  t send-keys -t "$name" "$@"
}

# wait_for NAME TEXT [SECONDS]: polls the screen until it shows the text.
wait_for() {
  local name=$1 text=$2 secs=${3:-20}
  local end=$((SECONDS + secs))
  while ((SECONDS < end)); do
    if screen "$name" | grep -qF -- "$text"; then return 0; fi
    sleep 0.1
  done
  fail "$name: '$text' did not appear within ${secs}s"
}

# wait_exit NAME [SECONDS]: waits for the program to end and prints its exit status.
wait_exit() {
  local name=$1 secs=${2:-20}
  local end=$((SECONDS + secs))
  while ((SECONDS < end)); do
    if [[ -s "$E2E_TMP/$name.status" ]]; then
      cat "$E2E_TMP/$name.status"
      return 0
    fi
    sleep 0.1
  done
  fail "$name did not exit within ${secs}s"
}

# The playfield as text: one character per matrix column for each matrix text line, '#' for a
# cell whose colour is not the empty black, '.' for an empty one. Reads the first matrix frame
# (between the first "┌" line and its "└" line) from the coloured capture, or with an index
# the frame that many to its right in the same rows (1: the first opponent's).
playfield() {
  screen_colour "$1" | python3 -c '
import re, sys
want = int(sys.argv[1])
rows, inside = [], False
for line in sys.stdin.read().split("\n"):
    plain = re.sub(r"\x1b\[[0-9;]*m", "", line)
    if not inside:
        inside = plain.lstrip().startswith("┌")
        continue
    if plain.lstrip().startswith("└"):
        break
    # walk the cells of the first frame: colours apply to the glyphs after them
    cells, fg, bg, seen, frame = [], None, None, False, 0
    for m in re.finditer(r"\x1b\[([0-9;]*)m|(.)", line):
        if m.group(1) is not None:
            codes = m.group(1).split(";")
            i = 0
            while i < len(codes):
                c = codes[i]
                if c in ("38", "48") and i + 2 < len(codes) and codes[i+1] == "5":
                    if c == "38": fg = codes[i+2]
                    else: bg = codes[i+2]
                    i += 3; continue
                if c in ("38", "48") and i + 4 < len(codes) and codes[i+1] == "2":
                    v = ",".join(codes[i+2:i+5])
                    if c == "38": fg = v
                    else: bg = v
                    i += 5; continue
                if c in ("0", ""): fg = bg = None
                if c == "39": fg = None
                if c == "49": bg = None
                i += 1
            continue
        ch = m.group(2)
        if ch == "│":
            if seen and frame == want: break
            if seen: frame += 1
            seen = not seen
            continue
        if seen and frame == want:
            black = ("16", "0,0,0", "0,0,8", None)
            full = fg not in black and ch in "█▄"
            upper = bg not in black and ch == "▄"
            block = bg not in black and ch == " "  # a whole block drawn as a space on its colour
            cells.append("#" if (full or upper or block) else ".")
    rows.append("".join(cells))
print("\n".join(rows))
' "${2:-0}"
}

# leave_practice_and_quit NAME SHOWN: leaves a practice game through the game's menu (its
# third entry) once SHOWN is on screen; the title comes back and the practice server's
# directory goes; Escape there quits the client, with status 0.
leave_practice_and_quit() {
  local name=$1 status end
  keys "$name" Escape
  wait_for "$name" "$2"
  keys "$name" Down Down Enter
  wait_for "$name" "Play by yourself"
  end=$((SECONDS + 20))
  while ls -d "$E2E_TMP"/brikal?????? >/dev/null 2>&1; do
    ((SECONDS < end)) || fail "leaving kept the practice server's directory"
    sleep 0.1
  done
  keys "$name" Escape
  status=$(wait_exit "$name")
  [[ "$status" == 0 ]] || fail "exit status $status, want 0"
}

# Ends a passing test: nothing a sanitizer reported may be in any program's standard error.
pass() {
  if grep -l "Sanitizer" "$E2E_TMP"/*.err >/dev/null 2>&1; then
    cat "$E2E_TMP"/*.err >&2
    fail "a sanitizer reported an error"
  fi
  echo PASS
}
