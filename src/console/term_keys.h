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

// key is a character (a Unicode code point), or a curses KEY_ number when
// function_key. Learnt keys come before the fixed ones. Ctrl+C, which the
// terminal no longer turns into a signal, is ESC. The PC key code, or -1 for
// a key the program does not know.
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

// How long an ESC waits for the rest of a key sequence, in milliseconds:
// ESCDELAY (the environment's setting, as curses reads it) where it is a
// whole number, held to 10 s so that no ESC seems to hang; 100 otherwise,
// long enough for a sequence that a slow link splits.
int escape_delay_ms(const char* setting);

// UTF-8 as a terminal sends it, byte by byte: the length of the sequence a
// byte starts (1 for ASCII), 0 for a byte that starts none (a continuation
// byte, C0, C1, F5..FF).
int utf8_sequence_length(uint8_t lead);
constexpr bool utf8_continuation(uint8_t b) {
  return (b & 0xC0) == 0x80;
}
// The character of one whole sequence, or -1 for bytes that are none (a
// wrong length, a continuation byte missing, an overlong form, a surrogate,
// past U+10FFFF).
long utf8_character(std::span<const uint8_t> bytes);

}  // namespace pv
