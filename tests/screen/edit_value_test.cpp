/*
 * Checks edit_value, the editor of numbers, lists, dates, times and labels, and edit_field, which
 * chooses between it and the line editor. A test builds a field over an exactly sized storage with
 * make, puts in a start value and lets run queue the keys, edit once and return the number of
 * bells. Unlike a text, a number reaches its field digit by digit, so ESC has to put the old value
 * back. Two settings outlive a single edit and matter to these tests: day_first for dates and
 * show_list_names for fields with selections.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "edit_fixture.h"
#include "screen/edit.h"
#include "screen/state.h"

namespace pv {
namespace {

using testing::keys;
using testing::storage;

// The values leave a gap on purpose: 3 is in no selection, which the list rows use to test
// stepping from an unknown value. Each text is as wide as the fields of width 5 that show it.
const selection three[] = {{1, "One  "}, {2, "Two  "}, {5, "Five "}};

class values : public testing::editing {
 protected:
  // fld_size is taken from the storage. A test that wants guard bytes behind the field must lower
  // it afterwards.
  field make(storage& s, uint8_t kind, uint8_t width, uint32_t max = 0) {
    field f{};
    f.fld_kind = kind;
    f.fld_row = 2;
    f.fld_col = 30;
    f.fld_width = width;
    f.fld_color = FIELD_COLOUR;
    f.fld_data = s.data();
    f.fld_size = uint8_t(s.size());
    f.fld_max = max;
    f.fld_class = &testing::recording_class;
    return f;
  }
  // Writes month, day and year as three 16-bit words, low byte first: 1999 is 0x07CF, so bytes 4
  // and 5 become CF and 07. It stops at the end of a storage smaller than six bytes.
  void set_date(storage& s, uint16_t m, uint16_t d, uint16_t y) {
    const uint16_t w[] = {m, d, y};
    for (size_t i = 0; i < 6 && i < s.size(); ++i) s.data()[i] = uint8_t(w[i / 2] >> (i % 2 * 8));
  }
  // The order is that of the storage, month, day, year, even when day_first shows the day in
  // front.
  std::vector<uint16_t> date_of(const field& f) {
    return {date_word(&f, 0), date_word(&f, 1), date_word(&f, 2)};
  }
  std::string text_of(storage& s) {
    return {reinterpret_cast<char*>(s.data()),
            strnlen(reinterpret_cast<char*>(s.data()), s.size())};
  }
  // Runs one edit of the script; the bells it rang.
  int run(field& f, const std::vector<uint16_t>& script_keys, int expected_end) {
    script(script_keys);
    int bells = con.bells();
    EXPECT_EQ(edit_value(win, &f, nullptr), expected_end);
    EXPECT_EQ(con.keys_left(), 0u);
    return con.bells() - bells;
  }
};

struct number_case {
  const char* what;
  uint8_t kind;
  uint8_t size;
  uint8_t width;
  // 0 stands for no limit. Stepping down from 0 then gives the largest value the size can hold,
  // such as 255 for one byte.
  uint32_t max;
  uint32_t start;
  std::vector<uint16_t> keys;
  uint32_t value;
  bool changed;
  int beeps;
  int end_key;
};

// Two refusals differ here. A character the kind does not take, or one past the width, beeps; a
// digit that would lift the value over the limit is dropped in silence.
TEST_F(values, numbers_and_selections_follow_the_keys) {
  const uint8_t D = FK_DECIMAL, H = FK_HEX, B = FK_BINARY, L = FK_LIST;
  // In width 3, "4567" builds 456, beeps at 7 and closes the entry, so the 8 after it starts a new
  // number. With the limit 0xFFFFFFFF, nine 9s give 999999999 and the tenth would make 9999999999.
  // Cut to 32 bits that is 1410065407, which is under the limit, so the comparison has to be made
  // before any cut.
  const number_case cases[] = {
      {"digits replace, then build the value", D, 2, 3, 0, 200, keys({"45", KC_TAB}), 45, true, 0,
       9},
      {"past the width a digit beeps and the next starts again", D, 2, 3, 0, 200,
       keys({"4567", "8", KC_TAB}), 8, true, 1, 9},
      {"a digit over the limit is ignored without a beep", D, 1, 2, 15, 0, keys({"17", KC_TAB}), 1,
       true, 0, 9},
      {"the limit itself is taken", D, 1, 2, 15, 0, keys({"15", KC_TAB}), 15, true, 0, 9},
      {"a first digit over the limit is ignored too", D, 1, 1, 5, 3, keys({"9", KC_TAB}), 3, false,
       0, 9},
      {"letters beep in a decimal field", D, 1, 3, 0, 7, keys({"a", KC_TAB}), 7, false, 1, 9},
      {"typing the same value is no change", D, 2, 3, 0, 200, keys({"200", KC_ENTER}), 200, false,
       0, 13},
      {"+ at the limit wraps to 0", D, 1, 2, 15, 15, keys({"+", KC_TAB}), 0, true, 0, 9},
      {"blank steps like +", D, 1, 2, 15, 3, keys({"  ", KC_TAB}), 5, true, 0, 9},
      {"- at 0 wraps to the limit", D, 1, 2, 15, 0, keys({"-", KC_TAB}), 15, true, 0, 9},
      {"- at 0 without a limit gives the byte's largest", D, 1, 3, 0, 0, keys({"-", KC_TAB}), 255,
       true, 0, 9},
      {"+ past 32 bits wraps to 0", D, 4, 10, 0, 0xFFFFFFFF, keys({"+", KC_TAB}), 0, true, 0, 9},
      {"a 3-byte field keeps 24 bits", H, 3, 6, 0, 0xFFFFFF, keys({"+", KC_TAB}), 0, true, 0, 9},
      {"+ then digits start a new entry", D, 2, 3, 0, 41, keys({"+", "7", KC_TAB}), 7, true, 0, 9},
      {"a product past 32 bits does not slip under the limit", D, 4, 10, 0xFFFFFFFF, 0,
       keys({"9999999999", KC_TAB}), 999999999, true, 0, 9},
      {"backspace drops the last digit", D, 2, 3, 0, 0, keys({"123", KC_BACKSPACE, KC_TAB}), 12,
       true, 0, 9},
      {"del acts as backspace and never ends", D, 2, 3, 0, 0, keys({"123", KC_DEL, KC_DEL, KC_TAB}),
       1, true, 0, 9},
      {"delete at position 0 beeps", D, 2, 3, 0, 9, keys({KC_BACKSPACE, KC_TAB}), 9, false, 1, 9},
      {"hex takes lower-case letters as capitals", H, 1, 2, 0, 0, keys({"bE", KC_TAB}), 0xBE, true,
       0, 9},
      {"hex refuses g", H, 1, 2, 0, 0x12, keys({"g", KC_TAB}), 0x12, false, 1, 9},
      {"hex delete shifts by 4", H, 2, 4, 0, 0, keys({"ABC", KC_BACKSPACE, KC_TAB}), 0xAB, true, 0,
       9},
      {"binary takes 0 and 1", B, 1, 4, 0, 0, keys({"101", KC_TAB}), 5, true, 0, 9},
      {"binary refuses 2", B, 1, 4, 0, 0, keys({"2", KC_TAB}), 0, false, 1, 9},
      {"binary delete shifts by 1", B, 1, 4, 0, 0, keys({"111", KC_BACKSPACE, KC_TAB}), 3, true, 0,
       9},
      {"ESC puts the value back", D, 2, 3, 0, 200, keys({"45", KC_ESC}), 200, false, 0, 27},
      {"arrows end", D, 2, 3, 0, 200, keys({"4", KC_DOWN}), 4, true, 0, KC_DOWN},
      {"PgUp ends", D, 2, 3, 0, 200, keys({KC_PGUP}), 200, false, 0, KC_PGUP},
      {"Shift-Tab ends", D, 2, 3, 0, 200, keys({KC_SHIFT_TAB}), 200, false, 0, KC_SHIFT_TAB},
      {"ctrl-F ends", D, 2, 3, 0, 200, keys({"4", KC_CTRL_F}), 4, true, 0, KC_CTRL_F},
      {"a mouse event ends", D, 2, 3, 0, 200, keys({"4", KC_MOUSE}), 4, true, 0, KC_MOUSE},
      // Undo and redo are the loop's: the value typed is stored, a change of its own.
      {"ctrl-Z ends", D, 2, 3, 0, 200, keys({"4", KC_CTRL_Z}), 4, true, 0, KC_CTRL_Z},
      {"ctrl-Y ends", D, 2, 3, 0, 200, keys({"4", KC_CTRL_Y}), 4, true, 0, KC_CTRL_Y},
      {"a list steps from the last to the first", L, 1, 5, 0, 5, keys({"+", KC_TAB}), 1, true, 0,
       9},
      {"a list steps back from the first to the last", L, 1, 5, 0, 1, keys({"-", KC_TAB}), 5, true,
       0, 9},
      {"- on a value in no selection gives the last", L, 1, 5, 0, 3, keys({"-", KC_TAB}), 5, true,
       0, 9},
      {"+ on a value in no selection gives the first", L, 2, 5, 0, 300, keys({" ", KC_TAB}), 1,
       true, 0, 9},
      {"a list refuses digits", L, 1, 5, 0, 2, keys({"1", KC_BACKSPACE, KC_TAB}), 2, false, 2, 9},
      {"ESC on a wide list puts every byte back", L, 4, 5, 0, 0x12340007, keys({"+", KC_ESC}),
       0x12340007, false, 0, 27},
      {"a list value is stored sign-extended", L, 4, 5, 0, 2, keys({"+", KC_TAB}), 5, true, 0, 9},
  };
  for (const number_case& c : cases) {
    SCOPED_TRACE(c.what);
    storage s(c.size);
    field f = make(s, c.kind, c.width, c.max);
    // Only the list rows get selections. With them a decimal field would show a text in place of
    // its number.
    if (c.kind == FK_LIST) {
      f.fld_items = three;
      f.fld_nitems = 3;
    }
    put_field_value(&f, c.start);
    EXPECT_EQ(run(f, c.keys, c.end_key), c.beeps);
    EXPECT_EQ(get_field_value(&f), c.value);
    EXPECT_EQ((f.fld_kind & FLD_CHANGED) != 0, c.changed);
  }
}

TEST_F(values, a_selection_value_with_the_top_bit_fills_a_wide_field) {
  // The value 0xFFFF has its top bit set and is widened with its sign, so four bytes receive
  // 0xFFFFFFFF. The edit starts on 1, the last selection, and "+" wraps round to the first.
  const selection minus[] = {{0xFFFF, "None"}, {1, "One "}};
  storage s(4);
  field f = make(s, FK_LIST, 4);
  f.fld_items = minus;
  f.fld_nitems = 2;
  put_field_value(&f, 1);
  run(f, keys({"+", KC_TAB}), 9);
  EXPECT_EQ(get_field_value(&f), 0xFFFFFFFFu);
}

TEST_F(values, three_bytes_are_stored_and_the_fourth_is_never_touched) {
  storage s(4);
  s.set({0, 0, 0, 0xA5});
  field f = make(s, FK_HEX, 6);
  // The field is made one byte shorter than its storage, and 0xA5 behind it is the guard. "+" on
  // 0xFFFFFF wraps to 0 within 24 bits; a carry or a four-byte write would show in the guard.
  f.fld_size = 3;
  run(f, keys({"FFFFFF", "+", KC_TAB}), 9);
  EXPECT_EQ(s.bytes(), (std::vector<uint8_t>{0, 0, 0, 0xA5}));
}

TEST_F(values, selection_texts_give_way_to_digits_while_they_are_typed) {
  const selection named[] = {{1, "Low  "}, {2, "High "}};
  storage s(2);
  field f = make(s, FK_DECIMAL, 5);
  f.fld_items = named;
  f.fld_nitems = 2;
  put_field_value(&f, 2);
  std::vector<std::string> seen;
  log.each_key = [&] { seen.push_back(cells(f, 5)); };
  // This returns a reference to a setting shared by the whole program, so the edit has to restore
  // whatever it switches off while digits are typed.
  show_list_names() = 1;
  run(f, keys({"1", KC_TAB}), 9);
  // After the digit the number shows; after the edit, the flag is back.
  EXPECT_EQ(seen, (std::vector<std::string>{"High "}));
  EXPECT_EQ(cells(f, 5), "Low  ");
  EXPECT_EQ(attr_of(f), FIELD_COLOUR);
  EXPECT_EQ(show_list_names(), 1);

  seen.clear();
  // At the key 1 the field still shows the text of the old value, and at the key 2 the number
  // typed so far, "00001". Tab adds no picture, because an ending key does not reach on_key here.
  // The result 12 is in no selection and so stays a number even with the names switched on.
  run(f, keys({"1", "2", KC_TAB}), 9);
  EXPECT_EQ(seen, (std::vector<std::string>{"Low  ", "00001"}));
  EXPECT_EQ(get_field_value(&f), 12u);
  EXPECT_EQ(cells(f, 5), "00012");
}

struct date_case {
  const char* what;
  bool day_first;
  std::vector<uint16_t> start;  // month, day, year
  std::vector<uint16_t> keys;
  // The expected parts, also as month, day, year whatever day_first says.
  std::vector<uint16_t> date;
  bool changed;
  int beeps;
  int end_key;
};

// Short years are completed on leaving: 1 to 83 get 2000 added and 84 to 99 get 1900, so 5 becomes
// 2005 and 84 becomes 1984. This happens even if no digit was typed, which is why a stored year of
// 50 passed with Down counts as a change to 2050. A date with a zero part is left alone, so 4/0/77
// keeps its 77.
TEST_F(values, dates_are_typed_in_the_order_they_show) {
  // A digit that makes a part too large is refused, but the digits before it stay stored: "13" as
  // a month leaves 1. The next digit then starts that part again, so "01/32" followed by "3" gives
  // day 3. Whether the day exists in its month is checked only on leaving: 2/31 beeps at Tab and
  // the edit stays open until the day is set to 0.
  const date_case cases[] = {
      {"a short year becomes 1999",
       false,
       {6, 15, 2000},
       keys({"1/5/99", KC_TAB}),
       {1, 5, 1999},
       true,
       0,
       9},
      {"years 1 to 83 are this century",
       false,
       {6, 15, 2000},
       keys({"1/5/5", KC_TAB}),
       {1, 5, 2005},
       true,
       0,
       9},
      {"year 83 is 2083, 84 is 1984",
       false,
       {6, 15, 2000},
       keys({"1/5/84", KC_TAB}),
       {1, 5, 1984},
       true,
       0,
       9},
      {"a month of 13 beeps and starts again",
       false,
       {6, 15, 2000},
       keys({"13", KC_TAB}),
       {1, 15, 2000},
       true,
       1,
       9},
      {"two digits move past the separator",
       false,
       {0, 0, 0},
       keys({"12311999", KC_TAB}),
       {12, 31, 1999},
       true,
       0,
       9},
      {"- separates too", false, {0, 0, 0}, keys({"2-9-2024", KC_TAB}), {2, 9, 2024}, true, 0, 9},
      {"a day of 32 beeps and returns to the day",
       false,
       {0, 0, 0},
       keys({"01/32", "3", KC_TAB}),
       {1, 3, 0},
       true,
       1,
       9},
      {"day first takes the day first",
       true,
       {0, 0, 0},
       keys({"31-12-2083", KC_TAB}),
       {12, 31, 2083},
       true,
       0,
       9},
      {"day first refuses month 13",
       true,
       {0, 0, 0},
       keys({"01-13", KC_TAB}),
       {1, 1, 0},
       true,
       1,
       9},
      {"a year of 2084 beeps and returns to the year",
       false,
       {0, 0, 0},
       keys({"01/01/2084", "1999", KC_TAB}),
       {1, 1, 1999},
       true,
       1,
       9},
      {"typing past the year beeps",
       false,
       {0, 0, 0},
       keys({"01/01/1999", "5", KC_TAB}),
       {1, 1, 1999},
       true,
       1,
       9},
      {"a separator at the start beeps",
       false,
       {3, 3, 2003},
       keys({"/", KC_TAB}),
       {3, 3, 2003},
       false,
       1,
       9},
      {"a separator after a separator does nothing",
       false,
       {0, 0, 0},
       keys({"1//2", KC_TAB}),
       {1, 2, 0},
       true,
       0,
       9},
      {"letters beep", false, {3, 3, 2003}, keys({"x+ ", KC_TAB}), {3, 3, 2003}, false, 3, 9},
      {"delete steps back over the separator",
       false,
       {0, 0, 0},
       keys({"12/31", KC_BACKSPACE, "0", KC_TAB}),
       {12, 30, 0},
       true,
       0,
       9},
      {"delete in the year divides it",
       false,
       {0, 0, 0},
       keys({"1/1/199", KC_DEL, KC_DEL, "984", KC_TAB}),
       {1, 1, 1984},
       true,
       0,
       9},
      {"delete after the year beeps",
       false,
       {0, 0, 0},
       keys({"1/1/1999", KC_DEL, KC_TAB}),
       {1, 1, 1999},
       true,
       1,
       9},
      {"February 29 is always a day",
       false,
       {0, 0, 0},
       keys({"2/29/2001", KC_TAB}),
       {2, 29, 2001},
       true,
       0,
       9},
      {"02/31 cannot be left until the day is 0",
       false,
       {0, 0, 0},
       keys({"2/31/1999", KC_TAB, "2/00", KC_TAB}),
       {2, 0, 1999},
       true,
       1,
       9},
      {"a year between 100 and 1899 cannot be left",
       false,
       {0, 0, 0},
       keys({"1/1/150", KC_TAB, "1/1/1", KC_TAB}),
       {1, 1, 2001},
       true,
       1,
       9},
      {"a date with a zero part is left as it is",
       false,
       {0, 0, 0},
       keys({"4/0/77", KC_TAB}),
       {4, 0, 77},
       true,
       0,
       9},
      {"ESC puts all three parts back",
       false,
       {6, 15, 2000},
       keys({"06/20/1999", KC_ESC}),
       {6, 15, 2000},
       false,
       0,
       27},
      {"passing a short year through stores it whole",
       false,
       {6, 15, 50},
       keys({KC_DOWN}),
       {6, 15, 2050},
       true,
       0,
       KC_DOWN},
  };
  for (const date_case& c : cases) {
    SCOPED_TRACE(c.what);
    // The day order is program-wide state, so it is set in every row, false as well as true; a
    // day-first row would otherwise change the rows after it.
    the<cfl_state>().day_first = c.day_first;
    storage s(6);
    field f = make(s, FK_DATE, 10);
    set_date(s, c.start[0], c.start[1], c.start[2]);
    EXPECT_EQ(run(f, c.keys, c.end_key), c.beeps);
    EXPECT_EQ(date_of(f), c.date);
    EXPECT_EQ((f.fld_kind & FLD_CHANGED) != 0, c.changed);
  }
}

TEST_F(values, an_invalid_stored_date_holds_even_after_ESC) {
  storage s(6);
  field f = make(s, FK_DATE, 10);
  set_date(s, 2, 31, 1999);
  // ESC puts the invalid date back, which may not stand; a zero month may.
  script(keys({KC_ESC, KC_TAB, "0", KC_TAB}));
  // Two bells: one for ESC, whose restored 2/31 is refused, and one for the Tab after it. The 0
  // then clears the month, which makes the date one with a zero part, and the second Tab ends the
  // edit.
  EXPECT_EQ(edit_value(win, &f, nullptr), 9);
  EXPECT_EQ(con.bells(), 2);
  EXPECT_EQ(date_of(f), (std::vector<uint16_t>{0, 31, 1999}));
  EXPECT_EQ(cells(f, 10), "00/31/1999");
}

TEST_F(values, a_date_on_a_smaller_member_stays_inside_it) {
  storage s(3);
  s.set({0, 0, 0x5A});
  field f = make(s, FK_DATE, 10);
  // The month takes bytes 0 and 1 and the low byte of the day takes byte 2, over the 0x5A. The
  // year has no bytes, so its digits are lost and it reads as 0; the zero part is also what lets
  // Tab end the edit.
  run(f, keys({"12/31/1999", KC_TAB}), 9);
  // The month fits, the day's low byte fits, the rest is not there.
  EXPECT_EQ(s.bytes(), (std::vector<uint8_t>{12, 0, 31}));
  EXPECT_EQ(date_of(f), (std::vector<uint16_t>{12, 31, 0}));
}

struct time_case {
  const char* what;
  std::string start;
  std::vector<uint16_t> keys;
  std::string text;
  bool changed;
  int beeps;
  int end_key;
};

// Unlike a date, a time is a text that is overwritten character by character. A refused part stays
// on the field: "25" beeps and remains, and the later 1 replaces only its first digit, giving 15.
TEST_F(values, times_are_typed_in_place) {
  // "9999" beeps for the hours and again for the minutes, then Tab and Down are each refused, four
  // bells in all, and ESC ends with the old text. An invalid time that was not touched may be
  // left, unlike an invalid date. A refused Tab also returns to the hours, which is why "010203"
  // typed after it fills the whole time.
  const time_case cases[] = {
      {"a colon after one digit pads it", "12:34:56", keys({"9:5:03", KC_TAB}), "09:05:03", true, 0,
       9},
      {"hours over 23 beep, start again and keep the edit open", "12:34:56",
       keys({"25", KC_TAB, "1", KC_TAB}), "15:34:56", true, 2, 9},
      {"a time left invalid is refused until ESC puts it back", "12:34:56",
       keys({"9999", KC_TAB, KC_DOWN, KC_ESC}), "12:34:56", false, 4, 27},
      {"an invalid time as it was read is passed through", "99:99:99", keys({KC_TAB}), "99:99:99",
       false, 0, 9},
      {"minutes over 59 beep and return to the minutes", "12:34:56", keys({"1260", "15", KC_TAB}),
       "12:15:56", true, 1, 9},
      {"seconds over 59 beep and return to the seconds", "00:00:00",
       keys({"010260", "7", KC_TAB, "010203", KC_TAB}), "01:02:03", true, 2, 9},
      {"seconds end the text", "", keys({"235959", KC_TAB}), "23:59:59", true, 0, 9},
      {"typing past the seconds beeps", "12:34:56", keys({"123456", "7", KC_TAB}), "12:34:56",
       false, 1, 9},
      {"a colon after a colon does nothing", "12:34:56", keys({"1::", KC_TAB}), "01:34:56", true, 0,
       9},
      {"a colon at the start beeps", "12:34:56", keys({":", KC_TAB}), "12:34:56", false, 1, 9},
      {"delete steps back over the colon", "12:34:56", keys({"12", KC_BACKSPACE, "3", KC_TAB}),
       "13:34:56", true, 0, 9},
      {"delete at the start beeps", "12:34:56", keys({KC_DEL, KC_TAB}), "12:34:56", false, 1, 9},
      {"other characters beep", "12:34:56", keys({"a+ ", KC_TAB}), "12:34:56", false, 3, 9},
      {"ESC puts the text back", "12:34:56", keys({"0102", KC_ESC}), "12:34:56", false, 0, 27},
  };
  for (const time_case& c : cases) {
    SCOPED_TRACE(c.what);
    storage s(9);
    // The start text must fit the nine bytes of the storage. The zeros already there give it its
    // NUL and make the empty start an empty field.
    std::memcpy(s.data(), c.start.data(), c.start.size());
    field f = make(s, FK_TIME, 8);
    EXPECT_EQ(run(f, c.keys, c.end_key), c.beeps);
    EXPECT_EQ(text_of(s), c.text);
    EXPECT_EQ((f.fld_kind & FLD_CHANGED) != 0, c.changed);
  }
}

TEST_F(values, a_time_on_a_smaller_member_stays_inside_it) {
  storage s(4);
  field f = make(s, FK_TIME, 8);
  // ESC has to restore the member as it was, here four zeros, and may not write a time of eight
  // characters back into four bytes.
  run(f, keys({"123456", KC_ESC}), 27);
  EXPECT_EQ(s.bytes(), (std::vector<uint8_t>{0, 0, 0, 0}));
  // Tab keeps the part of 12:34:56 that fits, "12:3". The four bytes are full, so there is no NUL.
  run(f, keys({"123456", KC_TAB}), 9);
  EXPECT_EQ(s.bytes(), (std::vector<uint8_t>{'1', '2', ':', '3'}));
}

TEST_F(values, labels_answer_enter_through_their_hook) {
  field f{};
  f.fld_kind = FK_LABEL;
  f.fld_row = 1;
  f.fld_color = FIELD_COLOUR;
  f.fld_class = &testing::recording_class;
  prompt p{2, 0x0A, "Go to page 2"};
  f.fld_prompt = &p;
  std::vector<uint8_t> during;
  log.each_key = [&] { during.push_back(con.attr_at(win->top + 1, win->left + 2)); };
  script(keys({"x", KC_ENTER}));
  // Enter on a label returns 0 and not 13 as it does for a number. The "x" before it rings the
  // bell and does not end the edit.
  EXPECT_EQ(edit_value(win, &f, nullptr), 0);
  EXPECT_EQ(con.bells(), 1);
  // Only Enter reaches on_key, while the label shows in the editing colour.
  EXPECT_EQ(log.keys, (std::vector<uint16_t>{13}));
  EXPECT_EQ(during, (std::vector<uint8_t>{EDIT_COLOUR}));
  // The label ends in the colour of the field, not in the prompt's own 0x0A.
  EXPECT_EQ(con.attr_at(win->top + 1, win->left + 2), FIELD_COLOUR);
  EXPECT_FALSE(f.fld_kind & FLD_CHANGED);
}

TEST_F(values, F1_asks_the_class_for_help_and_ends) {
  storage s(1);
  field f = make(s, FK_DECIMAL, 3);
  EXPECT_EQ(run(f, keys({KC_F1}), KC_F1), 0);
  EXPECT_EQ(log.helps, 1);
  EXPECT_EQ(log.calls, (std::vector<std::string>{"enter", "help", "store"}));
  f.fld_class = nullptr;
  // Without a class F1 still ends the edit with its own code; only the help is missing, so the
  // count stays at 1.
  EXPECT_EQ(run(f, keys({KC_F1}), KC_F1), 0);
  EXPECT_EQ(log.helps, 1);
}

TEST_F(values, every_handled_key_reaches_on_key_and_the_hooks_may_be_missing) {
  storage s(1);
  field f = make(s, FK_DECIMAL, 3);
  run(f, keys({"1", KC_BACKSPACE, "+", KC_TAB}), 9);
  // Backspace arrives as DELETE_KEY, the code the editor works with, and not as the key that was
  // pressed. Tab is missing because, unlike in the line editor, the key that ends the edit is not
  // reported.
  EXPECT_EQ(log.keys, (std::vector<uint16_t>{'1', DELETE_KEY, '+'}));
  const field_class empty{};
  for (const field_class* cls : {static_cast<const field_class*>(nullptr), &empty}) {
    f.fld_class = cls;
    run(f, keys({"7", KC_F1}), KC_F1);
  }
  EXPECT_EQ(get_field_value(&f), 7u);
}

TEST_F(values, wrong_window_or_kind_is_refused_before_anything_happens) {
  storage s(1);
  field f = make(s, FK_DECIMAL, 3);
  window bogus{};
  EXPECT_EQ(edit_value(&bogus, &f, nullptr), -1);
  // 13 is written straight into fld_kind to get a kind the editor does not know. edit_field has to
  // pass on the -2 as it is.
  f.fld_kind = 13;
  EXPECT_EQ(edit_value(win, &f, nullptr), -2);
  EXPECT_EQ(edit_field(win, &f, nullptr), -2);
  EXPECT_TRUE(log.calls.empty());
}

TEST_F(values, edit_field_sends_text_lines_to_the_line_editor) {
  storage s(5);
  field f = make(s, FK_TEXT, 4);
  // F1 in the middle of the text tells the two editors apart: the value editor would return at
  // once and leave "c" and Enter in the queue.
  script(keys({"ab", KC_F1, "c", KC_ENTER}));
  // F1 would end the value editor; the line editor goes on.
  EXPECT_EQ(edit_field(win, &f, nullptr), 13);
  EXPECT_EQ(text_of(s), "abc");
  storage n(1);
  field g = make(n, FK_DECIMAL, 3);
  script(keys({"42", KC_TAB}));
  EXPECT_EQ(edit_field(win, &g, nullptr), 9);
  EXPECT_EQ(get_field_value(&g), 42u);
}

// Static for lack of captures in a plain function pointer. The fourth call reads the field and
// queues Tab, so con must point to the attached console and calls must be 0 when an edit starts.
struct idle_probe {
  static inline memory_console* con = nullptr;
  static inline int calls = 0;
  static inline uint32_t seen = 0;
  static void idle(window*, field* f, line*) {
    if (++calls < 4) return;
    seen = get_field_value(f);
    con->push_key(KC_TAB);
  }
};

TEST_F(values, each_digit_is_stored_while_the_idle_callback_runs) {
  storage s(2);
  field f = make(s, FK_DECIMAL, 3);
  idle_probe::con = &con;
  idle_probe::calls = 0;
  script(keys({"3", "7"}));
  EXPECT_EQ(edit_value(win, &f, idle_probe::idle), 9);
  // Not called while keys waited; then until the next key came.
  EXPECT_EQ(idle_probe::calls, 4);
  // The callback already finds 37 in the field while the edit is still open. A text field would
  // show its old content at this point, as its text is stored only at the end.
  EXPECT_EQ(idle_probe::seen, 37u);
}

struct line_probe {
  static inline memory_console* con = nullptr;
  static inline const line* idle_line = nullptr;
  static void idle(window*, field*, line* l) {
    idle_line = l;
    con->push_key(KC_F1);
  }
};

// The line the field belongs to reaches every hook of its class and the idle
// callback: the reactions act on it.
TEST_F(values, the_line_of_the_field_reaches_every_hook_and_the_idle_callback) {
  line_probe::con = &con;
  storage s(1);
  field f = make(s, FK_DECIMAL, 3);
  int anchor = 0;
  line* owner = reinterpret_cast<line*>(&anchor);
  script(keys({"1"}));
  EXPECT_EQ(edit_field(win, &f, line_probe::idle, owner), KC_F1);
  EXPECT_EQ(line_probe::idle_line, owner);
  EXPECT_EQ(log.calls, (std::vector<std::string>{"enter", "help", "store"}));
  // The expected length comes from the log itself. The check is that each hook call and each
  // reported key carried this owner, not how many there were.
  EXPECT_EQ(log.lines, std::vector<const line*>(log.calls.size() + log.keys.size(), owner));
}

TEST_F(values, without_a_screen_the_idle_callback_is_not_polled) {
  // The edit reads its keys from the console attached at that moment, so nothing queued on con can
  // reach it.
  memory_console batch(memory_console::options{true, true});
  attach_console(&batch);
  storage s(1);
  field f = make(s, FK_DECIMAL, 3);
  idle_probe::calls = 0;
  // An empty queue answers ESC at once.
  EXPECT_EQ(edit_value(win, &f, idle_probe::idle), 27);
  EXPECT_EQ(idle_probe::calls, 0);
  // batch is a local object and goes away with this test, so the fixture's console has to be
  // attached again before that.
  attach_console(&con);
}

TEST_F(values, every_key_code_ends_the_edit_or_goes_on) {
  // The last two entries give a date one byte and a time two, so that every key code also meets a
  // member far too small for its kind.
  struct kind_case {
    uint8_t kind;
    uint8_t size;
    uint8_t width;
  } kinds[] = {{FK_LABEL, 1, 0}, {FK_DECIMAL, 2, 5}, {FK_HEX, 4, 8},  {FK_BINARY, 1, 8},
               {FK_DATE, 6, 10}, {FK_TIME, 9, 8},    {FK_LIST, 1, 5}, {FK_TEXT_5, 3, 3},
               {FK_DATE, 1, 10}, {FK_TIME, 2, 8}};
  for (const kind_case& k : kinds) {
    SCOPED_TRACE(int(k.kind));
    storage s(k.size);
    field f = make(s, k.kind, k.width, k.kind == FK_DECIMAL ? 9999 : 0);
    // All kinds get the selections, not just the list. The decimal field then has texts to switch
    // off while digits are typed, which the check of show_list_names below relies on.
    f.fld_items = three;
    f.fld_nitems = 3;
    for (uint32_t code = 0; code <= 0xFFFF; ++code) con.push_key(uint16_t(code));
    int edits = 0;
    try {
      // Any result below 0 would be a refusal, and none of these kinds may be refused. The loop
      // has no end of its own and is left by the exception of the empty queue.
      for (;; ++edits) ASSERT_GE(edit_value(win, &f, nullptr), 0);
    } catch (const key_queue_empty&) {
    }
    EXPECT_EQ(con.keys_left(), 0u);
    EXPECT_GT(edits, 100);
    // The last edit was broken off by an exception and not by a key, so the setting has to be back
    // to 1 on that way out too.
    EXPECT_EQ(show_list_names(), 1);
  }
}

TEST_F(values, thousands_of_random_keys_keep_dates_and_times_in_their_storage) {
  std::mt19937 random(7);
  // Digits, the separators of both kinds, and "+" and blank, which dates and times refuse with a
  // beep.
  const char typed[] = "0123456789/-:+ ";
  for (uint8_t kind : {FK_DATE, FK_TIME}) {
    storage s(kind == FK_DATE ? 6 : 9);
    field f = make(s, kind, kind == FK_DATE ? 10 : 8);
    for (int i = 0; i < 50000; ++i) {
      uint32_t r = random();
      // About one key in 80 is a Tab and as many are backspaces. The Tabs that are accepted end an
      // edit, so the next one starts from whatever value was stored.
      if (r % 40 == 0)
        con.push_key(r % 80 == 0 ? KC_TAB : KC_BACKSPACE);
      else
        con.push_key(key_for_char(uint8_t(typed[r % (sizeof typed - 1)])));
    }
    try {
      for (;;) edit_value(win, &f, nullptr);
    } catch (const key_queue_empty&) {
    }
    char shown[FIELD_TEXT_SIZE];
    format_field(&f, shown);
    // The last edit was cut short at an arbitrary position, yet the text must have its full
    // length: ten characters for a date such as 12/31/1999 and eight for a time such as 12:34:56.
    EXPECT_EQ(std::strlen(shown), kind == FK_DATE ? 10u : 8u);
  }
}

}  // namespace
}  // namespace pv
