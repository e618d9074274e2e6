#include "editor/mouse.h"

#include <cstdlib>

#include "editor/screen.h"
#include "editor/tzrwind.h"
#include "support/base.h"

namespace pv {

namespace {

// The line shown at window row row, or nullptr for a row that shows none.
line* line_at_row(page* p, int row) {
  for (line* l = p->first_line; l; l = l->next)
    if (l->row == row && line_visible(l)) return l;
  return nullptr;
}

line* clicked(page* p, line* cur, const mouse_event& ev) {
  window* w = p->win;
  if (!w || cell_hidden(w, ev.row, ev.col)) return cur;
  int row = ev.row - w->top, col = ev.col - w->left;
  // The border is no line's.
  if (row < 0 || ev.row > w->bottom || col < 0 || ev.col > w->right) return cur;
  line* l = line_at_row(p, row);
  // Disabled lines are reached by the keys alone, for a look at their value.
  if (!l || (l->type != LT_EDIT && l->type != LT_DISPLAY) || !l->field_count) return cur;
  the<editor_state>().field_index = int16_t(nearest_field(l, col));
  return l;
}

}  // namespace

int nearest_field(const line* l, int col) {
  int best = 0, best_distance = -1;
  for (int i = 0; i < l->field_count; ++i) {
    const field& f = l->fields[i];
    int first = f.fld_col, last = f.fld_col + (f.fld_width ? f.fld_width - 1 : 0);
    int distance = col < first ? first - col : col > last ? col - last : 0;
    if (best_distance < 0 || distance < best_distance) {
      best = i;
      best_distance = distance;
    }
  }
  return best;
}

line* follow_mouse(page* p, line* cur) {
  mouse_event ev = last_mouse_event();
  if (!p || !cur) return cur;
  switch (ev.action) {
    case mouse_action::wheel_up:
      if (cur->prev) cur = cur->prev;
      return select_line(cur, 0);
    case mouse_action::wheel_down:
      if (cur->next) cur = cur->next;
      return select_line(cur, 1);
    case mouse_action::click:
      return clicked(p, cur, ev);
    default:
      return cur;
  }
}

}  // namespace pv
