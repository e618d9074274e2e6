#include "editor/cursor.h"

#include "editor/screen.h"

namespace pv {

namespace {

bool selectable(const line* l) {
  return l->type == LT_EDIT || l->type == LT_DISABLED || l->type == LT_DISPLAY;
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

}  // namespace

line* select_line(line* l, int direction) {
  if (!l) return l;
  make_visible(l);
  if (!l->pg || !l->pg->selectable) return l;
  bool forward = direction != 0;
  l = pass_unselectable(l, forward);
  return pass_unselectable(l, !forward);
}

void turn_to_page(const cursor& at, page* to) {
  if (at.p) {
    at.p->cur_line = at.l;
    at.p->cur_field = at.field;
  }
  activate_page(to);
}

cursor go_to_line(const cursor& at, line* target) {
  page* p = at.p;
  if (target->pg != p) {
    p = target->pg;
    turn_to_page(at, p);
  }
  return {p, select_line(target, 1), 0};
}

}  // namespace pv
