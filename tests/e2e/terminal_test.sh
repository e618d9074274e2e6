#!/bin/sh
# The real binary in a real terminal (tmux): the usage window, the exit code,
# the terminal left as it was found, the size and type refusals, signals,
# the keypad, /A in a terminal, a terminal made too small during a run, the
# editor: its quit question, a save with F10, F5 then F6, Alt digits for F
# keys, and its look and keys under several terminal types and locales;
# binding, and the bound copy run elsewhere; end signals and SIGABRT in the
# editor and while a save waits in the critical-error box; keys that must
# not end a run (Ctrl+C, Ctrl+S, a split ESC sequence, Alt and a letter,
# bytes that are no character); undo and redo with Ctrl+Z and Ctrl+Y; the
# editor on a larger terminal, resized.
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
# Cases expect a UTF-8 locale unless they name another.
export LANG=C.UTF-8 LC_ALL=C.UTF-8
# A crash case leaves no core file behind.
ulimit -c 0
tm() { tmux -S "$work/tmux.sock" -f "$work/tmux.conf" "$@"; }
# The server stays between cases: one that exits with its last session may
# still take the next case's session and then go, on a loaded machine.
cat > "$work/tmux.conf" <<'EOF'
set -g default-terminal screen
set -g status off
set -g history-limit 0
set -s exit-empty off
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
# Row N (from 1) matches the extended regular expression.
row_matches() { screen | sed -n "${1}p" | grep -qE -- "$2"; }
# Row N (from 1) holds the text; the marker may be an arrow or its ASCII >.
screen_row_has() { screen | sed -n "${1}p" | sed 's/→/>/' | grep -qF -- "$2"; }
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
# The pane's mouse reports (xterm's mode 1000) are on (1) or off (0).
mouse_is() { [ "$(tm display -p -t "c$case_no" '#{mouse_standard_flag}')" = "$1" ]; }
# ESC with a change unsaved: the question comes, Y quits with exit code 0.
quit_unsaved() {
  tm send-keys -t "c$case_no" Escape
  wait_for "Quit without saving changes?"; check $? "$1: quit question"
  tm send-keys -t "c$case_no" y
  wait_end; [ "$(exit_code)" = 0 ]; check $? "$1: exit code 0"
}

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

# --version needs no screen: it answers on a terminal too small or unknown.
start 40 10 "env TERM=nosuchterm $bin --version"
wait_end; [ "$(exit_code)" = 0 ]; check $? "--version exit code 0"
screen | grep -qxF "ZELOK Palvane Version 127"; check $? "--version on the terminal"
modes_kept; check $? "terminal modes as before --version"

# 5. SIGTERM, SIGHUP and SIGINT by the program's id while a window waits,
# and Ctrl-C from the keyboard, which is a key (ESC) that ends the window:
# exit 3, terminal restored.
for how in TERM HUP INT C-c; do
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
wait_for "Done updating binary file SAMPLE.DAT"; check $? "apply box in the terminal"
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

# 8. A terminal made smaller than 80 x 25 during a run shows only a centred
# notice, and keys typed meanwhile do nothing (2 would choose the second
# structure, Alt+1 and Alt+0 are F1 and F10); made large enough again it
# shows the whole screen as it was, and keys act again.
start 80 25 "$bin multi.dat"
wait_for "2) Version 0999 for product code 1234"; check $? "pick list before the resize"
full=$(screen)
pane_is() { [ "$(tm display -p -t "c$case_no" '#{pane_width}x#{pane_height}')" = "$1" ]; }
# The pane is SIZE and shows nothing but the notice, on ROW after BLANKS.
notice_only() {
  pane_is "$1" && [ "$(screen | grep -c .)" = 1 ] &&
    screen | sed -n "${2}p" | grep -qxE "$3Palvane needs a terminal of at least 80 x 25"
}
# Everything sent to the pane has been read by the program in it (the
# select first waits for bytes still on their way to the terminal).
input_taken() {
  perl -e 'use Fcntl; my $fionread = eval { require "sys/ioctl.ph"; FIONREAD() } // 0x541B;
    sysopen(my $t, $ARGV[0], O_RDONLY | O_NOCTTY | O_NONBLOCK) or exit 1;
    my $rin = ""; vec($rin, fileno($t), 1) = 1; select($rin, undef, undef, 0);
    my $n = pack("i", 0); ioctl($t, $fionread, $n) or exit 1; exit(unpack("i", $n) != 0)' \
    "$(tm display -p -t "c$case_no" '#{pane_tty}')" 2>/dev/null
}
tm resize-window -t "c$case_no" -x 60 -y 20
poll notice_only 60x20 11 ' {8}'; check $? "60 x 20 shows the notice alone"
tm send-keys -t "c$case_no" 2 M-1 M-0 Down
poll input_taken; check $? "the keys typed while small are read"
tm resize-window -t "c$case_no" -x 70 -y 22
poll notice_only 70x22 12 ' {13}'; check $? "70 x 22 shows it centred again"
tm resize-window -t "c$case_no" -x 80 -y 25
whole_again() { pane_is 80x25 && [ "$(screen)" = "$full" ]; }
poll whole_again; check $? "80 x 25 again shows the whole pick list as it was"
tm send-keys -t "c$case_no" 2
wait_for "Unable to open file @0999.BCF"; check $? "a key typed after the resize chose the structure"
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
mouse_is 1; check $? "editor: mouse reports on"
shows "page  1 of 10"; check $? "editor page indicator"
tm send-keys -t "c$case_no" 7 Tab
wait_for "Text mode after power-on"; check $? "Tab to the second page"
tm send-keys -t "c$case_no" Escape
wait_for "Quit without saving changes?"; check $? "quit question after a change"
tm send-keys -t "c$case_no" n
poll sh -c "! tmux -S '$work/tmux.sock' capture-pane -p -t c$case_no | grep -qF 'Quit without'"
check $? "N keeps the editor"
quit_unsaved "editor, again"
[ "$(cksum < "$work/EDIT.DAT")" = "$before" ]; check $? "image unchanged without a save"
modes_kept; check $? "terminal modes as before the editor run"
mouse_is 0; check $? "editor: mouse reports off after the run"

