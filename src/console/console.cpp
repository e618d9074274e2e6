/*
 * Keeps the screen as one row-by-row array of cell words and plays a scripted keyboard from a
 * queue. The drawing calls clip to the screen, store the cells and only then call cells_changed,
 * so an implementation's override finds the new contents in place. Resizes travel in the same
 * queue as keys, so each takes effect at its place in the script, through set_size.
 */
#include "console/console.h"

#include <algorithm>

#include "console/cp437.h"
#include "console/keys.h"

namespace pv {

void console::put(int row, int col, uint8_t ch, uint8_t attr) {
  if (row < 0 || row >= rows_ || col < 0 || col >= cols_) return;
  row_cells(row)[col] = make_cell(ch, attr);
  cells_changed(row, col, 1);
}

void console::fill(int row, int col, int count, uint8_t ch, uint8_t attr) {
  if (row < 0 || row >= rows_ || col < 0 || col >= cols_ || count <= 0) return;
  // A run is cut at the right edge and never wraps: 10 cells from column 75 of 80 become 5.
  count = std::min(count, cols_ - col);
  std::fill_n(row_cells(row) + col, count, make_cell(ch, attr));
  cells_changed(row, col, count);
}

void console::copy(int row, int col, const uint16_t* cells, int count) {
  if (row < 0 || row >= rows_ || col < 0 || col >= cols_ || count <= 0) return;
  count = std::min(count, cols_ - col);
  std::copy_n(cells, count, row_cells(row) + col);
  cells_changed(row, col, count);
}

void console::clear(int top, int bottom, int left, int right, uint8_t attr) {
  top = std::max(top, 0);
  left = std::max(left, 0);
  bottom = std::min(bottom, rows_ - 1);
  right = std::min(right, cols_ - 1);
  for (int r = top; r <= bottom; ++r) {
    if (left > right) break;
    std::fill_n(row_cells(r) + left, right - left + 1, make_cell(' ', attr));
    cells_changed(r, left, right - left + 1);
  }
}

void console::set_size(int rows, int cols) {
  rows = std::clamp(rows, SCREEN_ROWS, MAX_SCREEN_ROWS);
  cols = std::clamp(cols, SCREEN_COLS, MAX_SCREEN_COLS);
  if (rows == rows_ && cols == cols_) return;
  std::vector<uint16_t> cells(size_t(rows) * size_t(cols));
  const int kept_rows = std::min(rows, rows_), kept_cols = std::min(cols, cols_);
  // Rows move one by one because the stride changes: going from 80 to 100 columns, the cell at row
  // 1, column 0 moves from index 80 to 100. row_cells still needs the old cols_ here, so the
  // members change only afterwards.
  for (int r = 0; r < kept_rows; ++r)
    std::copy_n(row_cells(r), kept_cols, &cells[size_t(r) * size_t(cols)]);
  cells_.swap(cells);
  rows_ = rows;
  cols_ = cols;
  resized_ = true;
}

memory_console::memory_console(options opt) : opt_(opt) {
  set_size(opt.rows, opt.cols);
  resized_ = false;  // the size it starts with is no change
}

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
  ++waits_;
  if (keys_.empty()) {
    if (opt_.batch) return KC_ESC;
    throw key_queue_empty();
  }
  queued_key k = keys_.front();
  keys_.pop_front();
  dry_polls_ = 0;
  if (k.code == KC_MOUSE) mouse_ = k.mouse;
  // The requested size is clamped, and KC_RESIZE is returned even if nothing changed; take_resize
  // then reports no new change.
  if (k.code == KC_RESIZE) set_size(k.rows, k.cols);
  return k.code;
}

void memory_console::take_resizes() {
  // Stops at the first real key, so a resize queued behind it waits until that key is read.
  while (!keys_.empty() && keys_.front().code == KC_RESIZE) {
    set_size(keys_.front().rows, keys_.front().cols);
    keys_.pop_front();
  }
}

std::string memory_console::row_text(int row) const {
  std::string out;
  for (int c = 0; c < cols_; ++c) out += cp437_to_utf8(uint8_t(cell(row, c)));
  return out;
}

std::string memory_console::screen_text() const {
  std::string out;
  for (int r = 0; r < rows_; ++r) out += row_text(r) + "\n";
  return out;
}

}  // namespace pv
