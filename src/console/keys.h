// PC key codes: scan code in the high byte, character in the low byte.
#pragma once

#include <cstdint>

namespace pv {

constexpr uint16_t KC_ESC = 0x011B;
constexpr uint16_t KC_TAB = 0x0F09;
constexpr uint16_t KC_SHIFT_TAB = 0x0F00;
constexpr uint16_t KC_ENTER = 0x1C0D;
constexpr uint16_t KC_BACKSPACE = 0x0E08;
constexpr uint16_t KC_F1 = 0x3B00;
constexpr uint16_t KC_F2 = 0x3C00;
constexpr uint16_t KC_F3 = 0x3D00;
constexpr uint16_t KC_F4 = 0x3E00;
constexpr uint16_t KC_F5 = 0x3F00;
constexpr uint16_t KC_F6 = 0x4000;
constexpr uint16_t KC_F7 = 0x4100;
constexpr uint16_t KC_F8 = 0x4200;
constexpr uint16_t KC_F9 = 0x4300;
constexpr uint16_t KC_F10 = 0x4400;
constexpr uint16_t KC_F11 = 0x8500;
constexpr uint16_t KC_F12 = 0x8600;
constexpr uint16_t KC_HOME = 0x4700;
constexpr uint16_t KC_UP = 0x4800;
constexpr uint16_t KC_PGUP = 0x4900;
constexpr uint16_t KC_LEFT = 0x4B00;
constexpr uint16_t KC_RIGHT = 0x4D00;
constexpr uint16_t KC_END = 0x4F00;
constexpr uint16_t KC_DOWN = 0x5000;
constexpr uint16_t KC_PGDN = 0x5100;
constexpr uint16_t KC_INS = 0x5200;
constexpr uint16_t KC_DEL = 0x5300;
constexpr uint16_t KC_CTRL_END = 0x7500;
constexpr uint16_t KC_CTRL_F = 0x0006;
constexpr uint16_t KC_CTRL_Y = 0x0019;  // redo; also what Ctrl+Shift+Z sends
constexpr uint16_t KC_CTRL_Z = 0x001A;  // undo
// A mouse event: no PC key has scan code 0xFF; the console keeps the event.
constexpr uint16_t KC_MOUSE = 0xFF00;

// The code a US keyboard gives for a character: printable ASCII with its
// scan code; Tab, Enter, Backspace and ESC as their keys; other control
// characters with scan code 0; code page 437 characters above 127 likewise.
uint16_t key_for_char(uint8_t ch);

// Terminal key names the console translates (curses key numbers are mapped
// onto these in the terminal console, so the table is testable without one).
enum class term_key {
  up,
  down,
  left,
  right,
  home,
  end,
  page_up,
  page_down,
  insert,
  del,
  backspace,
  enter,
  back_tab,
  ctrl_end,
  f1,
  f2,
  f3,
  f4,
  f5,
  f6,
  f7,
  f8,
  f9,
  f10,
  f11,
  f12
};
uint16_t key_for_term_key(term_key k);

}  // namespace pv
