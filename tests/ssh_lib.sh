# Helpers for the SSH service's end-to-end tests, on top of e2e_lib.sh: brikal-server with its
# SSH service on a free port of 127.0.0.1, and the real OpenSSH client.
source "$(dirname "${BASH_SOURCE[0]}")/e2e_lib.sh"

# Sanitizer reports of the server and of the clients it starts (it hands these settings on in
# sanitizer builds) land in $E2E_TMP/san.PID.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}log_path=$E2E_TMP/san"
export TSAN_OPTIONS="${TSAN_OPTIONS:+$TSAN_OPTIONS:}log_path=$E2E_TMP/san"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}log_path=$E2E_TMP/san"

# start_ssh_server SERVER ARGS...: runs brikal-server -listen-ssh 127.0.0.1:0 ARGS with its log in
# $E2E_TMP/server.log and sets server_pid and port once the service listens.
start_ssh_server() {
  "$@" -listen-ssh 127.0.0.1:0 2>"$E2E_TMP/server.log" &
  server_pid=$!
  trap 'kill $server_pid 2>/dev/null; wait $server_pid 2>/dev/null; e2e_cleanup' EXIT
  local end=$((SECONDS + 30))
  until port=$(grep -o "(port [0-9]*)" "$E2E_TMP/server.log" | grep -o "[0-9]*"); do
    ((SECONDS < end)) || fail "no SSH service: $(cat "$E2E_TMP/server.log")"
    sleep 0.1
  done
}

ssh_opts() {
  printf '%s\n' -F /dev/null -p "$port" -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null \
    -o LogLevel=ERROR -o BatchMode=yes -o ConnectTimeout=20
}

# log_wait TEXT [SECONDS]: polls the server log until it holds the text.
log_wait() {
  local text=$1 secs=${2:-30}
  local end=$((SECONDS + secs))
  until grep -qF -- "$text" "$E2E_TMP/server.log"; do
    ((SECONDS < end)) || fail "the server log lacks '$text':
$(cat "$E2E_TMP/server.log")"
    sleep 0.1
  done
}

# The server's children (the clients it runs), one PID a line.
children() { ps --ppid "$server_pid" -o pid= | tr -d ' '; }

# gone PID [SECONDS]: waits until the process no longer exists, not even as a zombie.
gone() {
  local pid=$1 secs=${2:-20}
  [[ "$pid" =~ ^[0-9]+$ ]] || fail "not one process ID: '$pid'"
  local end=$((SECONDS + secs))
  while [[ -n "$(ps -o pid= -p "$pid")" ]]; do
    ((SECONDS < end)) || fail "process $pid still there: $(ps -o pid,stat,args -p "$pid")"
    sleep 0.1
  done
}

# Ends a passing test: the server stops with status 0, leaves no child and no private
# directory, and no sanitizer reported anything.
ssh_pass() {
  kill -TERM "$server_pid"
  local status=0
  wait "$server_pid" || status=$?
  [[ $status == 0 ]] || fail "server exit status $status: $(tail -5 "$E2E_TMP/server.log")"
  ! compgen -G "$E2E_TMP/brikal-ssh-*" >/dev/null || fail "the private directory is still there"
  if compgen -G "$E2E_TMP/san.*" >/dev/null; then
    cat "$E2E_TMP"/san.* >&2
    fail "a sanitizer reported an error"
  fi
  pass
}
