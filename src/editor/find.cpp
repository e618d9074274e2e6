#include "editor/find.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "console/keys.h"
#include "editor/state.h"
#include "messages/messages.h"
#include "screen/edit.h"
#include "support/base.h"
#include "support/util.h"

namespace pv {

namespace {

// A one-row window over the key-help lines, on the second of the three
// last rows, in the frame's columns; they come back when it closes.
constexpr int FIND_ROWS_BELOW = 1, FIND_LEFT = 1, FIND_RIGHT = 78;
constexpr const char* FIND_TITLE = " Find ";
constexpr const char* FIND_LABEL = "Text:";

bool selectable(const line* l) {
  return l->type == LT_EDIT || l->type == LT_DISABLED || l->type == LT_DISPLAY;
}

bool holds(const char* where, std::string_view text) {
  if (!where) return false;
  std::string_view s(where);
  auto same = [](char a, char b) { return ascii_lower(a) == ascii_lower(b); };
  return std::search(s.begin(), s.end(), text.begin(), text.end(), same) != s.end();
}

const char* prompt_text_of(const line* l) {
  if (!l->field_count || !l->fields || !l->fields[0].fld_prompt) return nullptr;
  return l->fields[0].fld_prompt->text;
}

bool matches(const line* l, std::string_view text) {
  return selectable(l) &&
         (holds(prompt_text_of(l), text) || (l->memb && holds(l->memb->memb_name, text)));
}

// The line after l in page order, round from the last page to the first.
const line* following(const line* l) {
  if (l->next) return l->next;
  const page* p = l->pg ? l->pg->next : nullptr;
  for (int n = 0; !p || !p->first_line; ++n) {
    // Every page has lines; the bound only keeps a broken list from spinning.
    if (n > 0xFFFF) return nullptr;
    p = p ? p->next : the_description().first_page;
  }
  return p->first_line;
}

// The search text, empty for an empty answer; false when the user cancels.
bool ask_find_text(std::string& text) {
  char buffer[FIND_TEXT_CHARS + 1] = {};
  uint8_t attr = colour(CLR_NORMAL);
  const int row = screen_rows() - 1 - FIND_ROWS_BELOW;
  window* w = new_window(row, frame_left() + FIND_LEFT, row, frame_left() + FIND_RIGHT, attr, 1,
                         colour(CLR_BORDER), -1, nullptr);
  w->flags |= WIN_AT_BOTTOM;
  set_title(w, -1, FIND_TITLE, attr);
  prompt label{w->cur_col, attr, FIND_LABEL};
  field f{};
  set_field_kind(&f, FK_TEXT);
  f.fld_row = w->cur_row;
  f.fld_col = uint8_t(label.column + std::strlen(FIND_LABEL) + 1);
  f.fld_width = FIND_TEXT_CHARS;
  f.fld_color = attr;
  f.fld_data = reinterpret_cast<uint8_t*>(buffer);
  f.fld_size = FIND_TEXT_CHARS;
  f.fld_prompt = &label;
  int key;
  // A click answers nothing: the text stays in the prompt, still being edited.
  do key = edit_text_line(w, &f, nullptr);
  while (key == KC_MOUSE);
  close_window(w);
  // Enter, or the key that opened the prompt, takes the text; ESC and the
  // other keys that end the line editor cancel.
  if (key != 13 && key != KC_F3 && key != KC_CTRL_F) return false;
  text.assign(buffer, strnlen(buffer, sizeof buffer));
  return true;
}

}  // namespace

line* find_next_line(const line* from, std::string_view text) {
  const line* start = nullptr;
  if (from) {
    start = following(from);
  } else {
    const page* p = the_description().first_page;
    while (p && !p->first_line) p = p->next;
    if (p) start = p->first_line;
  }
  const line* l = start;
  while (l) {
    if (matches(l, text)) return const_cast<line*>(l);
    l = following(l);
    if (l == start) break;
  }
  return nullptr;
}

cursor find_command(const cursor& at) {
  std::string text;
  if (!ask_find_text(text)) return at;
  std::string& last = the<editor_state>().last_find;
  if (text.empty()) {
    if (last.empty()) return at;
    text = last;
  }
  last = text;
  line* found = find_next_line(at.l, text);
  if (!found) {
    show_info("Not found: %s", text.c_str());
    return at;
  }
  return go_to_line(at, found);
}

}  // namespace pv
