// The editor on screens larger than 80 x 25, and a screen that changes size
// while it runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "console/keys.h"
#include "editor/screen.h"
#include "model/model.h"
#include "testlib/editor_session.h"
#include "testlib/golden.h"

namespace pv {
namespace {

using testing::place;
using testing::resize_to;
using testing::step;

constexpr uint16_t TAB = KC_TAB;

// Every cell, character and attribute, and the cursor where it shows.
struct screen_copy {
  std::vector<uint16_t> cells;
  int cursor_row, cursor_col;
  bool cursor_shown;
  bool operator==(const screen_copy& o) const {
    return cells == o.cells && cursor_shown == o.cursor_shown &&
           (!cursor_shown || (cursor_row == o.cursor_row && cursor_col == o.cursor_col));
  }
};

// Where two screens first differ, for a failure's message.
std::string difference(const screen_copy& a, const screen_copy& b, int cols) {
  if (a.cells.size() != b.cells.size()) return "sizes differ";
  for (size_t i = 0; i < a.cells.size(); ++i)
    if (a.cells[i] != b.cells[i]) {
      char text[96];
      std::snprintf(text, sizeof text, "row %d col %d: %04X, not %04X", int(i) / cols,
                    int(i) % cols, a.cells[i], b.cells[i]);
      return text;
    }
  char text[96];
  std::snprintf(text, sizeof text, "cursor %d,%d shown %d, not %d,%d shown %d", a.cursor_row,
                a.cursor_col, a.cursor_shown, b.cursor_row, b.cursor_col, b.cursor_shown);
  return text;
}

screen_copy copy_of(const memory_console& con) {
  screen_copy s{{}, con.cursor_row(), con.cursor_col(), con.cursor_visible()};
  for (int r = 0; r < con.rows(); ++r)
    for (int c = 0; c < con.cols(); ++c) s.cells.push_back(con.cell(r, c));
  return s;
}

// The first column of row that shows text (code page 437 bytes), -1 if none.
int column_of(const memory_console& con, int row, const std::string& text) {
  for (int c = 0; c + int(text.size()) <= con.cols(); ++c) {
    bool same = true;
    for (size_t i = 0; i < text.size() && same; ++i)
      same = con.char_at(row, c + int(i)) == uint8_t(text[i]);
    if (same) return c;
  }
  return -1;
}

class layout : public testing::sample_session {
 protected:
  void start_at(int rows, int cols) {
    start_rows = rows;
    start_cols = cols;
  }
};

// The title lines on top, the page windows down to the key help on the
// bottom three rows, the keys beyond the first ones above them, all in the
// 80 columns centred; a box in the middle of the screen.
TEST_F(layout, LargerScreens) {
  struct {
    int rows, cols;
    std::vector<step> keys;
    const char* golden;
  } const cases[] = {
      {40, 100, {}, "editor/layout_100x40.txt"},
      {60, 132, {}, "editor/layout_132x60.txt"},
      // A change marked, its hints in the alert colour, and the quit question.
      {60, 132, {"5", KC_ENTER, KC_ESC}, "editor/layout_132x60_quit_question.txt"},
  };
  for (const auto& c : cases) {
    start_at(c.rows, c.cols);
    replay(c.keys);
    testing::expect_golden(c.golden, con().screen_text());
  }
  // The colours of the last case: the mark and the hints in the alert colour,
  // the added key line in the normal one.
  const int left = (132 - 80) / 2;
  EXPECT_EQ(con().attr_at(3, left + 78), colour(CLR_ALERT));
  EXPECT_EQ(con().attr_at(58, left + 27), colour(CLR_ALERT));
  EXPECT_EQ(con().attr_at(59, left + 60), colour(CLR_ALERT));
  EXPECT_EQ(con().attr_at(56, left + 1), colour(CLR_NORMAL));
}

// The keys beyond the first ones come with the first row more than 25:
// the page windows keep their 18 rows there, the key help its three.
TEST_F(layout, TheAddedKeyLineNeedsARowOfItsOwn) {
  struct {
    int rows, cols;
    bool added;
    int page_rows;
  } const sizes[] = {
      {25, 80, false, 18}, {25, 81, false, 18}, {26, 80, true, 18}, {27, 81, true, 19}};
  for (const auto& s : sizes) {
    start_at(s.rows, s.cols);
    replay({});
    EXPECT_EQ(at().p->win->bottom - at().p->win->top + 1, s.page_rows) << s.rows;
    EXPECT_EQ(
        con().row_text(s.rows - 4).find(" <F3> Find   <F7> Changes   Ctrl+Z Undo   Ctrl+Y Redo"),
        s.added ? 0 : std::string::npos)
        << s.rows << ": " << con().row_text(s.rows - 4);
    EXPECT_EQ(con().row_text(s.rows - 1).find(" to change windows"), 0u) << s.rows;
  }
}

// The sample's longest page, the fixed disk types, and the power management
// page scroll at 80 x 25. The 48 lines need 48 rows and the 8 of the titles,
// borders and key help: 120 x 50 shows 42 of them, 56 rows show them
// whole, 55 do not. Every other page fits whole.
TEST_F(layout, TheLongestPage) {
  struct {
    int rows;
    int in_view;
  } const sizes[] = {{25, 18}, {50, 42}, {55, 47}, {56, 48}};
  for (const auto& s : sizes) {
    start_at(s.rows, 120);
    replay({});
    for (const page* p = at().p; p; p = p->next) {
      int lines = 0, in_view = 0;
      for (const line* l = p->first_line; l; l = l->next, ++lines)
        if (line_visible(l)) ++in_view;
      if (std::string(p->title) == "Fixed Disk Types") {
        EXPECT_EQ(lines, 48);
      }
      if (std::string(p->title) == "Power Management") {
        EXPECT_EQ(lines, 21);
      }
      EXPECT_EQ(in_view, std::min(lines, s.in_view)) << p->title << " at " << s.rows << " rows";
    }
  }
}

// A new size while the editor runs gives the screen a run started on that
// size shows after the same keys, box, cursor and value being typed
// included; the old size again gives the old screen back exactly, with the
// cursor on the same line.
TEST_F(layout, ResizingLaysTheScreenOutAgain) {
  const std::vector<step> disk_types = {TAB, TAB, TAB, TAB, TAB};
  struct {
    const char* what;
    std::vector<step> keys;
  } const cases[] = {
      {"the first screen", {}},
      {"the end of the disk types", {TAB, TAB, TAB, TAB, TAB, KC_END}},
      {"a value being typed", {KC_DOWN, "1"}},
      {"a text being typed", {TAB, TAB, "Hi", KC_LEFT}},
      {"a box", {KC_F1}},
      {"the change list", {"7", KC_ENTER, KC_F7}},
      {"the find prompt", {KC_F3, "boo"}},
      {"the quit question", {"7", KC_ENTER, KC_ESC}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (resize_to size : {resize_to{60, 132}, resize_to{40, 100}, resize_to{50, 120}}) {
      start_at(size.rows, size.cols);
      replay(c.keys);
      const screen_copy fresh = copy_of(con());
      const place fresh_at = where();

      start_at(25, 80);
      replay(c.keys);
      const screen_copy before = copy_of(con());
      const place before_at = where();
      std::vector<step> keys = c.keys;
      keys.push_back(size);
      replay(keys);
      EXPECT_TRUE(copy_of(con()) == fresh)
          << size.rows << " rows: " << difference(copy_of(con()), fresh, size.cols) << "\n"
          << con().screen_text();
      EXPECT_EQ(where(), before_at);
      EXPECT_EQ(where(), fresh_at);

      keys.push_back(resize_to{25, 80});
      replay(keys);
      EXPECT_TRUE(copy_of(con()) == before)
          << "back from " << size.rows << " rows: " << difference(copy_of(con()), before, 80)
          << "\n"
          << con().screen_text();
      EXPECT_EQ(where(), before_at);
    }
  }
}

// What was typed before a resize stays in the edit: the keys after it go on
// with it.
TEST_F(layout, AnEditGoesOnAfterAResize) {
  replay({"1", resize_to{60, 132}, "2", resize_to{25, 80}, "3", KC_ENTER});
  EXPECT_NE(con().row_text(3).find("Boot delay (seconds)       123"), std::string::npos)
      << con().screen_text();
  replay({TAB, TAB, "Hi", resize_to{60, 132}, "!", KC_ENTER});
  EXPECT_NE(con().row_text(3).find("Hi!OK Palvane sample BIOS 1.02"), std::string::npos)
      << con().screen_text();
}

// PgUp and PgDn move by the window's height less one, as at 80 x 25: from
// the first disk type, 16 lines at 25 rows, 30 at 40; at 60 the page shows
// whole and PgDn goes to its last line.
TEST_F(layout, PageKeysMoveByTheTallerWindow) {
  struct {
    int rows;
    int after_one, after_two, back;
  } const sizes[] = {
      {25, 17, 33, 17},
      {40, 31, 47, 17},
      {60, 47, 47, 1},
  };
  for (const auto& s : sizes) {
    start_at(s.rows, 80);
    replay({TAB, TAB, TAB, TAB, TAB, KC_PGDN});
    EXPECT_EQ(where(), (place{6, s.after_one, 0})) << s.rows;
    EXPECT_TRUE(line_visible(at().l));
    replay({TAB, TAB, TAB, TAB, TAB, KC_PGDN, KC_PGDN});
    EXPECT_EQ(where(), (place{6, s.after_two, 0})) << s.rows;
    replay({TAB, TAB, TAB, TAB, TAB, KC_PGDN, KC_PGDN, KC_PGUP});
    EXPECT_EQ(where(), (place{6, s.back, 0})) << s.rows;
    EXPECT_TRUE(line_visible(at().l));
  }
}

// Clicks and the wheel where the larger screen shows the lines: a field is
// chosen at its cell; the margins beside the 80 columns, the borders and
// the key help do nothing.
TEST_F(layout, TheMouseFollowsTheLayout) {
  start_at(60, 132);
  replay({});
  const int left = (132 - 80) / 2;
  const int fast_boot = column_of(con(), 4, "Yes");
  const int halt_on = column_of(con(), 7, "All, but keyboard");
  ASSERT_GT(fast_boot, left);
  ASSERT_GT(halt_on, left);
  struct {
    const char* what;
    std::vector<step> keys;
    place at;
  } const cases[] = {
      {"a field", {step(mouse_action::click, 4, fast_boot)}, {1, 1, 0}},
      {"a prompt's line", {step(mouse_action::click, 7, left + 3)}, {1, 4, 0}},
      {"after a resize",
       {resize_to{25, 80}, step(mouse_action::click, 7, halt_on - left)},
       {1, 4, 0}},
      {"the left margin", {step(mouse_action::click, 4, left - 1)}, {1, 0, 0}},
      {"the right margin", {step(mouse_action::click, 4, left + 80)}, {1, 0, 0}},
      {"the border", {step(mouse_action::click, 4, left)}, {1, 0, 0}},
      {"a row below the lines", {step(mouse_action::click, 40, fast_boot)}, {1, 0, 0}},
      {"the added key help", {step(mouse_action::click, 56, left + 5)}, {1, 0, 0}},
      {"the wheel",
       {step(mouse_action::wheel_down, 0, 0), step(mouse_action::wheel_down, 0, 0)},
       {1, 2, 0}},
  };
  for (const auto& c : cases) {
    replay(c.keys);
    EXPECT_EQ(where(), c.at) << c.what;
  }
}

// Sizes changed at random between keys that move, edit and open boxes,
// the least, the most and past both among them: the run goes on, the
// cursor's line stays in view, and the key help keeps to the bottom.
TEST_F(layout, ManyResizesBetweenKeys) {
  const std::vector<step> keys = {KC_DOWN, KC_UP,    KC_PGDN, KC_PGUP, KC_HOME,      KC_END,
                                  KC_TAB,  KC_RIGHT, "4",     KC_F1,   KC_SHIFT_TAB, KC_ENTER};
  const resize_to sizes[] = {{25, 80},  {26, 81},   {24, 79},   {40, 100},
                             {60, 132}, {255, 432}, {256, 433}, {1000, 1000}};
  std::mt19937 random(19);
  for (int script = 0; script < 8; ++script) {
    std::vector<step> steps;
    resize_to last{25, 80};
    for (int n = 0; n < 60; ++n) {
      if (random() % 3 == 0) {
        last = sizes[random() % std::size(sizes)];
        steps.push_back(last);
      } else {
        steps.push_back(keys[random() % keys.size()]);
      }
    }
    // A box the last key opened closes.
    steps.push_back(KC_ENTER);
    replay(steps);
    const int rows = std::clamp(last.rows, SCREEN_ROWS, MAX_SCREEN_ROWS);
    ASSERT_EQ(con().rows(), rows);
    ASSERT_TRUE(at().l) << script;
    EXPECT_TRUE(line_visible(at().l)) << script;
    EXPECT_EQ(at().p->win->bottom, rows > SCREEN_ROWS ? rows - 6 : 20) << script;
    EXPECT_NE(con().row_text(rows - 1).find(" to change windows         <F6>"), std::string::npos)
        << script << "\n"
        << con().screen_text();
  }
}

}  // namespace
}  // namespace pv
