# Without a terminal on standard output the client refuses to start, with its message and
# exit status 1, and leaves nothing behind.
set -u
brikal=$1
out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
"$brikal" >"$out" 2>"$err" </dev/null
status=$?
if [[ $status -ne 1 ]]; then echo "FAIL: exit status $status, want 1" >&2; exit 1; fi
if [[ "$(cat "$err")" != "failed to start brikal: non-interactive terminals are not supported" ]]; then
  echo "FAIL: message was: $(cat "$err")" >&2
  exit 1
fi
if [[ -s "$out" ]]; then echo "FAIL: wrote to standard output" >&2; exit 1; fi
# An option error is a usage listing and status 2.
"$brikal" -no-such-option >"$out" 2>"$err"
status=$?
if [[ $status -ne 2 ]]; then echo "FAIL: option error gave $status, want 2" >&2; exit 1; fi
grep -q "connect to server address or socket path" "$err" || { echo "FAIL: no usage listing" >&2; exit 1; }
echo PASS
