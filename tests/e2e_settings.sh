# The settings file with the real client: read at start under the options, a broken line told
# in the log, written on Save; a hosted session neither reads nor writes it.
source "$(dirname "$0")/e2e_lib.sh"
brikal=$1
file="$XDG_CONFIG_HOME/brikal/settings"
mkdir -p "$(dirname "$file")"
printf 'name = filed\ncolour = red\nbind = hard-drop q\nbind = move-left Left\n' >"$file"

# From the file: the name, and the bindings in place of the defaults; the broken line is told.
start a 80 24 "$brikal"
wait_for a "Play by yourself"
keys a Down Enter Enter
wait_for a "filed"
wait_for a "line 2: unknown setting"
keys a "?"
wait_for a "q               Hard Drop"
screen a | grep -qF "Up, k, K" && fail "the default bindings outlived the file's"
keys a Space
# Save in the keybinding editor writes the file whole: the file's own lines, minus the broken one.
keys a Escape
wait_for a "Resume game in progress"
keys a Down Enter
wait_for a "Game Settings"
keys a Down Enter
wait_for a "Hard Drop  q"
for _ in 1 2 3 4 5 6 7; do keys a Tab; done
keys a Enter
wait_for a "Player Settings"
grep -qx "bind = hard-drop q" "$file" || fail "Save lost a binding: $(cat "$file")"
grep -qx "name = filed" "$file" || fail "Save lost the name: $(cat "$file")"
grep -q "colour" "$file" && fail "the broken line was written back"
[[ "$(stat -c %a "$file")" == 600 ]] || fail "the settings file is not private"
ls "$(dirname "$file")" | grep -qv '^settings$' && fail "a temporary file was left: $(ls "$(dirname "$file")")"
keys a C-c
[[ "$(wait_exit a)" == 0 ]] || fail "exit status, want 0"

# -nick wins over the file, and saving keys does not write it there.
start b 80 24 "$brikal" -nick given
wait_for b "Play by yourself"
keys b Down Enter Enter
wait_for b "given"
keys b Escape
wait_for b "Resume game in progress"
keys b Down Enter
wait_for b "Game Settings"
keys b Down Enter
wait_for b "Hard Drop  q"
for _ in 1 2 3 4 5 6 7; do keys b Tab; done
keys b Enter
wait_for b "Player Settings"
grep -qx "name = filed" "$file" || fail "an option's name was written: $(cat "$file")"
keys b C-c
[[ "$(wait_exit b)" == 0 ]] || fail "exit status, want 0"

# A hosted session: the defaults, and Save writes nothing.
before=$(cat "$file")
start c 80 24 env BRIKAL_HOSTED=1 "$brikal"
wait_for c "Play by yourself"
keys c Down Enter Enter
wait_for c "Anonymous"
keys c Escape
wait_for c "Resume game in progress"
keys c Down Enter
wait_for c "Player Settings"
keys c Enter
wait_for c "Name"
keys c -l "hostedname"
keys c Tab Tab Enter
wait_for c "Game Settings"
[[ "$(cat "$file")" == "$before" ]] || fail "a hosted session wrote the settings file"
keys c C-c
[[ "$(wait_exit c)" == 0 ]] || fail "exit status, want 0"
pass
