#include <gtest/gtest.h>

#include <string>

#include "screen/cfl.h"
#include "support/alloc.h"
#include "testlib/harness.h"

namespace pv {
namespace {

constexpr uint8_t BOX = 0x1E;

// A 3 x 10 box with a border and a text, opened in the frame.
window* open_box(int top, int left) {
  window* w = open_window(frame_top() + top, frame_left() + left, frame_top() + top + 2,
                          frame_left() + left + 9, BOX, 1, 0x03, -1, "Box", window_registry());
  EXPECT_NE(w, nullptr);
  if (w) write_text_at(w, "abcdefghij", 1, 0);
  return w;
}

// The characters of n cells from (row, col), as code page 437 bytes.
std::string cells(const memory_console& con, int row, int col, int n) {
  std::string out;
  for (int c = col; c < col + n; ++c) out += char(con.char_at(row, c));
  return out;
}

int layouts = 0;
int box_top_seen = -1;
window* laid_box = nullptr;
void count_layout() {
  ++layouts;
  if (laid_box) box_top_seen = laid_box->top;
}

// The frame is centred on every size, the odd row and column going below
// and to the right.
TEST(resize, the_frame_is_centred_on_the_screen) {
  struct {
    int rows, cols, top, left;
  } const sizes[] = {
      {25, 80, 0, 0}, {26, 81, 0, 0}, {27, 82, 1, 1}, {40, 100, 7, 10}, {60, 132, 17, 26},
  };
  for (const auto& s : sizes) {
    testing::test_run run(testing::test_run::options{.rows = s.rows, .cols = s.cols});
    EXPECT_EQ(screen_rows(), s.rows);
    EXPECT_EQ(screen_cols(), s.cols);
    EXPECT_EQ(frame_top(), s.top) << s.rows;
    EXPECT_EQ(frame_left(), s.left) << s.cols;
  }
}

// A window placed elsewhere keeps the cells both sizes hold, from the top
// left; what it gains is blank in its colour; its buffer is accounted at
// its new size. A place the record cannot keep changes nothing.
TEST(resize, a_placed_window_keeps_its_cells) {
  testing::test_run run;
  window* w = open_window(2, 2, 5, 11, BOX, 0, 0, -1, nullptr, window_registry());
  ASSERT_NE(w, nullptr);
  for (int r = 0; r < 4; ++r) write_text_at(w, std::string(9, char('a' + r)).c_str(), r, 0);
  uint32_t before = allocated_total(CAT_SCREEN_ARRAY);

  ASSERT_TRUE(place_window(w, 10, 20, 15, 24));
  EXPECT_EQ(allocated_total(CAT_SCREEN_ARRAY), before - 4 * 10 * 2 + 6 * 5 * 2);
  repaint_screen();
  EXPECT_EQ(cells(run.con(), 10, 20, 5), "aaaaa");
  EXPECT_EQ(cells(run.con(), 13, 20, 5), "ddddd");
  EXPECT_EQ(cells(run.con(), 14, 20, 5), "     ");
  EXPECT_EQ(run.con().attr_at(15, 24), BOX);
  EXPECT_EQ(cells(run.con(), 2, 2, 9), std::string(9, ' ')) << "the old place is blank";

  struct {
    int top, left, bottom, right;
    bool placed;
  } const places[] = {
      {0, 0, 255, 10, true},    {0, 0, 256, 10, false},  {0, 176, 10, 255, true},
      {0, 177, 10, 256, false}, {-1, 0, 5, 5, false},    {5, 5, 4, 5, false},
      {0, 0, 255, 126, true},   {0, 0, 255, 127, false},  // 65,536 bytes: past 16 bits
  };
  for (const auto& p : places) {
    window* x = open_window(1, 1, 2, 2, BOX, 0, 0, -1, nullptr, window_registry());
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(place_window(x, p.top, p.left, p.bottom, p.right), p.placed) << p.bottom << p.right;
    if (!p.placed) {
      EXPECT_EQ(x->top + x->left + x->bottom + x->right, 6);
    }
    close_window(x);
  }
}

// A new size read as a key: every window moves with the frame, the hook
// runs once they have, the cursor stays on its window's cell, the screen is
// drawn again, and no key comes of it. key_ready takes a resize silently.
TEST(resize, windows_move_with_the_frame_and_the_cursor_with_its_window) {
  testing::test_run run;
  layouts = 0;
  set_layout_hook(count_layout);
  window* box = open_box(10, 30);
  laid_box = box;
  set_cursor_pos(0, box->top + 1, box->left + 4);
  run.con().push_resize(60, 132);
  run.con().push_key(KC_F2);

  EXPECT_EQ(read_key_code(), KC_F2);
  EXPECT_EQ(layouts, 1);
  EXPECT_EQ(box_top_seen, 27) << "the hook runs after the windows moved";
  EXPECT_EQ(box->top, 17 + 10);
  EXPECT_EQ(box->left, 26 + 30);
  EXPECT_EQ(cells(run.con(), 28, 55, 12),
            "\xB3"
            "abcdefghij"
            "\xB3");
  EXPECT_EQ(cells(run.con(), 26, 55, 6),
            "\xDA\xC4"
            "Box"
            "\xC4");
  EXPECT_EQ(cells(run.con(), 11, 29, 12), std::string(12, ' '));
  EXPECT_EQ(run.con().cursor_row(), 28);
  EXPECT_EQ(run.con().cursor_col(), 60);

  run.con().push_resize(25, 80);
  EXPECT_FALSE(key_ready());
  EXPECT_EQ(layouts, 2);
  EXPECT_EQ(box->top, 10);
  EXPECT_EQ(cells(run.con(), 11, 30, 10), "abcdefghij");
  EXPECT_EQ(run.con().cursor_row(), 11);
  EXPECT_EQ(run.con().cursor_col(), 34);

  // The same size again moves nothing and lays nothing out.
  run.con().push_resize(25, 80);
  run.con().push_key(KC_F3);
  EXPECT_EQ(read_key_code(), KC_F3);
  EXPECT_EQ(layouts, 2);
  laid_box = nullptr;
}

}  // namespace
}  // namespace pv
