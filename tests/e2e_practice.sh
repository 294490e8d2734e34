# A practice game: the playfield appears, a piece moves and drops, leaving removes the
# practice server's temporary directory, and quitting ends the client with status 0.
source "$(dirname "$0")/e2e_lib.sh"
brikal=$1

start c 120 40 "$brikal" -nick tester -matrix 0,0,9,0
wait_for c "Play by yourself"
keys c Down Enter Enter
wait_for c "tester"
wait_for c "Combo"
ls -d "$E2E_TMP"/brikal?????? >/dev/null 2>&1 || fail "no practice server directory in $E2E_TMP"

# The pre-filled cells in the bottom row.
bottom=$(playfield c | tail -n 1)
[[ "${bottom:0:2}" == "##" && "${bottom: -2}" == "##" ]] || fail "bottom row not pre-filled: '$bottom'"

# Find the falling piece, move it left twice, and see its columns shift.
piece_left() {
  playfield c | head -n 8 | python3 -c '
import sys
cols = [r.find("#") for r in sys.stdin.read().split("\n") if "#" in r]
print(min(cols) if cols else -1)'
}
wait_piece() {
  local end=$((SECONDS + 20)) x
  while ((SECONDS < end)); do
    x=$(piece_left)
    [[ "$x" -ge 0 ]] && { echo "$x"; return; }
    sleep 0.1
  done
  fail "no piece in the top rows"
}
before=$(wait_piece)
keys c h h
end=$((SECONDS + 10))
while ((SECONDS < end)); do
  after=$(piece_left)
  [[ "$after" -ge 0 && "$after" -le $((before - 4)) ]] && break
  sleep 0.1
done
[[ "$after" -le $((before - 4)) ]] || fail "piece did not move left: $before -> $after"

# Practice pauses: three fall times with the menu open, and the piece is where it was
# (give or take the one step that may fall between a capture and a key).
top_row() { playfield c | grep -n '#' | head -n 1 | cut -d: -f1; }
r0=$(top_row)
keys c Escape
wait_for c "Resume game in progress"
sleep 3
keys c Enter
wait_for c "Combo"
r1=$(top_row)
((r1 - r0 <= 1)) || fail "the piece fell while paused: row $r0 -> $r1"

# Hard drops: pieces land at once, which the speed figure (landings per minute over the
# recent landings) shows from the second landing on.
speed() {
  screen c | python3 -c '
import re, sys
rows = sys.stdin.read().split("\n")
for i, r in enumerate(rows):
    if r.rstrip().endswith("Speed"):
        m = re.search(r"(\d+)\s*$", rows[i + 2] if i + 2 < len(rows) else "")
        print(m.group(1) if m else -1)
        break
else:
    print(-1)'
}
[[ "$(speed)" == 0 ]] || fail "speed before any landing: $(speed)"
end=$((SECONDS + 20))
until (($(speed) > 0)); do
  ((SECONDS < end)) || fail "no landing after hard drops (speed $(speed))"
  keys c Up
  sleep 0.5
done

# Leave through the menu (third entry): the title menu is back and the practice server's
# directory is gone; Escape there quits.
leave_practice_and_quit c "Resume game in progress"
if ls -d "$E2E_TMP"/brikal?????? >/dev/null 2>&1; then fail "temporary directory left behind"; fi
pass
