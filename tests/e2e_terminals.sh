# The client on the terminals players have: the most common size, small ones, and terminals
# of few colours.
source "$(dirname "$0")/e2e_lib.sh"
brikal=$1

# 80 x 24: the chat input has its row and the hint shows; what is typed lands in the log.
start c 80 24 "$brikal" -nick typist
wait_for c "Play by yourself"
# Alt+Up as rxvt sends it (Escape, then the cursor key's sequence) is one key, not an Escape
# that would quit from the title.
t send-keys -t c -H 1b 1b 5b 41
sleep 0.5
[[ -e "$E2E_TMP/c.status" ]] && fail "Alt+Up ended the client"
keys c Down Enter Enter
wait_for c "Press Enter to chat, ? for help"
wait_for c "typist"  # the game has started: its player line is drawn
keys c Enter
# A terminal's reply to a query (device attributes) arriving while the chat is open is read
# whole and dropped: it never becomes typed text.
t send-keys -t c -H 1b 5b 3f 31 3b 32 63
keys c -l "hello there"
keys c Enter
wait_for c "<typist> hello there"
screen c | grep -qF "1;2c" && fail "a terminal reply reached the chat"
# Help at hand: ? shows the keys as bound and the chat commands, any key goes back, F1 too.
keys c "?"
wait_for c "Left, h, H      Move Left"
wait_for c "/stats - players and games"
keys c Space
wait_for c "Combo"
keys c F1
wait_for c "Press any key to return to the game"
keys c Escape
wait_for c "Combo"
screen c | grep -qF "Resume game in progress" && fail "the key that closed help also opened the menu"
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
  keys "$term" Down Enter Enter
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
# The same at 80 x 24, where one text cell shows two rows: a shaded half takes a quadrant of
# its own half, so garbage under an empty cell is a white quadrant (never a whole shade two
# rows tall, never a plain half like the borders), and every column of the falling piece
# shows its ghost at the bottom.
for term in xterm linux screen; do
  s="small-$term"
  start "$s" 80 24 env TERM="$term" "$brikal" -matrix 0,0,1,0,2,0,3,0
  wait_for "$s" "Play by yourself"
  keys "$s" Down Enter Enter
  wait_for "$s" "Combo"
  end=$((SECONDS + 10))
  verdict="no falling piece"
  while [[ "$verdict" == "no falling piece" ]] && ((SECONDS < end)); do
    sleep 0.2
    verdict=$(screen "$s" | python3 -c '
import sys
rows = [r for r in sys.stdin.read().split("\n") if "│" in r and "┌" not in r and "└" not in r][:10]
cells = [r[r.index("│") + 1:][:10] for r in rows]
top = {x for r in cells[:2] for x, c in enumerate(r) if c in "▄▀█"}
bottom = cells[-1]
if not bottom.startswith("▗▗▗▗"): print("garbage halves: %r" % bottom)
elif any(c in "▒▓" for r in cells for c in r): print("a whole-cell shade over two halves")
elif not top: print("no falling piece")
elif any(bottom[x] not in "░▘▗" for x in top if x >= 4): print("ghost missing under %s: %r" % (sorted(top), bottom))
else: print("ok")')
  done
  [[ "$verdict" == ok ]] || fail "$term at 80x24: $verdict"
  keys "$s" C-c
  status=$(wait_exit "$s")
  [[ "$status" == 0 ]] || fail "$term at 80x24: exit status $status, want 0"
done
pass
