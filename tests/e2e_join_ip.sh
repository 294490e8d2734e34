# Join by IP: the game browser's form takes a host and a port, and the client joins a game
# with room on that second server (not the one it was started with), as -connect does; the
# title's footer then names that server, and the settings file keeps it. A server that
# cannot be reached brings the form back with the reason.
source "$(dirname "$0")/e2e_lib.sh"
brikal=$1
server=$2
export XDG_CONFIG_HOME="$E2E_TMP/config"

start_server "$server"  # the first: the client's -server, on a socket
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$server" -listen-tcp "127.0.0.1:$port" 2>"$E2E_TMP/second.err" &
second_pid=$!
trap 'kill $server_pid $second_pid 2>/dev/null; wait $server_pid $second_pid 2>/dev/null; e2e_cleanup' EXIT
end=$((SECONDS + 20))
until python3 -c 'import socket, sys; socket.create_connection(("127.0.0.1", int(sys.argv[1])), 1)' "$port" 2>/dev/null; do
  ((SECONDS < end)) || fail "the second server did not listen on port $port"
  sleep 0.1
done

start c 100 30 "$brikal" -nick tester -server "$sock"
wait_for c "Play with others online"
keys c Enter
wait_for c "Found 3 games"
keys c Tab Tab Enter
wait_for c "Join by IP"
wait_for c "No port: 1984"
keys c Enter
wait_for c "Give a host name or address"
# A port nobody listens on: the form comes back with the reason, its fields as typed.
dead=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
keys c -l "127.0.0.1"
keys c Tab
keys c -l "$dead"
keys c Enter
wait_for c "Cannot connect: "
wait_for c "refused"
wait_for c "Host"
keys c Tab BSpace BSpace BSpace BSpace BSpace
keys c -l "$port"
keys c Enter
wait_for c "Waiting for at least two players"
# The server's log line of the join may follow the client's screen by a moment.
end=$((SECONDS + 10))
until grep -q "tester" "$E2E_TMP/second.err"; do
  ((SECONDS < end)) || fail "the second server saw no tester: $(cat "$E2E_TMP/second.err")"
  sleep 0.1
done
grep -q "tester" "$E2E_TMP/server.log" && fail "the first server saw tester join"

# The game's menu names the server now in use; the settings file keeps it.
keys c Escape
wait_for c "Quit brikal"
wait_for c "127.0.0.1:$port"
grep -qx "server = 127.0.0.1:$port" "$XDG_CONFIG_HOME/brikal/settings" ||
  fail "the settings file did not keep the server: $(cat "$XDG_CONFIG_HOME/brikal/settings" 2>&1)"
keys c Down Down Down Enter
status=$(wait_exit c)
[[ "$status" == 0 ]] || fail "exit status $status, want 0"
pass
