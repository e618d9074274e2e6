#include "console/term_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <ncursesw/curses.h>

namespace pv {
namespace {

struct key_case {
  const char* name;
  int curses;
  bool function_key;
  int pc;
};

// The number curses gives an extended capability such as kEND5 lies above KEY_MAX.
constexpr int ctrl_end_code = KEY_MAX + 7;
constexpr int keypad_zero_code = KEY_MAX + 9;
const learnt_key learnt[] = {{ctrl_end_code, 0x7500}, {keypad_zero_code, 0x0B30}, {KEY_A1, 0x0837}};

TEST(TermKeys, MapsTerminalInputOntoPcCodes) {
  const key_case cases[] = {
      {"a", 'a', false, 0x1E61},
      {"A", 'A', false, 0x1E41},
      {"y", 'y', false, 0x1579},
      {"Y", 'Y', false, 0x1559},
      {"n", 'n', false, 0x316E},
      {"N", 'N', false, 0x314E},
      {"1", '1', false, 0x0231},
      {"blank", ' ', false, 0x3920},
      {"+", '+', false, 0x0D2B},
      {"-", '-', false, 0x0C2D},
      {"~", '~', false, 0x297E},
      {"Enter (CR)", 13, false, 0x1C0D},
      {"Enter (LF)", 10, false, 0x1C0D},
      {"Enter (keypad)", KEY_ENTER, true, 0x1C0D},
      {"Tab", 9, false, 0x0F09},
      {"Shift-Tab", KEY_BTAB, true, 0x0F00},
      {"ESC", 27, false, 0x011B},
      {"Backspace (DEL)", 127, false, 0x0E08},
      {"Backspace (BS)", 8, false, 0x0E08},
      {"Backspace (key)", KEY_BACKSPACE, true, 0x0E08},
      {"F1", KEY_F(1), true, 0x3B00},
      {"F2", KEY_F(2), true, 0x3C00},
      {"F5", KEY_F(5), true, 0x3F00},
      {"F9", KEY_F(9), true, 0x4300},
      {"F10", KEY_F(10), true, 0x4400},
      {"F11", KEY_F(11), true, 0x8500},
      {"F12", KEY_F(12), true, 0x8600},
      {"Home", KEY_HOME, true, 0x4700},
      {"Up", KEY_UP, true, 0x4800},
      {"PgUp", KEY_PPAGE, true, 0x4900},
      {"Left", KEY_LEFT, true, 0x4B00},
      {"Right", KEY_RIGHT, true, 0x4D00},
      {"End", KEY_END, true, 0x4F00},
      {"Down", KEY_DOWN, true, 0x5000},
      {"PgDn", KEY_NPAGE, true, 0x5100},
      {"Ins", KEY_IC, true, 0x5200},
      {"Del", KEY_DC, true, 0x5300},
      {"Ctrl-End", ctrl_end_code, true, 0x7500},
      {"Ctrl-A", 1, false, 0x0001},
      {"Ctrl-C (acts as ESC)", 3, false, 0x011B},
      {"Ctrl-S", 0x13, false, 0x0013},
      {"Ctrl-Y", 25, false, 0x0019},
      {"Ctrl-Z", 26, false, 0x001A},
      {"a umlaut", 0x00E4, false, 0x0084},
      {"box corner", 0x250C, false, 0x00DA},
      {"no code page letter", 0x20AC, false, -1},
      {"control code glyph", 0x263A, false, -1},
      {"F13", KEY_F(13), true, -1},
      {"mouse", KEY_MOUSE, true, -1},
      {"resize", KEY_RESIZE, true, -1},
      {"keypad 0 (learnt)", keypad_zero_code, true, 0x0B30},
      {"keypad 7 (terminfo ka1)", KEY_A1, true, 0x0837},
      {"keypad 9 (not learnt)", KEY_A3, true, -1},
  };
  for (const key_case& c : cases)
    EXPECT_EQ(pc_key_for_curses(c.curses, c.function_key, learnt), c.pc) << c.name;
}

// A character code equal to a KEY_ number is still that character.
TEST(TermKeys, FunctionKeyFlagSeparatesCharactersFromKeyNumbers) {
  EXPECT_EQ(pc_key_for_curses(KEY_UP, true), 0x4800);
  EXPECT_EQ(pc_key_for_curses(KEY_UP, false), -1);  // U+0103 has no code page 437 character
  EXPECT_EQ(pc_key_for_curses('a', true), -1);
}

TEST(TermKeys, LearntKeysOnlyWhenTheTerminalHasThem) {
  EXPECT_EQ(pc_key_for_curses(ctrl_end_code, true), -1);
  const learnt_key other[] = {{ctrl_end_code + 1, 0x7500}};
  EXPECT_EQ(pc_key_for_curses(ctrl_end_code, true, other), -1);
  // A learnt number is a key number, never a character.
  EXPECT_EQ(pc_key_for_curses(ctrl_end_code, false, learnt), -1);
}

// ESC O and a final character: the keypad in application mode, as xterm,
// tmux and screen send it. The keys act as the main keyboard's.
TEST(TermKeys, KeypadSequencesActAsTheMainKeyboard) {
  const struct {
    char final;
    int pc;
  } cases[] = {
      {'p', 0x0B30}, {'q', 0x0231}, {'r', 0x0332}, {'s', 0x0433}, {'t', 0x0534}, {'u', 0x0635},
      {'v', 0x0736}, {'w', 0x0837}, {'x', 0x0938}, {'y', 0x0A39}, {'k', 0x0D2B}, {'m', 0x0C2D},
      {'j', 0x092A}, {'o', 0x352F}, {'n', 0x342E}, {'M', 0x1C0D},
  };
  int known = 0;
  for (int final = 0; final < 256; ++final) {
    int want = -1;
    for (const auto& c : cases)
      if (c.final == final) want = c.pc;
    EXPECT_EQ(pc_key_for_keypad(final), want) << "ESC O " << char(final);
    known += want >= 0;
  }
  EXPECT_EQ(known, 16);
}

// ESC and a digit: Alt+1..Alt+9 and Alt+0 stand in for F1..F10.
TEST(TermKeys, AltDigitsStandInForF1ToF10) {
  const int want[10] = {0x4400, 0x3B00, 0x3C00, 0x3D00, 0x3E00,
                        0x3F00, 0x4000, 0x4100, 0x4200, 0x4300};
  for (int ch = 0; ch < 256; ++ch) {
    int expected = ch >= '0' && ch <= '9' ? want[ch - '0'] : -1;
    EXPECT_EQ(pc_key_for_alt(ch), expected) << "ESC " << ch;
  }
}

// What a terminal sends for Alt and a digit with the eighth bit set is also
// a character that keyboards type (± ° ² µ ·): it stays that character.
TEST(TermKeys, EighthBitAltDigitsStayCharacters) {
  const struct {
    int unicode, pc;
  } cases[] = {{0xB1, 0x00F1}, {0xB0, 0x00F8}, {0xB2, 0x00FD}, {0xB5, 0x00E6}, {0xB7, 0x00FA}};
  for (const auto& c : cases) EXPECT_EQ(pc_key_for_curses(c.unicode, false), c.pc) << c.unicode;
}

// ESCDELAY as a whole number of milliseconds; anything else is the default.
TEST(TermKeys, EscapeDelayFromTheEnvironment) {
  const struct {
    const char* setting;
    int ms;
  } cases[] = {
      {nullptr, 100},
      {"", 100},
      {"250", 250},
      {"0", 0},
      {"10000", 10000},
      {"10001", 10000},
      {"99999999999999999999", 10000},
      {"-5", 100},
      {"+5", 100},
      {"12x", 100},
      {" 12", 100},
      {"0x10", 100},
      {"abc", 100},
  };
  for (const auto& c : cases)
    EXPECT_EQ(escape_delay_ms(c.setting), c.ms) << (c.setting ? c.setting : "(unset)");
}

// Each length at its bounds, and every way bytes fail to be a character.
TEST(TermKeys, Utf8Characters) {
  const struct {
    std::vector<uint8_t> bytes;
    long ch;
  } cases[] = {
      {{0x41}, 0x41},
      {{0xC2, 0x80}, 0x80},
      {{0xDF, 0xBF}, 0x7FF},
      {{0xE0, 0xA0, 0x80}, 0x800},
      {{0xEF, 0xBF, 0xBF}, 0xFFFF},
      {{0xF0, 0x90, 0x80, 0x80}, 0x10000},
      {{0xF4, 0x8F, 0xBF, 0xBF}, 0x10FFFF},
      {{}, -1},
      {{0x80}, -1},                    // a continuation byte alone
      {{0xC3}, -1},                    // cut short
      {{0xC3, 0xA9, 0x80}, -1},        // too long
      {{0xC3, 0x41}, -1},              // no continuation byte
      {{0xC0, 0x80}, -1},              // overlong
      {{0xE0, 0x9F, 0xBF}, -1},        // overlong
      {{0xF0, 0x8F, 0xBF, 0xBF}, -1},  // overlong
      {{0xED, 0xA0, 0x80}, -1},        // a surrogate
      {{0xF4, 0x90, 0x80, 0x80}, -1},  // past U+10FFFF
      {{0xFF}, -1},
  };
  for (const auto& c : cases) {
    std::string name;
    for (uint8_t b : c.bytes) name += std::to_string(b) + " ";
    EXPECT_EQ(utf8_character(c.bytes), c.ch) << name;
  }
  int starts = 0;
  for (int b = 0; b < 256; ++b) starts += utf8_sequence_length(uint8_t(b)) > 0;
  EXPECT_EQ(starts, 128 + (0xF4 - 0xC2 + 1));
}

}  // namespace
}  // namespace pv
