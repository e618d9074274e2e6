// Curses input onto PC key codes. The curses key numbers come in as plain
// ints, so that nothing but the terminal console needs the curses header.
#pragma once

#include <cstdint>
#include <span>

namespace pv {

// A key whose curses number the terminal decides (its Ctrl-End, the keypad
// sequences it lists or that the console defines); learnt when it opens.
struct learnt_key {
  int code;  // the curses number
  uint16_t pc;
};

// key is what get_wch gave: a character, or a KEY_ number when function_key
// (get_wch answered KEY_CODE_YES). Learnt keys come before the fixed ones.
// The PC key code, or -1 for a key the program does not know.
int pc_key_for_curses(int key, bool function_key, std::span<const learnt_key> learnt = {});

// The keypad in application mode sends ESC O and one final character; its
// digits, + - * / . and Enter act as the main keyboard's. The PC key code
// for a final character, or -1 for one that is not a keypad key.
int pc_key_for_keypad(int final);

// Terminals that keep F1..F10 for themselves still pass Alt and a digit,
// which they send as ESC and the digit: Alt+1..Alt+9 stand in for F1..F9,
// Alt+0 for F10. The PC key code for the character after the ESC, or -1.
int pc_key_for_alt(int ch);

// What xterm, tmux, screen and the linux console send for these keys under
// any TERM. An entry that lacks one (vt100 has no Shift-Tab, Home or F5)
// would pass it on as a bare ESC, which quits the editor; the console
// teaches curses those the entry does not give a meaning of its own.
struct key_sequence {
  const char* bytes;
  uint16_t pc;
};
std::span<const key_sequence> common_key_sequences();

}  // namespace pv