# 9b. Changes: a value typed is marked at the end of its line; F7 lists it
# from another page, Enter goes back to its line, and the list is gone.
"$mksample" "$work/MARK.DAT"
start 80 25 "$bin mark.dat"
wait_for "<F10> To save file"; check $? "changes: the editor"
tm send-keys -t "c$case_no" 7 Down
poll row_matches 4 '(•|\*)[^ ]{1,3}$'; check $? "changes: the line marked"
tm send-keys -t "c$case_no" Tab
wait_for "Text mode after power-on"; check $? "changes: the second page"
tm send-keys -t "c$case_no" F7
wait_for "Enter to go there, ESC to close"; check $? "changes: F7 opens the list"
poll screen_row_has 6 "Boot delay (seconds): 3 > 7"; check $? "changes: the change listed"
tm send-keys -t "c$case_no" Enter
wait_for "Boot Settings"; check $? "changes: Enter went to the line's page"
poll sh -c "! tmux -S '$work/tmux.sock' capture-pane -p -t c$case_no | grep -qF 'ESC to close'"
check $? "changes: the list closed"
screen_row_has 4 "> Boot delay"; check $? "changes: the cursor on the changed line"
quit_unsaved changes

# The sample image (mksample's default layout): 128 KiB, the structure
# 2000h bytes before the end, 180h bytes long.
tzr=$((0x1E000))
# Bytes of a file as decimal numbers: FILE OFFSET COUNT.
bytes_at() { od -An -v -tu1 -j "$2" -N "$3" "$1" | tr -s ' \n' '  ' | sed 's/^ //; s/ $//'; }
# The sample description's checksums: the structure, the BIOS (the top 64
# KiB), the even and the odd bytes of 0-7FFFh each add up to 0 as bytes;
# 8000h-FFFDh and the word at FFFEh add up to 0 as a word.
checksums_right() {
  od -An -v -tu1 "$1" | awk -v tzr=$tzr '
    { for (i = 1; i <= NF; i++) b[n++] = $i }
    END {
      for (i = 0; i < n; i++) {
        if (i >= tzr && i < tzr + 384) s += b[i]
        if (i >= 65536) bios += b[i]
        if (i < 32768) { if (i % 2) odd += b[i]; else even += b[i] }
        if (i >= 32768 && i < 65534) word += b[i]
      }
      word += b[65534] + 256 * b[65535]
      exit !(n == 131072 && s % 256 == 0 && bios % 256 == 0 && even % 256 == 0 &&
             odd % 256 == 0 && word % 65536 == 0)
    }'
}
# The patch stamp's date and time lie between two moments (seconds since
# the epoch): FILE FROM TO.
stamp_between() {
  set -- "$2" "$3" $(bytes_at "$1" $((tzr + 0x28)) 7)
  at=$(date -d "$(printf '%04d-%02d-%02d %02d:%02d:%02d' $(($5 + 256 * $6)) "$3" "$4" "$7" "$8" "$9")" +%s) &&
    [ "$at" -ge "$1" ] && [ "$at" -le "$2" ]
}
# The offsets at which two files differ, one a line.
differences() { cmp -l "$1" "$2" | awk '{ print $1 - 1 }'; }
changed() { [ "$(cksum < "$1")" != "$2" ]; }
gone() { ! shows "$1"; }
ended_or_asked() { test -s "$work/code" || shows "Quit without saving changes?"; }
# ESC after a save or with nothing changed: the run ends at once, exit 0.
quits_without_question() {
  tm send-keys -t "c$case_no" Escape
  poll ended_or_asked && gone "Quit without" && [ "$(exit_code)" = 0 ]
}

