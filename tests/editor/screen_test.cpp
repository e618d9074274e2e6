#include "editor/screen.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bcf/bcf.h"
#include "editor/state.h"
#include "image/file.h"
#include "image/members.h"
#include "reactions/reactions.h"
#include "screen/field.h"
#include "testlib/editor_session.h"
#include "testlib/golden.h"

namespace pv {
namespace {

using testing::test_run;

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// One text row of a page window on the screen, with its border strokes.
std::string framed(const std::string& inner) {
  return "│" + inner + std::string(78 - inner.size(), ' ') + "│\n";
}

// Pages read from a description against a small image of their own, on the
// editor's screen.
class page_screen : public ::testing::Test {
 protected:
  page_screen() { start(); }

  // A fresh run with the image in place.
  void start() {
    run.reset();
    run = std::make_unique<test_run>(test_run::options{.editor_screen = true});
    set_search_dir(dir.path());
    buf.resize(0x8000);
    loaded_image& img = the_image();
    img.image_buf = buf.data();
    img.image_length = uint32_t(buf.size());
    img.tzr_buf = 0x100;
    img.structver = 0x0102;
  }
  memory_console& con() { return run->con(); }

  uint8_t* structure() { return buf.data() + the_image().tzr_buf; }

  // Reads the description of a structure of the given length and opens its
  // page windows; lays them out too unless told not to.
  void read(const std::string& text, uint16_t length = 1, bool lay_out = true) {
    the_image().structlen = length;
    dir.write("@0102.BCF", text);
    ASSERT_EQ(run->exit_code_of([] { read_description("@0102.BCF"); }), -1);
    show_status();
    open_page_windows();
    if (lay_out) layout_pages();
  }

  page* page_at(int n) {
    page* p = the_description().first_page;
    while (p && --n > 0) p = p->next;
    return p;
  }
  static line* line_at(page* p, int n) {
    line* l = p->first_line;
    while (l && n-- > 0) l = l->next;
    return l;
  }
  static line* last_line(page* p) {
    line* l = p->first_line;
    while (l->next) l = l->next;
    return l;
  }

  // The screen while the box that stops the run waits for its key.
  template <class F>
  std::string stop_screen(F&& f) {
    EXPECT_THROW(f(), key_queue_empty);
    return con().screen_text();
  }

  // Screen rows first..last, each ended by a new line.
  std::string rows(int first, int last) { return testing::rows_of(con(), first, last); }
  // The page window's 18 text rows, without its border columns.
  std::string page_rows() {
    std::string out;
    for (int r = 3; r <= 20; ++r) {
      std::string row = con().row_text(r);
      // The border's vertical stroke is three bytes in UTF-8.
      out += row.substr(3, row.size() - 6) + "|\n";
    }
    return out;
  }

