# Practice against the computer: two bots chosen on the title's practice pages show as two
# opponents whose playfields change, the match ends with a winner announced and the next one
# starts, and leaving takes the bots and the practice server away.
source "$(dirname "$0")/e2e_lib.sh"
brikal=$1

# Four times their pace, and a piece in three misplaced: a match of two hard bots is played out
# in seconds rather than minutes.
start c 100 50 "$brikal" -nick tester -bot-speed 4 -bot-mistakes 33
wait_for c "Play by yourself"
keys c Down Enter
wait_for c "Practice against the computer"
keys c Down Enter
wait_for c "Bots: 2"
wait_for c "Level: normal"
keys c Down Right   # hard: the bots send each other garbage
wait_for c "Level: hard"
keys c Down Enter
wait_for c "Starting game..." 30   # the first match's announcement
wait_for c "Combo"

# Two opponents, named with their level, and no third.
wait_for c "Bot1-hard"
wait_for c "Bot2-hard"
! screen c | grep -q "Bot3-hard" || fail "a third bot plays"
! screen c | grep -q "more, O shows the next" || fail "an opponent is not drawn"

# Each opponent's playfield fills and changes.
board() { playfield c "$1" | tr -d '.\n' | wc -c; }
changes() {
  local which=$1 first end
  first=$(playfield c "$which")
  end=$((SECONDS + 30))
  while ((SECONDS < end)); do
    sleep 0.5
    local now
    now=$(playfield c "$which")
    [[ "$now" != "$first" && $(board "$which") -gt 0 ]] && return 0
  done
  fail "opponent $which's playfield did not change"
}
changes 1
changes 2

# The player tops out (hard drops) and the two bots play it out: a winner is announced.
for _ in $(seq 1 30); do
  keys c Up
  sleep 0.1
done
wait_for c "Game over - winner: Bot" 120
# The summary: a heading naming the winner, a line a player.
wait_for c "Summary of the match"
words=$(screen c | tr -s ' \n' '  ')
grep -qE "Summary of the match \([0-9hms]+\), won by Bot[12]-hard:" <<<"$words" || fail "no summary heading: $words"
for who in tester Bot1-hard Bot2-hard; do
  grep -qE "\* +$who +[0-9]+ rows, [0-9]+ pieces, [0-9]+ a minute, garbage sent [0-9]+, received [0-9]+" <<<"$words" ||
    fail "no summary line for $who: $words"
done
end=$((SECONDS + 30))
until (($(screen c | grep -c "Match started") >= 1)); do
  ((SECONDS < end)) || fail "the next match did not start"
  sleep 0.5
done

# Leave through the menu: the practice server's directory goes; Escape then quits.
leave_practice_and_quit c "Leave this game"
pass
