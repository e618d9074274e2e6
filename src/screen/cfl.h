// The screen library: display and keyboard access with the colour table,
// and overlapping windows with their own cell buffers.
#pragma once

#include <cstdint>

#include "console/console.h"
#include "console/keys.h"

namespace pv {

// ---- Display and keyboard ----

// Patchable initialised data of the executable: the display-settings byte,
// then the 44-byte colour storage block. Read at run time, never folded.
struct colour_storage_block {
  char marker[20];  // "ZELOK Color Storage" and its NUL
  uint8_t colour_table[8];
  uint8_t colour_set[8];
  uint8_t mono_set[8];
};
struct patchable_data {
  uint8_t display_settings;  // bit 1 forbids direct writes, bit 2 day-first dates
  colour_storage_block colours;
};
extern volatile patchable_data patch_data;

// Colour roles: indexes into colour_table.
enum colour_role : int {
  CLR_BACKGROUND = 0,
  CLR_NORMAL = 1,
  CLR_ALERT = 2,
  CLR_EDITING = 3,
  CLR_BORDER = 4,
  CLR_UNUSED = 5,
  CLR_DISPLAY = 6,
  CLR_HELP = 7
};

class run_context;

// The display's state: the console, the colour table, the display settings.
void start_screen(run_context& ctx);
// No screen state yet (or any more): a report must go to the plain stream.
bool screen_started();
// Set by the editor: gives up a page window's buffer under memory pressure;
// returns false when there is none to give up.
void set_page_buffer_release(bool (*release)());

// Installs the console and loads colour_table from the stored block.
void attach_console(console* con);
uint8_t colour(int role);  // colour_table[role]
void set_colour(int role, uint8_t attr);

uint16_t init_display();
uint16_t detect_display(int permission);
void clear_screen(uint8_t attr = 7);
void clear_rect(int top, int bottom, int left, int right, uint8_t attr);
void put_cell(uint8_t ch, uint8_t attr, int row, int col);
void fill_cells(int row, int col, int count, uint8_t ch, uint8_t attr);
void copy_cells(const uint16_t* cells, int row, int col, int count);
void set_cursor_pos(int page, int row, int col);
void set_cursor_shape(uint8_t start, uint8_t end);
uint16_t get_cursor_shape();
void show_cursor(int on);
void beep();
uint16_t read_key_code();
uint16_t read_key();
int key_ready();
// Where the mouse event of the last KC_MOUSE read happened.
mouse_event last_mouse_event();
void flush_output();  // sends collected cells now (status boxes before long work)
bool batch_mode();

// The size the screen is laid out for: the console's, 25 x 80 without one.
int screen_rows();
int screen_cols();
// The top left of the 25 x 80 frame that boxes are placed in, centred on
// the screen (whole cells, the odd one below and right).
int frame_top();
int frame_left();
// Set by the editor: lays its own windows out again for a new size. It runs
// after every window has moved with the frame, before the screen is drawn
// again.
void set_layout_hook(void (*lay_out)());

// ---- Windows ----

constexpr uint8_t WIN_HIDDEN = 0x80;
constexpr uint8_t WIN_OWNED = 0x40;
// A new screen size keeps the window as far from the bottom row as it was,
// not where it stood in the frame.
constexpr uint8_t WIN_AT_BOTTOM = 0x10;

struct window;

// A registry entry: the header (tag 0xA5A5), a window (tag 0), the end (tag 0xFFFF).
struct registry_entry {
  uint16_t tag;
  window* win;
};
constexpr uint16_t REG_HEADER = 0xA5A5;
constexpr uint16_t REG_END = 0xFFFF;

struct registry_record {
  registry_entry* entries;
  int capacity;  // windows the array holds
  uint8_t background;
};

constexpr int REGISTRY_CAPACITY = 128;
// A registry of capacity entries, keeping the windows it already lists;
// -1 when its header is broken.
int alloc_windows(int capacity, registry_record& registry);
// The registry every window of the editor and the message boxes open in;
// false when its header is broken. window_registry() is nullptr until then.
bool open_window_registry();
registry_record* window_registry();

struct window {
  registry_record* registry;
  uint8_t flags;
  uint8_t top, left, bottom, right;
  uint8_t fill_attr;
  uint8_t cur_row, cur_col;
  uint16_t* cells;
  uint16_t cells_size;
  uint8_t border_type;
  uint8_t border_colour;
  int8_t title_align;
  uint8_t title_colour;
  const char* title;
  int8_t footer_align;
  uint8_t footer_colour;
  const char* footer;
  uint8_t fixed_bottom;
  uint8_t fixed_top;
};

// The six border characters (vertical, horizontal, four corners); false for type 0.
bool border_chars(int type, uint8_t out[6]);

// nullptr when the record cannot be had, the registry lacks its header or is full.
window* open_window(int top, int left, int bottom, int right, uint8_t fill_attr, int border_type,
                    uint8_t border_colour, int title_align, const char* title,
                    registry_record* registry);
int close_window(window* w);
int raise_window(window* w);
void set_fixed_rows(window* w, int n);
int scroll_window(window* w, int direction, int count);
int put_char(window* w, uint8_t ch, uint8_t attr, int row, int col);
// One cell, taken as it is: no control character, no cursor move, no wrap
// (so the last cell of the last row never scrolls); a cell that already
// holds it is not shown again.
int set_cell(window* w, uint8_t ch, uint8_t attr, int row, int col);
int write_text_attr(window* w, const char* text, uint8_t attr, int row, int col);
// How many characters written from (row, col) stay on that row: a text that
// passes the last column goes on in the next row, and one that reaches the
// last column of the last scrolling row scrolls the window.
int text_room(const window* w, int row, int col);
// write_text_attr of at most count characters of text.
int write_text_cut(window* w, const char* text, int count, uint8_t attr, int row, int col);
int write_text_at(window* w, const char* text, int row, int col);
int write_text(window* w, const char* text);
int printf_at(window* w, int row, int col, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void clear_row(window* w, int row);
int set_title(window* w, int align, const char* text, uint8_t colour);
int set_footer(window* w, int align, const char* text, uint8_t colour);
// Gives the window its cell buffer (category 02) when it has none; under
// memory pressure another page window's buffer is given up first.
void ensure_window_buffer(window* w);
// Moves and sizes a window without drawing it; the cells both sizes hold
// stay (from the top left), the others are blank. False, and nothing
// changed, where open_window would refuse the place.
bool place_window(window* w, int top, int left, int bottom, int right);
// The screen cleared to the registry's background, every shown window on it.
void repaint_screen();
// The console took another size: every window moves with the frame, the
// editor lays its own out, a cursor that shows stays on its window's cell,
// and the screen is drawn again. read_key_code and key_ready call it.
void follow_resize();

// Internal operations, open for tests.
int valid_window(const window* w);
int cell_hidden(const window* w, int row, int col);
bool next_visible_run(const window* w, int row, int& start, int& end);
void show_cell(const window* w, uint8_t ch, uint8_t attr, int row, int col);
void draw_border(window* w, int type, uint8_t colour);
void redraw_window_row(const window* w, int row);
void show_window(window* w);
void uncover_window(window* w);
void repaint_beneath(const window* w, int row);

}  // namespace pv