  std::vector<uint8_t> buf;
  testing::temp_dir dir;
  std::unique_ptr<test_run> run;
};

// A page of numbered DECIMAL lines of one member; the first `locks` are fixed.
std::string numbered_page(int count, int locks) {
  std::string text = "STRUCTDEF $V 1 BYTE ENDSTRUCT\nPAGE \"Long\"\n";
  for (int i = 0; i < count; ++i) {
    char prompt[32];
    std::snprintf(prompt, sizeof prompt, "%s %02d", i < locks ? "Fixed" : "Line", i);
    text += std::string("EDIT $V \"") + prompt + "\" DECIMAL\n";
    if (i + 1 == locks) text += "LOCK\n";
  }
  return text + "ENDPAGE\n";
}

TEST(SamplePages, FirstPageAsTheEditorShowsIt) {
  testing::temp_dir dir;
  ASSERT_NO_FATAL_FAILURE(testing::make_sample(dir.path()));
  test_run run({.editor_screen = true});
  testing::load_sample(dir.path());
  show_status();
  open_page_windows();
  layout_pages();
  description& m = the_description();
  // The first page's window lies on top, every page's cursor on its first line.
  EXPECT_EQ(window_registry()->entries[1].win, m.first_page->win);
  for (page* p = m.first_page; p; p = p->next) {
    EXPECT_EQ(p->cur_line, p->first_line);
    EXPECT_EQ(p->cur_field, 0);
  }
  activate_page(m.first_page);
  memory_console& con = run.con();
  testing::expect_golden("editor/first_page_laid_out.txt", con.screen_text());
  // Border, title and indicator in the border colour; prompts and EDIT
  // values in the normal colour, a DISPLAY value in its own.
  for (auto [row, col] : {std::pair{2, 0}, {2, 40}, {21, 64}, {21, 75}, {12, 79}})
    EXPECT_EQ(con.attr_at(row, col), colour(CLR_BORDER)) << row << "," << col;
  EXPECT_EQ(con.attr_at(3, 4), colour(CLR_NORMAL));
  EXPECT_EQ(con.attr_at(3, 32), colour(CLR_NORMAL));
  EXPECT_EQ(con.attr_at(12, 30), colour(CLR_DISPLAY));
  EXPECT_EQ(con.attr_at(12, 4), colour(CLR_NORMAL));
  EXPECT_NE(colour(CLR_NORMAL), colour(CLR_DISPLAY));
  // The decimal value is padded with blanks, not zeros.
  EXPECT_TRUE(m.first_page->first_line->fields[0].fld_kind & FLD_BLANK_PAD);
}

// Rows of BYTETABLE, DIRECTTABLE and INDEXEDTABLE tables: the first row from
// the alignment column, the rest from its first field on, a shorter last row
// included; decimal rows padded with blanks.
TEST(SamplePages, TableRowsLineUpUnderTheirFirstRow) {
  testing::temp_dir dir;
  ASSERT_NO_FATAL_FAILURE(testing::make_sample(dir.path()));
  test_run run({.editor_screen = true});
  testing::load_sample(dir.path());
  show_status();
  open_page_windows();
  layout_pages();
  page* p = the_description().first_page;
  while (p && std::strcmp(p->title, "Keyboard and Timing") != 0) p = p->next;
  ASSERT_TRUE(p);
  activate_page(p);
  std::string shown;
  for (int r = 2; r <= 16; ++r) shown += run.con().row_text(r) + "\n";
  testing::expect_golden("editor/keyboard_and_timing_rows.txt", shown);
}

TEST_F(page_screen, ScrollingKeepsTheLockLinesAndMovesTheRest) {
  structure()[0] = 5;
  ASSERT_NO_FATAL_FAILURE(read(numbered_page(30, 2)));
  page* p = page_at(1);
  EXPECT_EQ(p->top, 2);
  EXPECT_EQ(p->bottom, 17);
  EXPECT_EQ(p->win->fixed_top, 2);
  activate_page(p);
  // A mark that only the window's own scroll can carry to another row.
  write_text_attr(p->win, "*", colour(CLR_NORMAL), 15, 60);
  const std::string first_view = con().screen_text();

  make_visible(last_line(p));
  EXPECT_EQ(last_line(p)->row, 17);
  EXPECT_EQ(line_at(p, 2)->row, -10);
  EXPECT_EQ(line_at(p, 0)->row, 0);
  EXPECT_EQ(line_at(p, 1)->row, 1);
  EXPECT_EQ(last_line(p)->fields[0].fld_row, 17);
  testing::expect_golden("editor/scrolled_below_lock_lines.txt", page_rows());

  // Back to the top: the rows that come into view are drawn afresh, the
  // others moved back with the mark.
  make_visible(line_at(p, 2));
  EXPECT_EQ(line_at(p, 2)->row, 2);
  EXPECT_EQ(con().screen_text(), first_view);
}

// Drawing a page clears its scrolling rows first; the LOCK rows are only
// drawn over.
TEST_F(page_screen, ShowingAPageClearsOnlyItsScrollingRows) {
  ASSERT_NO_FATAL_FAILURE(read(numbered_page(4, 1)));
  page* p = page_at(1);
  for (int r = 0; r < 4; ++r) write_text_attr(p->win, "*", colour(CLR_NORMAL), r, 60);
  activate_page(p);
  EXPECT_EQ(rows(3, 7), framed("  Fixed 00     0" + repeat(" ", 44) + "*") +
                            framed("  Line 01      0") + framed("  Line 02      0") +
                            framed("  Line 03      0") + framed(""));
}

TEST_F(page_screen, AShiftLargerThanTheAreaRedrawsAllOfIt) {
  ASSERT_NO_FATAL_FAILURE(read(numbered_page(40, 0)));
  page* p = page_at(1);
  activate_page(p);
  for (int r = 0; r <= 17; ++r) write_text_attr(p->win, "*", colour(CLR_NORMAL), r, 60);
  // End: the last line to the bottom row, 22 rows at once.
  make_visible(last_line(p));
  EXPECT_EQ(line_at(p, 0)->row, -22);
  std::string expected;
  for (int i = 22; i < 40; ++i)
    expected += "  Line " + std::to_string(i) + "     0" + repeat(" ", 63) + "|\n";
  EXPECT_EQ(page_rows(), expected);
}

// Where the first scrolling line comes to rest after scroll_page.
TEST_F(page_screen, ScrollClamps) {
  struct clamp_case {
    int lines, locks;
    bool from_end;  // scrolled to the last line first
    int line, target, first_row;
  };
  const clamp_case cases[] = {
      // 18 lines or fewer never scroll.
      {10, 0, false, 9, 0, 0},
      {10, 0, false, 0, 17, 0},
      {10, 0, false, 5, -3, 0},
      {18, 0, false, 17, 0, 0},
      {18, 2, false, 17, 2, 2},
      // The last line rests on the bottom row, the first never below top.
      {30, 2, false, 29, 17, -10},
      {30, 2, false, 29, 0, -10},
      {30, 2, false, 2, 17, 2},
      {30, 2, false, 10, 2, -6},
      {40, 0, false, 0, -30, -22},
      {30, 2, true, 2, 17, 2},
      {30, 2, true, 29, 12, -10},
      {30, 2, true, 20, 10, -8},
  };
  for (const clamp_case& c : cases) {
    start();
    ASSERT_NO_FATAL_FAILURE(read(numbered_page(c.lines, c.locks)));
    page* p = page_at(1);
    activate_page(p);
    if (c.from_end) scroll_page(last_line(p), p->bottom);
    scroll_page(line_at(p, c.line), c.target);
    EXPECT_EQ(line_at(p, c.locks)->row, c.first_row)
        << c.lines << " lines, " << c.locks << " fixed, line " << c.line << " to " << c.target;
    for (int i = 0; i < c.locks; ++i) EXPECT_EQ(line_at(p, i)->row, i);
  }
}

TEST_F(page_screen, AllFixedLinesNeverMove) {
  ASSERT_NO_FATAL_FAILURE(read(numbered_page(3, 3)));
  page* p = page_at(1);
  activate_page(p);
  scroll_page(line_at(p, 2), 17);
  make_visible(line_at(p, 2));
  EXPECT_EQ(line_at(p, 2)->row, 2);
}

TEST_F(page_screen, IndicatorCountsPagesInOneOrTwoDigits) {
  struct indicator_case {
    int pages;
    const char* text;
  };
  for (indicator_case c : {indicator_case{9, "page 3 of 9"}, {12, "page  3 of 12"}}) {
    start();
    std::string text = "STRUCTDEF $V 1 BYTE ENDSTRUCT\n";
    for (int i = 1; i <= c.pages; ++i)
      text += "PAGE \"P" + std::to_string(i) + "\" BLANK ENDPAGE\n";
    ASSERT_NO_FATAL_FAILURE(read(text));
    page* p = page_at(3);
    activate_page(p);
    int n = int(std::strlen(c.text)) + 2;
    // Right-aligned one column before the corner, its strokes merging into
    // the border.
    std::string bottom = "└" + repeat("─", 78 - n - 2) + c.text + repeat("─", 4) + "┘";
    EXPECT_EQ(con().row_text(21), bottom);
    EXPECT_EQ(std::string(p->win->footer), std::string(c.text) + "\xC4\xC4");
    EXPECT_EQ(con().row_text(2), "┌" + repeat("─", 38) + "P3" + repeat("─", 38) + "┐");
  }
}

// A line too wide to share the alignment column keeps it where the others put
// it; fields that do not fit left of it stay inside the window, and a prompt
// that would reach its value is cut one blank before it.
TEST_F(page_screen, TooWideLinesDoNotMoveTheAlignmentColumn) {
  structure()[0] = 7;
  structure()[1] = 0xD2;  // 1234
  structure()[2] = 0x04;
  structure()[3] = 0xAB;
  std::memcpy(structure() + 4, "Sixty wide", 10);
  std::string longest(99, 'x');
  std::string text =
      "STRUCTDEF $A 1 BYTE $B 1 WORD $T 1 BYTE $S 64 BYTES ENDSTRUCT\n"
      "PAGE \"Wide\"\n"
      "EDIT $A \"Short\" DECIMAL\n"
      "EDIT $B \"Word value\" DECIMAL\n"
      "EDIT $T \"" +
      repeat("Long prompt ", 6) +
      "end\" HEX\n"
      "EDIT $S \"Sign-on message\" STRING LENGTH 60\n";
  for (int i = 4; i < 17; ++i) text += "BLANK\n";
  text += "EDIT $T \"" + longest + "\" HEX\nENDPAGE\n";
  ASSERT_NO_FATAL_FAILURE(read(text, 68));
  activate_page(page_at(1));
  testing::expect_golden("editor/cut_prompts_and_values.txt", page_rows());
  // Nothing scrolled the window: the first line is still on row 0.
  EXPECT_EQ(page_at(1)->first_line->row, 0);
}

TEST_F(page_screen, LinkedMembersFollowTheCurrentLine) {
  std::memcpy(structure() + 3, "OLDTEXT", 7);
  ASSERT_NO_FATAL_FAILURE(
      read("STRUCTDEF $A 1 BYTE $B 1 BYTE $C 1 BYTE $S 8 BYTES $U 8 BYTES\n"
           "ENDSTRUCT\n"
           "PAGE \"One\"\n"
           "EDIT $A \"A here\" DECIMAL\n"
           "EDIT $B \"B fixed\" DECIMAL\n"
           "LOCK\n"
           "EDIT $C \"C here\" DECIMAL\n"
           "EDIT $S \"S text\" STRING\n"
           "EDIT $U \"U text\" STRING\n"
           "LINK $A $B\n"
           "LINK $S $U\n"
           "ENDPAGE\n"
           "PAGE \"Two\"\n"
           "EDIT $A \"A again\" DECIMAL\n"
           "EDIT $C \"C again\" DECIMAL\n"
           "ENDPAGE\n",
           19));
  page* one = page_at(1);
  page* two = page_at(2);
  activate_page(one);
  auto member_of = [](const char* name) { return lookup_member(name); };

  // With LINK: B takes A's value; the fixed line of B and A's line on the
  // other page show it, the current line is left to its editor.
  put_member_value(member_of("A"), 42);
  refresh_links(line_at(one, 0));
  EXPECT_EQ(get_member_value(member_of("B")), 42u);
  EXPECT_EQ(rows(3, 4), framed("  A here          0") + framed("  B fixed        42"));
  // A text member follows with its whole value.
  std::memcpy(member_of("S")->memb_data, "NEWTEXT", 8);
  refresh_links(line_at(one, 3));
  EXPECT_STREQ(reinterpret_cast<char*>(member_of("U")->memb_data), "NEWTEXT");
  EXPECT_EQ(rows(7, 7), framed("  U text   NEWTEXT"));

  // Without LINK: only the same member's lines elsewhere are redrawn.
  put_member_value(member_of("C"), 9);
  refresh_links(line_at(one, 2));
  EXPECT_EQ(get_member_value(member_of("A")), 42u);
  // The other page's window holds both new values, unseen until it is raised.
  raise_window(two->win);
  EXPECT_EQ(rows(3, 4), framed("  A again    42") + framed("  C again     9"));
  refresh_links(nullptr);  // no line: nothing to follow
}

TEST_F(page_screen, LinkedMembersOfDifferentSizesAreAnAssertionFailure) {
  ASSERT_NO_FATAL_FAILURE(
      read("STRUCTDEF $A 1 BYTE $W 1 WORD ENDSTRUCT\n"
           "PAGE \"One\" EDIT $A \"A\" DECIMAL EDIT $W \"W\" DECIMAL ENDPAGE\n",
           3));
  member* a = lookup_member("A");
  member* w = lookup_member("W");
  std::swap(a->memb_link, w->memb_link);
  activate_page(page_at(1));
  std::string screen = stop_screen([&] { refresh_links(line_at(page_at(1), 0)); });
  EXPECT_NE(screen.find("Assertion failure"), std::string::npos);
  EXPECT_NE(screen.find("x->memb_size == m->memb_size, file screen.cpp"), std::string::npos);
}

TEST_F(page_screen, ReactionsRedrawALineWithoutClearingIt) {
  ASSERT_NO_FATAL_FAILURE(
      read("STRUCTDEF $A 1 BYTE ENDSTRUCT\n"
           "PAGE \"One\" EDIT $A \"A\" DECIMAL ENDPAGE\n"));
  activate_page(page_at(1));
  write_text_attr(page_at(1)->win, "*", colour(CLR_NORMAL), 0, 60);
  put_member_value(lookup_member("A"), 77);
  redraw_line(page_at(1)->first_line);
  EXPECT_EQ(rows(3, 3), framed("  A    77" + repeat(" ", 51) + "*"));
}

TEST_F(page_screen, PageBuffersAreGivenUpUnderMemoryPressureAndRebuilt) {
  ASSERT_NO_FATAL_FAILURE(
      read("STRUCTDEF $A 1 BYTE $B 1 BYTE $C 1 BYTE ENDSTRUCT\n"
           "PAGE \"One\" EDIT $A \"A\" DECIMAL ENDPAGE\n"
           "PAGE \"Two\" EDIT $B \"B\" DECIMAL ENDPAGE\n"
           "PAGE \"Three\" EDIT $C \"C\" DECIMAL ENDPAGE\n",
           3));
  page* one = page_at(1);
  page* two = page_at(2);
  page* three = page_at(3);
  activate_page(one);
  static int refusals;
  refusals = 1;
  set_allocation_refusal(
      [](size_t, int category) { return category == CAT_SCREEN_ARRAY && refusals-- > 0; });
  uint32_t before = allocated_total(CAT_SCREEN_ARRAY);
  // The status box needs cells: the first page that is not shown gives its up.
  show_status("Working");
  EXPECT_TRUE(one->win->cells);
  EXPECT_FALSE(two->win->cells);
  EXPECT_TRUE(three->win->cells);
  window* box = status_box();
  ASSERT_TRUE(box);
  // Counted are the refused attempt and the box; the page's cells are gone.
  EXPECT_EQ(allocated_total(CAT_SCREEN_ARRAY),
            before + 2u * box->cells_size - two->win->cells_size);

  // Drawing on the page that gave its cells up waits for the page to be shown.
  put_member_value(lookup_member("B"), 55);
  redraw_line(two->first_line);
  EXPECT_FALSE(two->win->cells);

  show_status();
  activate_page(two);
  EXPECT_TRUE(two->win->cells);
  EXPECT_EQ(rows(2, 4), "┌" + repeat("─", 37) + "Two" + repeat("─", 38) + "┐\n" +
                            framed("  B    55") + framed(""));
  EXPECT_EQ(con().row_text(21).substr(con().row_text(21).find('p'), 11), "page 2 of 3");
}

// The page shown is the one whose window lies in front of the other pages',
// whichever it is and whatever box lies above it.
TEST_F(page_screen, ThePageShownKeepsItsBufferUnderMemoryPressure) {
  const struct { int shown, released; } cases[] = {{1, 2}, {2, 1}, {3, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    start();
    ASSERT_NO_FATAL_FAILURE(
        read("STRUCTDEF $A 1 BYTE ENDSTRUCT\n"
             "PAGE \"One\" EDIT $A \"A\" DECIMAL ENDPAGE\n"
             "PAGE \"Two\" EDIT $A \"A\" DECIMAL ENDPAGE\n"
             "PAGE \"Three\" EDIT $A \"A\" DECIMAL ENDPAGE\n"));
    activate_page(page_at(c.shown));
    window* box = new_window(10, 10, 12, 40, colour(CLR_HELP), 1, colour(CLR_HELP), -1, nullptr);
    static int refusals;
    refusals = 1;
    set_allocation_refusal(
        [](size_t, int category) { return category == CAT_SCREEN_ARRAY && refusals-- > 0; });
    show_status("Working");
    set_allocation_refusal(nullptr);
    for (int n = 1; n <= 3; ++n) EXPECT_EQ(page_at(n)->win->cells == nullptr, n == c.released) << n;
    show_status();
    close_window(box);
  }
}

TEST_F(page_screen, NoPageBufferLeftToGiveUpIsOutOfMemory) {
  ASSERT_NO_FATAL_FAILURE(
      read("STRUCTDEF $A 1 BYTE ENDSTRUCT\n"
           "PAGE \"One\" EDIT $A \"A\" DECIMAL ENDPAGE\n"
           "PAGE \"Two\" EDIT $A \"A\" DECIMAL ENDPAGE\n"
           "PAGE \"Three\" EDIT $A \"A\" DECIMAL ENDPAGE\n"));
  activate_page(page_at(3));
  // Every cell buffer is refused but that of the report itself, which the
  // messages open anew in the alert colour.
  static size_t report_size;
  report_size = oom_box()->cells_size;
  set_allocation_refusal([](size_t size, int category) {
    return category == CAT_SCREEN_ARRAY && size != report_size;
  });
  std::string screen = stop_screen(
      [] { new_window(5, 10, 15, 70, colour(CLR_HELP), 1, colour(CLR_HELP), 0, nullptr); });
  EXPECT_FALSE(page_at(1)->win->cells);
  EXPECT_FALSE(page_at(2)->win->cells);
  EXPECT_TRUE(page_at(3)->win->cells);
  EXPECT_NE(screen.find("Unable to allocate memory"), std::string::npos);
}

TEST_F(page_screen, LayoutRefusesLinesItCannotPlace) {
  struct broken_case {
    const char* what;
    void (*spoil)(line* l);
    const char* expression;
  };
  const broken_case cases[] = {
      {"line type", [](line* l) { l->type = 7; }, "holds_fields(l)"},
      {"no storage", [](line* l) { l->fields[0].fld_data = nullptr; }, "fld_data"},
  };
  for (const broken_case& c : cases) {
    start();
    ASSERT_NO_FATAL_FAILURE(
        read("STRUCTDEF $A 1 BYTE ENDSTRUCT\n"
             "PAGE \"One\" BLANK EDIT $A \"A\" DECIMAL ENDPAGE\n",
             1, false));
    c.spoil(line_at(page_at(1), 1));
    std::string screen = stop_screen([] { layout_pages(); });
    EXPECT_NE(screen.find("Assertion failure"), std::string::npos) << c.what;
    EXPECT_NE(screen.find(c.expression), std::string::npos) << c.what;
  }
}

TEST_F(page_screen, AnUnknownLineTypeIsShownNotDrawn) {
  ASSERT_NO_FATAL_FAILURE(
      read("STRUCTDEF $A 1 BYTE ENDSTRUCT\n"
           "PAGE \"One\" EDIT $A \"A\" DECIMAL EDIT $A \"A\" DECIMAL ENDPAGE\n"));
  line_at(page_at(1), 1)->type = 0x2A;
  activate_page(page_at(1));
  EXPECT_EQ(rows(4, 4), framed("  Unknown line type (2A)"));
  EXPECT_EQ(con().attr_at(4, 3), colour(CLR_NORMAL));
}

// Rows are 16-bit: a page of 32767 lines scrolls to its end, one more line
// is refused with a message.
TEST_F(page_screen, PagesAsLongAsRowsCanCount) {
  for (int extra : {32766, 32767}) {
    start();
    ASSERT_NO_FATAL_FAILURE(
        read("STRUCTDEF $A 1 BYTE ENDSTRUCT\n"
             "PAGE \"Big\" EDIT $A \"A\" DECIMAL ENDPAGE\n",
             1, false));
    for (int i = 0; i < extra; ++i) create_new_line(LT_BLANK)->flags |= LN_NODATA;
    if (extra == 32767) {
      EXPECT_NE(stop_screen([] { layout_pages(); }).find("Page Big has more than 32767 lines"),
                std::string::npos);
      continue;
    }
    layout_pages();
    page* p = page_at(1);
    activate_page(p);
    make_visible(last_line(p));
    EXPECT_EQ(last_line(p)->row, 17);
    EXPECT_EQ(p->first_line->row, 17 - 32766);
    make_visible(p->first_line);
    EXPECT_EQ(p->first_line->row, 0);
    EXPECT_EQ(rows(3, 3), framed("  A     0"));
  }
}

}  // namespace
}  // namespace pv
