/*
 * Drives the window layer against an in-memory console and checks characters, attributes and the
 * number of writes per cell. The fixture builds a registry with a header entry and an end tag,
 * clears the screen, then zeroes the write counts. Tests open windows through the fixture, write
 * in window coordinates and read back in screen coordinates: row 5 of a window whose top is 3
 * shows on screen row 8. Write counts cover what happened since the last forget(), so a test calls
 * it before the step it measures.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "screen/cfl.h"
#include "support/alloc.h"
#include "support/base.h"
#include "testlib/harness.h"

namespace pv {
namespace {

// Counts how often each screen cell is written.
class tracking_console : public memory_console {
 public:
  void forget() { writes_ = {}; }
  int writes(int row, int col) const { return writes_[row][col]; }
  int writes_total() const {
    int n = 0;
    for (const auto& r : writes_)
      for (int w : r) n += w;
    return n;
  }

 protected:
  // Takes a run of cells within one row. The array index is unchecked, so col + count may not
  // exceed SCREEN_COLS.
  void cells_changed(int row, int col, int count) override {
    for (int c = col; c < col + count; ++c) ++writes_[row][c];
  }

 private:
  std::array<std::array<int, SCREEN_COLS>, SCREEN_ROWS> writes_{};
};

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

class windows : public ::testing::Test {
 protected:
  static constexpr int CAPACITY = 128;
  static constexpr uint8_t BACKGROUND = 0x0E;

  windows() {
    attach_console(&con);
    // Two slots more than the windows it may hold: the header at index 0 and the end tag, which
    // stands at CAPACITY + 1 when the registry is full.
    entries.assign(CAPACITY + 2, registry_entry{0, nullptr});
    entries[0] = {REG_HEADER, nullptr};
    entries[1] = {REG_END, nullptr};
    // The record points into the vector's storage, so entries must not be resized from here on.
    reg = {entries.data(), CAPACITY, BACKGROUND};
    clear_screen(BACKGROUND);
    con.forget();
  }

  // The frame attribute is fixed at 0x03, which is what the tests expect of frame cells without
  // text. With the default border of 0 no frame is drawn.
  window* open(int top, int left, int bottom, int right, int border = 0, uint8_t fill = 0x1E,
               const char* title = nullptr, int align = -1) {
    return open_window(top, left, bottom, right, fill, border, 0x03, align, title, &reg);
  }
  // Fills the interior with one character; fixed rows keep it from scrolling.
  static void paint(window* w, char ch) {
    set_fixed_rows(w, 50);
    // Both edges belong to the window: columns 41 to 78 give 38 characters.
    int width = w->right - w->left + 1;
    for (int r = 0; r <= w->bottom - w->top; ++r)
      write_text_at(w, std::string(width, ch).c_str(), r, 0);
  }
  // The 18 x 78 page window, bordered on rows 2 and 21 and columns 0 and 79.
  window* page_window() { return open(3, 1, 20, 78, 1); }
  std::string row(int r) const { return con.row_text(r); }
  int row_writes(int r) const {
    int n = 0;
    for (int c = 0; c < SCREEN_COLS; ++c) n += con.writes(r, c);
    return n;
  }
  // A snapshot of the totals by category. Two equal snapshots show that the steps between them
  // left nothing counted.
  std::vector<uint32_t> totals() {
    std::vector<uint32_t> t;
    for (int c = 0; c < ALLOC_CATEGORIES; ++c) t.push_back(allocated_total(c));
    return t;
  }
  // Gives the raw character codes, one byte per cell, so offsets are columns. row() yields line
  // characters of several bytes instead.
  std::string cols(int r, int from, int n) const {
    std::string out;
    for (int c = from; c < from + n; ++c) out += char(con.char_at(r, c));
    return out;
  }

  // Declared first, so it is built before the console and the registry storage and destroyed after
  // them.
  testing::started_run<layer::screen> run;
  tracking_console con;
  std::vector<registry_entry> entries;
  registry_record reg{};
};

TEST_F(windows, border_styles_and_texts) {
  const std::string title(80, 'T');
  window* w = page_window();
  ASSERT_NE(w, nullptr);
  // The text has 90 characters and the interior 78 columns, so 74 are kept: the ten digits and 64
  // of the T's, on columns 2 to 75.
  EXPECT_EQ(set_title(w, -1, (std::string("0123456789") + title).c_str(), 0x4F), 0);
  set_footer(w, 1, "page 1 of 2", 0x70);
  // Cut to the interior width less 4, starting one column in.
  EXPECT_EQ(row(2), "┌─0123456789" + std::string(64, 'T') + "───┐");
  EXPECT_EQ(con.attr_at(2, 2), 0x4F);
  EXPECT_EQ(con.attr_at(2, 76), 0x03);
  // Alignment 1 puts the text at the right with two line cells before the corner: 65 + 11 + 2 fill
  // the 78 columns.
  EXPECT_EQ(row(21), "└" + repeat("─", 65) + "page 1 of 2──┘");
  EXPECT_EQ(con.attr_at(21, 66), 0x70);
  EXPECT_EQ(row(10), "│" + std::string(78, ' ') + "│");
  EXPECT_EQ(con.attr_at(10, 1), 0x1E);
  close_window(w);

  window* d = open(5, 10, 6, 19, 2, 0x1E, "Help", 0);
  // substr() counts bytes, which equals columns here because the nine cells before the frame are
  // blanks.
  EXPECT_EQ(row(4).substr(9), "╔═══Help═══╗" + std::string(59, ' '));  // centred
  EXPECT_EQ(row(7).substr(9), "╚" + repeat("═", 10) + "╝" + std::string(59, ' '));
  close_window(d);

  // A border value of 65 draws corners and edges alike with character 65, the letter A.
  window* a = open(5, 10, 6, 19, 65, 0x1E, "xy");
  EXPECT_EQ(cols(4, 9, 12), "AAxyAAAAAAAA");
  EXPECT_EQ(cols(5, 9, 12), "A          A");
  EXPECT_EQ(cols(7, 9, 12), "AAAAAAAAAAAA");
  close_window(a);

  // Without a border the text rows lie outside the window: nothing is shown.
  con.forget();
  window* plain = open(5, 10, 6, 19, 0, 0x1E, "Title");
  set_footer(plain, 1, "Foot", 0x70);
  EXPECT_EQ(row_writes(4), 0);
  EXPECT_EQ(row_writes(7), 0);
  close_window(plain);
}

TEST_F(windows, closing_a_window_repaints_what_each_window_beneath_shows) {
  window* c = open(0, 0, 24, 79, 0, 0x07);
  paint(c, 'c');
  window* b = open(6, 1, 9, 77, 1, 0x1E);  // outer columns 0..78
  paint(b, 'b');
  window* a = open(6, 41, 9, 78, 2, 0x2F);  // outer columns 40..79
  paint(a, 'a');
  // A's frame starts on column 40, so 39 of B's 77 characters are left beside it, and B's right
  // border on column 78 is hidden.
  EXPECT_EQ(row(7), "│" + std::string(39, 'b') + "║" + std::string(38, 'a') + "║");

  con.forget();
  EXPECT_EQ(close_window(a), 0);
  // B ends on column 78 but A reached 79, so the last column must come back from C.
  EXPECT_EQ(row(5), "┌" + repeat("─", 77) + "┐c");
  EXPECT_EQ(row(7), "│" + std::string(77, 'b') + "│c");
  EXPECT_EQ(row(10), "└" + repeat("─", 77) + "┘c");
  EXPECT_EQ(con.attr_at(7, 79), 0x07);
  EXPECT_EQ(con.attr_at(7, 50), 0x1E);
  EXPECT_EQ(con.attr_at(7, 78), 0x03);
  // Each cell of A's rectangle is blanked once and repainted once, by the
  // window that shows there; nothing else is touched.
  for (int r = 0; r < SCREEN_ROWS; ++r)
    for (int col = 0; col < SCREEN_COLS; ++col)
      EXPECT_EQ(con.writes(r, col), (r >= 5 && r <= 10 && col >= 40) ? 2 : 0) << r << "," << col;
  // Entry 1 is the topmost window. Closing one moves those beneath it, and the end tag, up by one
  // entry.
  EXPECT_EQ(entries[1].win, b);
  EXPECT_EQ(entries[2].win, c);
  EXPECT_EQ(entries[3].tag, REG_END);
}

TEST_F(windows, a_covered_window_never_writes_under_the_window_above) {
  window* low = open(5, 5, 14, 44, 1, 0x1E);
  window* top = open(8, 30, 18, 70, 1, 0x2F);
  write_text_at(top, "top", 0, 0);

  con.forget();
  put_char(low, 'X', 0x4F, 5, 30);  // screen (10, 35): under top
  write_text_at(low, "visible", 1, 0);
  // These bounds are the outer rectangle of the upper window, its frame included.
  for (int r = 7; r <= 19; ++r)
    for (int col = 29; col <= 71; ++col) EXPECT_EQ(con.writes(r, col), 0) << r << "," << col;
  EXPECT_EQ(cols(6, 5, 7), "visible");

  con.forget();
  close_window(low);
  for (int r = 7; r <= 19; ++r)
    for (int col = 29; col <= 71; ++col) EXPECT_EQ(con.writes(r, col), 0) << r << "," << col;
  // No window lies beneath the closed one here, so its cells return to the registry's background
  // attribute.
  EXPECT_EQ(row(6), std::string(80, ' '));
  EXPECT_EQ(con.attr_at(6, 5), BACKGROUND);
  EXPECT_EQ(cols(8, 30, 3), "top");
}

TEST_F(windows, raising_brings_the_buffer_back_on_top) {
  window* p = open(5, 5, 10, 30, 1, 0x1E);
  window* q = open(7, 20, 12, 50, 1, 0x2F);
  put_char(p, 'P', 0x1E, 3, 20);  // screen (8, 25): under q
  EXPECT_EQ(con.char_at(8, 25), ' ');
  // The P was never on the screen, so it can only come back from p's own buffer.
  EXPECT_EQ(raise_window(p), 0);
  EXPECT_EQ(con.char_at(8, 25), 'P');
  EXPECT_EQ(con.char_at(8, 31), 0xB3);  // p's right border over q
  EXPECT_EQ(con.char_at(8, 40), ' ');
  EXPECT_EQ(con.attr_at(8, 40), 0x2F);  // q still shows beside p
  EXPECT_EQ(entries[1].win, p);
  EXPECT_EQ(entries[2].win, q);
  EXPECT_EQ(raise_window(p), 0);  // already on top: the same picture
  EXPECT_EQ(con.char_at(8, 25), 'P');
  EXPECT_EQ(entries[1].win, p);
}

TEST_F(windows, text_wraps_at_once_and_scrolls_the_region) {
  window* w = page_window();
  for (int r = 0; r < 18; ++r) printf_at(w, r, 0, "row %d", r);
  const std::string full(78, '=');

  // Filling the last column wraps at once, without waiting for a next character. On the last row
  // that scrolls: the line moves up to row 16 and row 17 is blank.
  write_text_at(w, full.c_str(), 17, 0);
  EXPECT_EQ(cols(3, 1, 6), "row 1 ");
  EXPECT_EQ(cols(19, 1, 78), full);
  EXPECT_EQ(cols(20, 1, 78), std::string(78, ' '));
  EXPECT_EQ(w->cur_row, 17);
  EXPECT_EQ(w->cur_col, 0);

  write_text(w, "\n");  // a new line on the last scrolling row scrolls
  EXPECT_EQ(cols(18, 1, 78), full);
  EXPECT_EQ(cols(3, 1, 6), "row 2 ");

  // The return goes to column 0 without erasing. After two scrolls row 5 holds "row 7", so "abcd7"
  // turns into "XYcd7".
  write_text_at(w, "abcd\rXY", 5, 0);
  EXPECT_EQ(cols(8, 1, 6), "XYcd7 ");
  EXPECT_EQ(w->cur_row, 5);
  EXPECT_EQ(w->cur_col, 2);

  // Fixed rows stay; the region 2..16 scrolls.
  set_fixed_rows(w, 2);
  // A negative count fixes rows at the bottom and leaves those fixed at the top in place.
  set_fixed_rows(w, -1);
  write_text_at(w, "last", 17, 0);
  // Row 16 ends the region, so the new line drops "row 4" from its top and "row 5" takes that
  // place.
  write_text_at(w, "\n", 16, 0);
  EXPECT_EQ(cols(3, 1, 6), "row 2 ");
  EXPECT_EQ(cols(4, 1, 6), "row 3 ");
  EXPECT_EQ(cols(5, 1, 6), "row 5 ");
  EXPECT_EQ(cols(19, 1, 6), std::string(6, ' '));
  EXPECT_EQ(cols(20, 1, 6), "last  ");
  EXPECT_EQ(w->cur_row, 16);

  // The interior has rows 0 to 17 and columns 0 to 77, so both positions are just outside.
  EXPECT_EQ(put_char(w, 'x', 0x1E, 18, 0), -1);
  EXPECT_EQ(put_char(w, 'x', 0x1E, 0, 78), -1);
  write_text_at(w, "\xb3\xb3", 17, 77);  // dropped after the first cannot be placed
  EXPECT_EQ(con.char_at(20, 78), 0xB3);
  EXPECT_EQ(w->cur_row, 18);
}

TEST_F(windows, fixed_rows_over_the_whole_height_never_scroll) {
  window* w = open(0, 0, 24, 79, 0, 0x1E);
  set_fixed_rows(w, 50);
  write_text_at(w, "first", 0, 0);
  write_text_at(w, "bottom", 24, 0);
  const std::string before = con.screen_text();
  con.forget();
  // With no row left to scroll, a new line on the last row only takes the cursor to column 0.
  write_text_at(w, "\n", 24, 3);
  EXPECT_EQ(w->cur_row, 24);
  EXPECT_EQ(w->cur_col, 0);
  EXPECT_EQ(con.screen_text(), before);
  EXPECT_EQ(con.writes_total(), 0);
}

TEST_F(windows, scrolling_by_count) {
  window* w = page_window();
  set_fixed_rows(w, 1);
  set_fixed_rows(w, -1);
  auto fill_rows = [&] {
    for (int r = 0; r < 18; ++r) printf_at(w, r, 0, "row %02d", r);
  };
  for (int count : {0, 16, 40}) {  // the region holds 16 rows
    SCOPED_TRACE(count);
    fill_rows();
    // A count of 0 blanks the region, as does one that reaches or exceeds its height.
    EXPECT_EQ(scroll_window(w, 1, count), 0);
    EXPECT_EQ(cols(3, 1, 6), "row 00");
    for (int r = 4; r <= 19; ++r) EXPECT_EQ(cols(r, 1, 78), std::string(78, ' ')) << r;
    EXPECT_EQ(con.attr_at(10, 5), 0x1E);
    EXPECT_EQ(cols(20, 1, 6), "row 17");
    EXPECT_EQ(row(2), "┌" + repeat("─", 78) + "┐");
  }
  fill_rows();
  // Direction 0 moves the text down: "row 01" goes from screen row 4 to 7, and rows 14 to 16 are
  // pushed out.
  scroll_window(w, 0, 3);
  EXPECT_EQ(cols(4, 1, 6), "      ");
  EXPECT_EQ(cols(6, 1, 6), "      ");
  EXPECT_EQ(cols(7, 1, 6), "row 01");
  EXPECT_EQ(cols(19, 1, 6), "row 13");
  EXPECT_EQ(cols(20, 1, 6), "row 17");
  scroll_window(w, 1, 2);
  EXPECT_EQ(cols(5, 1, 6), "row 01");
  EXPECT_EQ(cols(19, 1, 6), "      ");

  clear_row(w, 5);
  EXPECT_EQ(cols(8, 1, 78), std::string(78, ' '));
  EXPECT_EQ(con.attr_at(8, 1), 0x1E);
}

TEST_F(windows, printf_at_keeps_to_255_characters) {
  window* w = open(0, 0, 24, 79, 0, 0x1E);
  set_fixed_rows(w, 50);
  const std::string text(300, 'p');
  EXPECT_EQ(printf_at(w, 0, 0, "%s!", text.c_str()), 0);
  EXPECT_EQ(row(2), std::string(80, 'p'));
  // The formatted text has 301 characters. The 255 kept fill three rows of 80 and 15 cells of a
  // fourth.
  EXPECT_EQ(row(3), std::string(15, 'p') + std::string(65, ' '));
}

TEST_F(windows, a_ring_off_the_screen_is_clipped) {
  window* under = open(0, 0, 24, 79, 0, 0x07);
  paint(under, 'u');
  window* w = open(0, 0, 24, 79, 1, 0x1E, "edge");
  paint(w, 'w');
  EXPECT_EQ(row(0), std::string(80, 'w'));
  // paint() left the rows fixed. Setting 0 gives them back to the scrolling region, so the scroll
  // can blank row 24.
  set_fixed_rows(w, 0);
  EXPECT_EQ(scroll_window(w, 1, 0), 0);
  EXPECT_EQ(row(24), std::string(80, ' '));
  EXPECT_EQ(close_window(w), 0);
  EXPECT_EQ(row(0), std::string(80, 'u'));
  EXPECT_EQ(row(24), std::string(80, 'u'));
}

TEST_F(windows, invalid_windows_are_refused) {
  // It points at the registry, but no entry lists it, and that is what makes it invalid.
  window stray{};
  stray.registry = &reg;
  stray.top = 1, stray.bottom = 2, stray.right = 9;
  EXPECT_EQ(valid_window(&stray), 0);
  EXPECT_EQ(close_window(&stray), -1);
  EXPECT_EQ(raise_window(&stray), -1);
  EXPECT_EQ(put_char(&stray, 'x', 7, 0, 0), -1);
  EXPECT_EQ(write_text_at(&stray, "x", 0, 0), -1);
  EXPECT_EQ(set_title(&stray, 0, "x", 7), -1);
  // This call returns 0 even for the stray window, so the check that matters is the null buffer
  // after it.
  EXPECT_EQ(scroll_window(&stray, 1, 1), 0);
  EXPECT_EQ(stray.cells, nullptr);

  const auto before = totals();
  entries[0].tag = 0;
  EXPECT_EQ(open(1, 1, 2, 2), nullptr);
  entries[0].tag = REG_HEADER;
  EXPECT_EQ(totals(), before);
  EXPECT_EQ(con.writes_total(), 0);
}

TEST_F(windows, the_registry_holds_its_capacity_and_memory_comes_back) {
  const auto before = totals();
  for (int i = 0; i < 50; ++i) close_window(open(3, 1, 20, 78, 1));
  std::vector<window*> open_ones;
  for (int i = 0; i < CAPACITY; ++i) {
    // The row and column pair repeats only after 400 steps, so the 128 one-cell windows lie on
    // different cells.
    open_ones.push_back(open(i % 25, i % 80, i % 25, i % 80));
    ASSERT_NE(open_ones.back(), nullptr) << i;
  }
  const auto full = totals();
  EXPECT_EQ(open(0, 0, 0, 0), nullptr);
  EXPECT_EQ(entries[CAPACITY + 1].tag, REG_END);
  EXPECT_EQ(totals(), full);
  // Closes the oldest first, which means from the bottom of the stack upwards.
  for (window* w : open_ones) EXPECT_EQ(close_window(w), 0);
  EXPECT_EQ(entries[1].tag, REG_END);
  EXPECT_EQ(totals(), before);
}

// Both counters live outside the test so that the lambdas without captures can reach them.
int releases = 0;
int refusals_left = 0;

TEST_F(windows, a_missing_buffer_makes_the_page_windows_give_theirs_up) {
  releases = 0;
  // Two refusals mean two releases, each answered true, and the third attempt gets the buffer.
  refusals_left = 2;
  set_allocation_refusal(
      [](size_t, int category) { return category == CAT_SCREEN_ARRAY && refusals_left-- > 0; });
  set_page_buffer_release([] { return ++releases > 0; });
  window* w = open(3, 1, 20, 78, 1);
  EXPECT_EQ(releases, 2);
  ASSERT_NE(w, nullptr);
  EXPECT_NE(w->cells, nullptr);
  close_window(w);

  refusals_left = 1 << 30;
  set_page_buffer_release([] { return false; });
  EXPECT_THROW(open(3, 1, 20, 78, 1), program_exit);
  // The window was listed before its buffer was obtained, so it is still in the registry after the
  // throw and has to be closed.
  ASSERT_NE(entries[1].win, nullptr);
  close_window(entries[1].win);
}

}  // namespace
}  // namespace pv
