// Pages on the screen: rows and columns of every line, page windows with
// their title and page indicator, scrolling with fixed LOCK lines, and
// LINK'ed members kept in step while a value is edited.
#pragma once

#include <cstdint>

#include "model/model.h"
#include "screen/cfl.h"

namespace pv {

// The mark in a changed line's last text column (0x07, a small bullet).
constexpr uint8_t CHANGE_MARK = 0x07;

// Opens a window for every page, last to first so that the first page's lies
// on top, and puts each page's saved line on its first line.
void open_page_windows();

// Also numbers the pages 1, 2, ... as they are shown and counts them.
void layout_pages();
// The decimal fields pad with blanks, as laid-out pages show them: for
// their texts where no page is shown.
void pad_decimal_fields();
void activate_page(page* p);
void show_page(page* p);
void redraw_pages();
void draw_line(line* l, bool clear_first);
void clear_page_row(page* p, int row);
bool line_visible(const line* l);
void make_visible(line* l);
void scroll_page(line* l, int target);
// A field's value text at its place in the given colour, cut where it would
// run past the window.
void write_field_text(window* w, const field* f, const char* text, uint8_t attr);
// Shows or takes away the line's mark; writes nothing when it stands right.
void show_change_mark(line* l);
// The members LINK'ed to the member of l, the line being edited, take its
// value, and their lines (but l) are drawn again.
void refresh_links(line* l);
void refresh_links_idle(window* w, field* f, line* l);  // the same, as an edit_idle_fn
void install_page_hooks();  // page-buffer release, the layout for a new size, the reactions' redraw

}  // namespace pv
