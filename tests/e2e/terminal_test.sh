#!/bin/sh
# The real binary in a real terminal (tmux): the usage window, the exit code,
# the terminal left as it was found, the size and type refusals, signals,
# the keypad, /A in a terminal, a resize during a run, the editor.
# Usage: terminal_test.sh PALVANE MKSAMPLE SAMPLES_DIR
#
# Every run has a tmux server of its own (a socket in its own directory), so
# parallel runs and other tmux users never meet; processes are stopped by
# their own ids only. Waits poll the screen up to E2E_WAIT seconds, long
# enough for a loaded machine.
set -u
bin=$(readlink -f "$1")
mksample=$(readlink -f "$2")
samples=$(readlink -f "$3")
limit=${E2E_WAIT:-60}
work=$(mktemp -d "${TMPDIR:-/tmp}/palvane-e2e-XXXXXX") || exit 1
unset TMUX
tm() { tmux -S "$work/tmux.sock" -f "$work/tmux.conf" "$@"; }
cat > "$work/tmux.conf" <<'EOF'
set -g default-terminal screen
set -g status off
set -g history-limit 0
EOF
fails=0
passes=0
case_no=0
case_ok=1

# Stops what still runs of a case by its own ids: the program (the pane's
# child, so its id cannot have been reused while the pane waits for it)
# and the pane's process, which waits in sleep once the program is done.
stop_case() {
  [ $case_no = 0 ] && return
  pane=$(tm display -p -t "c$case_no" '#{?pane_dead,,#{pane_pid}}' 2>/dev/null)
  if [ -n "$pane" ]; then
    prog=$(cat "$work/prog.pid" 2>/dev/null)
    if [ -n "$prog" ] && [ "$(awk '{print $4}' "/proc/$prog/stat" 2>/dev/null)" = "$pane" ]; then
      kill -KILL "$prog" 2>/dev/null
    fi
    kill -KILL "$pane" 2>/dev/null
  fi
  tm kill-session -t "c$case_no" >/dev/null 2>&1
}
cleanup() {
  stop_case
  tm kill-server >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 2' HUP INT TERM

check() {
  if [ "$1" = 0 ]; then
    passes=$((passes + 1))
  else
    fails=$((fails + 1))
    echo "FAILED (case $case_no): $2"
    screen | sed -e '/^ *$/d' -e 's/^/    | /'
  fi
}

# Polls until the command succeeds or the deadline passes. After one wait in
# a case has failed, the others in it fail at once.
poll() {
  [ $case_ok = 1 ] || return 1
  end=$(($(date +%s) + limit))
  while :; do
    "$@" && return 0
    if [ "$(date +%s)" -gt $end ]; then
      case_ok=0
      return 1
    fi
    sleep 0.1
  done
}
screen() { tm capture-pane -p -t "c$case_no" 2>/dev/null; }
shows() { screen | grep -qF -- "$1"; }
wait_for() { poll shows "$1"; }
wait_end() { poll test -s "$work/code"; }

# Runs the command line in a fresh session of the given size. The pane
# records the program's id (sh execs it), the terminal modes before and
# after, then the exit code, and stays open to be looked at; Ctrl-C is the
# program's alone.
start() {
  stop_case
  case_no=$((case_no + 1))
  case_ok=1
  rm -f "$work/code" "$work/prog.pid" "$work/stty.before" "$work/stty.after" "$work/err"
  cat > "$work/case.sh" <<EOF
set -f
trap : INT
cd "$work"
unset LINES COLUMNS
stty -g > "$work/stty.before"
sh -c 'echo \$\$ > "$work/prog.pid"; exec "\$0" "\$@"' $3
echo \$? > "$work/code.new"
stty -g > "$work/stty.after"
mv "$work/code.new" "$work/code"
printf 'SHELL-BACK\\n'
exec sleep 3600
EOF
  tm new-session -d -s "c$case_no" -x "$1" -y "$2" "exec sh $work/case.sh"
}
exit_code() { cat "$work/code" 2>/dev/null; }
modes_kept() { [ -s "$work/stty.before" ] && cmp -s "$work/stty.before" "$work/stty.after"; }
prog_pid() { poll test -s "$work/prog.pid" && cat "$work/prog.pid"; }

# 1. The usage window, a key, exit code 3, the terminal restored.
start 100 30 "$bin /?"
wait_for "Press a key to exit the program"; check $? "usage window shown"
screen | grep -qF "│                 palvane [name of binary file] [options]                  │"
check $? "usage heading centred"
screen | grep -qF "│   Options: /a<bmsname.bms> to apply a BMS file to the binary file        │"
check $? "usage options line"
tm send-keys -t "c$case_no" Enter
wait_end; check $? "program ended after a key"
[ "$(exit_code)" = 3 ]; check $? "usage exit code 3"
modes_kept; check $? "terminal modes as before the usage run"
wait_for "SHELL-BACK"; check $? "terminal back to the shell"
shows "Usage"; [ $? != 0 ]; check $? "usage window gone after exit"
[ "$(tm display -p -t "c$case_no" '#{cursor_flag}')" = 1 ]; check $? "cursor shown again"

# 2. A bad option is named before the usage text.
start 80 25 "$bin /Z /?"
wait_for "Bad option: /Z"; check $? "bad option box"
tm send-keys -t "c$case_no" x
wait_for "Press a key to exit the program"; check $? "usage after the bad option"
tm send-keys -t "c$case_no" Escape
wait_end; [ "$(exit_code)" = 3 ]; check $? "bad option exit code 3"
modes_kept; check $? "terminal modes as before the bad option run"

# 3. Too small a terminal is refused before anything is drawn; so is one
# whose LINES and COLUMNS claim more than it has.
for size in "70 20 " "79 25 " "80 24 " "79 24 LINES=25 COLUMNS=80"; do
  set -- $size
  start "$1" "$2" "env ${3:-} ${4:-} $bin /? 2> $work/err"
  wait_end; [ "$(exit_code)" = 3 ]; check $? "$size: small terminal exit code 3"
  grep -qxF "palvane: the terminal must be at least 80 columns by 25 rows" "$work/err"
  check $? "$size: small terminal message"
  shows "ZELOK"; [ $? != 0 ]; check $? "$size: nothing drawn"
  modes_kept; check $? "$size: terminal modes as before"
done

# 4. An unknown terminal type.
start 80 25 "env TERM=nosuchterm $bin /? 2> $work/err"
wait_end; [ "$(exit_code)" = 3 ]; check $? "unknown terminal exit code 3"
grep -qF 'palvane: cannot use terminal type "nosuchterm"' "$work/err"; check $? "unknown terminal message"
modes_kept; check $? "terminal modes as before the unknown terminal"

# 5. SIGTERM and SIGHUP by the program's id, Ctrl-C from the keyboard, while
# a window waits: exit 3, terminal restored.
for how in TERM HUP C-c; do
  start 80 25 "$bin /?"
  wait_for "Press a key to exit the program"; check $? "usage before $how"
  if [ $how = C-c ]; then
    tm send-keys -t "c$case_no" C-c
  else
    pid=$(prog_pid) && kill -$how "$pid"
  fi
  wait_end; [ "$(exit_code)" = 3 ]; check $? "$how: exit code 3"
  modes_kept; check $? "$how: terminal modes as before"
  wait_for "SHELL-BACK"; check $? "$how: terminal back to the shell"
  shows "Usage"; [ $? != 0 ]; check $? "$how: usage window gone"
  [ "$(tm display -p -t "c$case_no" '#{cursor_flag}')" = 1 ]; check $? "$how: cursor shown again"
done

# 6. /A in a terminal: the image is saved, the closing box waits for a key.
"$mksample" "$work/SAMPLE.DAT" && cp "$samples/@0102.BCF" "$samples/COMMON.INC" "$work/"
printf '$BootDelay 9\r\n' > "$work/VALUES.BMS"
before=$(cksum < "$work/SAMPLE.DAT")
start 80 25 "$bin sample.dat /Avalues"
wait_for "Done updating binary file sample.dat"; check $? "apply box in the terminal"
tm send-keys -t "c$case_no" Enter
wait_end; [ "$(exit_code)" = 0 ]; check $? "apply exit code 0"
[ "$(cksum < "$work/SAMPLE.DAT")" != "$before" ]; check $? "image saved over its own file"
modes_kept; check $? "terminal modes as before the apply run"

# 7. The keypad answers the structure pick list: its 0 chooses nothing (and
# must not end the run as a bare ESC would), its 2 the second structure,
# whose description is missing.
"$mksample" "$work/MULTI.DAT" --struct 0x1000:new:1:0x0102:0x100:0x4A21 \
  --struct 0x4000:new:1:0x0999:0x100:0x1234
start 80 25 "$bin multi.dat"
wait_for "2) Version 0999 for product code 1234"; check $? "pick list shown"
tm send-keys -t "c$case_no" KP0 KP2
wait_for "Unable to open file @0999.BCF"; check $? "keypad 2 chose the second structure"
tm send-keys -t "c$case_no" KP5
wait_end; [ "$(exit_code)" = 3 ]; check $? "keypad key ended the fatal error box"
modes_kept; check $? "terminal modes as before the pick list"

# 8. A resize during a run: smaller than 80 x 25 the terminal shows what
# fits of the screen and still takes keys (Alt+1 and Alt+0 are F1 and F10
# there, which the list only beeps at, where an ESC would end the run); made
# large enough again it shows the whole screen as it was.
start 80 25 "$bin multi.dat"
wait_for "2) Version 0999 for product code 1234"; check $? "pick list before the resize"
full=$(screen)
pane_is() { [ "$(tm display -p -t "c$case_no" '#{pane_width}x#{pane_height}')" = "$1" ]; }
small_list() { pane_is 60x20 && shows "you want to edi" && ! shows "edit:"; }
tm resize-window -t "c$case_no" -x 60 -y 20
poll small_list; check $? "60 x 20 shows the part of the pick list that fits"
tm send-keys -t "c$case_no" M-1 M-0 7
tm resize-window -t "c$case_no" -x 80 -y 25
whole_again() { pane_is 80x25 && [ "$(screen)" = "$full" ]; }
poll whole_again; check $? "80 x 25 again shows the whole pick list as it was"
tm resize-window -t "c$case_no" -x 60 -y 20
poll small_list; check $? "smaller once more"
tm send-keys -t "c$case_no" 2
wait_for "Unable to open file @0999.BCF"; check $? "a key typed while small chose the structure"
shows "exit the program"; [ $? != 0 ]; check $? "nothing right of column 60 shown"
tm resize-window -t "c$case_no" -x 80 -y 25
wait_for "Press a key to exit the program"; check $? "the whole box after the resize"
tm send-keys -t "c$case_no" Enter
wait_end; [ "$(exit_code)" = 3 ]; check $? "resized run exit code 3"
modes_kept; check $? "terminal modes as before the resized run"

# 9. The editor: its first page and key help; ESC after an unsaved change
# asks, N stays, Y quits with exit code 0 and the image as it was.
"$mksample" "$work/EDIT.DAT"
before=$(cksum < "$work/EDIT.DAT")
start 80 25 "$bin edit.dat"
wait_for "<F10> To save file"; check $? "editor key help shown"
shows "Boot Settings"; check $? "editor first page shown"
shows "page 1 of 9"; check $? "editor page indicator"
tm send-keys -t "c$case_no" 7 Tab
wait_for "Text mode after power-on"; check $? "Tab to the second page"
tm send-keys -t "c$case_no" Escape
wait_for "Quit without saving changes?"; check $? "quit question after a change"
tm send-keys -t "c$case_no" n
poll sh -c "! tmux -S '$work/tmux.sock' capture-pane -p -t c$case_no | grep -qF 'Quit without'"
check $? "N keeps the editor"
tm send-keys -t "c$case_no" Escape
wait_for "Quit without saving changes?"; check $? "quit question again"
tm send-keys -t "c$case_no" y
wait_end; [ "$(exit_code)" = 0 ]; check $? "editor exit code 0"
[ "$(cksum < "$work/EDIT.DAT")" = "$before" ]; check $? "image unchanged without a save"
modes_kept; check $? "terminal modes as before the editor run"

echo "$passes passed, $fails failed"
[ $fails = 0 ]
