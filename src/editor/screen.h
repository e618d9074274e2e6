// Pages on the screen: rows and columns of every line, page windows with
// their title and page indicator, scrolling with fixed LOCK lines, and
// LINK'ed members kept in step while a value is edited.
#pragma once

#include <array>
#include <unordered_map>
#include <vector>

#include "editor/changes.h"
#include "model/model.h"

namespace pv {

// "page %2d of %2d" of an 8-bit page number and a 16-bit count, two strokes
// and the NUL.
constexpr int INDICATOR_SIZE = 24;

struct screen_state {
  // The window keeps a pointer to its footer text, so each page keeps its own.
  std::unordered_map<const page*, std::array<char, INDICATOR_SIZE>> indicators;
  // The single-field lines that show each member, in page order (made by
  // layout_pages), so that following a LINK ring touches only its lines.
  std::unordered_map<const member*, std::vector<line*>> lines_of_member;
  change_reference changes;
};

// Opens a window for every page, last to first so that the first page's lies
// on top, and puts each page's saved line on its first line.
void open_page_windows();

// Also numbers the pages 1, 2, ... as they are shown and counts them.
void layout_pages();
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
void refresh_links();  // the current line is the<reaction_state>().current_line
void refresh_links_idle(window* w, field* f);  // the same, as an edit_idle_fn
void install_page_hooks();                     // page-buffer release and the reactions' redraw

}  // namespace pv
