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

# Ctrl+C in a practice game ends the client the same way: status 0, no directory left.
start d 100 30 "$brikal"
wait_for d "Play by yourself"
keys d Down Enter Enter
wait_for d "Combo"
keys d C-c
status=$(wait_exit d)
[[ "$status" == 0 ]] || fail "Ctrl+C: exit status $status, want 0"
if ls -d "$E2E_TMP"/brikal?????? >/dev/null 2>&1; then fail "Ctrl+C left the temporary directory"; fi

# The game's menu: Resume, Settings, Leave and Quit; Quit ends the client as Ctrl+C does.
start q 100 30 "$brikal"
wait_for q "Play by yourself"
keys q Down Enter Enter
wait_for q "Combo"
keys q Escape
wait_for q "Quit brikal"
entries=$(screen q | grep -oE ' (Resume|Settings|Leave|Quit)(  |$)' | tr -d ' ' | paste -sd, -)
[[ "$entries" == "Resume,Settings,Leave,Quit" ]] || fail "game menu entries: '$entries'"
keys q Down Down Down Enter
status=$(wait_exit q)
[[ "$status" == 0 ]] || fail "Quit: exit status $status, want 0"
if ls -d "$E2E_TMP"/brikal?????? >/dev/null 2>&1; then fail "Quit left the temporary directory"; fi

# So does the terminate signal.
start e 100 30 "$brikal"
wait_for e "Play by yourself"
shell=$(t list-panes -t e -F '#{pane_pid}')
pid=$(pgrep -P "$shell" -f brikal | head -n 1)
[[ -n "$pid" ]] || fail "no client process"
kill -TERM "$pid"
status=$(wait_exit e)
[[ "$status" == 0 ]] || fail "SIGTERM: exit status $status, want 0"

# client_pid NAME: the client running in a session.
client_pid() {
  local shell pid
  shell=$(t list-panes -t "$1" -F '#{pane_pid}')
  pid=$(pgrep -P "$shell" -f brikal | head -n 1)
  [[ -n "$pid" ]] || fail "no client process in $1"
  echo "$pid"
}
no_practice_dir() {
  local end=$((SECONDS + 20))
  while ls -d "$E2E_TMP"/brikal?????? >/dev/null 2>&1; do
    ((SECONDS < end)) || fail "$1 left the temporary directory"
    sleep 0.1
  done
}

# A hang-up in a practice game ends the client in order too: status 0, no directory left.
start f 100 30 "$brikal"
wait_for f "Play by yourself"
keys f Down Enter Enter
wait_for f "Combo"
kill -HUP "$(client_pid f)"
status=$(wait_exit f)
[[ "$status" == 0 ]] || fail "SIGHUP: exit status $status, want 0"
no_practice_dir SIGHUP

# And closing the terminal itself (the session killed under the running game).
start g 100 30 "$brikal"
wait_for g "Play by yourself"
keys g Down Enter Enter
wait_for g "Combo"
pid=$(client_pid g)
t kill-session -t g
end=$((SECONDS + 20))
while kill -0 "$pid" 2>/dev/null; do
  ((SECONDS < end)) || fail "the client outlived its terminal"
  sleep 0.1
done
no_practice_dir "Closing the terminal"
pass