# 10. A decimal value, Tab, F10 and Enter: the image has the value and its
# LINK'ed copy, right checksums and the stamp of the save, nothing else
# changed, and it keeps its modification time; ESC then asks nothing.
"$mksample" "$work/SAVE.DAT"
cp "$work/SAVE.DAT" "$work/ORIGINAL.DAT"
touch -d '2001-02-03 04:05:06.123456789' "$work/SAVE.DAT"
mtime=$(stat -c %y "$work/SAVE.DAT")
before=$(cksum < "$work/SAVE.DAT")
start 80 25 "$bin save.dat"
wait_for "Boot delay (seconds)         3"; check $? "save: first page"
tm send-keys -t "c$case_no" 1 2
wait_for "Boot delay (seconds)        12"; check $? "save: the value as typed"
tm send-keys -t "c$case_no" Tab
wait_for "Text mode after power-on"; check $? "save: Tab to the second page"
from=$(date +%s)
tm send-keys -t "c$case_no" F10
# Rows arrive top to bottom: a wait is for the lowest one.
wait_for "Filename: SAVE.DAT"; check $? "save: the image's own name offered"
shows " Save to DAT file "; check $? "save: the file name prompt"
tm send-keys -t "c$case_no" Enter
poll changed "$work/SAVE.DAT" "$before"; check $? "save: the image written"
to=$(date +%s)
[ "$(bytes_at "$work/SAVE.DAT" $((tzr + 0x80)) 1)" = 12 ]; check $? "save: the value in the image"
[ "$(bytes_at "$work/SAVE.DAT" $((tzr + 0xD2)) 1)" = 12 ]; check $? "save: its LINK'ed copy"
checksums_right "$work/SAVE.DAT"; check $? "save: checksums right"
stamp_between "$work/SAVE.DAT" "$from" "$to"; check $? "save: the stamp of the save"
[ "$(bytes_at "$work/SAVE.DAT" $((tzr + 0x30)) 4)" = "0 160 127 0" ]
check $? "save: the program's code and version"
# The value, its copy, the structure checksum, the date and time, the BIOS checksum.
allowed=" $((tzr + 0x80)) $((tzr + 0xD2)) $((tzr + 0x23)) $(seq -s ' ' $((tzr + 0x28)) $((tzr + 0x2E))) 131071 "
others=$(differences "$work/ORIGINAL.DAT" "$work/SAVE.DAT" | while read -r at; do
  case "$allowed" in *" $at "*) ;; *) echo "$at" ;; esac
done)
[ -z "$others" ]; check $? "save: nothing else changed (offsets $others)"
[ "$(stat -c %y "$work/SAVE.DAT")" = "$mtime" ]; check $? "save: the image keeps its time"
wait_for "Text mode after power-on"; check $? "save: the editor goes on"
quits_without_question; check $? "save: ESC after the save quits without a question"
modes_kept; check $? "save: terminal modes as before"

# 11. F5 writes a BMS file, F6 reads it back over a later change, and a
# second F5 writes the same values again.
"$mksample" "$work/BMS.DAT"
before=$(cksum < "$work/BMS.DAT")
start 80 25 "$bin bms.dat"
wait_for "Boot delay (seconds)         3"; check $? "bms: first page"
tm send-keys -t "c$case_no" 7 Enter F5
wait_for "Filename: BMS.BMS"; check $? "bms: the BMS name offered"
shows " Save to BMS file "; check $? "bms: F5 prompt"
tm send-keys -t "c$case_no" Enter
poll test -s "$work/BMS.BMS"; check $? "bms: F5 wrote the file"
grep -qF "$(printf '$BootDelay 7\r')" "$work/BMS.BMS"; check $? "bms: the value typed in the file"
tm send-keys -t "c$case_no" 5 Enter
wait_for "Boot delay (seconds)         5"; check $? "bms: a later change"
tm send-keys -t "c$case_no" F6
wait_for " Load from BMS file "; check $? "bms: F6 prompt"
tm send-keys -t "c$case_no" Enter
wait_for "Boot delay (seconds)         7"; check $? "bms: F6 read the value back"
tm send-keys -t "c$case_no" F5
wait_for " Save to BMS file "; check $? "bms: F5 prompt again"
tm send-keys -t "c$case_no" A G A I N . B M S Enter
poll test -s "$work/AGAIN.BMS"; check $? "bms: the second file written"
cmp -s "$work/BMS.BMS" "$work/AGAIN.BMS"; check $? "bms: the values read back are the values written"
quits_without_question; check $? "bms: ESC after F5 quits without a question"
[ "$(cksum < "$work/BMS.DAT")" = "$before" ]; check $? "bms: the image untouched"
modes_kept; check $? "bms: terminal modes as before"

