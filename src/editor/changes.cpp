/*
 * Remembers the value of each field at one moment and later tells which fields differ from it.
 * take_change_reference makes the copy and must run before the rest can find anything; a line it
 * has not seen counts as unchanged. field_changed is the single test behind the marks at the
 * window edge and the list of changes, so the two agree. The copy is keyed by line address, so it
 * must be taken again when the model's lines are replaced.
 */
#include "editor/changes.h"

#include <algorithm>
#include <cstring>

#include "console/keys.h"
#include "editor/screen.h"
#include "messages/messages.h"
#include "screen/cfl.h"
#include "screen/field.h"
#include "support/base.h"

namespace pv {

namespace {

// The window of the list, text area in screen coordinates.
constexpr int LIST_TOP = 5, LIST_BOTTOM = 18, LIST_LEFT = 3, LIST_RIGHT = 76;
// Both bounds are inclusive: 18 - 5 + 1 gives 14 rows, and 76 - 3 + 1 gives 74 columns.
constexpr int LIST_ROWS = LIST_BOTTOM - LIST_TOP + 1;
constexpr int LIST_COLS = LIST_RIGHT - LIST_LEFT + 1;
constexpr uint8_t ARROW = 0x1A;

change_reference& ref() {
  return the<screen_state>().changes;
}

// Used both when the copy is taken and when it is compared, so that the two cover the same lines.
bool holds_values(const line* l) {
  return l->type == LT_EDIT || l->type == LT_DISABLED || l->type == LT_DISPLAY;
}

// Finds the remembered bytes of a field by adding the sizes of the fields before it: with sizes 2,
// 1 and 4, field 2 starts 3 bytes into its line. This relies on the order in which
// take_change_reference stores them. The pointer is good only until the copy is taken again.
const uint8_t* reference_of(const line* l, uint16_t index) {
  const change_reference& r = ref();
  auto it = r.at.find(l);
  if (it == r.at.end()) return nullptr;
  size_t at = it->second;
  for (uint16_t i = 0; i < index; ++i) at += l->fields[i].fld_size;
  return r.bytes.data() + at;
}

// The field's text as shown, with the value it held before in its storage.
void format_with(const field* f, const uint8_t* data, char* text) {
  // Only the copied field points at the old bytes; the real one is untouched. The const_cast
  // requires that format_field does not write to the data.
  field old = *f;
  old.fld_data = const_cast<uint8_t*>(data);
  format_field(&old, text);
}

std::string trimmed(const char* text) {
  std::string s(text);
  size_t first = s.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

// A field without a prompt of its own is named by its line's first prompt.
std::string prompt_of(const line* l, uint16_t index) {
  const prompt* pr = l->fields[index].fld_prompt;
  // Stops at the first prompt with text. If there is none, the member's name is used below, and
  // the result may still be empty.
  for (uint16_t i = 0; (!pr || !pr->text || !*pr->text) && i < l->field_count; ++i)
    pr = l->fields[i].fld_prompt;
  std::string name = pr && pr->text ? trimmed(pr->text) : "";
  if (name.empty() && l->memb && l->memb->memb_name) name = l->memb->memb_name;
  return name;
}

// Cells written one by one, so that nothing wraps or scrolls and the rest of
// the row takes the colour too.
void write_row(window* w, int row, const std::string& text, uint8_t attr) {
  // Text beyond 74 columns is cut off, and shorter text is filled up with blanks.
  for (int col = 0; col < LIST_COLS; ++col)
    set_cell(w, col < int(text.size()) ? uint8_t(text[col]) : ' ', attr, row, col);
}

// Exchanges the three colour bits of foreground and background and drops the bright and blink
// bits: 0x1F becomes 0x71.
uint8_t swapped(uint8_t attr) {
  return uint8_t(((attr & 7) << 4) | ((attr & 0x70) >> 4));
}

void draw_list(window* w, const std::vector<change_entry>& entries, int first, int chosen,
               uint8_t attr) {
  // Rows past the last entry are written too, which clears what an earlier drawing left there.
  for (int row = 0; row < LIST_ROWS; ++row) {
    int n = first + row;
    bool has = n < int(entries.size());
    write_row(w, row, has ? entries[n].text : std::string(), n == chosen ? swapped(attr) : attr);
  }
}

bool is_enter(uint16_t key) {
  return key == 13 || key == KC_ENTER;
}

bool is_escape(uint16_t key) {
  return key == 27 || key == KC_ESC;
}

// The entry chosen with Enter, or -1 when the list is closed.
int choose_entry(const std::vector<change_entry>& entries) {
  uint8_t attr = colour(CLR_HELP);
  window* w = new_window(LIST_TOP, LIST_LEFT, LIST_BOTTOM, LIST_RIGHT, attr, 1, attr, -1, nullptr);
  set_title(w, -1, "Changes", attr);
  set_footer(w, 1, "Enter to go there, ESC to close", attr);
  int count = int(entries.size());
  int chosen = -1;
  if (count == 0) {
    write_row(w, 0, "No changes.", attr);
    while (true) {
      uint16_t key = read_key_code();
      if (is_enter(key) || is_escape(key)) break;
    }
    close_window(w);
    return -1;
  }
  int current = 0, first = 0;
  for (bool done = false; !done;) {
    // Scrolls just far enough to keep the current entry in view: moving to entry 14 with first at
    // 0 makes first 1.
    if (current < first) first = current;
    if (current >= first + LIST_ROWS) first = current - LIST_ROWS + 1;
    draw_list(w, entries, first, current, attr);
    uint16_t key = read_key_code();
    if (is_enter(key)) {
      chosen = current;
      done = true;
    } else if (is_escape(key)) {
      done = true;
    } else if (key == KC_UP) {
      current = std::max(current - 1, 0);
    } else if (key == KC_DOWN) {
      current = std::min(current + 1, count - 1);
    } else if (key == KC_PGUP) {
      // A page step is 13 rows, one less than the window, so one row of the old view stays
      // visible.
      current = std::max(current - (LIST_ROWS - 1), 0);
    } else if (key == KC_PGDN) {
      current = std::min(current + (LIST_ROWS - 1), count - 1);
    } else if (key == KC_HOME) {
      current = 0;
    } else if (key == KC_END) {
      current = count - 1;
    }
  }
  close_window(w);
  return chosen;
}

}  // namespace

void take_change_reference() {
  change_reference& r = ref();
  r.bytes.clear();
  r.at.clear();
  for (page* p = the<model_state>().first_page; p; p = p->next)
    for (line* l = p->first_line; l; l = l->next) {
      if (!holds_values(l) || !l->field_count) continue;
      // Kept as an offset, since the vector may move its bytes while it grows.
      r.at[l] = r.bytes.size();
      for (uint16_t i = 0; i < l->field_count; ++i) {
        const field& f = l->fields[i];
        // A field without storage still takes up its size in zeros, or the offsets of the fields
        // after it would be wrong.
        if (f.fld_data)
          r.bytes.insert(r.bytes.end(), f.fld_data, f.fld_data + f.fld_size);
        else
          r.bytes.insert(r.bytes.end(), f.fld_size, uint8_t(0));
      }
    }
}

// Compares bytes first, which settles most fields cheaply, and formats both values only when the
// bytes differ. A field with no remembered value or no storage counts as unchanged.
bool field_changed(const line* l, uint16_t index) {
  if (!holds_values(l) || index >= l->field_count) return false;
  const field* f = &l->fields[index];
  const uint8_t* old = reference_of(l, index);
  if (!old || !f->fld_data || std::memcmp(old, f->fld_data, f->fld_size) == 0) return false;
  // Bytes that the display does not show (past a text's end) change nothing.
  char now[FIELD_TEXT_SIZE], before[FIELD_TEXT_SIZE];
  format_field(f, now);
  format_with(f, old, before);
  return std::strcmp(now, before) != 0;
}

bool line_changed(const line* l) {
  for (uint16_t i = 0; i < l->field_count; ++i)
    if (field_changed(l, i)) return true;
  return false;
}

void show_change_mark(line* l) {
  page* p = l->pg;
  if (!p || !p->win || !p->win->cells || !holds_values(l) || !line_visible(l)) return;
  window* w = p->win;
  int width = w->right - w->left + 1;
  int col = width - 1;
  // The mark goes in the last column of the line's own row; a row outside the window has no cell
  // to read.
  if (l->row < 0 || l->row > w->bottom - w->top) return;
  uint16_t cell = w->cells[l->row * width + col];
  uint8_t mark_attr = colour(CLR_ALERT);
  if (line_changed(l)) {
    set_cell(w, CHANGE_MARK, mark_attr, l->row, col);
  } else if (cell == make_cell(CHANGE_MARK, mark_attr)) {
    // Only a mark is taken away: a long prompt may reach this column.
    set_cell(w, ' ', w->fill_attr, l->row, col);
  }
}

std::vector<change_entry> list_changes() {
  std::vector<change_entry> entries;
  for (page* p = the<model_state>().first_page; p; p = p->next)
    for (line* l = p->first_line; l; l = l->next)
      for (uint16_t i = 0; holds_values(l) && i < l->field_count; ++i) {
        if (!field_changed(l, i)) continue;
        const field* f = &l->fields[i];
        char now[FIELD_TEXT_SIZE], before[FIELD_TEXT_SIZE];
        format_field(f, now);
        // reference_of cannot give null here, because field_changed has already found the old
        // value.
        format_with(f, reference_of(l, i), before);
        std::string text =
            prompt_of(l, i) + ": " + trimmed(before) + " " + char(ARROW) + " " + trimmed(now);
        entries.push_back({l, i, std::move(text)});
      }
  return entries;
}

// Moves the caller's page, line and field to the chosen change; when the list is closed without a
// choice, all three stay as they were.
void go_to_change(page*& p, line*& cur, int16_t& field_index) {
  std::vector<change_entry> entries = list_changes();
  int n = choose_entry(entries);
  if (n < 0) return;
  const change_entry& e = entries[size_t(n)];
  if (e.l->pg != p) {
    // The place on the page being left is saved in it before p is changed.
    p->cur_line = cur;
    p->cur_field = field_index;
    p = e.l->pg;
    activate_page(p);
  }
  // Done after the page switch, so that the line is brought into view on the page now active.
  make_visible(e.l);
  cur = e.l;
  field_index = int16_t(e.field);
}

}  // namespace pv
