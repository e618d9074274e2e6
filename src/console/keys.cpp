/*
 * Turns a typed character or a named terminal key into one 16-bit PC key code, so the rest of the
 * program compares against the same KC_ constants whichever way a key arrived. Characters are
 * looked up in a table of scan codes; terminal keys go through a switch that leaves F1 to F10 to
 * arithmetic. Nothing here keeps state.
 */
#include "console/keys.h"

namespace pv {

namespace {

// US keyboard scan codes of the printable ASCII characters 0x20..0x7E.
constexpr uint8_t scan_of[95] = {
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28,  //  !"#$%&'
    0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34, 0x35,  // ()*+,-./
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,  // 01234567
    0x09, 0x0A, 0x27, 0x27, 0x33, 0x0D, 0x34, 0x35,  // 89:;<=>?
    0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,  // @ABCDEFG
    0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // HIJKLMNO
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,  // PQRSTUVW
    0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x07, 0x0C,  // XYZ[\]^_
    0x29, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,  // `abcdefg
    0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // hijklmno
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,  // pqrstuvw
    0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x29,        // xyz{|}~
};

}  // namespace

uint16_t key_for_char(uint8_t ch) {
  switch (ch) {
    case 0x08:
    case 0x7F:
      return KC_BACKSPACE;
    case 0x09:
      return KC_TAB;
    case 0x0A:
    case 0x0D:
      return KC_ENTER;
    case 0x1B:
      return KC_ESC;
  }
  // 0x7E gives index 94, the last of the table. 'A' (0x41) takes entry 33, 0x1E, and becomes
  // 0x1E41; 'a' takes entry 65, the same scan code, and becomes 0x1E61.
  if (ch >= 0x20 && ch <= 0x7E) return uint16_t(scan_of[ch - 0x20] << 8 | ch);
  return ch;  // other control characters and code page 437 letters: scan code 0
}

uint16_t key_for_term_key(term_key k) {
  switch (k) {
    case term_key::up:
      return KC_UP;
    case term_key::down:
      return KC_DOWN;
    case term_key::left:
      return KC_LEFT;
    case term_key::right:
      return KC_RIGHT;
    case term_key::home:
      return KC_HOME;
    case term_key::end:
      return KC_END;
    case term_key::page_up:
      return KC_PGUP;
    case term_key::page_down:
      return KC_PGDN;
    case term_key::insert:
      return KC_INS;
    case term_key::del:
      return KC_DEL;
    case term_key::backspace:
      return KC_BACKSPACE;
    case term_key::enter:
      return KC_ENTER;
    case term_key::back_tab:
      return KC_SHIFT_TAB;
    case term_key::ctrl_end:
      return KC_CTRL_END;
    // F11 and F12 need cases of their own, since their codes do not continue from F10's 0x4400.
    case term_key::f11:
      return KC_F11;
    case term_key::f12:
      return KC_F12;
    // F1 to F10 rely on this; any other term_key without a case would be computed as one of them.
    default:
      break;
  }
  // F1..F10 follow one another from 0x3B00.
  return uint16_t(KC_F1 + (int(k) - int(term_key::f1)) * 0x100);
}

}  // namespace pv
