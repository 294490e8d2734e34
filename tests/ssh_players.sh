#!/usr/bin/env bash
# A measurement, not a ctest test: N players over SSH (the real OpenSSH client, the real
# brikal client started by the server) in games of 4 that they create and join through the
# menus, each pressing a key about four times a second, while a brikal-load probe of 4
# players measures the distribution passes. Prints the server's and the clients' CPU and
# memory over the window, and the probe's report.
#   tests/ssh_players.sh N [SECONDS] [BUILD]
set -u
pause=${PAUSE:-0.5}  # for a menu to answer a key
n=$1
secs=${2:-30}
build=${3:-build}
tmp=$(mktemp -d "${TMPDIR:-/tmp}/brikal-sshload-XXXXXX")
export TMPDIR=$tmp
pids=()
cleanup() {
  kill "${pids[@]}" 2>/dev/null
  [[ -n "${server:-}" ]] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

debug=127.0.0.1:$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$build/brikal-server" -listen-socket "$tmp/s.sock" -listen-ssh 127.0.0.1:0 -ssh-max-sessions $((n + 1)) \
  -debug-address "$debug" 2>"$tmp/log" &
server=$!
until port=$(grep -o "(port [0-9]*)" "$tmp/log" | grep -o "[0-9]*"); do sleep 0.1; done
opts=(-F /dev/null -p "$port" -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR
      -o BatchMode=yes)

declare -a fd
for ((i = 0; i < n; i++)); do
  mkfifo "$tmp/in$i"
  exec {f}<>"$tmp/in$i"
  fd[i]=$f
  ssh "${opts[@]}" -tt -b "127.0.0.$((i / 4 + 1))" "p$i@127.0.0.1" <"$tmp/in$i" >/dev/null 2>&1 &
  pids+=($!)
done
until (($(grep -c " started" "$tmp/log") >= n)); do sleep 0.2; done
sleep 2
key() { printf '%b' "$2" >&"${fd[$1]}"; }

# Play: one key per seated player every 250 ms (moves, rotations, a hard drop now and then),
# from the moment their group is complete, so that nobody idles while others sit down.
moves=(h l z x j h l k)
echo 0 >"$tmp/seated"
(
  while :; do
    read -r seated <"$tmp/seated"
    for ((i = 0; i < seated; i++)); do key $i "${moves[RANDOM % 8]}"; done
    sleep 0.25
  done
) &
pids+=($!)

# Group g: its first player makes game "load<g>" for 4, the others pick it from the list,
# where the g full games come first.
for ((g = 0; g * 4 < n; g++)); do
  c=$((g * 4))
  key $c '\r'; sleep "$pause"
  key $c '\t'; key $c '\r'; sleep "$pause"
  key $c '\x7f\x7f\x7f\x7f\x7f\x7f'"load$g"'\t\x7f4\t\t\t\r'; sleep "$pause"
  for ((j = c + 1; j < c + 4 && j < n; j++)); do
    key $j '\r'; sleep "$pause"
    for ((d = 0; d < g; d++)); do key $j 'j'; done
    key $j '\r'; sleep "$pause"
  done
  echo $((c + 4 < n ? c + 4 : n)) >"$tmp/seated"
done
joined=$(grep -c "Game [0-9]*: Player p[0-9]* \(joined\|created new game\)" "$tmp/log")

sleep 10  # everyone plays a while before the window

clients() { ps --ppid "$server" -o pid= | tr -d ' '; }
ticks() {  # utime + stime of the given processes, in clock ticks
  local sum=0
  for p in "$@"; do
    read -ra f <"/proc/$p/stat" 2>/dev/null || continue
    sum=$((sum + f[13] + f[14]))
  done
  echo $sum
}
mapfile -t kids < <(clients)
s0=$(ticks "$server"); c0=$(ticks "${kids[@]}"); t0=$(date +%s.%N)
"$build/brikal-load" --address "$tmp/s.sock" --players 4 --per-game 4 --seconds "$secs" --warmup 4 >"$tmp/probe" 2>&1
s1=$(ticks "$server"); c1=$(ticks "${kids[@]}"); t1=$(date +%s.%N)
hz=$(getconf CLK_TCK)
vars=$(curl -s "http://$debug/debug/vars")
echo "at the window's end: $(grep -o '"players": *[0-9]*' <<<"$vars") (the probe's 4 included), $(grep -o '"games": *[0-9]*' <<<"$vars")"
rss=$(awk '/VmRSS/ {print $2}' "/proc/$server/status")
pss=0
for p in "${kids[@]}"; do
  v=$(awk '/^Pss:/ {print $2}' "/proc/$p/smaps_rollup" 2>/dev/null)
  pss=$((pss + ${v:-0}))
done
awk -v n="$n" -v j="$joined" -v k="${#kids[@]}" -v s="$((s1 - s0))" -v c="$((c1 - c0))" -v hz="$hz" \
    -v t0="$t0" -v t1="$t1" -v rss="$rss" -v pss="$pss" 'BEGIN {
  w = t1 - t0
  printf "players %d (joined %d, clients %d), window %.1f s\n", n, j, k, w
  printf "server: cpu %.1f%% of a core, rss %.1f MiB\n", 100 * s / hz / w, rss / 1024
  printf "clients: cpu %.1f%% of a core in all (%.2f%% each), pss %.1f MiB in all (%.2f MiB each)\n",
         100 * c / hz / w, k ? 100 * c / hz / w / k : 0, pss / 1024, k ? pss / 1024 / k : 0
}'
grep -v "^$" "$tmp/probe" | tail -6
cp "$tmp/log" "${LOG_COPY:-/dev/null}"
grep -c "ended after" "$tmp/log" | sed 's/^/sessions ended during the run: /'
