# Two players over SSH with the real OpenSSH client: each is at the title screen, they join one
# game and see each other's names, a resized terminal re-lays out the client, closing one SSH
# client ends and reaps its client, and the other's quit ends its SSH session with status 0.
# The host key file is created with mode 0600, and its fingerprint is the one logged and the
# one the SSH client sees.
source "$(dirname "$0")/ssh_lib.sh"
brikal=$1
server=$2

key="$E2E_TMP/state/ssh_host_ed25519_key"
mkdir -p "$E2E_TMP/state"
start_ssh_server "$server" -brikal "$brikal" -ssh-host-key "$key"

[[ -f "$key" && ! -L "$key" ]] || fail "no host key file"
[[ $(stat -c %a "$key") == 600 ]] || fail "host key mode $(stat -c %a "$key"), want 600"
fingerprint=$(ssh-keygen -l -f "$key" | awk '{print $2}')
log_wait "SSH host key $fingerprint created in $key"

mapfile -t opts < <(ssh_opts)
known="$E2E_TMP/known_hosts"
start a 80 24 ssh -o UserKnownHostsFile="$known" "${opts[@]}" ada@127.0.0.1  # the first value of an option counts
start b 80 24 ssh "${opts[@]}" bob@127.0.0.1
wait_for a "Play with others online" 60
wait_for b "Play with others online" 60
[[ $(ssh-keygen -l -f "$known" | awk '{print $2}') == "$fingerprint" ]] || fail "the client saw another host key"
log_wait "SSH session of ada from 127.0.0.1:"
log_wait " as bob started"

# Play, then the first game of the list: both are in "No speed limit".
keys a Enter
wait_for a "No speed limit"
keys a Enter
wait_for a "Waiting for at least two players"
keys b Enter
wait_for b "No speed limit"
keys b Enter
wait_for a "bob" 30
wait_for b "ada" 30
log_wait "Player bob joined No speed limit"

# A larger window re-lays out the client at a larger scale: the playfield is drawn wider.
wide="┌────────────────────┐"
! screen a | grep -qF "$wide" || fail "the playfield is wide at 80x24 already"
t resize-window -t a -x 120 -y 40
wait_for a "$wide"

# Closing bob's SSH client hangs up his client, which is reaped.
bob_pid=$(pgrep -P "$server_pid" -f -- "-nick=bob$") || fail "no client for bob"
ada_pid=$(pgrep -P "$server_pid" -f -- "-nick=ada$") || fail "no client for ada"
t kill-session -t b
gone "$bob_pid"
log_wait " as bob ended after "
grep -F " as bob ended after " "$E2E_TMP/server.log" | grep -qF ": the SSH connection closed" || fail "bob's end: $(cat "$E2E_TMP/server.log")"

# Ada quits with Ctrl+C: her client's exit status is her SSH client's.
keys a C-c
status=$(wait_exit a 30)
[[ "$status" == 0 ]] || fail "ada: ssh exit status $status, want 0"
gone "$ada_pid"
log_wait " as ada ended after "
grep -F " as ada ended after " "$E2E_TMP/server.log" | grep -qF ": exit status 0" || fail "ada's end: $(cat "$E2E_TMP/server.log")"
[[ -z "$(children)" ]] || fail "clients left: $(ps --ppid "$server_pid" -o pid,args)"
ssh_pass
