# The title screen and its menus on a real terminal.
source "$(dirname "$0")/e2e_lib.sh"
brikal=$1

start c 100 30 "$brikal"
wait_for c "Play with others online"
wait_for c "Practice"
wait_for c "v0.1.2"
keys c Down Down Enter
wait_for c "Player Settings"
wait_for c "Change keybindings"
keys c Enter
wait_for c "Previous: Shift+Tab - Next: Tab"
wait_for c "Name"
keys c Escape
wait_for c "Change keybindings"
keys c Down Enter
wait_for c "Rotate CCW"
wait_for c "Hard Drop"
keys c Escape
wait_for c "Return to the last screen"
keys c Escape
wait_for c "Play by yourself"
keys c Escape
status=$(wait_exit c)
[[ "$status" == 0 ]] || fail "exit status $status, want 0"
echo PASS
