# Without a terminal on standard output the client refuses to start, with its message and
# exit status 1, and leaves nothing behind.
source "$(dirname "$0")/e2e_lib.sh"
brikal=$1
out="$E2E_TMP/out"
err="$E2E_TMP/err"
"$brikal" >"$out" 2>"$err" </dev/null
status=$?
if [[ $status -ne 1 ]]; then echo "FAIL: exit status $status, want 1" >&2; exit 1; fi
if [[ "$(cat "$err")" != "failed to start brikal: non-interactive terminals are not supported" ]]; then
  echo "FAIL: message was: $(cat "$err")" >&2
  exit 1
fi
if [[ -s "$out" ]]; then echo "FAIL: wrote to standard output" >&2; exit 1; fi
# Nor on a terminal that cannot address the cursor: one line, status 1, the screen untouched.
start dumb 80 24 env TERM=dumb "$brikal"
status=$(wait_exit dumb)
[[ "$status" == 1 ]] || fail "TERM=dumb: exit status $status, want 1"
[[ "$(cat "$E2E_TMP/dumb.err")" == "failed to start brikal: terminals that cannot address the cursor are not supported" ]] ||
  fail "TERM=dumb: message was: $(cat "$E2E_TMP/dumb.err")"
[[ -z "$(screen dumb | tr -d '[:space:]')" ]] || fail "TERM=dumb: the client wrote to the terminal"
# An option error is a usage listing and status 2.
"$brikal" -no-such-option >"$out" 2>"$err"
status=$?
if [[ $status -ne 2 ]]; then echo "FAIL: option error gave $status, want 2" >&2; exit 1; fi
grep -q "connect to server address or socket path" "$err" || { echo "FAIL: no usage listing" >&2; exit 1; }
echo PASS