# 12. Alt+1, Alt+5 and Alt+0 as F1, F5 and F10.
"$mksample" "$work/ALT.DAT"
before=$(cksum < "$work/ALT.DAT")
start 80 25 "$bin alt.dat"
wait_for "Boot delay (seconds)         3"; check $? "alt: first page"
tm send-keys -t "c$case_no" M-1
wait_for "Seconds the BIOS waits for a key before it boots."; check $? "alt: Alt+1 shows the help"
tm send-keys -t "c$case_no" x
poll gone "Seconds the BIOS waits"; check $? "alt: a key closes it"
tm send-keys -t "c$case_no" 4 Enter M-5
wait_for " Save to BMS file "; check $? "alt: Alt+5 is F5"
tm send-keys -t "c$case_no" Enter
poll test -s "$work/ALT.BMS"; check $? "alt: the BMS file written"
tm send-keys -t "c$case_no" 6 Enter M-0
wait_for " Save to DAT file "; check $? "alt: Alt+0 is F10"
tm send-keys -t "c$case_no" Enter
poll changed "$work/ALT.DAT" "$before"; check $? "alt: the image written"
[ "$(bytes_at "$work/ALT.DAT" $((tzr + 0x80)) 1)" = 6 ]; check $? "alt: the value saved"
checksums_right "$work/ALT.DAT"; check $? "alt: checksums right"
quits_without_question; check $? "alt: ESC after the save quits without a question"
modes_kept; check $? "alt: terminal modes as before"

# 13. Terminal types and locales: the layout (line drawing as characters or
# through the alternate set, arrows as ASCII without UTF-8), the keys tmux
# sends whatever the entry lists (vt100 and linux have no ESC [ Z for
# Shift-Tab, vt100 no F5, Home or End), the terminal restored.
edited_in_reverse() { tm capture-pane -p -e -t "c$case_no" | grep -qF "$(printf '\033[7m  3')"; }
"$mksample" "$work/LOOK.DAT"
before=$(cksum < "$work/LOOK.DAT")
for look in "vt100 C.UTF-8" "vt100 C" "screen C" "xterm-256color C.UTF-8" "linux C" \
  "tmux-256color C.UTF-8"; do
  set -- $look
  start 80 25 "env TERM=$1 LANG=$2 LC_ALL=$2 $bin look.dat"
  wait_for "<F10> To save file"; check $? "$look: first page"
  if [ "$2" = C ]; then
    frame='[l┌]([q─])+Boot Settings([q─])+[k┐]'
    marker='^[x│]> Boot delay \(seconds\)         3 {46}[x│]$'
    help='^ <\^v>  To select field     \+ -  To change field             <F1>  For help$'
    bottom='^[m└]([q─])+page  1 of 10[q─]{4}[j┘]$'
  else
    frame='^┌─+Boot Settings─+┐$'
    marker='^│→ Boot delay \(seconds\)         3 {46}│$'
    help='^ ←↑↓→  To select field     \+ -  To change field             <F1>  For help$'
    bottom='^└─+page  1 of 10────┘$'
  fi
  poll row_matches 3 "$frame"; check $? "$look: the page's top border"
  poll row_matches 4 "$marker"; check $? "$look: the marker and the first field"
  poll row_matches 22 "$bottom"; check $? "$look: the page indicator"
  poll row_matches 23 "$help"; check $? "$look: the key help"
  # Mouse reports only where the entry has xterm's, and never on the linux console's.
  case $1 in vt100 | linux) mouse=0 ;; *) mouse=1 ;; esac
  mouse_is $mouse; check $? "$look: mouse reports $mouse"
  if [ "$1" = vt100 ]; then
    # Monochrome: reverse video for the field being edited, no colours.
    poll edited_in_reverse; check $? "$look: reverse video"
    tm capture-pane -p -e -t "c$case_no" | grep -qE "$(printf '\033')\\[(3|4|9|10)[0-7]m"
    [ $? != 0 ]; check $? "$look: no colours"
  fi
  tm send-keys -t "c$case_no" BTab
  wait_for "page 10 of 10"; check $? "$look: Shift-Tab to the last page"
  shows "Power Management"; check $? "$look: its title"
  tm send-keys -t "c$case_no" Tab End
  poll screen_row_has 13 "> Extended memory"; check $? "$look: Tab, then End to the last line"
  tm send-keys -t "c$case_no" Home
  poll screen_row_has 4 "> Boot delay"; check $? "$look: Home"
  tm send-keys -t "c$case_no" NPage
  poll screen_row_has 13 "> Extended memory"; check $? "$look: PgDn"
  tm send-keys -t "c$case_no" PPage
  poll screen_row_has 4 "> Boot delay"; check $? "$look: PgUp"
  tm send-keys -t "c$case_no" F5
  wait_for " Save to BMS file "; check $? "$look: F5"
  tm send-keys -t "c$case_no" Escape
  poll gone " Save to BMS file "; check $? "$look: ESC cancels the prompt"
  tm send-keys -t "c$case_no" C-Up S-Down F12 C-End
  quits_without_question; check $? "$look: keys without a meaning change nothing, ESC quits"
  modes_kept; check $? "$look: terminal modes as before"
  # With the alternate screen or without one (vt100, linux), the shell goes
  # on at the top left.
  wait_for "SHELL-BACK"; row_matches 1 '^SHELL-BACK$'; check $? "$look: the shell at the top left"
  [ "$(tm display -p -t "c$case_no" '#{cursor_flag}')" = 1 ]; check $? "$look: cursor shown again"
