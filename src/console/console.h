// The console: a screen of code page 437 cells (25 x 80 or larger), a
// cursor, a bell and a keyboard of PC key codes. Everything above it is the
// same whichever implementation is underneath.
#pragma once

#include <cstdint>
#include <deque>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "console/keys.h"

namespace pv {

// The least screen, and the one that boxes are laid out in.
constexpr int SCREEN_ROWS = 25;
constexpr int SCREEN_COLS = 80;
// The most a console covers of a larger terminal: windows keep byte
// coordinates, and 432 columns still centre 80 with their last at 255.
constexpr int MAX_SCREEN_ROWS = 255;
constexpr int MAX_SCREEN_COLS = 432;

// What read_key gives when the console's size has changed; no PC key has
// scan code 0xFF. key_ready never counts it as a key.
constexpr uint16_t KC_RESIZE = 0xFF01;

// A cell word: character in the low byte, attribute in the high byte.
constexpr uint16_t make_cell(uint8_t ch, uint8_t attr) {
  return uint16_t(ch | (attr << 8));
}

enum class mouse_action : uint8_t { none, click, wheel_up, wheel_down };

// Where a mouse event happened, in screen cells.
struct mouse_event {
  int row = -1, col = -1;
  mouse_action action = mouse_action::none;
};

class console {
 public:
  virtual ~console() = default;

  // The console's own copy of the screen; implementations show it.
  void put(int row, int col, uint8_t ch, uint8_t attr);
  void fill(int row, int col, int count, uint8_t ch, uint8_t attr);
  void copy(int row, int col, const uint16_t* cells, int count);
  void clear(int top, int bottom, int left, int right, uint8_t attr);
  uint16_t cell(int row, int col) const {
    return cells_[size_t(row) * size_t(cols_) + size_t(col)];
  }
  int rows() const { return rows_; }
  int cols() const { return cols_; }
  // True once after each change of size: the screen is to be laid out again.
  bool take_resize() {
    bool changed = resized_;
    resized_ = false;
    return changed;
  }

  void set_cursor(int row, int col);
  int cursor_row() const { return cur_row_; }
  int cursor_col() const { return cur_col_; }
  // Start and end scan line; bit 5 of the start line hides the cursor.
  void set_cursor_shape(uint8_t start, uint8_t end);
  uint16_t cursor_shape() const { return uint16_t(shape_start_ << 8 | shape_end_); }
  bool cursor_visible() const { return !(shape_start_ & 0x20); }

  // true: every cell is sent at once; false: cells are collected and sent
  // before each wait for a key (and by flush).
  void set_immediate(bool immediate) { immediate_ = immediate; }
  bool immediate() const { return immediate_; }

  virtual void flush() {}
  virtual void bell() = 0;
  virtual uint16_t read_key() = 0;  // waits; sends collected output first
  virtual bool key_ready() = 0;
  virtual bool has_colours() const = 0;
  // No screen: the messages go to standard error instead.
  virtual bool batch() const { return false; }
  // The event behind the last KC_MOUSE that read_key gave.
  mouse_event last_mouse() const { return mouse_; }

 protected:
  // A run of cells or the cursor changed; the terminal sends or marks them.
  virtual void cells_changed(int row, int col, int count) { (void)row, (void)col, (void)count; }
  virtual void cursor_changed() {}
  // Takes the size, within SCREEN_ROWS x SCREEN_COLS and the most, keeping
  // the cells that both sizes hold (at the top left); the others are blank
  // on black. Marks the change for take_resize.
  void set_size(int rows, int cols);
  uint16_t* row_cells(int row) { return &cells_[size_t(row) * size_t(cols_)]; }
  const uint16_t* row_cells(int row) const { return &cells_[size_t(row) * size_t(cols_)]; }

  int rows_ = SCREEN_ROWS, cols_ = SCREEN_COLS;
  std::vector<uint16_t> cells_ = std::vector<uint16_t>(size_t(SCREEN_ROWS) * SCREEN_COLS);
  bool resized_ = false;
  int cur_row_ = 0, cur_col_ = 0;
  uint8_t shape_start_ = 6, shape_end_ = 7;
  bool immediate_ = true;
  mouse_event mouse_;
};

// Thrown when a test's key script runs dry: the test fails instead of hanging.
struct key_queue_empty : std::runtime_error {
  key_queue_empty() : std::runtime_error("memory console: the key script ran dry") {}
};

// The memory console: the screen of tests, and also of batch mode (no
// terminal), where messages go to standard error and an empty key queue
// answers ESC.
class memory_console : public console {
 public:
  struct options {
    bool colours = true;
    bool batch = false;  // batch mode: an empty queue answers ESC instead of failing
    int rows = SCREEN_ROWS, cols = SCREEN_COLS;
  };
  memory_console() : memory_console(options{}) {}
  explicit memory_console(options opt);

  void push_key(uint16_t code) { keys_.push_back({code, {}, 0, 0}); }
  void push_keys(std::initializer_list<uint16_t> codes) {
    for (uint16_t c : codes) push_key(c);
  }
  void push_text(const std::string& text);  // printable ASCII with US scan codes
  // A KC_MOUSE whose event the console gives when it is read.
  void push_mouse(int row, int col, mouse_action action) {
    keys_.push_back({KC_MOUSE, {row, col, action}, 0, 0});
  }
  // The terminal taking another size where the script reaches it: read_key
  // gives KC_RESIZE there, key_ready takes it silently.
  void push_resize(int rows, int cols) { keys_.push_back({KC_RESIZE, {}, rows, cols}); }
  size_t keys_left() const { return keys_.size(); }
  int bells() const { return bells_; }
  int key_waits() const { return waits_; }

  // The screen as its rows of characters, each ended by a new line, code
  // page 437 shown as UTF-8.
  std::string screen_text() const;
  std::string row_text(int row) const;  // a row's characters, UTF-8
  uint8_t attr_at(int row, int col) const { return uint8_t(cell(row, col) >> 8); }
  uint8_t char_at(int row, int col) const { return uint8_t(cell(row, col)); }

  void bell() override { ++bells_; }
  uint16_t read_key() override;
  // An editor polls while it waits; a dry script ends the polling too, so
  // that the next read fails instead of the test hanging.
  bool key_ready() override {
    take_resizes();
    if (!keys_.empty()) return true;
    return ++dry_polls_ > MAX_DRY_POLLS;
  }
  bool has_colours() const override { return opt_.colours; }
  bool batch() const override { return opt_.batch; }

 private:
  options opt_;
  struct queued_key {
    uint16_t code;
    mouse_event mouse;
    int rows = 0, cols = 0;  // the size a KC_RESIZE gives
  };
  // Takes the resizes at the front of the queue.
  void take_resizes();
  std::deque<queued_key> keys_;
  int bells_ = 0;
  int waits_ = 0;
  static constexpr int MAX_DRY_POLLS = 10000;
  int dry_polls_ = 0;  // key_ready answers on an empty queue since the last key
};

// The terminal console over curses. Refuses a terminal smaller than 80 x 25
// or of an unknown type with its message on standard error and exit code 3.
std::unique_ptr<console> open_terminal_console();

// Restores the terminal (screen cleared to light grey on black, cursor shown,
// curses ended); harmless when no terminal console is open.
void restore_terminal();

// The program's own handlers for SIGTERM, SIGHUP, SIGINT (restore, exit 3)
// and the crash signals (restore, re-raise); installed before curses starts.
void install_signal_handlers();

}  // namespace pv
