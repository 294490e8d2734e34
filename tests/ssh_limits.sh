# The SSH service's refusals and limits, with the real OpenSSH client and a stand-in for the
# game's client (a shell script, so that 64 sessions cost little): a command, a subsystem and
# port forwarding are refused; the stand-in gets fixed arguments and the fixed environment, and
# its exit status ends the SSH session; the 5th session from one address and the 65th overall
# are refused while the others stay, and a place that frees up can be taken again.
source "$(dirname "$0")/ssh_lib.sh"
server=$1

fake="$E2E_TMP/fake-client"
cat >"$fake" <<'SCRIPT'
#!/bin/sh
echo "fake client $*"
echo "cwd $(pwd)"
tr '\0' '\n' </proc/$$/environ | sed 's/^/env /'
echo "ready"
read code
exit "$code"
SCRIPT
chmod +x "$fake"
sock="$E2E_TMP/server.sock"
start_ssh_server "$server" -brikal "$fake" -listen-socket "$sock"
mapfile -t opts < <(ssh_opts)

# Commands, subsystems and forwarding: refused, and each refusal logged with the address.
ssh "${opts[@]}" eve@127.0.0.1 some-command </dev/null >/dev/null 2>&1 && fail "a command ran"
log_wait 'SSH refused eve from 127.0.0.1:'
log_wait ': command "some-command"'
ssh "${opts[@]}" -s eve@127.0.0.1 sftp </dev/null >/dev/null 2>&1 && fail "sftp ran"
log_wait ': subsystem "sftp"'
ssh "${opts[@]}" -tt -o ExitOnForwardFailure=yes -R 0:127.0.0.1:9 eve@127.0.0.1 </dev/null >/dev/null 2>&1 &&
  fail "a remote forward was accepted"
log_wait ': port forwarding'

# The stand-in's arguments, directory and environment; its exit status is the session's.
out=$(printf '7\n' | TERM=xterm-256color ssh "${opts[@]}" -tt "Zoë-the-Great@127.0.0.1" 2>&1)
status=$?
[[ $status == 7 ]] || fail "exit status $status, want 7: $out"
grep -qF "fake client -server=$sock -nick=Zo-the-Gre" <<<"$out" || fail "arguments: $out"
home=$(sed -n 's/^cwd \(.*\)\r$/\1/p' <<<"$out")
[[ "$home" == "$E2E_TMP"/brikal-ssh-* && $(stat -c %a "$home") == 700 ]] || fail "working directory: $out"
got=$(sed -n 's/^env \([A-Z_]*\)=.*/\1/p' <<<"$out" | grep -v '^[A-Z]*SAN_OPTIONS$' | sort | tr '\n' ' ')
[[ "$got" == "BRIKAL_HOSTED HOME LANG LC_ALL TERM " ]] || fail "environment: $got"
for want in "TERM=xterm-256color" "LANG=C.UTF-8" "LC_ALL=C.UTF-8" "HOME=$home"; do
  grep -qF "env $want" <<<"$out" || fail "no $want: $out"
done
log_wait " as Zo-the-Gre ended after "

# hold N ADDRESS: a session from that source address that stays until killed.
declare -A holders
mkfifo "$E2E_TMP/hold"
exec 7<>"$E2E_TMP/hold"
hold() {
  ssh "${opts[@]}" -tt -b "$2" "p$1@127.0.0.1" <"$E2E_TMP/hold" >"$E2E_TMP/s$1.out" 2>&1 &
  holders[$1]=$!
}
ready() {
  local end=$((SECONDS + 60))
  until grep -q ready "$E2E_TMP/s$1.out" 2>/dev/null; do
    ((SECONDS < end)) || fail "session $1 did not start: $(cat "$E2E_TMP/s$1.out")"
    sleep 0.1
  done
}
refused() {
  ssh "${opts[@]}" -tt -b "$1" x@127.0.0.1 </dev/null >/dev/null 2>&1 && fail "a session from $1 was admitted"
  log_wait "$2"
}

for i in 1 2 3 4; do hold $i 127.0.0.1; done
for i in 1 2 3 4; do ready $i; done
refused 127.0.0.1 "SSH refused 127.0.0.1:"
log_wait ": 4 sessions from 127.0.0.1 already"
for i in $(seq 5 64); do hold $i "127.0.0.$(((i - 1) / 4 + 1))"; done
for i in $(seq 5 64); do ready $i; done
refused 127.0.0.17 ": 64 sessions already"
(($(children | wc -l) == 64)) || fail "$(children | wc -l) clients, want 64"

# One leaves; its place is free again.
first=$(pgrep -P "$server_pid" -f -- "-nick=p1$") || fail "no client for p1"
kill "${holders[1]}"
gone "$first"
hold 65 127.0.0.1
ready 65

kill "${holders[@]}" 2>/dev/null
end=$((SECONDS + 60))
while [[ -n "$(children)" ]]; do
  ((SECONDS < end)) || fail "clients left: $(ps --ppid "$server_pid" -o pid,args)"
  sleep 0.1
done
ssh_pass
