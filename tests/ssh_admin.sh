# The operator against real players: an SSH player is listed as "ssh ADDRESS" (carried from the
# SSH service, not claimed by the client), a banned address is refused over SSH and over TCP
# before any listing, and SIGTERM drains: the real client (over TCP) and the SSH player see the
# notices, then "Server is shutting down"; the server exits 0 and the client quits with 0.
source "$(dirname "$0")/ssh_lib.sh"
brikal=$1
server=$2
admin="$E2E_TMP/admin.sock"
tcp="127.0.0.1:$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
op() { "$server" -admin "$admin" "$@"; }

debug=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
metrics() { python3 -c "import urllib.request; print(urllib.request.urlopen('http://127.0.0.1:$debug/metrics').read().decode())"; }
start_ssh_server "$server" -brikal "$brikal" -listen-tcp "$tcp" -admin-socket "$admin" -drain-seconds 5 \
  -debug-address "127.0.0.1:$debug"
mapfile -t opts < <(ssh_opts)

# Ada plays over SSH from 127.0.0.1; the operator sees her address.
start a 80 24 ssh "${opts[@]}" ada@127.0.0.1
wait_for a "Play with others online" 60
keys a Enter
wait_for a "No speed limit"
keys a Enter
wait_for a "Waiting for at least two players"
log_wait "Player ada joined No speed limit from 127.0.0.1 over ssh"
op players | grep -qE "^[0-9]+ ada 1 ssh 127\.0\.0\.1 [0-9]+$" || fail "players: $(op players)"
m=$(metrics)
grep -qx 'brikal_players_connected{via="ssh"} 1' <<<"$m" && grep -qx "brikal_ssh_sessions 1" <<<"$m" \
  || fail "metrics: $(grep -E 'ssh|players' <<<"$m")"

# A banned address: its SSH player's client gets no listing but the reason, as a raw TCP peer does.
[[ $(op ban 127.0.0.2 1h spam) == ok ]] || fail "ban refused"
start b 80 24 ssh -b 127.0.0.2 "${opts[@]}" bob@127.0.0.1
wait_for b "Play with others online" 60
keys b Enter
wait_for b "Banned: spam" 30
log_wait "refused banned address 127.0.0.2"
got=$(python3 - "$tcp" <<'PY'
import socket, sys
host, port = sys.argv[1].rsplit(":", 1)
s = socket.socket()
s.bind(("127.0.0.2", 0))
s.connect((host, int(port)))
s.sendall(b'{"cmd":16,"Data":{}}\n')  # a listing request
s.settimeout(20)
data = b""
while True:
    chunk = s.recv(4096)
    if not chunk:
        break
    data += chunk
print(data.decode())
PY
)
[[ "$got" == *'"m":"Banned: spam"'* && "$got" != *'"cmd":16'* ]] || fail "banned TCP peer got: $got"
op players | grep -q " bob " && fail "bob was admitted"

# Carol plays with the real client over TCP; then the server is stopped.
start c 120 40 "$brikal" -connect "$tcp" -nick carol
wait_for c "ada" 30
log_wait "Player carol joined No speed limit from 127.0.0.1"
kill -TERM "$server_pid"
wait_for c "Server is shutting down in 5 seconds" 10
wait_for a "Server is shutting down in 5 seconds" 10
wait_for c "Server is shutting down in 3 seconds" 10
wait_for c "Disconnected - Reason: Server is shutting down" 10
status=0
wait "$server_pid" || status=$?
[[ $status == 0 ]] || fail "server exit status $status"
grep -qE "stopped after [0-9]+ seconds, 2 players served$" "$E2E_TMP/server.log" || fail "no end line: $(tail -3 "$E2E_TMP/server.log")"
keys c Escape
wait_for c "Play with others online" 10
keys c Escape
status=$(wait_exit c)
[[ "$status" == 0 ]] || fail "carol: exit status $status, want 0"
pass