done
[ "$(cksum < "$work/LOOK.DAT")" = "$before" ]; check $? "looks: the image untouched"

# 14. Binding in a terminal: the closing box; a second /B asks before it
# replaces the copy, and N keeps it; the copy, elsewhere with only its image,
# opens the editor with no description file and refuses /O.
"$mksample" "$work/BOARD.DAT"
start 80 25 "$bin board.dat /Bboard"
wait_for "Done binding, BOARD.EXE created"; check $? "bind: the closing box"
tm send-keys -t "c$case_no" Enter
wait_end; [ "$(exit_code)" = 0 ]; check $? "bind: exit code 0"
[ -x "$work/BOARD.EXE" ]; check $? "bind: the copy can be run"
modes_kept; check $? "bind: terminal modes as before"
copy=$(cksum < "$work/BOARD.EXE")
start 80 25 "$bin board.dat /Bboard"
wait_for "File BOARD.EXE already exists.  Replace it?"; check $? "bind again: the replace question"
tm send-keys -t "c$case_no" n
wait_for "Cancelled by operator"; check $? "bind again: N cancels"
tm send-keys -t "c$case_no" Enter
wait_end; [ "$(exit_code)" = 3 ]; check $? "bind again: exit code 3"
[ "$(cksum < "$work/BOARD.EXE")" = "$copy" ]; check $? "bind again: the old copy untouched"
mkdir "$work/elsewhere" && mv "$work/BOARD.EXE" "$work/elsewhere/" &&
  cp "$work/BOARD.DAT" "$work/elsewhere/"
start 80 25 "env -C $work/elsewhere ./BOARD.EXE"
wait_for "<F10> To save file"; check $? "bound copy: the editor"
poll screen_row_has 4 "> Boot delay (seconds)         3"; check $? "bound copy: the first field"
shows "Boot Settings"; check $? "bound copy: the first page"
tm send-keys -t "c$case_no" Escape
wait_end; [ "$(exit_code)" = 0 ]; check $? "bound copy: ESC quits with exit code 0"
modes_kept; check $? "bound copy: terminal modes as before"
start 80 25 "env -C $work/elsewhere ./BOARD.EXE /O"
wait_for "Bad option: /O"; check $? "bound copy: /O is a bad option"
tm send-keys -t "c$case_no" x
wait_for "Press a key to exit the program"; check $? "bound copy: the usage after it"
shows "a particular board or application."; check $? "bound copy: its own usage text"
tm send-keys -t "c$case_no" Enter
wait_end; [ "$(exit_code)" = 3 ]; check $? "bound copy: /O exit code 3"
[ "$(ls "$work/elsewhere" | tr '\n' ' ')" = "BOARD.DAT BOARD.EXE " ]
check $? "bound copy: nothing else beside it"

# 15. SIGTERM, SIGHUP and SIGINT while the editor waits with an unsaved
# change, and SIGABRT, each by the program's id: the terminal as before the run
# (modes, cursor shown, the main screen back), the image untouched, no
# temporary file; exit code 3 for the end signals, death by SIGABRT (after
# the restore) for the crash signal.
alternate_is() { [ "$(tm display -p -t "c$case_no" '#{alternate_on}')" = "$1" ]; }
cursor_shown() { [ "$(tm display -p -t "c$case_no" '#{cursor_flag}')" = 1 ]; }
no_temporary_file() { ! ls -A "$1" | grep -q '^\.palvane'; }
# The status a shell gives a program that an end signal or SIGABRT ended.
signal_status() { if [ "$1" = ABRT ]; then echo 134; else echo 3; fi; }
# By the id in the file.
signal_program() { pid=$(poll test -s "$2" && cat "$2") && kill -"$1" "$pid"; }
"$mksample" "$work/SIG.DAT"
before=$(cksum < "$work/SIG.DAT")
for how in TERM HUP INT ABRT; do
  start 80 25 "$bin sig.dat"
  wait_for "<F10> To save file"; check $? "editor, $how: the editor"
  tm send-keys -t "c$case_no" 7
  wait_for "Boot delay (seconds)         7"; check $? "editor, $how: an unsaved change"
  alternate_is 1; check $? "editor, $how: on the alternate screen"
  signal_program $how "$work/prog.pid"
  wait_end; [ "$(exit_code)" = "$(signal_status $how)" ]
  check $? "editor, $how: exit status $(exit_code)"
  modes_kept; check $? "editor, $how: terminal modes as before"
  wait_for "SHELL-BACK"; check $? "editor, $how: terminal back to the shell"
  cursor_shown; check $? "editor, $how: cursor shown again"
  alternate_is 0; check $? "editor, $how: the main screen back"
  mouse_is 0; check $? "editor, $how: mouse reports off"
  shows "Boot Settings"; [ $? != 0 ]; check $? "editor, $how: the editor's screen gone"
  [ "$(cksum < "$work/SIG.DAT")" = "$before" ]; check $? "editor, $how: the image untouched"
  no_temporary_file "$work"; check $? "editor, $how: no temporary file"
