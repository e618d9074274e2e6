#include "editor/tzrwind.h"

#include <optional>

#include "console/keys.h"
#include "editor/change_list.h"
#include "editor/changes.h"
#include "editor/find.h"
#include "editor/mouse.h"
#include "editor/screen.h"
#include "editor/scrnutil.h"
#include "editor/state.h"
#include "editor/undo.h"
#include "editor/windows.h"
#include "messages/messages.h"
#include "screen/edit.h"
#include "support/base.h"

namespace pv {

namespace {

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

uint16_t read_key_with_help(const line* l) {
  uint16_t key = read_key_code();
  if (key == KC_F1) show_help(l);
  return key;
}

// Disabled EDIT and DISPLAY fields: the value shows in swapped colours while
// a key is awaited.
uint16_t inspect_field(window* w, field* f, const line* l) {
  char text[FIELD_TEXT_SIZE];
  format_field(f, text);
  write_field_text(w, f, text, swapped_colours(f->fld_color));
  uint16_t key = read_key_with_help(l);
  write_field_text(w, f, text, f->fld_color);
  return key;
}

// A field's value is stored: the linked members take it, and a change counts.
void field_stored(line* l, const field* f) {
  refresh_links(l);
  if (f->fld_kind & FLD_CHANGED) es().image_changed = 1;
}

uint16_t edit_current_field(window* w, field* f, line* l) {
  int key = edit_field(w, f, refresh_links_idle, l);
  // An editor that refuses the field has read no key; one is read here so
  // that the loop waits for the user.
  if (key < 0) return read_key_with_help(l);
  // Keys typed ahead end the edit before any wait for a key: the linked
  // members get the last value here, not only while the editor waits.
  field_stored(l, f);
  return uint16_t(key);
}

// Edits or inspects the cursor's field; returns the key that ended it.
uint16_t handle_line(const cursor& at) {
  show_save_hints(es().image_changed);
  line* l = at.l;
  if (!l || !l->pg || !l->pg->win) return read_key_code();
  window* w = l->pg->win;
  field* f = l->field_count ? &l->fields[at.field] : nullptr;
  put_char(w, LINE_MARKER, colour(CLR_DISPLAY), l->row, MARKER_COLUMN);
  int mode = f && f->fld_color == colour(CLR_DISPLAY) ? MODE_INSPECT : int(l->type);
  if (!f) mode = LT_BLANK;
  refresh_links(l);
  uint16_t key;
  switch (mode) {
    case MODE_EDIT:
      key = edit_current_field(w, f, l);
      show_change_mark(l);
      break;
    case MODE_DISABLED:
    case MODE_INSPECT:
      key = inspect_field(w, f, l);
      break;
    default:
      key = read_key_with_help(l);
      break;
  }
  put_char(w, ' ', colour(CLR_NORMAL), l->row, MARKER_COLUMN);
  return key;
}

// The field index brought into the cursor's line; unsigned, so that a
// negative index comes to the last field too.
cursor in_line(cursor at) {
  const line* l = at.l;
  if (l && (!l->field_count || uint16_t(at.field) > uint16_t(l->field_count - 1)))
    at.field = last_field_of(l);
  return at;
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

// ---- the commands of the key table: each gets the cursor on a line and
// gives the one it leaves, or none when the editor ends.

using command = std::optional<cursor> (*)(const cursor& at);

std::optional<cursor> line_up(const cursor& at) {
  return cursor{at.p, select_line(at.l->prev ? at.l->prev : at.l, 0), at.field};
}

std::optional<cursor> line_down(const cursor& at) {
  return cursor{at.p, select_line(at.l->next ? at.l->next : at.l, 1), at.field};
}

// Left of the first field: the last field of the line above.
std::optional<cursor> field_left(const cursor& at) {
  cursor next = at;
  if (--next.field >= 0) return next;
  if (!at.l->prev) return cursor{at.p, at.l, 0};
  next.l = select_line(at.l->prev, 0);
  next.field = last_field_of(next.l);
  return next;
}

// Right of the last field: the first field of the line below.
std::optional<cursor> field_right(const cursor& at) {
  cursor next = at;
  if (++next.field < int(at.l->field_count)) return next;
  if (!at.l->next) return cursor{at.p, at.l, last_field_of(at.l)};
  return cursor{at.p, select_line(at.l->next, 1), 0};
}

std::optional<cursor> first_line(const cursor& at) {
  return cursor{at.p, select_line(at.p->first_line, 1), 0};
}

std::optional<cursor> final_line(const cursor& at) {
  line* l = select_line(last_line_of(at.p), 0);
  return cursor{at.p, l, last_field_of(l)};
}

std::optional<cursor> window_back(const cursor& at) {
  return cursor{at.p, page_move(at.l, 0), at.field};
}

std::optional<cursor> window_on(const cursor& at) {
  return cursor{at.p, page_move(at.l, 1), at.field};
}

// The page's saved line and field, as it was left.
cursor on_page(const cursor& at, page* to) {
  turn_to_page(at, to);
  return {to, select_line(to->cur_line, 1), to->cur_field};
}

std::optional<cursor> next_page(const cursor& at) {
  return on_page(at, at.p->next ? at.p->next : model().first_page);
}

std::optional<cursor> previous_page(const cursor& at) {
  return on_page(at, at.p->prev ? at.p->prev : last_page());
}

std::optional<cursor> find(const cursor& at) {
  return find_command(at);
}

std::optional<cursor> changes(const cursor& at) {
  return go_to_change(at);
}

std::optional<cursor> mouse(const cursor& at) {
  return follow_mouse(at);
}

// F8, compared with another image: its value for the cursor's field, stored
// as a finished edit of the field stores one. Without a comparison the key
// does nothing, as any key the loop has no use for.
std::optional<cursor> take_compared(const cursor& at) {
  if (!comparing()) return at;
  if (!take_compared_value(at)) {
    beep();
    return at;
  }
  field_stored(at.l, &at.l->fields[at.field]);
  show_change_mark(at.l);
  return at;
}

template <uint16_t KEY>
std::optional<cursor> file_key(const cursor& at) {
  file_command(KEY);
  return at;
}

// F5 and F10: what a save moves in the values is no change to take back,
// and one that succeeded is what undo measures unsaved changes from.
template <uint16_t KEY>
std::optional<cursor> save_key(const cursor& at) {
  file_command(KEY);
  values_saved(!image_changed());
  return at;
}

std::optional<cursor> undo(const cursor& at) {
  return undo_change(at);
}

std::optional<cursor> redo(const cursor& at) {
  return redo_change(at);
}

std::optional<cursor> quit(const cursor& at) {
  if (!es().image_changed || confirm("Quit without saving changes?")) return std::nullopt;
  return at;
}

struct key_command {
  uint16_t key;
  command run;
};

// Every key the loop acts on; any other does nothing. The field editors end
// with Tab and ESC in short form, 9 and 27.
constexpr key_command key_table[] = {
    {KC_UP, line_up},
    {KC_DOWN, line_down},
    {KC_LEFT, field_left},
    {KC_RIGHT, field_right},
    {KC_HOME, first_line},
    {KC_END, final_line},
    {KC_PGUP, window_back},
    {KC_PGDN, window_on},
    {9, next_page},
    {KC_TAB, next_page},
    {KC_SHIFT_TAB, previous_page},
    {KC_F3, find},
    {KC_CTRL_F, find},
    {KC_F7, changes},
    {KC_F8, take_compared},
    {KC_MOUSE, mouse},
    {KC_F5, save_key<KC_F5>},
    {KC_F6, file_key<KC_F6>},
    {KC_F10, save_key<KC_F10>},
    {KC_CTRL_Z, undo},
    {KC_CTRL_Y, redo},
    {27, quit},
    {KC_ESC, quit},
};

command command_of(uint16_t key) {
  for (const key_command& k : key_table)
    if (k.key == key) return k.run;
  return nullptr;
}

}  // namespace

void prepare_pages() {
  install_page_hooks();
  make_room_for_pages();
  open_page_windows();
  layout_pages();
  take_change_reference();
}

uint16_t editor_loop::run() {
  page* p = model().first_page;
  PV_ASSERT(p);
  // The reader keeps no page without lines, so the cursor always has one.
  cursor start{p, select_line(p->first_line, 1), 0};
  PV_ASSERT(start.l);
  activate_page(p);
  show_key_help();
  if (memory_report_)
    for (int part : {1, 2})
      show_text_window("Status", "Press a key to continue", memory_usage_text(part).c_str(),
                       CLR_HELP);
  begin_history();
  at_ = start;
  for (;;) {
    at_ = in_line(at_);
    // The page knows the cursor's line, so that a new screen size keeps it in view.
    at_.p->cur_line = at_.l;
    at_.p->cur_field = at_.field;
    uint16_t key = handle_line(at_);
    // The edit the key ended is a step of its own, before the key acts.
    record_change(at_);
    command run = command_of(key);
    if (!run) continue;
    std::optional<cursor> next = run(at_);
    if (!next) return key;
    record_change(at_);  // what the command changed, as an F6 load
    at_ = *next;
  }
}

uint16_t run_editor(bool memory_report) {
  prepare_pages();
  editor_loop loop(memory_report);
  return loop.run();
}

}  // namespace pv
