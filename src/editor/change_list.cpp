#include "editor/change_list.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "console/keys.h"
#include "editor/changes.h"
#include "editor/screen.h"
#include "messages/messages.h"
#include "screen/cfl.h"
#include "screen/field.h"

namespace pv {

namespace {

// The window of the list, text area in the frame.
constexpr int LIST_TOP = 5, LIST_BOTTOM = 18, LIST_LEFT = 3;
constexpr int LIST_COLS = CHANGE_TEXT_COLS;
constexpr int LIST_RIGHT = LIST_LEFT + LIST_COLS - 1;
constexpr int LIST_ROWS = LIST_BOTTOM - LIST_TOP + 1;

// Cells written one by one, so that nothing wraps or scrolls and the rest of
// the row takes the colour too.
void write_row(window* w, int row, const std::string& text, uint8_t attr) {
  for (int col = 0; col < LIST_COLS; ++col)
    set_cell(w, col < int(text.size()) ? uint8_t(text[col]) : ' ', attr, row, col);
}

uint8_t swapped(uint8_t attr) {
  return uint8_t(((attr & 7) << 4) | ((attr & 0x70) >> 4));
}

void draw_list(window* w, const std::vector<change_entry>& entries, int first, int chosen,
               uint8_t attr) {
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
  window* w =
      new_window(frame_top() + LIST_TOP, frame_left() + LIST_LEFT, frame_top() + LIST_BOTTOM,
                 frame_left() + LIST_RIGHT, attr, 1, attr, -1, nullptr);
  // Against another image, what the list holds is how the two differ.
  set_title(w, -1, comparing() ? "Differences" : "Changes", attr);
  set_footer(w, 1, "Enter to go there, ESC to close", attr);
  int count = int(entries.size());
  int chosen = -1;
  if (count == 0) {
    write_row(w, 0, comparing() ? "No differences." : "No changes.", attr);
    while (true) {
      uint16_t key = read_key_code();
      if (is_enter(key) || is_escape(key)) break;
    }
    close_window(w);
    return -1;
  }
  int current = 0, first = 0;
  for (bool done = false; !done;) {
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

cursor go_to_change(const cursor& at) {
  std::vector<change_entry> entries = list_changes();
  int n = choose_entry(entries);
  if (n < 0) return at;
  const change_entry& e = entries[size_t(n)];
  page* p = at.p;
  if (e.l->pg != p) {
    p = e.l->pg;
    turn_to_page(at, p);
  }
  make_visible(e.l);
  return {p, e.l, int16_t(e.field)};
}

bool take_compared_value(const cursor& at) {
  line* l = at.l;
  if (!comparing() || !l || l->type != LT_EDIT || at.field < 0 || at.field >= l->field_count)
    return false;
  auto index = uint16_t(at.field);
  field* f = &l->fields[index];
  const uint8_t* theirs = reference_bytes(l, index);
  if (!theirs || !f->fld_data || f->fld_color == colour(CLR_DISPLAY) || !field_changed(l, index))
    return false;
  if (field_kind_of(f) == FK_TEXT) {
    // As typing would: a block of lines refuses a text it has no room for.
    int room = call_text_room(f, l);
    if (room >= 0 && strnlen(reinterpret_cast<const char*>(theirs), f->fld_size) > size_t(room))
      return false;
  }
  call_on_enter(f, l);
  std::memcpy(f->fld_data, theirs, f->fld_size);
  f->fld_kind |= FLD_CHANGED;
  call_after_store(f, l);
  draw_line(l, false);
  return true;
}

}  // namespace pv
