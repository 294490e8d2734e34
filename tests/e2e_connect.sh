# Two clients started with --connect on a real brikal-server (local socket) play a match:
# both see each other's playfield, chat reaches the other, one tops out and the other wins.
source "$(dirname "$0")/e2e_lib.sh"
brikal=$1
server=$2

start_server "$server" -debug

start a 120 40 "$brikal" -connect "$sock" -nick alice
start b 120 40 "$brikal" -connect "$sock" -nick bob
# Each client shows its own playfield and the other's beside it.
wait_for a "bob" 30
wait_for b "alice" 30
wait_for a "Combo"

# Chat from alice reaches bob.
keys a Enter
keys a -l "hello bob"
keys a Enter
wait_for b "<alice> hello bob"

# Alice drops pieces until she tops out; bob wins.
end=$((SECONDS + 60))
until screen b | grep -q "winner: bob"; do
  ((SECONDS < end)) || fail "no winner announced"
  keys a Up
  sleep 0.15
done
wait_for a "winner: bob"

# Both leave through the menu, back to the title, and quit there with status 0; the server
# receives a farewell from each.
for c in a b; do
  keys $c Escape
  wait_for $c "Resume game in progress"
  keys $c Down Down Enter
  wait_for $c "Play with others online"
  keys $c Escape
  status=$(wait_exit $c)
  [[ "$status" == 0 ]] || fail "$c: exit status $status, want 0"
done
end=$((SECONDS + 20))
until (($(grep -c -- "-> Disconnect" "$E2E_TMP/server.log") >= 2)); do
  ((SECONDS < end)) || fail "the server did not receive both farewells: $(cat "$E2E_TMP/server.log")"
  sleep 0.1
done
pass
