// Overlapping windows: each keeps its interior in a cell buffer of its own, so
// that whatever another window hid can be repainted without asking the owner.
#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "screen/cfl.h"
#include "screen/state.h"
#include "support/alloc.h"
#include "support/base.h"

namespace pv {

namespace {

// Keeps windows in a registry, topmost first, and paints each one only where no shown window above
// covers it. Text goes into the window's cell buffer and then to the screen through a visibility
// test, so a hidden or covered window still keeps what is written to it. Opening, closing and
// raising shift the registry entries, and a window taken away has the rows beneath it repainted
// from the other buffers. A console resize moves the windows, runs the layout hook and repaints
// everything.
constexpr uint8_t BLANK = 0x20;
constexpr uint8_t OPEN_FLAGS = WIN_OWNED | 0x20;

// All four edges are inclusive. They are signed, since a border around a window at row 0 lies at
// row -1.
struct rect {
  int top, left, bottom, right;
  bool has_row(int row) const { return row >= top && row <= bottom; }
  bool has(int row, int col) const { return has_row(row) && col >= left && col <= right; }
};

int rows_of(const window* w) {
  return w->bottom - w->top + 1;
}
int cols_of(const window* w) {
  return w->right - w->left + 1;
}
bool is_hidden(const window* w) {
  return w->flags & WIN_HIDDEN;
}

// The border ring lies outside the interior, so it may reach past the screen.
rect outer(const window* w) {
  int b = w->border_type ? 1 : 0;
  return {w->top - b, w->left - b, w->bottom + b, w->right + b};
}

// Index of the end pair; 0 when the registry lacks its header or its end
// pair within the array (then it holds no windows).
int end_index(const registry_record* reg) {
  if (!reg || !reg->entries || reg->capacity < 0) return 0;
  const registry_entry* e = reg->entries;
  if (e[0].tag != REG_HEADER || e[0].win) return 0;
  // The array holds capacity + 2 pairs: header, windows and end pair, so the last index is
  // capacity + 1. The index found is also the number of entries between them plus one.
  for (int i = 1; i <= reg->capacity + 1; ++i)
    if (e[i].tag == REG_END) return i;
  return 0;
}

// Position of the window in its registry; 0 when it is not listed.
int index_of(const window* w, int end) {
  for (int i = 1; i < end; ++i)
    if (w->registry->entries[i].win == w) return i;
  return 0;
}

// Calls f with the outer rectangle of every shown window listed above w,
// topmost first, until f answers true.
template <class F>
void for_each_above(const window* w, F&& f) {
  // The list order is the stacking order, so the walk stops at w itself. For a window that is not
  // listed, every shown window counts as above.
  int end = end_index(w->registry);
  for (int i = 1; i < end; ++i) {
    const window* x = w->registry->entries[i].win;
    if (x == w) return;
    if (x && !is_hidden(x) && f(outer(x))) return;
  }
}

// Walks the uncovered runs of columns first..last of a screen row.
template <class F>
void each_visible_run(const window* w, int row, int first, int last, F&& f) {
  if (row < 0 || row >= screen_rows()) return;
  first = std::max(first, 0);
  last = std::min(last, screen_cols() - 1);
  // Each pass trims start and end to one run and resumes behind it. With a window over columns 20
  // to 39, a row of 0 to 79 gives 0 to 19 and then 40 to 79.
  for (int start = first; start <= last;) {
    int end = last;
    if (!next_visible_run(w, row, start, end)) return;
    f(start, end);
    start = end + 1;
  }
}

// A border text, cut to leave room for two strokes and the corners on each side.
void draw_text(const window* w, int row, const char* text, int align, uint8_t colour, int c0,
               int c1) {
  if (!text) return;
  int width = cols_of(w);
  int n = int(strnlen(text, size_t(std::max(width - 4, 0))));
  // Alignment -1 is left and 1 is right; other values centre. An odd remainder goes to the right:
  // 5 characters in a width of 20 start 7 columns in.
  int first = align == -1 ? w->left + 1 : align == 1 ? w->right - n - 1 : w->left + (width - n) / 2;
  for (int i = 0; i < n; ++i) {
    int col = first + i;
    if (col >= c0 && col <= c1) show_cell(w, uint8_t(text[i]), colour, row, col);
  }
}

void draw_horizontal(const window* w, int row, uint8_t ch, int c0, int c1) {
  each_visible_run(w, row, std::max(int(w->left), c0), std::min(int(w->right), c1),
                   [&](int s, int e) { fill_cells(row, s, e - s + 1, ch, w->border_colour); });
}

// Repaints columns c0..c1 of one screen row of the window.
void redraw_row_span(const window* w, int row, int c0, int c1) {
  if (is_hidden(w)) return;
  rect o = outer(w);
  if (!o.has_row(row)) return;
  c0 = std::max(c0, o.left);
  c1 = std::min(c1, o.right);
  if (c0 > c1) return;
  auto cell = [&](uint8_t ch, int col) {
    if (col >= c0 && col <= c1) show_cell(w, ch, w->border_colour, row, col);
  };
  uint8_t bc[6];
  bool border = border_chars(w->border_type, bc);
  // The strokes come first, because the title or footer is written over them.
  if (border && (row == o.top || row == o.bottom)) {
    bool top = row == o.top;
    draw_horizontal(w, row, bc[1], c0, c1);
    if (top)
      draw_text(w, row, w->title, w->title_align, w->title_colour, c0, c1);
    else
      draw_text(w, row, w->footer, w->footer_align, w->footer_colour, c0, c1);
    cell(top ? bc[2] : bc[4], o.left);
    cell(top ? bc[3] : bc[5], o.right);
    return;
  }
  if (border) {
    cell(bc[0], o.left);
    cell(bc[0], o.right);
  }
  // A page window may have given its buffer up. Its border can still be drawn, but there is
  // nothing to paint inside.
  if (!w->cells) return;
  const uint16_t* line = w->cells + (row - w->top) * cols_of(w);
  each_visible_run(w, row, std::max(int(w->left), c0), std::min(int(w->right), c1),
                   [&](int s, int e) { copy_cells(line + (s - w->left), row, s, e - s + 1); });
}

// On the last scrolling row the content moves up and the cursor row stays; elsewhere the cursor
// goes down. Ten rows with two fixed at the bottom scroll at row 7. From the last fixed row the
// cursor lands below the interior, where put_char refuses the next character.
void new_line(window* w, int row) {
  w->cur_col = 0;
  if (row == w->bottom - w->top - w->fixed_bottom) {
    scroll_window(w, 1, 1);
    w->cur_row = uint8_t(row);
  } else {
    w->cur_row = uint8_t(row + 1);
  }
}

}  // namespace

// The order of out is side, horizontal stroke, then the corners top left, top right, bottom left
// and bottom right. A type above 5 is itself the character for all six. Type 0 returns false and
// leaves out unset.
bool border_chars(int type, uint8_t out[6]) {
  static constexpr uint8_t styles[5][6] = {
      {0xB3, 0xC4, 0xDA, 0xBF, 0xC0, 0xD9}, {0xBA, 0xCD, 0xC9, 0xBB, 0xC8, 0xBC},
      {0xB3, 0xCD, 0xD5, 0xB8, 0xD4, 0xBE}, {0xBA, 0xC4, 0xD6, 0xB7, 0xD3, 0xBD},
      {0xDB, 0xDB, 0xDB, 0xDB, 0xDB, 0xDB},
  };
  uint8_t t = uint8_t(type);
  if (t == 0) return false;
  if (t <= 5)
    std::copy_n(styles[t - 1], 6, out);
  else
    std::fill_n(out, 6, t);
  return true;
}

// The registry pointer is read from the window before the search, so w must be null or point to a
// live record.
int valid_window(const window* w) {
  if (!w) return 0;
  return index_of(w, end_index(w->registry)) ? 1 : 0;
}

int cell_hidden(const window* w, int row, int col) {
  if (is_hidden(w)) return 1;
  if (row < 0 || row >= screen_rows() || col < 0 || col >= screen_cols()) return 1;
  if (!outer(w).has(row, col)) return 1;
  bool covered = false;
  // The assignment is also the answer, so the walk ends at the first window that covers the cell.
  for_each_above(w, [&](const rect& o) { return covered = o.has(row, col); });
  return covered ? 1 : 0;
}

bool next_visible_run(const window* w, int row, int& start, int& end) {
  // Moving start past one window can put it under another already passed, so the walk repeats
  // until nothing moves it. With 10 to 19 covered by the top window and 5 to 9 by the next, a
  // start of 5 goes to 10 and, in the second pass, to 20.
  for (bool moved = true; moved;) {
    moved = false;
    for_each_above(w, [&](const rect& o) {
      if (o.has(row, start)) {
        start = o.right + 1;
        moved = true;
      }
      return false;
    });
  }
  // Start is now uncovered, so only windows that begin to its right can shorten the run. If start
  // was pushed beyond end, the result is false.
  for_each_above(w, [&](const rect& o) {
    if (o.has_row(row) && o.left > start && o.left <= end) end = o.left - 1;
    return false;
  });
  return start <= end;
}

void show_cell(const window* w, uint8_t ch, uint8_t attr, int row, int col) {
  if (!cell_hidden(w, row, col)) put_cell(ch, attr, row, col);
}

// A hidden window returns before the type and colour are stored, so it keeps its former border.
void draw_border(window* w, int type, uint8_t colour) {
  if (is_hidden(w)) return;
  w->border_type = uint8_t(type);
  w->border_colour = colour;
  uint8_t bc[6];
  if (border_chars(w->border_type, bc)) {
    rect o = outer(w);
    for (int r = w->top; r <= w->bottom; ++r) {
      show_cell(w, bc[0], colour, r, o.left);
      show_cell(w, bc[0], colour, r, o.right);
    }
    draw_horizontal(w, o.top, bc[1], INT_MIN, INT_MAX);
    draw_horizontal(w, o.bottom, bc[1], INT_MIN, INT_MAX);
    show_cell(w, bc[2], colour, o.top, o.left);
    show_cell(w, bc[3], colour, o.top, o.right);
    show_cell(w, bc[4], colour, o.bottom, o.left);
    show_cell(w, bc[5], colour, o.bottom, o.right);
  }
  // Without a border these rows lie outside the outer rectangle, and show_cell drops the text.
  draw_text(w, w->top - 1, w->title, w->title_align, w->title_colour, INT_MIN, INT_MAX);
  draw_text(w, w->bottom + 1, w->footer, w->footer_align, w->footer_colour, INT_MIN, INT_MAX);
}

void redraw_window_row(const window* w, int row) {
  redraw_row_span(w, row, INT_MIN, INT_MAX);
}

// Neither the stacking order nor the hidden flag changes here; raise_window does both and then
// calls this.
void show_window(window* w) {
  if (is_hidden(w)) return;
  ensure_window_buffer(w);  // a page window may have given its buffer up
  for (int r = w->top; r <= w->bottom; ++r) {
    const uint16_t* line = w->cells + (r - w->top) * cols_of(w);
    each_visible_run(w, r, w->left, w->right,
                     [&](int s, int e) { copy_cells(line + (s - w->left), r, s, e - s + 1); });
  }
  draw_border(w, w->border_type, w->border_colour);
}

void uncover_window(window* w) {
  if (!valid_window(w)) return;
  // Set before any painting: the lower windows count w as covering them until it is hidden. It
  // must stay listed meanwhile, as its position tells which windows lie above and below.
  w->flags |= WIN_HIDDEN;
  rect o = outer(w);
  uint8_t background = w->registry->background;
  for (int r = std::max(o.top, 0); r <= std::min(o.bottom, screen_rows() - 1); ++r) {
    bool blanked = false;
    each_visible_run(w, r, o.left, o.right, [&](int s, int e) {
      fill_cells(r, s, e - s + 1, BLANK, background);
      blanked = true;
    });
    // A row wholly covered by higher windows lost nothing on the screen, so the ones beneath need
    // no repaint.
    if (blanked) repaint_beneath(w, r);
  }
}

// Only windows listed below w can have had cells under it, and only within
// its outer columns.
void repaint_beneath(const window* w, int row) {
  const registry_record* reg = w->registry;
  int end = end_index(reg);
  rect o = outer(w);
  for (int i = index_of(w, end) + 1; i < end; ++i) {
    const window* x = reg->entries[i].win;
    if (x && x != w && x->cells) redraw_row_span(x, row, o.left, o.right);
  }
}

// After a failed allocation the hook gives up a page window's buffer and the allocation is tried
// again; running out is reported when there is none to give. A new buffer is blank, so earlier
// content has to be written again by the owner.
void ensure_window_buffer(window* w) {
  if (!w || w->cells) return;
  for (;;) {
    if (void* block = acct_alloc(w->cells_size, CAT_SCREEN_ARRAY)) {
      w->cells = static_cast<uint16_t*>(block);
      std::fill_n(w->cells, w->cells_size / 2, make_cell(BLANK, w->fill_attr));
      return;
    }
    bool (*release)() = the<cfl_state>().release_page_buffer;
    if (!release || !release()) report_out_of_memory();
  }
}

namespace {

// The bytes of a window's cells; 0 for a place the record cannot keep (byte
// coordinates, a 16-bit buffer size).
long cells_bytes(int top, int left, int bottom, int right) {
  // Two bytes a cell: 25 rows of 80 columns take 4000. A square of 200 by 200 would need 80000 and
  // is refused.
  long size = long(bottom - top + 1) * (right - left + 1) * 2;
  if (top < 0 || left < 0 || bottom > 255 || right > 255 || top > bottom || left > right ||
      size > 0xFFFF)
    return 0;
  return size;
}

}  // namespace

// Changes the record and buffer but paints nothing; the caller repaints. A refused place returns
// false and leaves the window as it was.
bool place_window(window* w, int top, int left, int bottom, int right) {
  long size = cells_bytes(top, left, bottom, right);
  if (!valid_window(w) || !size) return false;
  const int old_rows = rows_of(w), old_cols = cols_of(w);
  uint16_t* old = w->cells;
  const uint16_t old_size = w->cells_size;
  w->top = uint8_t(top);
  w->left = uint8_t(left);
  w->bottom = uint8_t(bottom);
  w->right = uint8_t(right);
  const int rows = rows_of(w), cols = cols_of(w);
  // A smaller window must not keep its cursor outside the interior.
  w->cur_row = uint8_t(std::min<int>(w->cur_row, rows - 1));
  w->cur_col = uint8_t(std::min<int>(w->cur_col, cols - 1));
  if (rows == old_rows && cols == old_cols) return true;
  w->cells_size = uint16_t(size);
  // A window that gave its cells up gets them when it is next shown.
  if (!old) return true;
  // ensure_window_buffer allocates only when cells is null. The old block is held apart until its
  // content is copied.
  w->cells = nullptr;
  ensure_window_buffer(w);
  // The top left part common to both sizes survives: going from 10 rows of 20 to 8 rows of 30
  // keeps 8 rows of 20, and the added columns stay blank.
  for (int r = 0; r < std::min(rows, old_rows); ++r)
    std::copy_n(old + r * old_cols, std::min(cols, old_cols), w->cells + r * cols);
  acct_free(old, old_size, CAT_SCREEN_ARRAY);
  return true;
}

void repaint_screen() {
  registry_record* reg = window_registry();
  if (!reg) return;
  clear_rect(0, screen_rows() - 1, 0, screen_cols() - 1, reg->background);
  // Each cell shows the window that is on top there, whatever the order.
  int end = end_index(reg);
  for (int i = 1; i < end; ++i) {
    const window* w = reg->entries[i].win;
    if (!w || is_hidden(w)) continue;
    rect o = outer(w);
    for (int r = std::max(o.top, 0); r <= std::min(o.bottom, screen_rows() - 1); ++r)
      redraw_window_row(w, r);
  }
}

void follow_resize() {
  cfl_state& s = the<cfl_state>();
  // Both offsets derive from the stored size, so they are taken before it is replaced.
  const int old_top = frame_top(), old_left = frame_left(), old_rows = s.rows;
  if (s.con) {
    s.rows = s.con->rows();
    s.cols = s.con->cols();
  }
  registry_record* reg = window_registry();
  if (!reg) return;
  const int down = frame_top() - old_top, right = frame_left() - old_left;
  // The window on top where the cursor shows: it keeps its cell there.
  const int cursor_row = s.con ? s.con->cursor_row() : 0;
  const int cursor_col = s.con ? s.con->cursor_col() : 0;
  const bool cursor_shown = s.con && s.con->cursor_visible();
  window* holder = nullptr;
  int end = end_index(reg);
  // The search runs from the top, so the first hit is the window seen at the cursor.
  for (int i = 1; i < end && !holder && cursor_shown; ++i) {
    window* w = reg->entries[i].win;
    if (w && !is_hidden(w) &&
        rect{w->top, w->left, w->bottom, w->right}.has(cursor_row, cursor_col))
      holder = w;
  }
  const int in_row = holder ? cursor_row - holder->top : 0;
  const int in_col = holder ? cursor_col - holder->left : 0;
  for (int i = 1; i < end; ++i) {
    window* w = reg->entries[i].win;
    if (!w) continue;
    // A window kept at the bottom moves by the full change in height, the others with the centred
    // frame. Growing from SCREEN_ROWS by ten rows moves them 10 and 5 rows. A move that
    // place_window refuses leaves that window in place.
    int rows_down = (w->flags & WIN_AT_BOTTOM) ? s.rows - old_rows : down;
    place_window(w, w->top + rows_down, w->left + right, w->bottom + rows_down, w->right + right);
  }
  // The hook sees windows already moved and may place them anew, so the cursor and the repaint
  // wait for it.
  if (s.lay_out) s.lay_out();
  if (holder && valid_window(holder))
    set_cursor_pos(0, holder->top + in_row, holder->left + in_col);
  repaint_screen();
}

// Returns nullptr for a place the record cannot keep, and for a registry that is invalid or full;
// this is settled before anything is allocated. The title pointer is kept, not copied, so the text
// must outlive its use by the window.
window* open_window(int top, int left, int bottom, int right, uint8_t fill_attr, int border_type,
                    uint8_t border_colour, int title_align, const char* title,
                    registry_record* registry) {
  long size = cells_bytes(top, left, bottom, right);
  if (!size) return nullptr;
  int end = end_index(registry);
  if (!end || end - 1 >= registry->capacity) return nullptr;

  window* w = alloc_record<window>(CAT_WINDOW);
  w->registry = registry;
  w->flags = OPEN_FLAGS;
  w->top = uint8_t(top);
  w->left = uint8_t(left);
  w->bottom = uint8_t(bottom);
  w->right = uint8_t(right);
  w->fill_attr = fill_attr;
  w->cells_size = uint16_t(size);
  w->border_type = uint8_t(border_type);
  w->border_colour = border_colour;
  w->title_align = int8_t(title_align);
  w->title_colour = border_colour;
  w->title = title;

  registry_entry* e = registry->entries;
  // Every pair from index 1 through the end pair moves up one slot, from the back because the
  // ranges overlap. The capacity test above left room for it.
  std::copy_backward(e + 1, e + end + 1, e + end + 2);
  e[1] = {0, w};

  // The window is listed first, since the border drawing looks up what lies above it. Being on
  // top, its interior can be cleared without a visibility test.
  ensure_window_buffer(w);
  clear_rect(top, bottom, left, right, fill_attr);
  draw_border(w, w->border_type, border_colour);
  return w;
}

int close_window(window* w) {
  if (!valid_window(w)) return -1;
  // Must come before the entry is removed, because the repaint needs the window's place in the
  // list.
  uncover_window(w);
  registry_entry* e = w->registry->entries;
  int end = end_index(w->registry);
  int i = index_of(w, end);
  // The end pair moves down with the entries, which keeps the list closed.
  std::copy(e + i + 1, e + end + 1, e + i);
  if (w->cells) {
    acct_free(w->cells, w->cells_size, CAT_SCREEN_ARRAY);
    w->cells = nullptr;
  }
  // A record without this flag is not freed here and stays with its holder, its buffer gone.
  if (w->flags & WIN_OWNED) free_record(w, CAT_WINDOW);
  return 0;
}

// Also brings a hidden window back. The window is first taken off the screen, then moved to the
// front and painted whole.
int raise_window(window* w) {
  if (!valid_window(w)) return -1;
  uncover_window(w);
  registry_entry* e = w->registry->entries;
  // Entries above it move down one: A, B, C becomes C, A, B when C is raised.
  for (int i = index_of(w, end_index(w->registry)); i > 1; --i) e[i] = e[i - 1];
  e[1] = {0, w};
  // show_window returns at once for a hidden window, and uncover_window has just set the flag.
  w->flags &= uint8_t(~WIN_HIDDEN);
  show_window(w);
  return 0;
}

// A positive n sets the rows kept at the top and a negative one those at the bottom, each leaving
// the other side alone; 0 releases both.
void set_fixed_rows(window* w, int n) {
  if (!valid_window(w)) return;
  if (n > 0) {
    w->fixed_top = uint8_t(std::min(n, 255));
  } else if (n < 0) {
    w->fixed_bottom = uint8_t(n < -255 ? 255 : -n);
  } else {
    w->fixed_top = 0;
    w->fixed_bottom = 0;
  }
}

int scroll_window(window* w, int direction, int count) {
  if (!valid_window(w)) return 0;
  int first = w->fixed_top, last = w->bottom - w->top - w->fixed_bottom;
  if (first > last) return 0;
  ensure_window_buffer(w);
  int height = last - first + 1, width = cols_of(w);
  // A count of 0, below 0 or not less than the region's height clears the whole region.
  if (count < 0 || count >= height) count = 0;
  uint16_t blank = make_cell(BLANK, w->fill_attr);
  uint16_t* region = w->cells + first * width;
  uint16_t* region_end = region + height * width;

  if (count == 0) {
    std::fill(region, region_end, blank);
    if (!is_hidden(w)) {
      for (int r = w->top + first; r <= w->top + last; ++r)
        each_visible_run(w, r, w->left, w->right,
                         [&](int s, int e) { clear_rect(r, r, s, e, w->fill_attr); });
    }
    draw_border(w, w->border_type, w->border_colour);
    return 0;
  }
  // Direction 1 moves the content up, other values down. Ten rows scrolled up by 3 put rows 3 to 9
  // at 0 to 6 and blank 7 to 9. The copy direction follows the overlap, so that no cell is
  // overwritten before it is read.
  if (direction == 1) {
    std::copy(region + count * width, region_end, region);
    std::fill(region_end - count * width, region_end, blank);
  } else {
    std::copy_backward(region, region_end - count * width, region_end);
    std::fill(region, region + count * width, blank);
  }
  for (int r = first; r <= last; ++r) redraw_window_row(w, w->top + r);
  return 0;
}

// Places the character at row and col and leaves the position for the next one in the window's
// cursor. A position outside the interior returns -1 with the cursor unchanged.
int put_char(window* w, uint8_t ch, uint8_t attr, int row, int col) {
  if (!valid_window(w)) return -1;
  ensure_window_buffer(w);
  if (ch == 0x0D) {
    w->cur_row = uint8_t(row);
    w->cur_col = 0;
    return 0;
  }
  if (ch != 0x0A) {
    int width = cols_of(w);
    if (row < 0 || row >= rows_of(w) || col < 0 || col >= width) return -1;
    w->cells[row * width + col] = make_cell(ch, attr);
    show_cell(w, ch, attr, w->top + row, w->left + col);
    // The wrap is immediate: the last column already moves to the next row.
    if (col < width - 1) {
      w->cur_row = uint8_t(row);
      w->cur_col = uint8_t(col + 1);
      return 0;
    }
  }
  // Reached by a line feed, which stores no cell, and by a character in the last column.
  new_line(w, row);
  return 0;
}

// Unlike put_char, it leaves the cursor alone, stores every code as a cell and paints nothing when
// the cell already matches.
int set_cell(window* w, uint8_t ch, uint8_t attr, int row, int col) {
  if (!valid_window(w)) return -1;
  ensure_window_buffer(w);
  int width = cols_of(w);
  if (row < 0 || row >= rows_of(w) || col < 0 || col >= width) return -1;
  uint16_t cell = make_cell(ch, attr);
  if (w->cells[row * width + col] == cell) return 0;
  w->cells[row * width + col] = cell;
  show_cell(w, ch, attr, w->top + row, w->left + col);
  return 0;
}

int write_text_attr(window* w, const char* text, uint8_t attr, int row, int col) {
  if (!valid_window(w)) return -1;
  if (!text) return 0;
  for (const char* p = text; *p; ++p) {
    // The next position is read back from the cursor, which follows wraps, line feeds and
    // scrolling. A refused character ends the text, yet the result is still 0.
    if (put_char(w, uint8_t(*p), attr, row, col) < 0) break;
    row = w->cur_row;
    col = w->cur_col;
  }
  return 0;
}

int text_room(const window* w, int row, int col) {
  int last_scrolling = w->bottom - w->top - w->fixed_bottom;
  // On the last scrolling row the final column is held back, because filling it would scroll the
  // window. A width of 80 from column 2 leaves 78 characters, or 77 on that row.
  return cols_of(w) - col - (row == last_scrolling ? 1 : 0);
}

int write_text_cut(window* w, const char* text, int count, uint8_t attr, int row, int col) {
  if (!valid_window(w)) return -1;
  if (!text || count <= 0) return 0;
  for (const char* p = text; *p && p - text < count; ++p) {
    if (put_char(w, uint8_t(*p), attr, row, col) < 0) break;
    row = w->cur_row;
    col = w->cur_col;
  }
  return 0;
}

int write_text_at(window* w, const char* text, int row, int col) {
  if (!valid_window(w)) return -1;
  return write_text_attr(w, text, w->fill_attr, row, col);
}

int write_text(window* w, const char* text) {
  if (!valid_window(w)) return -1;
  return write_text_attr(w, text, w->fill_attr, w->cur_row, w->cur_col);
}

int printf_at(window* w, int row, int col, const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  // Longer output is cut to 255 characters, and a formatting failure writes nothing.
  if (vsnprintf(text, sizeof text, format, args) < 0) text[0] = '\0';
  va_end(args);
  return write_text_at(w, text, row, col);
}

// Works on fixed rows too and leaves the cursor where it is; a row outside the window is ignored.
void clear_row(window* w, int row) {
  if (!w || row < 0 || row >= rows_of(w)) return;
  ensure_window_buffer(w);
  int width = cols_of(w);
  std::fill_n(w->cells + row * width, width, make_cell(BLANK, w->fill_attr));
  redraw_window_row(w, w->top + row);
}

int set_title(window* w, int align, const char* text, uint8_t colour) {
  if (!valid_window(w)) return -1;
  w->title_align = int8_t(align);
  w->title_colour = colour;
  // The pointer is kept for later border drawing, so the text must stay valid while it is the
  // title.
  w->title = text;
  draw_text(w, w->top - 1, text, w->title_align, colour, INT_MIN, INT_MAX);
  return 0;
}

int set_footer(window* w, int align, const char* text, uint8_t colour) {
  if (!valid_window(w)) return -1;
  w->footer_align = int8_t(align);
  w->footer_colour = colour;
  w->footer = text;
  draw_text(w, w->bottom + 1, text, w->footer_align, colour, INT_MIN, INT_MAX);
  return 0;
}

// Moves existing entries in order into a new array. A smaller capacity keeps only the topmost
// ones, and a bad header returns -1 with the registry untouched.
int alloc_windows(int capacity, registry_record& registry) {
  registry_entry* old = registry.entries;
  if (old && old[0].tag != REG_HEADER) return -1;
  auto* entries = static_cast<registry_entry*>(
      alloc_zeroed(sizeof(registry_entry) * (capacity + 2), CAT_REGISTRY));
  entries[0] = {REG_HEADER, nullptr};
  int n = 1;
  if (old) {
    for (int i = 1; i <= capacity && i <= registry.capacity && old[i].tag != REG_END; ++i)
      entries[n++] = old[i];
    acct_free(old, sizeof(registry_entry) * (registry.capacity + 2), CAT_REGISTRY);
  }
  entries[n] = {REG_END, nullptr};
  registry.entries = entries;
  registry.capacity = capacity;
  return 0;
}

bool open_window_registry() {
  cfl_state& s = the<cfl_state>();
  if (alloc_windows(REGISTRY_CAPACITY, s.registry) != 0) return false;
  s.registry_open = true;
  return true;
}

// Null until open_window_registry has succeeded, which repaint_screen and follow_resize take as
// having no windows.
registry_record* window_registry() {
  cfl_state& s = the<cfl_state>();
  return s.registry_open ? &s.registry : nullptr;
}

}  // namespace pv
