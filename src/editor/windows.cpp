#include "editor/windows.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "editor/state.h"
#include "messages/messages.h"
#include "support/alloc.h"
#include "support/base.h"

namespace pv {

namespace {

constexpr const char* PROGRAM_TITLE = "ZELOK Palvane";
constexpr const char* VERSION_TEXT = "127";
constexpr const char* COPYRIGHT = "Copyright (C) 2026 ZELOK";
constexpr size_t TITLE_STORAGE = 83;

// The key help is the screen's last three rows; the hints lie on the
// second and the third. A taller screen has the keys beyond those above them.
constexpr int KEY_HELP_ROWS = 3;
constexpr int BMS_HINT_LINE = 1, BMS_HINT_COL = 27;
constexpr int DAT_HINT_LINE = 2, DAT_HINT_COL = 60;
constexpr const char* BMS_HINT = "<F5> To save BMS file";
constexpr const char* DAT_HINT = "<F10> To save file";
constexpr const char* MORE_KEYS = " <F3> Find   <F7> Changes   Ctrl+Z Undo   Ctrl+Y Redo";
// The title rows and the page windows' top border.
constexpr int PAGE_TOP = 3;
// The main window's rows never scroll, however many it has.
constexpr int UNSCROLLED = 255;

int key_help_row() {
  return screen_rows() - KEY_HELP_ROWS;
}

bool more_keys_shown() {
  return screen_rows() > SCREEN_ROWS;
}

editor_state& es() {
  return the<editor_state>();
}

// In the frame; the main window (slot 2) takes every row of the screen.
struct std_window_def {
  int top, bottom, left, right;
  bool border;
  const char* title;        // at the left end of the top border
  const char* bottom_text;  // at the right end of the bottom border, in colour 1
  int fixed_top;
};

constexpr int MAIN_SLOT = 2;

// Slots 1 and 5 and up open nothing.
const std_window_def* std_window_def_of(int slot) {
  static const std_window_def defs[STD_WINDOW_SLOTS] = {
      {7, 8, 15, 75, true, nullptr, nullptr, 0},
      {0, 0, 0, 0, false, nullptr, nullptr, -1},
      {0, SCREEN_ROWS - 1, 0, SCREEN_COLS - 1, false, nullptr, nullptr, UNSCROLLED},
      {7, 10, 5, 73, true, "Error", nullptr, 0},
      {7, 9, 15, 75, true, nullptr, "Press Y or N", 0},
  };
  if (slot < 0 || slot >= STD_WINDOW_SLOTS || defs[slot].fixed_top < 0) return nullptr;
  return &defs[slot];
}

// The save hints in the colour of the state given.
void draw_save_hints(uint16_t changed) {
  uint8_t attr = colour(changed ? CLR_ALERT : CLR_NORMAL);
  window* w = main_window();
  write_text_attr(w, BMS_HINT, attr, key_help_row() + BMS_HINT_LINE, BMS_HINT_COL);
  write_text_attr(w, DAT_HINT, attr, key_help_row() + DAT_HINT_LINE, DAT_HINT_COL);
}

// The centring of the title and copyright lines: 39 minus half the length.
void write_centred(window* w, int row, const char* text) {
  int width = 39 - int(std::strlen(text)) / 2;
  if (width < 0) width = 0;
  clear_row(w, row);
  printf_at(w, row, 0, "%*s%s", width, "", text);
}

// The title and the compared image's name in one row: the name loses its
// front first (its own file name stays whole), then the title its end.
std::string title_row(const std::string& title, const std::string& compared) {
  const size_t cols = SCREEN_COLS;
  if (compared.empty()) return title.substr(0, cols);
  const std::string lead = " \xC4 compared with ";
  if (title.size() + lead.size() + compared.size() <= cols) return title + lead + compared;
  size_t slash = compared.find_last_of("/\\");
  std::string base = slash == std::string::npos ? compared : compared.substr(slash + 1);
  const std::string dots = "...";
  size_t used = title.size() + lead.size();
  if (used + dots.size() + base.size() <= cols) {
    size_t keep = cols - used - dots.size();
    return title + lead + dots + compared.substr(compared.size() - keep);
  }
  if (lead.size() + base.size() <= cols) {
    std::string cut = title.substr(0, cols - lead.size() - base.size());
    while (!cut.empty() && cut.back() == ' ') cut.pop_back();
    return cut + lead + base;
  }
  return lead.substr(1, lead.size() - 2) + " " + base.substr(0, cols - lead.size() - dots.size()) +
         dots;
}

}  // namespace

void open_editor_screen() {
  if (!open_window_registry())
    assertion_failed("open_window_registry()", module_name(__FILE__), __LINE__);
  // Taken before the display is set up: the stored table's colour, also on
  // a monochrome display.
  window_registry()->background = colour(CLR_BACKGROUND);
  init_display();
  show_cursor(0);
  clear_screen(colour(CLR_BACKGROUND));
  window* w = open_std_window(MAIN_SLOT);
  show_title("");
  write_centred(w, 1, COPYRIGHT);
  prepare_oom_window(CLR_HELP);
}

window* open_std_window(int slot) {
  const std_window_def* d = std_window_def_of(slot);
  if (!d) return nullptr;
  editor_state& e = es();
  if (e.std_windows[slot]) return e.std_windows[slot];
  // The others open on the editor's screen, which its main window begins.
  if (slot != MAIN_SLOT && !e.std_windows[MAIN_SLOT]) return nullptr;
  uint8_t attr = colour(CLR_NORMAL);
  uint8_t border = colour(CLR_BORDER);
  int top = frame_top() + d->top, bottom = frame_top() + d->bottom;
  if (slot == MAIN_SLOT) {
    top = 0;
    bottom = screen_rows() - 1;
  }
  window* w = new_window(top, frame_left() + d->left, bottom, frame_left() + d->right, attr,
                         d->border ? 1 : 0, border, -1, nullptr);
  if (d->title) set_title(w, -1, d->title, border);
  if (d->bottom_text) set_footer(w, 1, d->bottom_text, attr);
  if (d->fixed_top) set_fixed_rows(w, d->fixed_top);
  e.std_windows[slot] = w;
  return w;
}

void close_std_window(int slot) {
  if (slot < 0 || slot >= STD_WINDOW_SLOTS) return;
  editor_state& e = es();
  if (e.std_windows[slot]) {
    close_window(e.std_windows[slot]);
    e.std_windows[slot] = nullptr;
  }
}

window* main_window() {
  return es().std_windows[MAIN_SLOT];
}

page_area page_window_area() {
  int bottom = key_help_row() - (more_keys_shown() ? 1 : 0) - 2;
  return {PAGE_TOP, frame_left() + 1, bottom, frame_left() + SCREEN_COLS - 2};
}

void show_key_help() {
  window* w = main_window();
  int row = key_help_row();
  printf_at(w, row, 0,
            " %c%c%c%c  To select field     + -  To change field             <F1>  For help", 0x1B,
            0x18, 0x19, 0x1A);
  write_text_at(w, " <TAB>, <Shift-TAB>        <F5> To save BMS file            <ESC> To quit",
                row + BMS_HINT_LINE, 0);
  write_text_at(w, " to change windows         <F6> To load BMS/CMS file        <F10> To save file",
                row + DAT_HINT_LINE, 0);
  if (more_keys_shown()) write_text_at(w, MORE_KEYS, row - 1, 0);
  es().key_help_shown = true;
}

void show_save_hints(uint16_t changed) {
  editor_state& e = es();
  if (changed == e.hint_state) return;
  draw_save_hints(changed);
  e.hint_state = changed;
}

void lay_out_main_window() {
  editor_state& e = es();
  window* w = main_window();
  if (!w) return;
  place_window(w, 0, frame_left(), screen_rows() - 1, frame_left() + SCREEN_COLS - 1);
  for (int row = 0; row <= w->bottom - w->top; ++row) clear_row(w, row);
  const std::string title = e.title;
  show_title(title.c_str());
  write_centred(w, 1, COPYRIGHT);
  if (!e.key_help_shown) return;
  show_key_help();
  if (e.hint_state) draw_save_hints(e.hint_state);
}

std::string program_title_line() {
  return std::string(PROGRAM_TITLE) + " Version " + VERSION_TEXT;
}

void show_title(const char* text) {
  editor_state& e = es();
  if (text && *text) {
    e.title.assign(text, std::min(std::strlen(text), TITLE_STORAGE));
  } else {
    e.title = program_title_line();
  }
  window* w = main_window();
  if (!w) return;
  // A row holds 80 characters; a longer title is cut on the screen.
  write_centred(w, 0, title_row(e.title, e.compared_name).c_str());
}

void show_compared_name(const std::string& name) {
  editor_state& e = es();
  e.compared_name = name;
  std::string title = e.title;
  show_title(title.c_str());
}

const std::string& shown_title() {
  return es().title;
}

void start_editor(run_context& ctx) {
  ctx.add<editor_state>();
  ctx.add<screen_state>();
}

}  // namespace pv
