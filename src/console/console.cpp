/*
 * Stores what is drawn on the screen and where the cursor is, and supplies the scripted keyboard.
 * Each drawing call clips to the screen, writes cells_ and then reports the changed run through
 * cells_changed. The write must come first, because a terminal in immediate mode redraws from
 * cells_ inside that call. The memory console reads the same cells back as text and takes its keys
 * from a queue.
 */
#include "console/console.h"

#include <algorithm>

#include "console/cp437.h"
#include "console/keys.h"

namespace pv {

namespace {
bool on_screen(int row, int col) {
  return row >= 0 && row < SCREEN_ROWS && col >= 0 && col < SCREEN_COLS;
}
}  // namespace

void console::put(int row, int col, uint8_t ch, uint8_t attr) {
  if (!on_screen(row, col)) return;
  cells_[row][col] = make_cell(ch, attr);
  cells_changed(row, col, 1);
}

void console::fill(int row, int col, int count, uint8_t ch, uint8_t attr) {
  if (row < 0 || row >= SCREEN_ROWS || col < 0 || col >= SCREEN_COLS || count <= 0) return;
  // A run stops at the row's end and does not wrap: at column 78 a count of 5 becomes 2.
  count = std::min(count, SCREEN_COLS - col);
  std::fill_n(&cells_[row][col], count, make_cell(ch, attr));
  cells_changed(row, col, count);
}

void console::copy(int row, int col, const uint16_t* cells, int count) {
  if (row < 0 || row >= SCREEN_ROWS || col < 0 || col >= SCREEN_COLS || count <= 0) return;
  count = std::min(count, SCREEN_COLS - col);
  std::copy_n(cells, count, &cells_[row][col]);
  cells_changed(row, col, count);
}

void console::clear(int top, int bottom, int left, int right, uint8_t attr) {
  top = std::max(top, 0);
  left = std::max(left, 0);
  bottom = std::min(bottom, SCREEN_ROWS - 1);
  right = std::min(right, SCREEN_COLS - 1);
  for (int r = top; r <= bottom; ++r) {
    // An empty column range would give a zero or negative count to the fill and to cells_changed.
    if (left > right) break;
    std::fill_n(&cells_[r][left], right - left + 1, make_cell(' ', attr));
    cells_changed(r, left, right - left + 1);
  }
}

// The position is not clipped; the terminal console hides a cursor that lies off the screen.
void console::set_cursor(int row, int col) {
  cur_row_ = row;
  cur_col_ = col;
  cursor_changed();
}

void console::set_cursor_shape(uint8_t start, uint8_t end) {
  shape_start_ = start;
  shape_end_ = end;
  cursor_changed();
}

void memory_console::push_text(const std::string& text) {
  for (unsigned char c : text) push_key(key_for_char(c));
}

uint16_t memory_console::read_key() {
  // Counted before the queue is checked, so a read that finds no key counts too.
  ++waits_;
  if (keys_.empty()) {
    if (opt_.batch) return KC_ESC;
    throw key_queue_empty();
  }
  queued_key k = keys_.front();
  keys_.pop_front();
  dry_polls_ = 0;
  if (k.code == KC_MOUSE) mouse_ = k.mouse;
  return k.code;
}

std::string memory_console::row_text(int row) const {
  std::string out;
  // The cast drops the attribute in the high byte: 0x0741 gives 0x41, 'A'.
  for (int c = 0; c < SCREEN_COLS; ++c) out += cp437_to_utf8(uint8_t(cells_[row][c]));
  return out;
}

std::string memory_console::screen_text() const {
  std::string out;
  for (int r = 0; r < SCREEN_ROWS; ++r) out += row_text(r) + "\n";
  return out;
}

}  // namespace pv
