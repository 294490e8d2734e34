# Terminal controls from another player reach a real client as text: a scripted peer in the
# same game sends a name and chat lines holding title changes (OSC), screen and colour
# escapes, colour markup and newlines. The client's title and screen stay its own, the text
# shows up visibly, and the server log keeps one time-stamped line per entry.
source "$(dirname "$0")/e2e_lib.sh"
brikal=$1
server=$2

start_server "$server" -verbose

start a 120 40 "$brikal" -connect "$sock" -nick alice
wait_for a "Waiting for at least two players" 30
title=$(t display-message -p -t a '#{pane_title}')

# The peer joins alice's game, then sends its lines once the match has started.
python3 - "$sock" >"$E2E_TMP/peer.out" 2>&1 <<'PY' &
import json, socket, sys, time
s = socket.socket(socket.AF_UNIX)
s.connect(sys.argv[1])
f = s.makefile("rb")
def send(cmd, data):
    s.sendall((json.dumps({"cmd": cmd, "Data": data}) + "\n").encode())
send(7, {"n": "\x1b]0;owned\x07Eve", "g": 0, "l": {"ID": 0}})
while not f.readline().startswith(b'{"cmd":10'):
    pass
for text in ["\x1b]0;owned\x07osc-title", "\x1b]2;owned\x1b\\osc-st", "\x1b[2J\x1b[Hclear-screen",
             "\x1b[31mred-sgr\x1b[0m", "[#ff0000]markup-x[-] [red]named[::b]", "line-one\nline-two",
             "\xc2\x9b31mc1-csi", "bell\x07 end-marker"]:
    send(5, {"m": text})
    time.sleep(0.05)
end = time.time() + 30
while time.time() < end:
    send(12, {"m": {"0": {"sp": 0}}})
    time.sleep(0.5)
PY
peer_pid=$!
trap 'kill $peer_pid $server_pid 2>/dev/null; wait $server_pid 2>/dev/null; e2e_cleanup' EXIT

wait_for a "end-marker" 30
sleep 0.5
shown=$(screen a)
for text in osc-title osc-st clear-screen red-sgr "[#ff0000]markup-x[-]" "[red]named[::b]" line-one c1-csi; do
  grep -qF -- "$text" <<<"$shown" || fail "'$text' is not shown as text"
done
grep -qF "Combo" <<<"$shown" || fail "the game screen was cleared"
now=$(t display-message -p -t a '#{pane_title}')
[[ "$now" == "$title" ]] || fail "the title changed from '$title' to '$now'"
grep -q owned <<<"$now" && fail "the title was set by another player"

# Every line of the server's log starts with its time stamp: nothing a player sent broke one.
bad=$(grep -cvE '^[0-9]{4}-[0-9]{2}-[0-9]{2} |^unknown serverconn command ' "$E2E_TMP/server.log" || true)
[[ "$bad" == 0 ]] || fail "server log lines without a time stamp: $(grep -vE '^[0-9]{4}-' "$E2E_TMP/server.log" | head -5)"
grep -q "osc-title" "$E2E_TMP/server.log" || fail "the chat did not reach the server log"
if LC_ALL=C grep -q $'[\x01-\x08\x0b-\x1f\x7f]' "$E2E_TMP/server.log"; then fail "a control character reached the server log"; fi

keys a C-c
status=$(wait_exit a)
[[ "$status" == 0 ]] || fail "exit status $status, want 0"
pass
