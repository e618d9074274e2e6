#include "editor/tzrwind.h"

#include <algorithm>
#include <cstring>

#include "console/keys.h"
#include "editor/changes.h"
#include "editor/find.h"
#include "editor/mouse.h"
#include "editor/screen.h"
#include "editor/scrnutil.h"
#include "messages/messages.h"
#include "reactions/reactions.h"
#include "screen/edit.h"
#include "support/alloc.h"
#include "support/base.h"

namespace pv {

namespace {

constexpr const char* PROGRAM_TITLE = "ZELOK Palvane";
constexpr const char* VERSION_TEXT = "127";
constexpr const char* COPYRIGHT = "Copyright (C) 2026 ZELOK";
constexpr size_t TITLE_STORAGE = 83;

constexpr int KEY_HELP_ROW = 22;
constexpr int BMS_HINT_ROW = 23, BMS_HINT_COL = 27;
constexpr int DAT_HINT_ROW = 24, DAT_HINT_COL = 60;
constexpr const char* BMS_HINT = "<F5> To save BMS file";
constexpr const char* DAT_HINT = "<F10> To save file";

constexpr uint8_t LINE_MARKER = 0x1A;
constexpr int MARKER_COLUMN = 0;

// The page number is 8-bit; the indicator counts no further.
constexpr int MAX_SHOWN_PAGES = 255;
// Registry room kept beside the page windows for the boxes and prompts that
// dialogs open on top of each other.
constexpr int DIALOG_WINDOWS = 16;

enum line_mode : int {
  MODE_EDIT = LT_EDIT,
  MODE_DISABLED = LT_DISABLED,
  MODE_INSPECT = LT_DISPLAY
};

editor_state& es() {
  return the<editor_state>();
}

description& model() {
  return the_description();
}

bool selectable(const line* l) {
  return l->type == LT_EDIT || l->type == LT_DISABLED || l->type == LT_DISPLAY;
}

line* last_line_of(const page* p) {
  line* l = p->first_line;
  while (l && l->next) l = l->next;
  return l;
}

page* last_page() {
  page* p = model().first_page;
  while (p && p->next) p = p->next;
  return p;
}

int16_t last_field_of(const line* l) {
  return l->field_count ? int16_t(l->field_count - 1) : 0;
}

// Blink and intensity are dropped with the swap.
uint8_t swapped_colours(uint8_t attr) {
  return uint8_t(((attr & 7) << 4) | ((attr & 0x70) >> 4));
}

int listed_windows(const registry_record& r) {
  int n = 0;
  while (n < r.capacity && r.entries[n + 1].tag != REG_END) ++n;
  return n;
}

// Every page gets a window, and the dialogs must still find room on top.
void make_room_for_pages() {
  int pages = 0;
  for (const page* p = model().first_page; p; p = p->next) ++pages;
  PV_ASSERT(pages > 0);
  if (pages > MAX_SHOWN_PAGES)
    fatal("The description has %d pages; the editor shows at most %d.", pages, MAX_SHOWN_PAGES);
  registry_record& r = *window_registry();
  int needed = listed_windows(r) + pages + DIALOG_WINDOWS;
  if (needed > r.capacity && alloc_windows(needed, r) != 0)
    assertion_failed("alloc_windows(needed, registry) == 0", module_name(__FILE__), __LINE__);
}

uint16_t read_key_with_help() {
  uint16_t key = read_key_code();
  if (key == KC_F1) show_help();
  return key;
}

// Disabled EDIT and DISPLAY fields: the value shows in swapped colours while
// a key is awaited.
uint16_t inspect_field(window* w, field* f) {
  char text[FIELD_TEXT_SIZE];
  format_field(f, text);
  write_field_text(w, f, text, swapped_colours(f->fld_color));
  uint16_t key = read_key_with_help();
  write_field_text(w, f, text, f->fld_color);
  return key;
}

uint16_t edit_current_field(window* w, field* f) {
  int key = edit_field(w, f, refresh_links_idle);
  // An editor that refuses the field has read no key; one is read here so
  // that the loop waits for the user.
  if (key < 0) return read_key_with_help();
  // Keys typed ahead end the edit before any wait for a key: the linked
  // members get the last value here, not only while the editor waits.
  refresh_links();
  if (f->fld_kind & FLD_CHANGED) es().image_changed = 1;
  return uint16_t(key);
}

// Moves back (direction 0) or forward over at most one scrolling area of
// lines, keeping the current line's row for the line reached.
line* page_move(line* l, int direction) {
  const page* p = l->pg;
  int row = l->row;
  line* reached = l;
  for (int n = p->bottom - p->top; n > 0; --n) {
    line* next = direction ? reached->next : reached->prev;
    if (!next) break;
    reached = next;
  }
  scroll_page(reached, row);
  return select_line(reached, direction);
}

// Steps from l while the line is not selectable; returns the line reached.
// Making every line passed visible in turn ends as making visible only the
// first and the last scrolling line passed does (LOCK lines never move the
// page), so a long run of lines costs no scroll for each of them.
line* pass_unselectable(line* l, bool forward) {
  line* first = nullptr;
  line* last = nullptr;
  while (!selectable(l)) {
    line* next = forward ? l->next : l->prev;
    if (!next) break;
    l = next;
    if (l->flags & LN_LOCK) continue;
    if (!first) first = l;
    last = l;
  }
  if (first) make_visible(first);
  if (last && last != first) make_visible(last);
  return l;
}

struct std_window_def {
  int top, bottom, left, right;
  bool border;
  const char* title;        // at the left end of the top border
  const char* bottom_text;  // at the right end of the bottom border, in colour 1
  int fixed_top;
};

// Slots 1 and 5 and up open nothing.
const std_window_def* std_window_def_of(int slot) {
  static const std_window_def defs[STD_WINDOW_SLOTS] = {
      {7, 8, 15, 75, true, nullptr, nullptr, 0},        {0, 0, 0, 0, false, nullptr, nullptr, -1},
      {0, 24, 0, 79, false, nullptr, nullptr, 50},      {7, 10, 5, 73, true, "Error", nullptr, 0},
      {7, 9, 15, 75, true, nullptr, "Press Y or N", 0},
  };
  if (slot < 0 || slot >= STD_WINDOW_SLOTS || defs[slot].fixed_top < 0) return nullptr;
  return &defs[slot];
}

// The centring of the title and copyright lines: 39 minus half the length.
void write_centred(window* w, int row, const char* text) {
  int width = 39 - int(std::strlen(text)) / 2;
  if (width < 0) width = 0;
  clear_row(w, row);
  printf_at(w, row, 0, "%*s%s", width, "", text);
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
  window* w = open_std_window(2);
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
  if (slot != 2 && !e.std_windows[2]) return nullptr;
  uint8_t attr = colour(CLR_NORMAL);
  uint8_t border = colour(CLR_BORDER);
  window* w = new_window(d->top, d->left, d->bottom, d->right, attr, d->border ? 1 : 0, border, -1,
                         nullptr);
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
  return es().std_windows[2];
}

void show_key_help() {
  window* w = main_window();
  printf_at(w, KEY_HELP_ROW, 0,
            " %c%c%c%c  To select field     + -  To change field             <F1>  For help", 0x1B,
            0x18, 0x19, 0x1A);
  write_text_at(w, " <TAB>, <Shift-TAB>        <F5> To save BMS file            <ESC> To quit",
                BMS_HINT_ROW, 0);
  write_text_at(w, " to change windows         <F6> To load BMS/CMS file        <F10> To save file",
                DAT_HINT_ROW, 0);
}

void show_save_hints(uint16_t changed) {
  editor_state& e = es();
  if (changed == e.hint_state) return;
  uint8_t attr = colour(changed ? CLR_ALERT : CLR_NORMAL);
  window* w = main_window();
  write_text_attr(w, BMS_HINT, attr, BMS_HINT_ROW, BMS_HINT_COL);
  write_text_attr(w, DAT_HINT, attr, DAT_HINT_ROW, DAT_HINT_COL);
  e.hint_state = changed;
}

uint16_t run_editor() {
  install_page_hooks();
  make_room_for_pages();
  open_page_windows();
  layout_pages();
  take_change_reference();
  return editor_loop();
}

line* select_line(line* l, int direction) {
  if (!l) return l;
  make_visible(l);
  if (!l->pg || !l->pg->selectable) return l;
  bool forward = direction != 0;
  l = pass_unselectable(l, forward);
  return pass_unselectable(l, !forward);
}

uint16_t handle_line(line* l) {
  editor_state& e = es();
  show_save_hints(e.image_changed);
  if (!l || !l->pg || !l->pg->win) return read_key_code();
  window* w = l->pg->win;
  field* f = e.current_field;
  put_char(w, LINE_MARKER, colour(CLR_DISPLAY), l->row, MARKER_COLUMN);
  int mode = f && f->fld_color == colour(CLR_DISPLAY) ? MODE_INSPECT : int(l->type);
  if (!f) mode = LT_BLANK;
  refresh_links();
  uint16_t key;
  switch (mode) {
    case MODE_EDIT:
      key = edit_current_field(w, f);
      show_change_mark(l);
      break;
    case MODE_DISABLED:
    case MODE_INSPECT:
      key = inspect_field(w, f);
      break;
    default:
      key = read_key_with_help();
      break;
  }
  put_char(w, ' ', colour(CLR_NORMAL), l->row, MARKER_COLUMN);
  return key;
}

uint16_t editor_loop() {
  editor_state& e = es();
  description& m = model();
  reaction_state& r = the<reaction_state>();
  page* p = m.first_page;
  PV_ASSERT(p);
  line* cur = select_line(p->first_line, 1);
  e.field_index = 0;
  activate_page(p);
  show_key_help();
  if (e.show_memory_report)
    for (int part : {1, 2})
      show_text_window("Status", "Press a key to continue", memory_usage_text(part).c_str(),
                       CLR_HELP);

  uint16_t key = 0;
  for (bool quit = false; !quit;) {
    // Unsigned, so that a negative index comes to the last field too.
    if (cur && (!cur->field_count || uint16_t(e.field_index) > uint16_t(cur->field_count - 1)))
      e.field_index = last_field_of(cur);
    r.current_line = cur;
    e.current_field = cur && cur->field_count ? &cur->fields[e.field_index] : nullptr;
    key = handle_line(cur);
    r.current_line = nullptr;
    e.current_field = nullptr;

    if (!cur && key != 27 && key != KC_ESC) {
      file_command(key);
      continue;
    }
    switch (key) {
      case KC_UP:
        if (cur->prev) cur = cur->prev;
        cur = select_line(cur, 0);
        break;
      case KC_DOWN:
        if (cur->next) cur = cur->next;
        cur = select_line(cur, 1);
        break;
      case KC_LEFT:
        if (--e.field_index < 0) {
          if (cur->prev) {
            cur = select_line(cur->prev, 0);
            e.field_index = last_field_of(cur);
          } else {
            e.field_index = 0;
          }
        }
        break;
      case KC_RIGHT:
        if (++e.field_index >= int(cur->field_count)) {
          if (cur->next) {
            cur = select_line(cur->next, 1);
            e.field_index = 0;
          } else {
            e.field_index = last_field_of(cur);
          }
        }
        break;
      case KC_HOME:
        cur = select_line(p->first_line, 1);
        e.field_index = 0;
        break;
      case KC_END:
        cur = select_line(last_line_of(p), 0);
        e.field_index = last_field_of(cur);
        break;
      case KC_PGUP:
        cur = page_move(cur, 0);
        break;
      case KC_PGDN:
        cur = page_move(cur, 1);
        break;
      case 9:
      case KC_TAB:
      case KC_SHIFT_TAB:
        p->cur_line = cur;
        p->cur_field = e.field_index;
        if (key == KC_SHIFT_TAB)
          p = p->prev ? p->prev : last_page();
        else
          p = p->next ? p->next : m.first_page;
        activate_page(p);
        cur = select_line(p->cur_line, 1);
        e.field_index = p->cur_field;
        break;
      case KC_F7:
        go_to_change(p, cur, e.field_index);
        break;
      case KC_F3:
      case KC_CTRL_F:
        cur = find_command(p, cur);
        break;
      case KC_MOUSE:
        cur = follow_mouse(p, cur);
        break;
      case 27:
      case KC_ESC:
        quit = !e.image_changed || confirm("Quit without saving changes?");
        break;
      default:
        file_command(key);
        break;
    }
  }
  return key;
}

void show_title(const char* text) {
  editor_state& e = es();
  if (text && *text) {
    e.title.assign(text, std::min(std::strlen(text), TITLE_STORAGE));
  } else {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s Version %s", PROGRAM_TITLE, VERSION_TEXT);
    e.title = buf;
  }
  window* w = main_window();
  if (!w) return;
  // A row holds 80 characters; a longer title is cut on the screen.
  std::string shown = e.title.substr(0, SCREEN_COLS);
  write_centred(w, 0, shown.c_str());
}

void start_editor(run_context& ctx) {
  ctx.add<editor_state>();
  ctx.add<screen_state>();
}

}  // namespace pv
