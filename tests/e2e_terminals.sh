# The client on the terminals players have: the most common size, small ones, and terminals
# of few colours.
source "$(dirname "$0")/e2e_lib.sh"
brikal=$1

# 80 x 24: the chat input has its row and the hint shows; what is typed lands in the log.
start c 80 24 "$brikal" -nick typist
wait_for c "Play by yourself"
keys c Down Enter
wait_for c "Press Enter to chat"
keys c Enter
keys c -l "hello there"
keys c Enter
wait_for c "<typist> hello there"
rows=$(screen c | grep -c "hello there")
[[ "$rows" -ge 1 ]] || fail "the chat line is not in the log"
keys c C-c
status=$(wait_exit c)
[[ "$status" == 0 ]] || fail "exit status $status, want 0"
pass
