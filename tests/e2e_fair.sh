# Fair play with the real client: two brikal programs on a real brikal-server (fair play on,
# as always). Alice places the match's first pieces with keys worked out from its seed (the
# server's debug log names it) so that she clears rows and sends garbage; Bob only receives.
# Every line she claims reaches Bob's client, the first within a second of the keys that
# cleared its rows, and the server removes no one.
source "$(dirname "$0")/e2e_lib.sh"
brikal=$1
server=$2
bot_keys=$3
pieces=30
pace_ms=400

start_server "$server" -debug

# Tall screens: Bob's log shows every garbage line he is told of.
start a 120 70 "$brikal" -debug -connect "$sock" -nick alice
start b 120 70 "$brikal" -debug -connect "$sock" -nick bob
wait_for a "bob" 30
wait_for b "alice" 30

# The match's seed, as the server logs it when the match starts.
end=$((SECONDS + 30))
until seed=$(grep -o "Game 1: Starting game [0-9]\+" "$E2E_TMP/server.log" | tail -n 1 | grep -o "[0-9]\+$"); do
  ((SECONDS < end)) || fail "no match started (no seed in the server's log)"
  sleep 0.1
done
sleep 0.5  # the start's way to the clients
"$bot_keys" "$seed" "$pieces" "$pace_ms" >"$E2E_TMP/keys" || fail "no keys for seed $seed"
sum() { awk '{ s += $1 } END { print s + 0 }'; }
expected=$(cut -f1 "$E2E_TMP/keys" | sum)
((expected > 0)) || fail "the keys for seed $seed send no garbage"

# The lines Bob's client was told of so far (its debug log on the screen).
told() {
  screen b | grep -o 'Garbage-IN from 0 {"l":[0-9]*}' | grep -o '[0-9]*}$' | tr -d '}' | sum
}

first_ms=""
while IFS=$'\t' read -r sends press; do
  # shellcheck disable=SC2086  # one tmux key name a word
  keys a $press
  if [[ -z "$first_ms" && "$sends" -gt 0 ]]; then
    # The first clear that sends: the time until Bob's client has the lines pending.
    start_ns=$(date +%s%N)
    until [[ "$(told)" -gt 0 ]]; do
      (($(date +%s%N) - start_ns < 3000000000)) || fail "no garbage reached Bob within 3 s of the first clear"
      sleep 0.02
    done
    first_ms=$((($(date +%s%N) - start_ns) / 1000000))
  else
    sleep "$(printf '%d.%03d' $((pace_ms / 1000)) $((pace_ms % 1000)))"
  fi
done <"$E2E_TMP/keys"
((first_ms < 1000)) || fail "Bob's garbage came ${first_ms} ms after the clear, want under 1000"

# Every line claimed arrives: what the server took as Alice's claims is what Bob was told.
claimed() {
  grep -o 'Game 1: [0-9]* -> Garbage-OUT {[^}]*"l":[0-9]*' "$E2E_TMP/server.log" | grep -o '[0-9]*$' | sum
}
end=$((SECONDS + 10))
until [[ "$(claimed)" -gt 0 && "$(told)" == "$(claimed)" ]]; do
  ((SECONDS < end)) || fail "Alice claimed $(claimed) lines (her keys send $expected), Bob was told of $(told)"
  sleep 0.2
done
grep -q "invalid play" "$E2E_TMP/server.log" && fail "the server removed a player for invalid play"
echo "seed $seed: $(claimed) lines claimed and received (keys send $expected), first after ${first_ms} ms"
pass
