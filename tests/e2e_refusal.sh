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
# An option error (a stray argument too) is the usage listing on standard error and status 2;
# help is the listing on standard output and status 0, the version a line there. None of them
# needs a terminal.
version=$(sed -n 's/^project(brikal VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../CMakeLists.txt")
while read -r want stream args; do
  # shellcheck disable=SC2086
  "$brikal" $args >"$out" 2>"$err"
  status=$?
  [[ $status == "$want" ]] || fail "brikal $args: exit status $status, want $want"
  written=$out silent=$err
  [[ $stream == out ]] || { written=$err silent=$out; }
  [[ ! -s $silent ]] || fail "brikal $args wrote to the wrong stream: $(cat "$silent")"
  if [[ $args == *version ]]; then
    [[ "$(cat "$written")" == "brikal $version" ]] || fail "brikal $args printed: $(cat "$written")"
  else
    grep -q "connect to server address or socket path" "$written" || fail "brikal $args: no usage listing"
  fi
done <<'CASES'
2 err -no-such-option
2 err stray
2 err -nick ada stray
0 out --help
0 out -h
0 out --version
0 out -version
CASES
echo PASS
