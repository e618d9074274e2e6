// Display and keyboard access over the console, and the colour table.
#include <cstring>

#include "screen/cfl.h"
#include "screen/state.h"
#include "support/base.h"

namespace pv {

// Users patch these bytes in the executable with a hex editor, so they must stay
// initialised data in this order and be read at run time.
__attribute__((used)) volatile patchable_data patch_data = {
    0x00,
    {
        "ZELOK Color Storage",
        {0x0E, 0x0E, 0x4F, 0x74, 0x03, 0x0C, 0x0A, 0x17},
        {0x0E, 0x0E, 0x4F, 0x74, 0x03, 0x0C, 0x0A, 0x17},
        {0x07, 0x07, 0x70, 0x70, 0x07, 0x0F, 0x0F, 0x70},
    },
};

namespace {

console* con() {
  return the<cfl_state>().con;
}

void load_table(uint8_t* table, const volatile uint8_t* stored) {
  for (int i = 0; i < 8; ++i) table[i] = stored[i];
}

}  // namespace

void start_screen(run_context& ctx) {
  ctx.add<cfl_state>();
}

bool screen_started() {
  return have<cfl_state>();
}

void set_page_buffer_release(bool (*release)()) {
  the<cfl_state>().release_page_buffer = release;
}

void attach_console(console* c) {
  cfl_state& s = the<cfl_state>();
  s.con = c;
  if (c) {
    c->take_resize();  // the size it comes with is the one laid out for
    s.rows = c->rows();
    s.cols = c->cols();
  }
  load_table(s.colour_table, patch_data.colours.colour_table);
  s.colours_loaded = true;
}

uint8_t colour(int role) {
  cfl_state& s = the<cfl_state>();
  if (!s.colours_loaded) {
    load_table(s.colour_table, patch_data.colours.colour_table);
    s.colours_loaded = true;
  }
  return s.colour_table[role & 7];
}

void set_colour(int role, uint8_t attr) {
  colour(role);  // the stored table first, so that it does not overwrite this
  the<cfl_state>().colour_table[role & 7] = attr;
}

uint16_t init_display() {
  cfl_state& s = the<cfl_state>();
  uint8_t settings = patch_data.display_settings;
  if (settings & 0x04) s.day_first = 1;
  uint16_t colour_result = detect_display((settings & 0x02) ? 0 : 1);
  s.colour_display = colour_result;
  load_table(s.colour_table,
             colour_result ? patch_data.colours.colour_set : patch_data.colours.mono_set);
  s.colours_loaded = true;
  return colour_result;
}

// A console with colours stands for text mode 3 on a display better than CGA,
// one without for the monochrome mode 7; so the permission always survives.
uint16_t detect_display(int permission) {
  cfl_state& s = the<cfl_state>();
  console* c = s.con;
  bool colour_mode = c && c->has_colours();
  s.video_segment = colour_mode ? 0xB800 : 0xB000;
  s.direct_video = permission ? 1 : 0;
  if (c) c->set_immediate(!s.direct_video);
  return colour_mode ? 1 : 0;
}

void clear_screen(uint8_t attr) {
  if (console* c = con()) {
    c->clear(0, c->rows() - 1, 0, c->cols() - 1, attr);
    c->set_cursor(0, 0);
  }
}

void clear_rect(int top, int bottom, int left, int right, uint8_t attr) {
  if (console* c = con()) c->clear(top, bottom, left, right, attr);
}

void put_cell(uint8_t ch, uint8_t attr, int row, int col) {
  if (console* c = con()) c->put(row, col, ch, attr);
}

void fill_cells(int row, int col, int count, uint8_t ch, uint8_t attr) {
  if (console* c = con()) c->fill(row, col, count, ch, attr);
}

void copy_cells(const uint16_t* cells, int row, int col, int count) {
  if (console* c = con()) c->copy(row, col, cells, count);
}

void set_cursor_pos(int page, int row, int col) {
  (void)page;
  if (console* c = con()) c->set_cursor(row, col);
}

void set_cursor_shape(uint8_t start, uint8_t end) {
  if (console* c = con()) c->set_cursor_shape(start, end);
}

uint16_t get_cursor_shape() {
  console* c = con();
  return c ? uint16_t(c->cursor_shape() & 0x1F1F) : 0;
}

// Bit 5 of the start line hides the cursor; the shape itself is kept.
void show_cursor(int on) {
  console* c = con();
  if (!c) return;
  uint16_t shape = c->cursor_shape();
  uint8_t start = uint8_t(shape >> 8), end = uint8_t(shape);
  start = on == 1 ? uint8_t(start & ~0x20) : uint8_t(start | 0x20);
  c->set_cursor_shape(start, end);
}

void beep() {
  if (console* c = con()) c->bell();
}

// Without a console there is no keyboard: every wait answers ESC. A new
// size is laid out at once and is no key.
uint16_t read_key_code() {
  console* c = con();
  if (!c) return KC_ESC;
  for (;;) {
    uint16_t code = c->read_key();
    if (c->take_resize()) follow_resize();
    if (code != KC_RESIZE) return code;
  }
}

uint16_t read_key() {
  uint16_t code = read_key_code();
  return (code & 0x00FF) ? uint16_t(code & 0x00FF) : code;
}

int key_ready() {
  console* c = con();
  if (!c) return 0;
  bool ready = c->key_ready();
  if (c->take_resize()) follow_resize();
  return ready ? 1 : 0;
}

mouse_event last_mouse_event() {
  console* c = con();
  return c ? c->last_mouse() : mouse_event{};
}

void flush_output() {
  if (console* c = con()) c->flush();
}

bool batch_mode() {
  console* c = con();
  return !c || c->batch();
}

int screen_rows() {
  return have<cfl_state>() ? the<cfl_state>().rows : SCREEN_ROWS;
}

int screen_cols() {
  return have<cfl_state>() ? the<cfl_state>().cols : SCREEN_COLS;
}

int frame_top() {
  return (screen_rows() - SCREEN_ROWS) / 2;
}

int frame_left() {
  return (screen_cols() - SCREEN_COLS) / 2;
}

void set_layout_hook(void (*lay_out)()) {
  the<cfl_state>().lay_out = lay_out;
}

}  // namespace pv
