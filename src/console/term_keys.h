// Curses input onto PC key codes. The curses key numbers come in as plain
// ints, so that nothing but the terminal console needs the curses header.
#pragma once

namespace pv {

// key is what get_wch gave: a character, or a KEY_ number when function_key
// (get_wch answered KEY_CODE_YES). ctrl_end is the number curses gave the
// terminal's Ctrl-End (the kEND5 capability), 0 when it has none.
// The PC key code, or -1 for a key the program does not know.
int pc_key_for_curses(int key, bool function_key, int ctrl_end = 0);

}  // namespace pv
