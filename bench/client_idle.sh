#!/usr/bin/env bash
# Measures the real client left alone in a 120x40 tmux pane with 256 colours: CPU time over
# a window (default 30 s), resident memory at the end, and bytes written to the terminal per
# second, on the title screen and in a practice game with a piece falling.
#   bench/client_idle.sh build/brikal [seconds]
set -u
brikal=${1:-build/brikal}
secs=${2:-30}
sock="brikal-bench-$$"
tmp=$(mktemp -d)
t() { tmux -L "$sock" "$@"; }
trap 't kill-server 2>/dev/null; rm -rf "$tmp"' EXIT
hz=$(getconf CLK_TCK)

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
rss_kib() { awk '/^VmRSS/ {print $2}' "/proc/$1/status"; }

measure() {
  local name=$1 pid=$2
  t pipe-pane -t "$name" -o "cat >> $tmp/$name.bytes"
  sleep 1
  local b0 c0 b1 c1
  b0=$(stat -c %s "$tmp/$name.bytes" 2>/dev/null || echo 0)
  c0=$(cpu_ticks "$pid")
  sleep "$secs"
  b1=$(stat -c %s "$tmp/$name.bytes")
  c1=$(cpu_ticks "$pid")
  awk -v n="$name" -v c=$((c1 - c0)) -v hz="$hz" -v s="$secs" -v b=$((b1 - b0)) -v r="$(rss_kib "$pid")" \
    'BEGIN { printf "%-10s cpu %.2f%% of one core  rss %.1f MiB  terminal %.0f B/s\n", n, 100 * c / hz / s, r / 1024, b / s }'
}

# The client's process: the pane's own process when the shell exec'd it, else its child.
client_pid() {
  local pane child
  pane=$(t list-panes -t "$1" -F '#{pane_pid}')
  if [[ "$(cat "/proc/$pane/comm")" == brikal* ]]; then echo "$pane"; return; fi
  child=$(pgrep -P "$pane" | head -n 1)
  echo "${child:-$pane}"
}

t new-session -d -s title -x 120 -y 40 "exec env TERM=tmux-256color $brikal"
sleep 1
measure title "$(client_pid title)"

t new-session -d -s practice -x 120 -y 40 "exec env TERM=tmux-256color $brikal"
sleep 1
t send-keys -t practice Down Enter
sleep 2
measure practice "$(client_pid practice)"
