# The client on small terminals: a screen that cannot show what it needs says so (in the
# terminal's own colours, nothing of the game under it) until it is resized; the game screen
# at 15 rows and the keybinding editor at 34 x 12 show everything; the hint is never cut at
# its start.
source "$(dirname "$0")/e2e_lib.sh"
brikal=$1

# words NAME: the screen's words on one line, however they wrapped.
words() { screen "$1" | tr -s ' \n' '  '; }
wait_words() {
  local name=$1 text=$2 end=$((SECONDS + 20))
  while ((SECONDS < end)); do
    if words "$name" | grep -qF -- "$text"; then return 0; fi
    sleep 0.1
  done
  fail "$name: '$text' did not appear"
}

start s 80 14 env TERM=xterm "$brikal" -nick small
wait_for s "Play by yourself"
keys s Down Enter Enter
wait_for s "Terminal too small: 23×15 needed"
colour=$(screen_colour s)
grep -q "┌\|│" <<<"$colour" && fail "the playfield is drawn under the notice"
line=$(grep -F "Terminal too small" <<<"$colour")
[[ "$line" == *$'\e['* ]] && fail "the notice is not in the terminal's colours: $(cat -v <<<"$line")"

t resize-window -t s -x 80 -y 15
wait_for s "└──────────┘"
grep -qF "Terminal too small" <<<"$(screen s)" && fail "the notice outlived the resize"
screen s | sed -n 14p | grep -q "^ > Press Enter to chat" || fail "no chat input at 15 rows"
screen s | sed -n 15p | grep -qF "* Match started" || fail "no message log at 15 rows"
screen_colour s | grep -q $'\e\[4[0-7]m' || fail "the playfield has no colours"

# A narrow terminal: the hint loses its last words, never its first.
t resize-window -t s -x 60 -y 24
wait_for s "> Press Enter to chat, ? for help, Z/X rotate"
screen s | grep -qF "arrows" && fail "the hint did not shorten to fit 60 columns"

# The keybinding editor at 34 x 12: every action with its keys, Cancel and Save; Tab reaches
# Save and it shows selected.
keys s Escape
wait_for s "Resume game in progress"
keys s Down Enter
wait_for s "Game Settings"
keys s Down Enter
wait_for s "Hard Drop"
t resize-window -t s -x 34 -y 12
wait_for s "Cancel      Save"
for label in "Rotate CCW z, Z" "Move Left  Left, h, H" "Hard Drop  Up, k, K"; do
  screen s | grep -qF "$label" || fail "editor at 34x12: no '$label'"
done
for _ in 1 2 3 4 5 6 7; do keys s Tab; done
sleep 0.5
save=$(screen_colour s | grep -F "Save")
[[ "$save" =~ $'\e['[0-9\;]*47m[[:space:]]*Save ]] || fail "Save is not shown selected: $(cat -v <<<"$save")"

# Smaller than the editor needs: told; back to its size: the editor again, Save still selected.
t resize-window -t s -x 20 -y 8
wait_words s "Terminal too small: 34×8 needed"
t resize-window -t s -x 34 -y 12
wait_for s "Cancel      Save"
keys s C-c
status=$(wait_exit s)
[[ "$status" == 0 ]] || fail "exit status $status, want 0"
pass
