# The client on the terminals players have: the most common size, small ones, and terminals
# of few colours.
source "$(dirname "$0")/e2e_lib.sh"
brikal=$1

# 80 x 24: the chat input has its row and the hint shows; what is typed lands in the log.
start c 80 24 "$brikal" -nick typist
wait_for c "Play by yourself"
keys c Down Enter
wait_for c "Press Enter to chat"
wait_for c "typist"  # the game has started: its player line is drawn
keys c Enter
keys c -l "hello there"
keys c Enter
wait_for c "<typist> hello there"
rows=$(screen c | grep -c "hello there")
[[ "$rows" -ge 1 ]] || fail "the chat line is not in the log"
keys c C-c
status=$(wait_exit c)
[[ "$status" == 0 ]] || fail "exit status $status, want 0"
# Terminals of 8 colours: the ghost is shaded and garbage is shaded white, never drawn like
# a live piece or a border; the colours are the terminal's basic ones.
for term in xterm linux screen; do
  start "$term" 120 40 env TERM="$term" "$brikal" -matrix 0,0,1,0,2,0,3,0
  wait_for "$term" "Play by yourself"
  keys "$term" Down Enter
  wait_for "$term" "Combo"
  field=$(screen "$term" | sed -n '/┌/,/└/p' | head -n 22)
  grep -q "░" <<<"$field" || fail "$term: no shaded ghost"
  bottom=$(grep "│" <<<"$field" | tail -n 1)
  [[ "$bottom" == *"│▒▒▒▒▒▒▒▒"* ]] || fail "$term: garbage not shaded: '$bottom'"
  if screen_colour "$term" | grep -q $'\e\[[0-9;]*38;5;'; then fail "$term: palette colours beyond the terminal's 8"; fi
  keys "$term" C-c
  status=$(wait_exit "$term")
  [[ "$status" == 0 ]] || fail "$term: exit status $status, want 0"
done
pass