done

# 16. The same signals while a save waits in the critical-error box: the
# image lives on a file system with no room for its new copy (a small tmpfs
# in a mount namespace of the case's own), so the write fails with ENOSPC
# and the box asks. The namespace's script records what is left there.
if unshare -rm true 2>/dev/null; then
  private="unshare -rm"
elif unshare -m true 2>/dev/null; then
  private="unshare -m"
else
  private=
  echo "SKIPPED: signals during a save (no mount namespace here)"
fi
"$mksample" "$work/FULL.DAT"
mkdir "$work/full"
cat > "$work/in-namespace.sh" <<NAMESPACE
trap : INT
mount -t tmpfs -o size=192k tmpfs "$work/full" || exit 99
cp "$work/FULL.DAT" "$work/full/full.dat" && cd "$work/full" || exit 99
sh -c 'echo \$\$ > "$work/inner.pid"; exec "\$0" "\$@"' "$bin" full.dat "/S$work"
code=\$?
cksum < full.dat > "$work/full.sum"
ls -A > "$work/full.ls"
exit \$code
NAMESPACE
before=$(cksum < "$work/FULL.DAT")
for how in ${private:+TERM HUP INT ABRT}; do
  rm -f "$work/inner.pid" "$work/full.sum" "$work/full.ls"
  start 80 25 "$private sh $work/in-namespace.sh"
  wait_for "<F10> To save file"; check $? "save, $how: the editor"
  tm send-keys -t "c$case_no" 7 F10
  wait_for "Filename: full.dat"; check $? "save, $how: the save prompt"
  tm send-keys -t "c$case_no" Enter
  wait_for "Abort, Retry, Fail?"; check $? "save, $how: the critical-error box"
  shows "Write fault"; check $? "save, $how: a write fault"
  signal_program $how "$work/inner.pid"
  wait_end; [ "$(exit_code)" = "$(signal_status $how)" ]
  check $? "save, $how: exit status $(exit_code)"
  modes_kept; check $? "save, $how: terminal modes as before"
  wait_for "SHELL-BACK"; check $? "save, $how: terminal back to the shell"
  cursor_shown; check $? "save, $how: cursor shown again"
  alternate_is 0; check $? "save, $how: the main screen back"
  [ "$(cat "$work/full.sum" 2>/dev/null)" = "$before" ]; check $? "save, $how: the image untouched"
  [ "$(cat "$work/full.ls" 2>/dev/null)" = full.dat ]; check $? "save, $how: no temporary file"
done

# 17. Find: F3 and a word of a prompt on a later page lands on its line; F3
# with an empty answer goes on to the next; a text no line has says so.
"$mksample" "$work/FIND.DAT"
before=$(cksum < "$work/FIND.DAT")
start 80 25 "$bin find.dat"
wait_for "<F10> To save file"; check $? "find: the editor"
tm send-keys -t "c$case_no" F3
wait_for "Text:"; check $? "find: the prompt"
tm send-keys -t "c$case_no" -l "oem"
tm send-keys -t "c$case_no" Enter
poll screen_row_has 5 "> OEM name"; check $? "find: a later page's line"
shows "page  3 of 10"; check $? "find: on its page"
tm send-keys -t "c$case_no" F3
wait_for "Text:"; check $? "find: the prompt again"
tm send-keys -t "c$case_no" Enter
poll screen_row_has 6 "> OEM identifier"; check $? "find: an empty answer finds the next"
tm send-keys -t "c$case_no" C-f
wait_for "Text:"; check $? "find: Ctrl+F opens it too"
tm send-keys -t "c$case_no" -l "no such thing"
tm send-keys -t "c$case_no" Enter
wait_for "Not found: no such thing"; check $? "find: not found"
tm send-keys -t "c$case_no" Enter
poll gone "Not found"; check $? "find: a key closes the box"
screen_row_has 6 "> OEM identifier"; check $? "find: the cursor stays"
shows "<F5> To save BMS file"; check $? "find: the key help back"
quits_without_question; check $? "find: ESC quits without a question"
[ "$(cksum < "$work/FIND.DAT")" = "$before" ]; check $? "find: the image untouched"
modes_kept; check $? "find: terminal modes as before"

