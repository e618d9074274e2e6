#!/bin/sh
# The real binary in a real terminal (tmux): the usage window, the exit code,
# the terminal left as it was found, the small-terminal refusal.
# Usage: terminal_test.sh PALVANE MKSAMPLE SAMPLES_DIR
set -u
bin=$(readlink -f "$1")
mksample=$(readlink -f "$2")
samples=$(readlink -f "$3")
work=$(mktemp -d /tmp/palvane-e2e-XXXXXX)
sock="palvane-e2e-$$"
tm() { tmux -L "$sock" -f /dev/null "$@"; }
fails=0
passes=0
cleanup() { tm kill-server >/dev/null 2>&1; rm -rf "$work"; }
trap cleanup EXIT

# Waits (bounded) until the pane shows the text.
wait_for() {
  i=0
  while [ $i -lt 200 ]; do
    if tm capture-pane -p -t t 2>/dev/null | grep -qF -- "$1"; then return 0; fi
    sleep 0.05
    i=$((i + 1))
  done
  return 1
}
wait_file() {
  i=0
  while [ $i -lt 200 ]; do
    [ -s "$1" ] && return 0
    sleep 0.05
    i=$((i + 1))
  done
  return 1
}
check() {
  if [ "$1" = 0 ]; then passes=$((passes + 1)); else fails=$((fails + 1)); echo "FAILED: $2"; fi
}
# Starts a command in a fresh session of the given size; its exit code lands in $work/code.
start() {
  rm -f "$work/code"
  tm kill-session -t t >/dev/null 2>&1
  tm new-session -d -s t -x "$1" -y "$2" \
    "cd $work; $3; echo \$? > $work/code; printf 'SHELL-BACK\\n'; sleep 60"
}

# 1. The usage window, a key, exit code 3, the terminal restored.
start 100 30 "$bin /?"
wait_for "Press a key to exit the program"; check $? "usage window shown"
screen=$(tm capture-pane -p -t t)
echo "$screen" | grep -qF "│                 palvane [name of binary file] [options]                  │"
check $? "usage heading centred"
echo "$screen" | grep -qF "│   Options: /a<bmsname.bms> to apply a BMS file to the binary file        │"
check $? "usage options line"
tm send-keys -t t Enter
wait_file "$work/code"; check $? "program ended after a key"
[ "$(cat "$work/code" 2>/dev/null)" = 3 ]; check $? "usage exit code 3"
wait_for "SHELL-BACK"; check $? "terminal back to the shell"
tm capture-pane -p -t t | grep -qF "Usage"; [ $? != 0 ]; check $? "usage window gone after exit"
[ "$(tm display -p -t t '#{cursor_flag}')" = 1 ]; check $? "cursor shown again"

# 2. A bad option is named before the usage text.
start 80 25 "$bin /Z /?"
wait_for "Bad option: /Z"; check $? "bad option box"
tm send-keys -t t x
wait_for "Press a key to exit the program"; check $? "usage after the bad option"
tm send-keys -t t Escape
wait_file "$work/code"; [ "$(cat "$work/code")" = 3 ]; check $? "bad option exit code 3"

# 3. Too small a terminal is refused before anything is drawn.
start 70 20 "$bin /? 2> $work/err"
wait_file "$work/code"; [ "$(cat "$work/code")" = 3 ]; check $? "small terminal exit code 3"
grep -qF "palvane: the terminal must be at least 80 columns by 25 rows" "$work/err"
check $? "small terminal message"

# 4. An unknown terminal type.
start 80 25 "TERM=nosuchterm $bin /? 2> $work/err"
wait_file "$work/code"; [ "$(cat "$work/code")" = 3 ]; check $? "unknown terminal exit code 3"
grep -qF 'palvane: cannot use terminal type "nosuchterm"' "$work/err"; check $? "unknown terminal message"

# 5. SIGTERM while a window waits: exit 3, terminal restored.
start 80 25 "$bin /?"
wait_for "Press a key to exit the program"; check $? "usage before SIGTERM"
pkill -TERM -f "^$bin /\\?\$" 2>/dev/null || pkill -TERM -x palvane
wait_file "$work/code"; [ "$(cat "$work/code")" = 3 ]; check $? "SIGTERM exit code 3"
wait_for "SHELL-BACK"; check $? "terminal back after SIGTERM"

# 6. /A in a terminal: the image is saved, the closing box waits for a key.
"$mksample" "$work/SAMPLE.DAT" && cp "$samples/@0102.BCF" "$samples/COMMON.INC" "$work/"
printf '$BootDelay 9\r\n' > "$work/VALUES.BMS"
before=$(cksum < "$work/SAMPLE.DAT")
start 80 25 "$bin sample.dat /Avalues"
wait_for "Done updating binary file sample.dat"; check $? "apply box in the terminal"
tm send-keys -t t Enter
wait_file "$work/code"; [ "$(cat "$work/code")" = 0 ]; check $? "apply exit code 0"
[ "$(cksum < "$work/SAMPLE.DAT")" != "$before" ]; check $? "image saved over its own file"

echo "$passes passed, $fails failed"
[ $fails = 0 ]
