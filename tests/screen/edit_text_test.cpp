/*
 * Drives edit_text_line with scripted keys on a memory console and checks what an edit leaves
 * behind: the code that ended it, the bytes of the field, its changed mark, the bells and the
 * screen. A test fills a storage, builds a field over it with text_field and queues its keys
 * before the call, because the edit runs until a key ends it and a queue that runs dry throws
 * key_queue_empty. Hooks report through the fixture's log. The idle callbacks report through
 * static members, which a test has to set before it starts the edit.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "edit_fixture.h"
#include "screen/edit.h"

namespace pv {
namespace {

using testing::keys;
using testing::storage;

class text_lines : public testing::editing {
 protected:
  // A text line of the given storage holding text (no NUL when it fills it).
  field text_field(storage& s, const std::string& text, uint8_t width) {
    // The copy stops at the shorter of the two lengths. The storage starts zeroed, so a shorter
    // text already has its NUL, while a text as long as the member, such as six characters in six
    // bytes, has none.
    std::memcpy(s.data(), text.data(), std::min(text.size(), s.size()));
    field f{};
    set_field_kind(&f, FK_TEXT);
    f.fld_row = 4;
    f.fld_col = 20;
    f.fld_width = width;
    f.fld_color = FIELD_COLOUR;
    f.fld_data = s.data();
    // The size is narrowed to one byte, so a storage used here may hold at most 255 bytes.
    f.fld_size = uint8_t(s.size());
    f.fld_class = &testing::recording_class;
    return f;
  }
};

// The bytes a storage of the given size should hold: the text cut to that size, with zeros behind
// it. "WXYZ" in 4 bytes leaves no zero at all; "A\nB\rC" in 9 bytes is followed by four.
std::vector<uint8_t> text_bytes(const std::string& text, size_t size) {
  std::vector<uint8_t> b(size, 0);
  std::memcpy(b.data(), text.data(), std::min(text.size(), size));
  return b;
}

// Size and width are set apart from each other because either one can be the tighter bound on the
// length of the text.
struct text_case {
  const char* what;
  std::string stored;
  size_t size;
  uint8_t width;
  std::vector<uint16_t> keys;
  std::string result;  // the storage afterwards, up to its NUL
  // Whether FLD_CHANGED is expected. It can be set without any typing: Enter alone cuts ten
  // characters to a width of 8, and that counts as a change.
  bool changed;
  int beeps;
  int end_key;
};

TEST_F(text_lines, keys_act_as_the_table_says) {
  // Where the member is larger than the width, the width is the bound: "AB" in width 4 takes C and
  // D after End and beeps at E. The last row turns this round, with 4 bytes under a width of 10,
  // so four of the six digits go in and two beep. In insert mode a full text refuses a character
  // even at its start, since room would be needed at its end; X and Y both beep on "ABCD".
  const text_case cases[] = {
      {"typing overwrites from the start", "ABCD", 9, 8, keys({"xy", KC_ENTER}), "xyCD", true, 0,
       13},
      {"a text longer than the width is cut and stored", "ABCDEFGHIJ", 11, 8, keys({KC_ENTER}),
       "ABCDEFGH", true, 0, 13},
      {"overwrite at the width beeps", "AB", 9, 4, keys({KC_END, "CDE", KC_TAB}), "ABCD", true, 1,
       9},
      {"insert beeps on a full text wherever the cursor is", "ABCD", 9, 4,
       keys({KC_INS, KC_RIGHT, "X", KC_HOME, "Y", KC_ENTER}), "ABCD", false, 2, 13},
      {"insert in the middle moves the rest right", "ABD", 9, 5,
       keys({KC_RIGHT, KC_RIGHT, KC_INS, "C", KC_ENTER}), "ABCD", true, 0, 13},
      {"insert mode toggles back to overwrite", "ABCD", 9, 5, keys({KC_INS, KC_INS, "X", KC_ENTER}),
       "XBCD", true, 0, 13},
      {"del at the end changes nothing", "ABC", 9, 5, keys({KC_END, KC_DEL, KC_ENTER}), "ABC",
       false, 0, 13},
      {"del removes the character at the cursor", "ABC", 9, 5, keys({KC_RIGHT, KC_DEL, KC_ENTER}),
       "AC", true, 0, 13},
      {"backspace at the start beeps", "ABC", 9, 5, keys({KC_BACKSPACE, KC_ENTER}), "ABC", false, 1,
       13},
      {"backspace removes the character before the cursor", "ABC", 9, 5,
       keys({KC_END, KC_LEFT, KC_BACKSPACE, KC_ENTER}), "AC", true, 0, 13},
      {"ctrl-end at the start empties the text", "ABC", 9, 5, keys({KC_CTRL_END, KC_ENTER}), "",
       true, 0, 13},
      {"ctrl-end cuts at the cursor", "ABCDE", 9, 5,
       keys({KC_RIGHT, KC_RIGHT, KC_CTRL_END, KC_TAB}), "AB", true, 0, 9},
      {"left at the start and right at the end beep", "AB", 9, 5,
       keys({KC_LEFT, KC_END, KC_RIGHT, KC_ENTER}), "AB", false, 2, 13},
      {"typing at the end appends", "AB", 9, 5, keys({KC_END, "C", KC_ENTER}), "ABC", true, 0, 13},
      {"page keys and control characters beep and go on", "AB", 9, 5,
       keys({KC_PGUP, KC_PGDN, uint16_t(0x0001), uint16_t(0x0000), "Z", KC_ENTER}), "ZB", true, 4,
       13},
      {"ESC leaves the stored text", "ABC", 9, 5, keys({"xyz", KC_ESC}), "ABC", false, 0, 27},
      {"ESC keeps even a text longer than the width", "ABCDEFGHIJ", 11, 8, keys({KC_ESC}),
       "ABCDEFGHIJ", false, 0, 27},
      {"up ends", "AB", 9, 5, keys({"X", KC_UP}), "XB", true, 0, KC_UP},
      {"down ends", "AB", 9, 5, keys({KC_DOWN}), "AB", false, 0, KC_DOWN},
      {"shift-tab ends", "AB", 9, 5, keys({KC_SHIFT_TAB}), "AB", false, 0, KC_SHIFT_TAB},
      {"F2 ends", "AB", 9, 5, keys({KC_F2}), "AB", false, 0, KC_F2},
      {"F10 ends", "AB", 9, 5, keys({KC_F10}), "AB", false, 0, KC_F10},
      {"F12 ends", "AB", 9, 5, keys({KC_F12}), "AB", false, 0, KC_F12},
      // Find and a click are the main loop's: the text typed so far is kept.
      {"ctrl-F ends", "AB", 9, 5, keys({"X", KC_CTRL_F}), "XB", true, 0, KC_CTRL_F},
      {"a mouse event ends", "AB", 9, 5, keys({"X", KC_MOUSE}), "XB", true, 0, KC_MOUSE},
      {"F1 does not end", "AB", 9, 5, keys({KC_F1, "X", KC_ENTER}), "XB", true, 0, 13},
      // A prompt's text has no line, and so no undo: a name is never taken by them.
      {"ctrl-Z and ctrl-Y beep in a prompt", "AB", 9, 5,
       keys({"X", KC_CTRL_Z, KC_CTRL_Y, KC_ENTER}), "XB", true, 2, 13},
      {"characters above 127 are typed", "AB", 9, 5, keys({uint16_t(0x0082), KC_ENTER}),
       "\x82"
       "B",
       true, 0, 13},
      {"a length beyond the member is bounded by it", "", 4, 10, keys({"123456", KC_ENTER}), "1234",
       true, 2, 13},
  };
  for (const text_case& c : cases) {
    SCOPED_TRACE(c.what);
    storage s(c.size);
    field f = text_field(s, c.stored, c.width);
    script(c.keys);
    // Storage and field are new for each row but the console is shared, so the bells are compared
    // with the count taken before the edit.
    int bells = con.bells();
    EXPECT_EQ(edit_text_line(win, &f, nullptr), c.end_key);
    // The length is searched within the member only, as a text that fills it has no NUL to stop
    // at.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(s.data()),
                          strnlen(reinterpret_cast<char*>(s.data()), s.size())),
              c.result);
    EXPECT_EQ((f.fld_kind & FLD_CHANGED) != 0, c.changed);
    EXPECT_EQ(con.bells() - bells, c.beeps);
    // An empty queue proves that the ending key was the last of the script. An edit that ended too
    // early would leave its remaining keys to the next row.
    EXPECT_EQ(con.keys_left(), 0u);
  }
}

TEST_F(text_lines, a_text_that_fills_its_member_has_no_nul) {
  storage s(4);
  field f = text_field(s, "AB", 4);
  script(keys({"WXYZ", KC_ENTER}));
  EXPECT_EQ(edit_text_line(win, &f, nullptr), 13);
  EXPECT_EQ(s.bytes(), text_bytes("WXYZ", 4));
  // Shortened again, it ends with a NUL and the bytes behind it stay.
  script(keys({KC_END, KC_BACKSPACE, KC_BACKSPACE, KC_ENTER}));
  // End puts the cursor behind Z, and the two backspaces remove Z and Y. The NUL goes to index 2,
  // where Y was; index 3 still holds the old Z, because the store writes no further than the NUL.
  edit_text_line(win, &f, nullptr);
  EXPECT_EQ(s.bytes(), (std::vector<uint8_t>{'W', 'X', 0, 'Z'}));
}

TEST_F(text_lines, a_stored_text_without_nul_is_read_within_its_member) {
  storage s(6);
  field f = text_field(s, "ABCDEF", 6);
  // Six characters fill both the width and the member, so G finds no room and rings the one bell.
  // Finding the end of the text must not depend on a NUL, since there is none in the six bytes.
  script(keys({KC_END, "G", KC_ENTER}));
  EXPECT_EQ(edit_text_line(win, &f, nullptr), 13);
  EXPECT_EQ(con.bells(), 1);
  EXPECT_EQ(s.bytes(), text_bytes("ABCDEF", 6));
  EXPECT_FALSE(f.fld_kind & FLD_CHANGED);
}

TEST_F(text_lines, a_long_text_keeps_its_tail_unless_edited) {
  // A text-lines row: 120 characters and a NUL, shown 120 wide.
  std::string text;
  for (int i = 0; i < 120; ++i) text += char('A' + i % 26);
  storage s(121);
  field f = text_field(s, text, 120);
  script(keys({KC_END, KC_ENTER}));
  edit_text_line(win, &f, nullptr);
  // Nothing was edited, so nothing may be written. Storing the shorter working copy here would cut
  // characters 80 to 119 off a line the user merely passed through.
  EXPECT_EQ(s.bytes(), text_bytes(text, 121));
  EXPECT_FALSE(f.fld_kind & FLD_CHANGED);

  // The working copy holds 80 characters: an edit stores those.
  script(keys({KC_END, "!", "x", KC_HOME, "z", KC_ENTER}));
  // In the full working copy "!" and "x" find no room and beep; after Home, "z" overwrites the
  // first character. What is stored is "z" and characters 1 to 79 of the old text, 80 in all, and
  // the 40 behind them are given up.
  edit_text_line(win, &f, nullptr);
  EXPECT_EQ(con.bells(), 2);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(s.data())), "z" + text.substr(1, 79));
  EXPECT_TRUE(f.fld_kind & FLD_CHANGED);
}

TEST_F(text_lines, the_field_shows_in_the_editing_colour_and_returns_to_its_own) {
  storage s(11);
  field f = text_field(s, "ABCDEFGHIJ", 8);
  prompt p{2, 0x0A, "Sign-on:"};
  f.fld_prompt = &p;
  // The screen while editing, as on_key sees it: text, last cell, the cell after.
  std::vector<std::string> seen;
  // This runs inside on_key, before the key has acted on the text. Three keys therefore give three
  // pictures, and the "x" typed second shows only in the third, taken at Enter.
  log.each_key = [&] {
    seen.push_back(cells(f, 10) + "|" + std::to_string(attr_of(f, 7)) + "|" +
                   std::to_string(attr_of(f, 8)));
  };
  script(keys({KC_RIGHT, "x", KC_ENTER}));
  EXPECT_EQ(edit_text_line(win, &f, nullptr), 13);
  // With 0x74 as 116 and 0x0E as 14, each picture ends in "|116|14": cell 7 is the last of the
  // width of 8 and has the editing colour, while cell 8 lies outside and keeps the field's.
  const std::string in = "|" + std::to_string(EDIT_COLOUR) + "|" + std::to_string(FIELD_COLOUR);
  // The line is drawn again before the next key is awaited.
  EXPECT_EQ(seen,
            (std::vector<std::string>{"ABCDEFGH  " + in, "ABCDEFGH  " + in, "AxCDEFGH  " + in}));
  EXPECT_EQ(cells(f, 10), "AxCDEFGH  ");
  EXPECT_EQ(attr_of(f, 0), FIELD_COLOUR);
  EXPECT_EQ(attr_of(f, 7), FIELD_COLOUR);
  // The prompt in its own colour at its column.
  EXPECT_EQ(char(con.char_at(win->top + 4, win->left + 2)), 'S');
  EXPECT_EQ(con.attr_at(win->top + 4, win->left + 2), 0x0A);
}

TEST_F(text_lines, line_breaks_in_a_stored_text_show_as_blanks) {
  storage s(9);
  field f = text_field(s, "A\nB\rC", 8);
  script(keys({KC_ENTER}));
  edit_text_line(win, &f, nullptr);
  EXPECT_EQ(cells(f, 8), "A B C   ");
  // Nothing was scrolled or moved to another row.
  for (int c = win->left; c <= win->right; ++c) EXPECT_EQ(con.char_at(win->top + 5, c), ' ');
  // The blanks belong to the display alone. The line feed and the carriage return must still be in
  // the storage after the edit.
  EXPECT_EQ(s.bytes(), text_bytes("A\nB\rC", 9));
}

TEST_F(text_lines, the_cursor_follows_the_position_and_insert_mode_halves_it) {
  con.set_cursor_shape(6, 7);
  storage s(9);
  field f = text_field(s, "AB", 4);
  // Eight keys give eight shapes. The start line is in the high byte, and 6 / 2 - 1 = 2 turns
  // 0x0607 into 0x0207. Ins has already switched the mode when on_key is called for it, so the
  // second shape is the halved one. "CD" fills the width of 4, and the bit 0x2000 that hides the
  // cursor shows from the next key on, which is Enter.
  script(keys({KC_RIGHT, KC_INS, KC_INS, KC_INS, KC_END, "CD", KC_ENTER}));
  EXPECT_EQ(edit_text_line(win, &f, nullptr), 13);
  // Insert mode: start line 6 / 2 - 1; at the width the cursor is hidden.
  EXPECT_EQ(log.shapes, (std::vector<uint16_t>{0x0607, 0x0207, 0x0607, 0x0207, 0x0207, 0x0207,
                                               0x0207, 0x2207}));
  // At the end it is back in its shape, hidden.
  EXPECT_EQ(con.cursor_shape(), 0x0607 | 0x2000);
  // Its place while a key was awaited: the field's cell at the position.
  EXPECT_EQ(con.cursor_row(), win->top + 4);
  EXPECT_EQ(con.cursor_col(), win->left + 20 + 4);
}

TEST_F(text_lines, a_cursor_with_start_line_0_stays_whole_in_insert_mode) {
  con.set_cursor_shape(0, 7);
  storage s(9);
  field f = text_field(s, "AB", 4);
  script(keys({KC_INS, KC_ENTER}));
  edit_text_line(win, &f, nullptr);
  // The first shape belongs to Ins itself, so insert mode is already on. Halving would give 0 / 2
  // - 1 = -1, which is no scan line; the shape must stay as it was.
  EXPECT_EQ(log.shapes[0], 0x0007);
}

TEST_F(text_lines, hooks_are_called_in_order_and_may_be_missing) {
  storage s(9);
  field f = text_field(s, "AB", 4);
  script(keys({"X", KC_F1, KC_ESC}));
  EXPECT_EQ(edit_text_line(win, &f, nullptr), 27);
  // The store hook is called after ESC as well, although the typed X is dropped. A hook cannot
  // take the call as a sign that the data changed.
  EXPECT_EQ(log.calls, (std::vector<std::string>{"enter", "help", "store"}));
  // Every key reaches on_key, the ending key too.
  EXPECT_EQ(log.keys, (std::vector<uint16_t>{'X', KC_F1, 27}));

  const field_class empty{};
  // Both ways to have no hooks are tried: no class at all, and a class whose members are all null.
  // F1 is in the script so that the help hook is looked up too. The cast gives both list items one
  // pointer type.
  for (const field_class* cls : {static_cast<const field_class*>(nullptr), &empty}) {
    f.fld_class = cls;
    script(keys({"Y", KC_F1, KC_ENTER}));
    EXPECT_EQ(edit_text_line(win, &f, nullptr), 13);
  }
  EXPECT_EQ(s.bytes()[0], 'Y');
}

TEST_F(text_lines, wrong_window_or_kind_is_refused_before_anything_happens) {
  storage s(9);
  field f = text_field(s, "AB", 4);
  window bogus{};
  EXPECT_EQ(edit_text_line(&bogus, &f, nullptr), -1);
  EXPECT_EQ(edit_text_line(nullptr, &f, nullptr), -1);
  set_field_kind(&f, FK_DECIMAL);
  EXPECT_EQ(edit_text_line(win, &f, nullptr), -2);
  // An empty log shows that not even the enter hook ran, and the count of key waits that no key
  // was asked for: window and kind are checked first.
  EXPECT_TRUE(log.calls.empty());
  EXPECT_EQ(con.key_waits(), 0);
}

// The idle callback is a plain function pointer and cannot capture anything, so the console, the
// counter and the result are static. They outlive a test; con must be set and calls put back to 0
// before each use.
struct idle_script {
  static inline memory_console* con = nullptr;
  static inline int calls = 0;
  static inline std::string seen;
  static void idle(window*, field* f, line*) {
    // The first two calls do nothing, which shows that the editor keeps polling. The third queues
    // Enter; without it the edit would never end.
    if (++calls < 3) return;
    seen = reinterpret_cast<char*>(f->fld_data);
    con->push_key(KC_ENTER);
  }
};

TEST_F(text_lines, the_idle_callback_runs_while_no_key_waits) {
  storage s(9);
  field f = text_field(s, "AB", 4);
  idle_script::con = &con;
  idle_script::calls = 0;
  script(keys({"X"}));
  EXPECT_EQ(edit_text_line(win, &f, idle_script::idle), 13);
  EXPECT_EQ(idle_script::calls, 3);
  // The text reaches the field only at the end.
  EXPECT_EQ(idle_script::seen, "AB");
  EXPECT_EQ(s.bytes()[0], 'X');
}

struct line_probe {
  static inline memory_console* con = nullptr;
  static inline const line* idle_line = nullptr;
  static inline const line* room_line = nullptr;
  static void idle(window*, field*, line* l) {
    idle_line = l;
    con->push_key(KC_ENTER);
  }
};

// The line the field belongs to reaches every hook of its class and the idle
// callback: the reactions act on it.
TEST_F(text_lines, the_line_of_the_field_reaches_every_hook_and_the_idle_callback) {
  line_probe::con = &con;
  // recording_class is const and shared, so the extra hook goes into a copy. It notes its line in
  // a static member and not in the log, and so does not count in the comparison with log.lines
  // below.
  field_class with_room = testing::recording_class;
  with_room.text_room = [](const field*, line* l) {
    line_probe::room_line = l;
    return -1;
  };
  storage s(9);
  field f = text_field(s, "AB", 4);
  f.fld_class = &with_room;
  // Only the address matters: the hooks and the callback note the pointer, and the test compares
  // it without reading a line through it.
  int anchor = 0;
  line* owner = reinterpret_cast<line*>(&anchor);
  script(keys({"X", KC_F1}));
  EXPECT_EQ(edit_text_line(win, &f, line_probe::idle, owner), 13);
  EXPECT_EQ(line_probe::idle_line, owner);
  EXPECT_EQ(line_probe::room_line, owner);
  EXPECT_EQ(log.calls, (std::vector<std::string>{"enter", "help", "store"}));
  // Three calls (enter, help, store) and three keys (X, F1 and the Enter queued by the callback)
  // make six entries, each of them the same owner.
  EXPECT_EQ(log.lines, std::vector<const line*>(log.calls.size() + log.keys.size(), owner));
}

// On a page's line Ctrl+Z and Ctrl+Y end the edit with the text typed
// stored, so that the loop takes it back or puts it again as one change.
TEST_F(text_lines, undo_keys_end_the_edit_of_a_line) {
  int anchor = 0;
  line* owner = reinterpret_cast<line*>(&anchor);
  // Passing an owner is what makes the difference: without a line the same two keys beep and the
  // edit goes on, as the prompt row in the table above shows.
  for (uint16_t undo_key : {KC_CTRL_Z, KC_CTRL_Y}) {
    storage s(9);
    field f = text_field(s, "AB", 5);
    script(keys({"X", undo_key}));
    EXPECT_EQ(edit_text_line(win, &f, nullptr, owner), undo_key);
    EXPECT_STREQ(reinterpret_cast<char*>(s.data()), "XB");
    EXPECT_EQ(con.keys_left(), 0u);
  }
}

TEST_F(text_lines, every_key_code_ends_the_edit_or_goes_on) {
  storage s(7);
  field f = text_field(s, "ABCDEF", 6);
  // All 65536 codes are queued at once and the loop starts a new edit whenever one ends. The
  // exception from the empty queue is the normal way out, in the middle of the last edit.
  for (uint32_t k = 0; k <= 0xFFFF; ++k) con.push_key(uint16_t(k));
  int edits = 0;
  try {
    for (;; ++edits) {
      int key = edit_text_line(win, &f, nullptr);
      ASSERT_GE(key, 0);
      ASSERT_LE(strnlen(reinterpret_cast<char*>(s.data()), s.size()), 6u);
    }
  } catch (const key_queue_empty&) {
  }
  EXPECT_EQ(con.keys_left(), 0u);
  // An editor that swallowed every code without ending would drain the queue as well, so the
  // number of finished edits needs a lower bound of its own.
  EXPECT_GT(edits, 700);
}

TEST_F(text_lines, thousands_of_random_keys_keep_to_the_storage) {
  // The fixed seed gives the same keys on every run, so a failure can be repeated.
  std::mt19937 random(9);
  const uint16_t special[] = {KC_INS,  KC_DEL,   KC_BACKSPACE, KC_HOME, KC_END,
                              KC_LEFT, KC_RIGHT, KC_CTRL_END,  KC_F1,   KC_PGUP};
  // The sizes lie on both sides of the 80 characters of the working copy. The width is always 3
  // more than the size, which leaves the member as the tighter bound, and the q's fill it without
  // a NUL.
  for (uint8_t size : {1, 2, 5, 81, 200}) {
    storage s(size);
    field f = text_field(s, std::string(size, 'q'), uint8_t(size + 3));
    for (int i = 0; i < 20000; ++i) {
      uint32_t r = random();
      // Two keys in three are special ones and the rest are printable characters from blank to
      // "~". None of these ends a text edit, so that is left to the Enter added now and then.
      con.push_key(r % 3 ? special[r % 10] : key_for_char(uint8_t(' ' + r % 95)));
      if (r % 997 == 0) con.push_key(KC_ENTER);
    }
    try {
      for (;;) edit_text_line(win, &f, nullptr);
    } catch (const key_queue_empty&) {
    }
    // For 200 bytes the limit is 80, which holds only after a changed edit has been stored: the
    // text starts with 200 characters.
    EXPECT_LE(strnlen(reinterpret_cast<char*>(s.data()), size), std::min<size_t>(size, 80));
  }
}

}  // namespace
}  // namespace pv