# 18. A click on the third field of a line puts the cursor there, as xterm
# reports it to screen's entry and with its SGR reports; the wheel moves as
# Down; a click on the key help does nothing.
# The character of a code: N.
chr() { awk -v n="$1" 'BEGIN { printf "%c", n }'; }
# A press and its release at a screen cell (from 0): ENCODING ROW COL.
click() {
  if [ "$1" = sgr ]; then
    seq=$(printf '\033[<0;%d;%dM\033[<0;%d;%dm' $(($3 + 1)) $(($2 + 1)) $(($3 + 1)) $(($2 + 1)))
  else
    at="$(chr $(($3 + 33)))$(chr $(($2 + 33)))"
    seq=$(printf '\033[M %s\033[M#%s' "$at" "$at")
  fi
  tm send-keys -t "c$case_no" -l "$seq"
}
# The wheel turned down once: ENCODING.
wheel_down() {
  if [ "$1" = sgr ]; then seq=$(printf '\033[<65;10;10M'); else seq=$(printf '\033[Ma**'); fi
  tm send-keys -t "c$case_no" -l "$seq"
}
"$mksample" "$work/CLICK.DAT"
for how in "screen x10" "xterm-256color sgr"; do
  set -- $how
  cp "$work/CLICK.DAT" "$work/CLICKED.DAT"
  start 80 25 "env TERM=$1 $bin clicked.dat"
  wait_for "<F10> To save file"; check $? "click, $1: the editor"
  mouse_is 1; check $? "click, $1: mouse reports on"
  tm send-keys -t "c$case_no" Tab Tab Tab Tab Tab
  wait_for "Fixed disk type 3     615  6  300"; check $? "click, $1: the disk types"
  # Row 6, the third field: the precompensation of disk type 3.
  click $2 6 33
  poll screen_row_has 7 "> Fixed disk type 3"; check $? "click, $1: the line clicked"
  tm send-keys -t "c$case_no" +
  wait_for "Fixed disk type 3     615  6  301"; check $? "click, $1: the third field edited"
  click $2 23 30
  wheel_down $2
  poll screen_row_has 8 "> Fixed disk type 4"; check $? "click, $1: the wheel moves down"
  shows "<TAB>, <Shift-TAB>        <F5> To save BMS file"; check $? "click, $1: the key help kept"
  quit_unsaved "click, $1"
  mouse_is 0; check $? "click, $1: mouse reports off after the run"
  modes_kept; check $? "click, $1: terminal modes as before"
done

# 19. Keys that must not end a run. ESC and the rest of Down apart (as a
# slow link delivers them), Alt and a letter, and Ctrl+S (no flow control to
# freeze the screen) neither end an unchanged run nor stop the keys after
# them. After a change Ctrl+C asks as ESC does, and N keeps the editor;
# Ctrl+C cancels a prompt.
"$mksample" "$work/KEYS.DAT"
before=$(cksum < "$work/KEYS.DAT")
start 80 25 "$bin keys.dat"
wait_for "<F10> To save file"; check $? "keys: the editor"
tm send-keys -t "c$case_no" Escape
sleep 0.05
tm send-keys -t "c$case_no" -l "[B"
poll screen_row_has 5 "> Fast boot"; check $? "keys: ESC and [B apart are Down"
tm send-keys -t "c$case_no" M-x Down
poll screen_row_has 6 "> Num Lock at boot"; check $? "keys: Alt+x does nothing"
tm send-keys -t "c$case_no" C-s Down
poll screen_row_has 7 "> Boot sequence"; check $? "keys: Ctrl+S freezes nothing"
test -s "$work/code"; [ $? != 0 ]; check $? "keys: the run goes on"
tm send-keys -t "c$case_no" Home 7 Enter
wait_for "Boot delay (seconds)         7"; check $? "keys: a change"
tm send-keys -t "c$case_no" C-c
wait_for "Quit without saving changes?"; check $? "keys: Ctrl+C asks"
tm send-keys -t "c$case_no" n
poll gone "Quit without"; check $? "keys: N keeps the editor"
tm send-keys -t "c$case_no" F5
wait_for " Save to BMS file "; check $? "keys: the F5 prompt"
tm send-keys -t "c$case_no" C-c
poll gone " Save to BMS file "; check $? "keys: Ctrl+C cancels the prompt"
[ ! -e "$work/KEYS.BMS" ]; check $? "keys: nothing written"
quit_unsaved "keys, the change still counts"
[ "$(cksum < "$work/KEYS.DAT")" = "$before" ]; check $? "keys: the image untouched"
modes_kept; check $? "keys: terminal modes as before"

