// Pages on the screen: layout once after the description is read, drawing
// and scrolling while the editor runs.
#include "editor/screen.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "editor/changes.h"
#include "editor/state.h"
#include "editor/windows.h"
#include "messages/messages.h"
#include "reactions/reactions.h"
#include "screen/field.h"
#include "support/alloc.h"
#include "support/base.h"

namespace pv {

namespace {

constexpr int PAGE_BORDER = 1;

// Rows are signed 16-bit, and a page's LOCK count is its top row.
constexpr int MAX_PAGE_LINES = 32767;

constexpr int MESSAGE_COLUMN = 2;

screen_state& ss() {
  return the<screen_state>();
}

description& model() {
  return the_description();
}

bool holds_fields(const line* l) {
  return l->type == LT_EDIT || l->type == LT_DISABLED || l->type == LT_DISPLAY;
}

void set_field_rows(line* l) {
  for (uint16_t i = 0; i < l->field_count; ++i) l->fields[i].fld_row = uint8_t(l->row);
}

// The first row of a BYTETABLE, DIRECTTABLE or INDEXEDTABLE, whose following
// rows line up under it.
bool starts_rows(const line* l) {
  return table_kind_of(l) == TK_ROWS && (l->flags & LN_FIRST);
}

bool follows_rows(const line* l, const line* head) {
  return head && table_kind_of(l) == TK_ROWS && !(l->flags & LN_FIRST) &&
         l->special == head->special;
}

void mark_decimal(field* f) {
  if (field_kind_of(f) == FK_DECIMAL) f->fld_kind |= FLD_BLANK_PAD;
}

// A column never lies left of the window; one past the right edge is not drawn.
uint8_t column_at(int position) {
  return uint8_t(std::clamp(position, 0, 255));
}

void place_from_right(line* l, int align, int edge) {
  int needed = 0;
  for (uint16_t i = 0; i < l->field_count; ++i) needed += l->fields[i].fld_width + 1;
  // Fields that do not fit left of the alignment column go against the
  // window's right edge instead, where as much of them as fits is seen.
  int position = needed <= align ? align : edge;
  for (int i = int(l->field_count) - 1; i >= 0; --i) {
    field* f = &l->fields[i];
    position -= f->fld_width + 1;
    f->fld_col = column_at(position);
    mark_decimal(f);
  }
}

void place_from_left(line* l, int position) {
  for (uint16_t i = 0; i < l->field_count; ++i) {
    field* f = &l->fields[i];
    f->fld_col = column_at(position);
    position += f->fld_width + 1;
    mark_decimal(f);
  }
}

void layout_page(page* p) {
  window* w = p->win;
  PV_ASSERT(w);
  int locks = 0, count = 0;
  for (line* l = p->first_line; l && (l->flags & LN_LOCK); l = l->next) ++locks;
  for (line* l = p->first_line; l; l = l->next) ++count;
  if (count > MAX_PAGE_LINES)
    fatal("Page %s has more than %d lines", p->title ? p->title : "", MAX_PAGE_LINES);
  set_fixed_rows(w, locks);
  p->top = int16_t(locks);
  p->bottom = int16_t(w->bottom - w->top);
  int span = w->right - w->left;

  int16_t row = 0;
  int widest = 0;
  for (line* l = p->first_line; l; l = l->next) {
    l->row = row++;
    set_field_rows(l);
    if (l->type == LT_BLANK || l->type == LT_TITLE) continue;
    PV_ASSERT(holds_fields(l));
    int width = l->field_count + l->prompt_length;
    for (uint16_t i = 0; i < l->field_count; ++i) {
      PV_ASSERT(l->fields[i].fld_data);
      width += l->fields[i].fld_width;
    }
    // A line too wide to share the column is left out of it.
    if (width < span - 3) widest = std::max(widest, width);
  }
  int align = std::min(widest + 5, span);

  const line* rows_head = nullptr;
  for (line* l = p->first_line; l; l = l->next) {
    if (!holds_fields(l)) {
      rows_head = nullptr;
      continue;
    }
    if (l->field_count == 1 && l->memb) ss().lines_of_member[l->memb].push_back(l);
    if (follows_rows(l, rows_head)) {
      place_from_left(l, rows_head->field_count ? rows_head->fields[0].fld_col : align);
      continue;
    }
    place_from_right(l, align, span + 1);
    rows_head = starts_rows(l) ? l : nullptr;
  }
}

void write_cut(window* w, const char* text, uint8_t attr, int row, int col) {
  write_text_cut(w, text, text_room(w, row, col), attr, row, col);
}

// draw_field, with a value that would run past the window cut short; a
// prompt never runs into its value.
void draw_page_field(window* w, const field* f) {
  if (const prompt* pr = f->fld_prompt)
    draw_prompt(w, f, field_kind_of(f) == FK_LABEL ? f->fld_color : pr->colour);
  char value[FIELD_TEXT_SIZE];
  format_field(f, value);
  write_cut(w, value, f->fld_color, f->fld_row, f->fld_col);
}

// The page shown: the one whose window lies in front of the other pages'.
const page* front_page() {
  const page* first = model().first_page;
  const registry_record* r = first && first->win ? first->win->registry : nullptr;
  if (!r || !r->entries) return nullptr;
  for (int i = 1; i <= r->capacity && r->entries[i].tag != REG_END; ++i)
    for (const page* p = first; p; p = p->next)
      if (p->win && p->win == r->entries[i].win) return p;
  return nullptr;
}

// Under memory pressure: the first page window, in page order, that is not
// the shown page's and still has its cells gives them up.
bool release_page_buffer() {
  const page* shown = front_page();
  for (page* p = model().first_page; p; p = p->next) {
    window* w = p->win;
    if (p == shown || !w || !w->cells) continue;
    acct_free(w->cells, w->cells_size, CAT_SCREEN_ARRAY);
    w->cells = nullptr;
    return true;
  }
  return false;
}

void redraw_changed_line(line* l) {
  draw_line(l, false);
}

// The first line that scrolls, nullptr when every line is fixed.
const line* first_scrolling(const page* p) {
  for (const line* x = p->first_line; x; x = x->next)
    if (!(x->flags & LN_LOCK)) return x;
  return nullptr;
}

// How many lines the page is scrolled by.
int scroll_of(const page* p) {
  const line* first = first_scrolling(p);
  return first ? p->top - first->row : 0;
}

// Moves every scrolling line up by delta rows (down when negative) and the
// window's cells with them; the lines that come into view are drawn.
void shift_page(page* p, int delta) {
  if (delta == 0) return;
  for (line* x = p->first_line; x; x = x->next) {
    if (x->flags & LN_LOCK) continue;
    x->row = int16_t(x->row - delta);
    set_field_rows(x);
  }
  // A window that gave its cells up is drawn whole when its page is shown.
  if (!p->win || !p->win->cells) return;
  int top = p->top, bottom = p->bottom;
  int first, final;
  if (delta < 0) {
    first = top;
    final = top - delta - 1;
  } else {
    first = bottom - delta + 1;
    final = bottom;
  }
  // A shift larger than the area redraws all of it without scrolling.
  bool whole = first < top || final > bottom;
  first = std::max(first, top);
  final = std::min(final, bottom);
  if (!whole) scroll_window(p->win, delta > 0 ? 1 : 2, std::abs(delta));
  for (line* x = p->first_line; x; x = x->next)
    if (x->row >= first && x->row <= final) draw_line(x, true);
}

// The page in a window of the new height: scrolled as the cursor last left
// it where that leaves no empty rows below the last line, and with its line
// (the cursor's on the page shown) in view. The shift is made in the taller
// of the two windows, so that no line in view before and after is drawn
// again: a value being typed keeps what shows of it.
void fit_page(page* p, const page_area& area) {
  window* w = p->win;
  const line* first = first_scrolling(p);
  int height = area.bottom - area.top + 1;
  int bottom = height - 1;
  int delta = 0;
  if (first && p->top <= bottom) {
    // A scrolling line's row is its place among the page's lines less the
    // scroll (the fixed lines lead).
    int last_index = 0, cursor_index = -1, n = 0;
    for (const line* x = p->first_line; x; x = x->next, ++n) {
      if (x == p->cur_line && !(x->flags & LN_LOCK)) cursor_index = n;
      last_index = n;
    }
    int wanted = std::min(ss().scrolled[p], std::max(0, last_index - bottom));
    if (cursor_index - wanted > bottom) wanted = cursor_index - bottom;
    delta = wanted - scroll_of(p);
  }
  int old_height = p->bottom + 1;
  if (height < old_height) shift_page(p, delta);
  place_window(w, area.top, area.left, area.bottom, area.right);
  p->bottom = int16_t(bottom);
  if (height > old_height) {
    for (line* x = p->first_line; x; x = x->next)
      if (x->row >= old_height && x->row <= bottom) draw_line(x, true);
    shift_page(p, delta);
  }
}

// The hook for a new screen size: the main window, then every page's.
void lay_out_editor() {
  lay_out_main_window();
  page_area area = page_window_area();
  for (page* p = model().first_page; p; p = p->next)
    if (p->win) fit_page(p, area);
}

}  // namespace

void open_page_windows() {
  page* last = model().first_page;
  while (last && last->next) last = last->next;
  page_area area = page_window_area();
  for (page* p = last; p; p = p->prev) {
    p->win = new_window(area.top, area.left, area.bottom, area.right, colour(CLR_NORMAL),
                        PAGE_BORDER, colour(CLR_BORDER), 0, nullptr);
    p->cur_line = p->first_line;
    p->cur_field = 0;
  }
}

void layout_pages() {
  ss().lines_of_member.clear();
  // Pages dropped for having no lines left gaps in the numbers read.
  uint16_t count = 0;
  for (page* p = model().first_page; p; p = p->next) {
    p->number = uint8_t(++count);
    layout_page(p);
  }
  model().page_count = count;
}

void pad_decimal_fields() {
  for (page* p = model().first_page; p; p = p->next)
    for (line* l = p->first_line; l; l = l->next)
      for (uint16_t i = 0; holds_fields(l) && i < l->field_count; ++i) mark_decimal(&l->fields[i]);
}

void activate_page(page* p) {
  window* w = p->win;
  PV_ASSERT(w);
  const registry_entry* e = w->registry ? w->registry->entries : nullptr;
  bool in_front = e && e[0].tag == REG_HEADER && e[1].tag != REG_END && e[1].win == w;
  if (!in_front) raise_window(w);
  show_page(p);
}

void show_page(page* p) {
  window* w = p->win;
  if (!w) return;
  set_title(w, 0, p->title, w->border_colour);
  uint16_t count = model().page_count;
  std::array<char, INDICATOR_SIZE>& text = ss().indicators[p];
  // Both end in two horizontal strokes, so the text runs into the border.
  std::snprintf(text.data(), text.size(),
                count < 10 ? "page %1d of %1d\xC4\xC4" : "page %2d of %2d\xC4\xC4", int(p->number),
                int(count));
  set_footer(w, 1, text.data(), w->border_colour);
  for (line* l = p->first_line; l; l = l->next) {
    set_field_rows(l);
    draw_line(l, true);
  }
}

void redraw_pages() {
  for (page* p = model().first_page; p; p = p->next) show_page(p);
}

void draw_line(line* l, bool clear_first) {
  page* p = l->pg;
  // A window that gave its cells up is drawn whole when its page is shown.
  if (!p || !p->win || !p->win->cells || !line_visible(l)) return;
  window* w = p->win;
  switch (l->type) {
    case LT_BLANK:
      clear_page_row(p, l->row);
      return;
    case LT_EDIT:
    case LT_DISABLED:
    case LT_DISPLAY:
    case LT_TITLE:
      if (clear_first) clear_page_row(p, l->row);
      for (uint16_t i = 0; i < l->field_count; ++i) draw_page_field(w, &l->fields[i]);
      show_change_mark(l);
      return;
    default: {
      char text[40];
      std::snprintf(text, sizeof text, "Unknown line type (%02X)", unsigned(l->type));
      write_text_attr(w, text, colour(CLR_NORMAL), l->row, MESSAGE_COLUMN);
    }
  }
}

void clear_page_row(page* p, int row) {
  // LOCK rows are only ever drawn over.
  if (p->win && row >= p->top && row <= p->bottom) clear_row(p->win, row);
}

bool line_visible(const line* l) {
  if (l->flags & LN_LOCK) return true;
  const page* p = l->pg;
  return p && l->row >= p->top && l->row <= p->bottom;
}

void make_visible(line* l) {
  if (l->flags & LN_LOCK || !l->pg) return;
  if (l->row < l->pg->top)
    scroll_page(l, l->pg->top);
  else if (l->row > l->pg->bottom)
    scroll_page(l, l->pg->bottom);
}

void scroll_page(line* l, int target) {
  page* p = l->pg;
  if (!p) return;
  const line* first_free = nullptr;
  const line* last = nullptr;
  for (const line* x = p->first_line; x; x = x->next) {
    if (!first_free && !(x->flags & LN_LOCK)) first_free = x;
    last = x;
  }
  if (!first_free) return;  // every line is fixed
  int top = p->top, bottom = p->bottom;
  int delta = l->row - target;
  // No empty rows below the last line, and the first scrolling line never
  // below top.
  if (delta > 0 && last->row - delta < bottom) delta -= bottom - (last->row - delta);
  if (first_free->row - delta > top) delta += (first_free->row - delta) - top;
  if (delta == 0) return;
  shift_page(p, delta);
  ss().scrolled[p] = scroll_of(p);
}

void show_change_mark(line* l) {
  page* p = l->pg;
  if (!p || !p->win || !p->win->cells || !holds_fields(l) || !line_visible(l)) return;
  window* w = p->win;
  int width = w->right - w->left + 1;
  int col = width - 1;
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

void write_field_text(window* w, const field* f, const char* text, uint8_t attr) {
  write_cut(w, text, attr, f->fld_row, f->fld_col);
}

void refresh_links(line* current) {
  if (!current || !current->memb) return;
  member* m = current->memb;
  // The whole working value: text members follow as well as numbers.
  for (member* x = m->memb_link; x && x != m; x = x->memb_link) {
    PV_ASSERT(x->memb_size == m->memb_size);
    if (m->memb_size) std::memcpy(x->memb_data, m->memb_data, m->memb_size);
  }
  const auto& index = ss().lines_of_member;
  member* x = m;
  do {
    if (auto it = index.find(x); it != index.end())
      for (line* l : it->second)
        if (l != current) draw_line(l, false);
    x = x->memb_link;
  } while (x && x != m);
}

void refresh_links_idle(window*, field*, line* l) {
  refresh_links(l);
}

void install_page_hooks() {
  set_page_buffer_release(release_page_buffer);
  set_redraw_hook(redraw_changed_line);
  set_layout_hook(lay_out_editor);
}

}  // namespace pv
