// Find (F3, Ctrl+F) and the mouse in the main loop, over the memory console.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bcf/bcf.h"
#include "console/keys.h"
#include "editor/find.h"
#include "editor/mouse.h"
#include "editor/scrnutil.h"
#include "editor/state.h"
#include "screen/field.h"
#include "testlib/editor_session.h"
#include "testlib/golden.h"

namespace pv {
namespace {

using testing::place;
using testing::step;

page* page_number(int n) {
  for (page* p = the_description().first_page; p; p = p->next)
    if (p->number == n) return p;
  return nullptr;
}

line* line_of(int page, int index) {
  line* l = page_number(page)->first_line;
  while (index-- > 0) l = l->next;
  return l;
}

// The screen cell of a field's first column.
std::pair<int, int> cell_of(int page, int index, int field) {
  const line* l = line_of(page, index);
  const window* w = l->pg->win;
  return {w->top + l->row, w->left + l->fields[field].fld_col};
}

using sample_keys = testing::sample_session;
using described_keys = testing::described_session;

constexpr uint16_t F3 = KC_F3, ENTER = KC_ENTER, ESC = KC_ESC;

TEST_F(sample_keys, FindPromptAtTheBottom) {
  replay({F3, "Boot"});
  testing::expect_golden("editor/find_prompt.txt", rows(21, 24));
  EXPECT_EQ(con().cursor_row(), 23);
  EXPECT_EQ(con().cursor_col(), 11);
  EXPECT_TRUE(con().cursor_visible());
  // Cancelled, the key help is back as it was.
  replay({F3, "Boot", ESC});
  EXPECT_EQ(con().row_text(23).substr(0, 40), " <TAB>, <Shift-TAB>        <F5> To save ");
  EXPECT_EQ(where(), (place{1, 0, 0}));
}

TEST_F(sample_keys, NotFoundBox) {
  replay({F3, "no such \\setting", ENTER});
  testing::expect_golden("editor/not_found_box.txt", rows(11, 13));
  // A key closes it; the cursor is where it was, and the text is kept for F3.
  replay({KC_DOWN, F3, "no such \\setting", ENTER, ENTER});
  EXPECT_FALSE(shows("Not found"));
  EXPECT_EQ(where(), (place{1, 1, 0}));
  EXPECT_EQ(the<editor_state>().last_find, "no such \\setting");
  replay({F3, "no such \\setting", ENTER, ENTER, F3, ENTER});
  EXPECT_TRUE(shows("Not found: no such \\setting"));
}

// Keys in, cursor out, each case from a fresh start on the first page.
TEST_F(sample_keys, FindGoesToTheNextLineThatHoldsTheText) {
  const uint16_t tab = KC_TAB, back = KC_SHIFT_TAB, R = KC_RIGHT, D = KC_DOWN;
  struct find_case {
    const char* what;
    std::vector<step> keys;
    place at;
    bool not_found = false;
  };
  const find_case cases[] = {
      {"a prompt on the same page", {F3, "memory", ENTER}, {1, 8, 0}},
      {"letter case ignored", {F3, "MeMoRy", ENTER}, {1, 8, 0}},
      {"a prompt on a later page", {F3, "video mode", ENTER}, {2, 1, 0}},
      {"a member name", {F3, "oemid", ENTER}, {3, 2, 0}},
      {"past the pages between", {F3, "product", ENTER}, {9, 2, 0}},
      {"round from the last page to the first", {back, F3, "boot delay", ENTER}, {1, 0, 0}},
      {"the current line comes last", {F3, "boot delay", ENTER}, {1, 0, 0}},
      {"title lines are passed over", {F3, "this bios", ENTER}, {0, -1, 0}, true},
      {"F3 again with an empty answer finds the next",
       {F3, "boot", ENTER, F3, ENTER, F3, ENTER},
       {1, 3, 0}},
      {"the key that opened the prompt takes the text", {F3, "video mode", F3}, {2, 1, 0}},
      {"an empty answer without a search before does nothing", {D, F3, ENTER}, {1, 1, 0}},
      {"ESC cancels, and leaves nothing to repeat", {F3, "video", ESC, F3, ENTER}, {1, 0, 0}},
      {"Ctrl+F from a value being typed", {key_for_char('7'), KC_CTRL_F, "rows", ENTER}, {2, 4, 0}},
      {"a line of many fields is entered at its first",
       {tab, tab, tab, tab, tab, D, R, R, F3, "video mode", ENTER},
       {2, 1, 0}},
      {"the page left keeps its line", {D, D, F3, "video mode", ENTER, back}, {1, 2, 0}},
  };
  for (const find_case& c : cases) {
    replay(c.keys);
    EXPECT_EQ(shows("Not found"), c.not_found) << c.what;
    if (!c.not_found) {
      EXPECT_EQ(where(), c.at) << c.what;
    }
  }
  // The value typed before Ctrl+F stays, changed.
  replay({key_for_char('7'), KC_CTRL_F, "rows", ENTER});
  EXPECT_TRUE(image_changed());
  EXPECT_EQ(line_of(1, 0)->fields[0].fld_data[0], 7);
  EXPECT_TRUE(shows("page  2 of 10"));
}

// A line scrolled out of view is found, and the page scrolls to show it.
TEST_F(described_keys, FindScrollsToALineOutOfView) {
  std::string text = "STRUCTDEF";
  for (int i = 0; i < 30; ++i) text += " $M" + std::to_string(i) + " 1 BYTE";
  text += " ENDSTRUCT\nPAGE \"Long\"";
  for (int i = 0; i < 30; ++i)
    text += " EDIT $M" + std::to_string(i) + " \"Setting " + std::to_string(i) + "\" DECIMAL";
  text += " ENDPAGE\n";
  describe(text, 30);
  replay({F3, "setting 27", ENTER});
  EXPECT_EQ(where(), (place{1, 27, 0}));
  EXPECT_TRUE(con().row_text(20).starts_with("│→ Setting 27 ")) << con().row_text(20);
  replay({F3, "setting 27", ENTER, F3, "setting 2", ENTER});
  EXPECT_EQ(where(), (place{1, 28, 0}));
  replay({KC_END, F3, "m3", ENTER});
  EXPECT_EQ(where(), (place{1, 3, 0}));
  EXPECT_TRUE(con().row_text(3).starts_with("│→ Setting 3 ")) << con().row_text(3);
}

TEST_F(sample_keys, ClickSelectsTheLineAndField) {
  ASSERT_NO_FATAL_FAILURE(replay({}));
  auto [halt_row, halt_col] = cell_of(1, 4, 0);
  auto [lock_row, lock_col] = cell_of(1, 2, 0);
  const auto click = mouse_action::click;
  replay({step(click, halt_row, halt_col + 1)});
  EXPECT_EQ(where(), (place{1, 4, 0}));
  // On the prompt, the line's field.
  replay({step(click, lock_row, 3)});
  EXPECT_EQ(where(), (place{1, 2, 0}));
  // A value being typed is kept, as a move key keeps it.
  replay({key_for_char('9'), step(click, halt_row, halt_col)});
  EXPECT_EQ(where(), (place{1, 4, 0}));
  EXPECT_EQ(line_of(1, 0)->fields[0].fld_data[0], 9);
  EXPECT_TRUE(image_changed());
}

TEST_F(sample_keys, ClickOnALineOfManyFields) {
  const uint16_t tab = KC_TAB;
  ASSERT_NO_FATAL_FAILURE(replay({tab, tab, tab, tab, tab}));
  const line* l = line_of(6, 2);
  ASSERT_GE(l->field_count, 4);
  auto [row, third] = cell_of(6, 2, 2);
  int fourth = cell_of(6, 2, 3).second;
  int last = cell_of(6, 2, l->field_count - 1).second;
  const auto click = mouse_action::click;
  struct click_case {
    int col;
    int field;
  };
  const click_case cases[] = {
      {third, 2},
      {third + l->fields[2].fld_width - 1, 2},
      {fourth, 3},
      // Between two fields the left one; past the last, the last.
      {fourth - 1, 2},
      {77, l->field_count - 1},
      {last, l->field_count - 1},
  };
  for (const click_case& c : cases) {
    replay({tab, tab, tab, tab, tab, step(click, row, c.col)});
    EXPECT_EQ(where(), (place{6, 2, c.field})) << c.col;
  }
}

// Titles, borders, blank and title lines, the key help, and a window beside
// the page: the cursor stays where it was.
TEST_F(sample_keys, ClickElsewhereDoesNothing) {
  const auto click = mouse_action::click;
  const std::pair<int, int> cells[] = {{0, 40}, {1, 40},  {2, 30},  {4, 0},
                                       {4, 79}, {10, 20}, {21, 40}, {23, 30}};
  for (auto [row, col] : cells) {
    replay({KC_DOWN, step(click, row, col)});
    EXPECT_EQ(where(), (place{1, 1, 0})) << row << "," << col;
  }
  // The title line at the top of the second page.
  replay({KC_TAB, KC_DOWN, step(click, 3, 10)});
  EXPECT_EQ(where(), (place{2, 2, 0}));
  // A mouse key without an event.
  replay({KC_DOWN, KC_MOUSE});
  EXPECT_EQ(where(), (place{1, 1, 0}));
}

TEST_F(sample_keys, WheelMovesAsUpAndDown) {
  const step down(mouse_action::wheel_down, 12, 40), up(mouse_action::wheel_up, 0, 0);
  replay({down, down, down});
  EXPECT_EQ(where(), (place{1, 3, 0}));
  replay({down, down, down, up});
  EXPECT_EQ(where(), (place{1, 2, 0}));
  // Over the blank line, and no further than the last.
  replay({down, down, down, down, down, down, down});
  EXPECT_EQ(where(), (place{1, 8, 0}));
  replay({down, down, down, down, down, down, down, down, down, down, down});
  EXPECT_EQ(where(), (place{1, 9, 0}));
  replay({up});
  EXPECT_EQ(where(), (place{1, 0, 0}));
}

// In a prompt a click answers nothing: the text typed stays.
TEST_F(sample_keys, ClickInAPromptKeepsIt) {
  const step click(mouse_action::click, 4, 30);
  replay({F3, "video", click, " mode", ENTER});
  EXPECT_EQ(where(), (place{2, 1, 0}));
  replay({KC_F5, click});
  EXPECT_TRUE(shows(" Save to BMS file "));
}

}  // namespace
}  // namespace pv
