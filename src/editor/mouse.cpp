#include "editor/mouse.h"

#include <cstdlib>

#include "editor/screen.h"
#include "screen/field.h"

namespace pv {

namespace {

// The line shown at window row row, or nullptr for a row that shows none.
line* line_at_row(page* p, int row) {
  for (line* l = p->first_line; l; l = l->next)
    if (l->row == row && line_visible(l)) return l;
  return nullptr;
}

cursor clicked(const cursor& at, const mouse_event& ev) {
  window* w = at.p->win;
  if (!w || cell_hidden(w, ev.row, ev.col)) return at;
  int row = ev.row - w->top, col = ev.col - w->left;
  // The border is no line's.
  if (row < 0 || ev.row > w->bottom || col < 0 || ev.col > w->right) return at;
  line* l = line_at_row(at.p, row);
  // Disabled lines are reached by the keys alone, for a look at their value.
  if (!l || (l->type != LT_EDIT && l->type != LT_DISPLAY) || !l->field_count) return at;
  return {at.p, l, int16_t(nearest_field(l, col))};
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

cursor follow_mouse(const cursor& at) {
  mouse_event ev = last_mouse_event();
  if (!at.p || !at.l) return at;
  line* l = at.l;
  switch (ev.action) {
    case mouse_action::wheel_up:
      return {at.p, select_line(l->prev ? l->prev : l, 0), at.field};
    case mouse_action::wheel_down:
      return {at.p, select_line(l->next ? l->next : l, 1), at.field};
    case mouse_action::click:
      return clicked(at, ev);
    default:
      return at;
  }
}

}  // namespace pv