# 20. Bytes that are no character of the locale, each sent with a key right
# after it: dropped (or, in the C locale, taken as Latin-1) while the run
# goes on. In UTF-8 a Latin-1 é; in the C locale é as UTF-8 and Alt+1 with
# the eighth bit (b1).
"$mksample" "$work/BYTES.DAT"
down="1b 5b 42" up="1b 5b 41" pgdn="1b 5b 36 7e"
for locale in C.UTF-8 C; do
  start 80 25 "env LANG=$locale LC_ALL=$locale $bin bytes.dat"
  wait_for "<F10> To save file"; check $? "bytes, $locale: the editor"
  if [ $locale = C ]; then
    tm send-keys -t "c$case_no" -H c3 a9 $down
    poll screen_row_has 5 "> Fast boot"; check $? "bytes, $locale: é, then Down"
    tm send-keys -t "c$case_no" -H b1 $down
    poll screen_row_has 6 "> Num Lock at boot"; check $? "bytes, $locale: b1, then Down"
  else
    tm send-keys -t "c$case_no" -H e9 $pgdn
    poll screen_row_has 13 "> Extended memory"; check $? "bytes, $locale: e9, then PgDn"
    tm send-keys -t "c$case_no" -H e9 $up
    poll screen_row_has 12 "> Memory test"; check $? "bytes, $locale: e9, then Up"
  fi
  test -s "$work/code"; [ $? != 0 ]; check $? "bytes, $locale: the run goes on"
  quits_without_question; check $? "bytes, $locale: nothing changed, ESC quits"
  modes_kept; check $? "bytes, $locale: terminal modes as before"
done

# 21. Undo and redo: Ctrl+Z takes a value back and the program keeps
# running (no suspend), Ctrl+Y puts it again, Ctrl+Shift+Z as xterm's
# modifyOtherKeys sends it redoes too; taken back to the values read, ESC
# asks nothing.
"$mksample" "$work/UNDO.DAT"
before=$(cksum < "$work/UNDO.DAT")
start 80 25 "$bin undo.dat"
wait_for "<F10> To save file"; check $? "undo: the editor"
tm send-keys -t "c$case_no" 7 Enter
wait_for "Boot delay (seconds)         7"; check $? "undo: a change"
tm send-keys -t "c$case_no" C-z
wait_for "Boot delay (seconds)         3"; check $? "undo: Ctrl+Z takes it back"
pid=$(prog_pid)
[ "$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null)" != T ]; check $? "undo: not suspended"
tm send-keys -t "c$case_no" C-y
wait_for "Boot delay (seconds)         7"; check $? "undo: Ctrl+Y puts it again"
tm send-keys -t "c$case_no" C-z
wait_for "Boot delay (seconds)         3"; check $? "undo: taken back again"
tm send-keys -t "c$case_no" -H 1b 5b 32 37 3b 36 3b 39 30 7e
wait_for "Boot delay (seconds)         7"; check $? "undo: Ctrl+Shift+Z redoes"
tm send-keys -t "c$case_no" C-z
wait_for "Boot delay (seconds)         3"; check $? "undo: and once more back"
quits_without_question; check $? "undo: back to the values read, ESC quits"
[ "$(cksum < "$work/UNDO.DAT")" = "$before" ]; check $? "undo: the image untouched"
modes_kept; check $? "undo: terminal modes as before"

# 22. The whole terminal. At 120 x 50 the page window takes every row down
# to the key help on the last three rows, the keys beyond them on the row
# above, all in the 80 columns centred, and a click follows the layout.
# Made 80 x 25 again the screen is as it was there; at 132 x 60 the key
# help follows the bottom.
"$mksample" "$work/WIDE.DAT"
start 80 25 "$bin wide.dat"
wait_for "<F10> To save file"; check $? "wide: the editor at 80 x 25"
tm send-keys -t "c$case_no" Down
poll screen_row_has 5 "> Fast boot"; check $? "wide: Down at 80 x 25"
small=$(screen)
tm resize-window -t "c$case_no" -x 120 -y 50
poll row_matches 50 '^ {20} to change windows {9}<F6> To load BMS/CMS file'
check $? "wide: the key help on the last rows"
row_matches 47 '^ {20} <F3> Find   <F7> Changes   Ctrl\+Z Undo   Ctrl\+Y Redo'
check $? "wide: the keys beyond them above"
row_matches 3 '^ {20}┌─+Boot Settings─+┐'; check $? "wide: the page window centred"
row_matches 46 '^ {20}└─+page  1 of 10─+┘'; check $? "wide: the page window down to the key help"
screen_row_has 5 "> Fast boot"; check $? "wide: the cursor on its line"
# Num Lock's value, on row 5 (from 0), window column 29.
click x10 5 50
poll screen_row_has 6 "> Num Lock at boot"; check $? "wide: a click on a field"
tm send-keys -t "c$case_no" Up
poll screen_row_has 5 "> Fast boot"; check $? "wide: Up at 120 x 50"
tm resize-window -t "c$case_no" -x 80 -y 25
as_small() { pane_is 80x25 && [ "$(screen)" = "$small" ]; }
poll as_small; check $? "wide: 80 x 25 again as it was"
tm resize-window -t "c$case_no" -x 132 -y 60
poll row_matches 60 '^ {26} to change windows'; check $? "wide: 132 x 60, the key help at the bottom"
screen_row_has 5 "> Fast boot"; check $? "wide: 132 x 60, the cursor on its line"
quits_without_question; check $? "wide: nothing changed, ESC quits"
modes_kept; check $? "wide: terminal modes as before"

echo "$passes passed, $fails failed"
[ $fails = 0 ]
