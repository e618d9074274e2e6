#include "editor/tzrwind.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bcf/bcf.h"
#include "console/keys.h"
#include "editor/cursor.h"
#include "editor/screen.h"
#include "editor/scrnutil.h"
#include "image/file.h"
#include "screen/field.h"
#include "testlib/editor_session.h"
#include "testlib/golden.h"

namespace pv {
namespace {

constexpr uint16_t KEY_Y = 0x1559, KEY_N = 0x314E;

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

using sample_editor = testing::sample_session;
using described_editor = testing::described_session;
using testing::index_of;
using testing::place;

// The bottom border of a page window with its indicator.
std::string indicator_row(const std::string& text) {
  int n = int(text.size()) + 2;
  return "└" + repeat("─", 78 - n - 2) + text + repeat("─", 4) + "┘";
}

uint16_t key(char c) {
  return key_for_char(uint8_t(c));
}

TEST_F(sample_editor, FirstScreen) {
  replay({});
  testing::expect_golden("first_screen.txt", con().screen_text());
  EXPECT_EQ(where(), (place{1, 0, 0}));
  // The marker in the display colour, the field being edited in the editing
  // colour, the key help and the save hints in the normal one.
  EXPECT_EQ(con().char_at(3, 1), 0x1A);
  EXPECT_EQ(con().attr_at(3, 1), colour(CLR_DISPLAY));
  EXPECT_EQ(con().attr_at(3, 32), colour(CLR_EDITING));
  EXPECT_EQ(con().attr_at(4, 32), colour(CLR_NORMAL));
  for (int row : {22, 23, 24})
    for (int col : {0, 1, 27, 47, 60, 77})
      EXPECT_EQ(con().attr_at(row, col), colour(CLR_NORMAL)) << row << "," << col;
}

// Keys in, cursor out, each case from a fresh start on the first page.
TEST_F(sample_editor, Navigation) {
  const uint16_t tab = KC_TAB, back = KC_SHIFT_TAB, R = KC_RIGHT, D = KC_DOWN;
  struct nav_case {
    const char* what;
    std::vector<uint16_t> keys;
    place at;
  };
  const nav_case cases[] = {
      // Boot Settings: seven EDIT lines, a BLANK one, an EDIT and a DISPLAY line.
      {"start", {}, {1, 0, 0}},
      {"Down over a BLANK line", {D, D, D, D, D, D, D}, {1, 8, 0}},
      {"Up over a BLANK line", {KC_END, KC_UP, KC_UP}, {1, 6, 0}},
      {"Down on the last line stays", {KC_END, D}, {1, 9, 0}},
      {"Up on the first line stays", {KC_UP}, {1, 0, 0}},
      {"Left on the first field of the first line stays", {KC_LEFT}, {1, 0, 0}},
      {"Right on the last field of the last line stays", {KC_END, R}, {1, 9, 0}},
      {"Right to the next line", {R, R}, {1, 2, 0}},
      {"Home", {D, D, KC_HOME}, {1, 0, 0}},
      {"Tab skips the TITLE line", {tab}, {2, 1, 0}},
      {"Tab from a DISPLAY line", {KC_END, tab}, {2, 1, 0}},
      {"Shift-Tab from the first page to the last", {back}, {10, 1, 0}},
      {"Tab from the last page to the first", {back, tab}, {1, 0, 0}},
      {"a page keeps its line", {D, D, tab, D, back}, {1, 2, 0}},
      {"the page left keeps its own", {D, D, tab, D, back, tab}, {2, 2, 0}},
      // Video Tables: a TITLE line, eight rows of two fields, a BLANK line,
      // four rows of three.
      {"Left below only a TITLE lands on the line's last field",
       {back, back, back, back, KC_LEFT},
       {7, 1, 1}},
      {"a page keeps its field index", {back, back, back, back, KC_LEFT, tab, back}, {7, 1, 1}},
      {"Right on the last field goes to the next line", {back, back, back, back, R, R}, {7, 2, 0}},
      {"End takes the last field", {back, back, back, back, KC_END}, {7, 13, 2}},
      {"Right at the very end stays", {back, back, back, back, KC_END, R}, {7, 13, 2}},
      {"Left over a BLANK line to the last field above",
       {back, back, back, back, D, D, D, D, D, D, D, D, KC_LEFT},
       {7, 8, 1}},
      {"Up keeps the field index", {back, back, back, back, KC_END, KC_UP}, {7, 12, 2}},
      // Keyboard and Timing: rows of 16, 16, 16 and 10 fields, a BLANK line,
      // rows of 8.
      {"a shorter line clamps the field index",
       {back, back, back, R, R, R, R, R, R, R, R, R, R, R, R, D, D, D},
       {8, 3, 9}},
      {"and again over a BLANK line",
       {back, back, back, R, R, R, R, R, R, R, R, R, R, R, R, D, D, D, D},
       {8, 5, 7}},
      // BIOS Information: a TITLE line, then DISPLAY lines.
      {"Up below only a TITLE line stays", {back, back, KC_UP}, {9, 1, 0}},
      {"Home below only a TITLE line", {back, back, D, D, KC_HOME}, {9, 1, 0}},
      {"Up over a TITLE and a BLANK line", {back, back, KC_END, KC_UP, KC_UP, KC_UP}, {9, 4, 0}},
      // Fixed Disk Types: a LOCK'ed TITLE line above 47 rows of six fields.
      {"below the fixed TITLE", {back, back, back, back, back}, {6, 1, 0}},
      {"PgDn", {back, back, back, back, back, KC_PGDN}, {6, 17, 0}},
      {"PgDn twice", {back, back, back, back, back, KC_PGDN, KC_PGDN}, {6, 33, 0}},
      {"PgDn to the end",
       {back, back, back, back, back, KC_PGDN, KC_PGDN, KC_PGDN, KC_PGDN},
       {6, 47, 0}},
      {"PgUp", {back, back, back, back, back, KC_PGDN, KC_PGDN, KC_PGUP}, {6, 17, 0}},
      {"PgUp stops below the fixed TITLE",
       {back, back, back, back, back, D, D, KC_PGUP},
       {6, 1, 0}},
      {"PgUp keeps the field index", {back, back, back, back, back, KC_END, KC_PGUP}, {6, 31, 5}},
  };
  for (const nav_case& c : cases) {
    replay(c.keys);
    EXPECT_EQ(where(), c.at) << c.what;
    EXPECT_EQ(at().p->number, c.at.page) << c.what;
  }
}

// Fixed Disk Types after End: its LOCK'ed TITLE stays on top while the last
// rows come into view; the marker and the edited field on the last row.
TEST_F(sample_editor, ScrollingWithLockLines) {
  const uint16_t back = KC_SHIFT_TAB;
  replay({back, back, back, back, back, KC_END});
  EXPECT_EQ(where(), (place{6, 47, 5}));
  testing::expect_golden("editor/fixed_disk_types_end.txt", rows(2, 21));
  EXPECT_EQ(con().attr_at(20, 1), colour(CLR_DISPLAY));
  EXPECT_EQ(con().attr_at(20, 52), colour(CLR_EDITING));
  EXPECT_EQ(con().attr_at(20, 47), colour(CLR_NORMAL));

  // Home: back to the top, the marker off the last row.
  replay({back, back, back, back, back, KC_END, KC_HOME});
  EXPECT_EQ(where(), (place{6, 1, 0}));
  testing::expect_golden("editor/fixed_disk_types_top.txt", rows(2, 6));
  EXPECT_EQ(con().char_at(20, 1), ' ');
  EXPECT_EQ(con().attr_at(20, 1), colour(CLR_NORMAL));
}

// DISPLAY and disabled EDIT fields show their value in swapped colours while
// the cursor is on them; the colours come back when it leaves.
TEST_F(sample_editor, InspectModeSwapsTheColours) {
  auto swapped = [](uint8_t a) { return uint8_t(((a & 7) << 4) | ((a & 0x70) >> 4)); };
  // Extended memory (KB): the DISPLAY line on row 9 of the first page.
  replay({KC_END});
  EXPECT_EQ(where(), (place{1, 9, 0}));
  const uint8_t own = colour(CLR_DISPLAY);
  ASSERT_NE(swapped(own), own);
  for (int col = 28; col < 33; ++col) EXPECT_EQ(con().attr_at(12, col), swapped(own)) << col;
  EXPECT_EQ(con().char_at(12, 1), 0x1A);
  replay({KC_END, KC_UP});
  for (int col = 28; col < 33; ++col) EXPECT_EQ(con().attr_at(12, col), own) << col;
  EXPECT_EQ(con().char_at(12, 1), ' ');

  // Chipset Features: ISA wait states is a disabled EDIT line (its register
  // is missing from the table).
  replay({KC_TAB, KC_TAB, KC_TAB, KC_END});
  EXPECT_EQ(where(), (place{4, 11, 0}));
  const line* l = at().l;
  EXPECT_EQ(l->type, LT_DISABLED);
  const field& f = l->fields[0];
  EXPECT_EQ(con().attr_at(3 + 11, 1 + f.fld_col), swapped(f.fld_color));
}

TEST_F(sample_editor, SaveHintsFollowTheChangedState) {
  auto hint_attrs = [&] {
    std::vector<uint8_t> out;
    for (int col = 27; col < 48; ++col) out.push_back(con().attr_at(23, col));
    for (int col = 60; col < 78; ++col) out.push_back(con().attr_at(24, col));
    return out;
  };
  // A digit typed is not a change until the edit ends.
  replay({key('7')});
  const std::vector<uint8_t> normal(39, colour(CLR_NORMAL)), alert(39, colour(CLR_ALERT));
  ASSERT_NE(colour(CLR_NORMAL), colour(CLR_ALERT));
  const std::string help_rows = rows(22, 24);
  EXPECT_EQ(hint_attrs(), normal);
  EXPECT_FALSE(image_changed());
  replay({key('7'), KC_ENTER});
  EXPECT_TRUE(image_changed());
  EXPECT_EQ(hint_attrs(), alert);
  EXPECT_EQ(rows(22, 24), help_rows);  // only the colours change
  // The value it had typed again is no change.
  replay({key('3'), KC_ENTER});
  EXPECT_FALSE(image_changed());
  EXPECT_EQ(hint_attrs(), normal);
  // A field left unchanged keeps the state; F10 and Enter save the image
  // (over the sample: this comes last).
  replay({key('7'), KC_ENTER, KC_DOWN, KC_DOWN});
  EXPECT_EQ(hint_attrs(), alert);
  replay({key('7'), KC_ENTER, KC_DOWN, KC_F10, KC_ENTER});
  EXPECT_FALSE(image_changed());
  EXPECT_EQ(hint_attrs(), normal);
}

TEST_F(sample_editor, EscapeAsksOnlyAfterAChange) {
  // Nothing changed: ESC quits at once, from an edited field or a DISPLAY line.
  EXPECT_EQ(finish({KC_DOWN, KC_ESC}), 27);
  EXPECT_EQ(finish({KC_END, KC_ESC}), KC_ESC);
  // Changed: the question.
  replay({key('9'), KC_TAB, KC_ESC});
  EXPECT_TRUE(shows("Quit without saving changes?"));
  // N stays where it was.
  replay({key('9'), KC_TAB, KC_ESC, KEY_N});
  EXPECT_FALSE(shows("Quit without saving changes?"));
  EXPECT_EQ(where(), (place{2, 1, 0}));
  EXPECT_TRUE(image_changed());
  // Y quits.
  EXPECT_EQ(finish({key('9'), KC_TAB, KC_ESC, KEY_N, KC_ESC, KEY_Y}), 27);
  EXPECT_TRUE(image_changed());
}

TEST_F(sample_editor, EscapeAfterSavingQuitsWithoutAQuestion) {
  // F10 saves the image over its own file, F5 writes a BMS file beside it.
  for (uint16_t save : {KC_F10, KC_F5}) {
    EXPECT_EQ(finish({key('5'), KC_ENTER, save, KC_ENTER, KC_ESC}), 27) << save;
    EXPECT_FALSE(image_changed()) << save;
  }
  EXPECT_FALSE(dir.read("SAMPLE.BMS").empty());
}

// /I: two memory boxes, one after the other, before the first key reaches
// the editor; they show the totals as they stand.
TEST_F(sample_editor, MemoryBoxesWhenAsked) {
  memory_report = true;
  char lines[64], pages[64];
  replay({});
  std::snprintf(lines, sizeof lines, "[0C] BCF:     create_new_line() =%06x",
                unsigned(allocated_total(CAT_LINE)));
  EXPECT_TRUE(shows("Memory Usage:")) << con().screen_text();
  EXPECT_TRUE(shows(lines)) << con().screen_text();
  EXPECT_FALSE(shows("(cont'd)"));
  EXPECT_EQ(at().l, nullptr);

  replay({KC_ENTER});
  std::snprintf(pages, sizeof pages, "[13] BCF: create_new_page()     =%06x",
                unsigned(allocated_total(CAT_PAGE)));
  EXPECT_TRUE(shows("Memory Usage: (cont'd)")) << con().screen_text();
  EXPECT_TRUE(shows(pages)) << con().screen_text();
  EXPECT_TRUE(shows("[1E] BCF: create_multiple_lines ="));
  EXPECT_EQ(at().l, nullptr);

  // Each box takes one key; the next key is the editor's.
  replay({KC_ENTER, KC_DOWN, KC_DOWN});
  EXPECT_FALSE(shows("Memory Usage"));
  EXPECT_EQ(where(), (place{1, 1, 0}));

  memory_report = false;
  replay({});
  EXPECT_FALSE(shows("Memory Usage"));
  EXPECT_EQ(where(), (place{1, 0, 0}));
}

// F1 shows the line's help from an edited field and from a DISPLAY line; the
// key that closes it goes nowhere else.
TEST_F(sample_editor, HelpFromEveryMode) {
  replay({KC_DOWN, KC_F1});
  EXPECT_TRUE(shows("Skips the slower power-on tests.")) << con().screen_text();
  replay({KC_DOWN, KC_F1, KC_UP});
  EXPECT_FALSE(shows("Skips the slower"));
  EXPECT_EQ(where(), (place{1, 1, 0}));

  replay({KC_END, KC_F1});
  EXPECT_TRUE(shows("The memory above 1 MB that the BIOS found")) << con().screen_text();
  replay({KC_END, KC_F1, KC_UP});
  EXPECT_FALSE(shows("The memory above 1 MB"));
  EXPECT_EQ(where(), (place{1, 9, 0}));
  EXPECT_FALSE(image_changed());
}

TEST_F(described_editor, OnePageTabsToItself) {
  describe(
      "STRUCTDEF $A 1 BYTE $B 1 BYTE $C 1 BYTE ENDSTRUCT\n"
      "PAGE \"Only\" EDIT $A \"A\" DECIMAL EDIT $B \"B\" DECIMAL EDIT $C \"C\" DECIMAL ENDPAGE\n",
      3);
  for (uint16_t k : {KC_TAB, KC_SHIFT_TAB}) {
    replay({KC_DOWN, k});
    EXPECT_EQ(where(), (place{1, 1, 0})) << k;
    EXPECT_EQ(con().row_text(21), indicator_row("page 1 of 1"));
    EXPECT_EQ(con().char_at(4, 1), 0x1A);
  }
}

// The marker walks over every line of a page without a selectable line, and
// keys other than the moves change nothing.
TEST_F(described_editor, PageWithoutASelectableLine) {
  describe(
      "STRUCTDEF $A 1 BYTE ENDSTRUCT\n"
      "PAGE \"Text\" TITLE \"One\" BLANK TITLE \"Three\" ENDPAGE\n"
      "PAGE \"Values\" EDIT $A \"A\" DECIMAL ENDPAGE\n",
      1);
  replay({});
  EXPECT_EQ(where(), (place{1, 0, 0}));
  EXPECT_EQ(con().char_at(3, 1), 0x1A);
  replay({KC_DOWN});
  EXPECT_EQ(where(), (place{1, 1, 0}));
  EXPECT_EQ(con().char_at(4, 1), 0x1A);
  EXPECT_EQ(con().char_at(3, 1), ' ');
  replay({key('1'), key('2'), key('+'), key(' '), KC_ENTER, KC_DOWN, KC_DOWN, KC_UP, KC_END});
  EXPECT_EQ(where(), (place{1, 2, 0}));
  EXPECT_FALSE(image_changed());
  EXPECT_EQ(rows(3, 5), "│  One" + repeat(" ", 73) + "│\n│" + repeat(" ", 78) + "│\n│→ Three" +
                            repeat(" ", 71) + "│\n");
  replay({KC_END, KC_TAB});
  EXPECT_EQ(where(), (place{2, 0, 0}));
}

// Pages dropped at ENDPAGE for having no lines leave no gap in the numbers.
TEST_F(described_editor, PagesCountAsShown) {
  describe(
      "STRUCTDEF $A 1 BYTE ENDSTRUCT\n"
      "PAGE \"First\" EDIT $A \"A\" DECIMAL ENDPAGE\n"
      "PAGE \"Empty\" ENDPAGE\n"
      "PAGE \"Second\" EDIT $A \"A\" DECIMAL ENDPAGE\n",
      1);
  replay({KC_TAB});
  EXPECT_EQ(con().row_text(2), "┌" + repeat("─", 36) + "Second" + repeat("─", 36) + "┐");
  EXPECT_EQ(con().row_text(21), indicator_row("page 2 of 2"));
  EXPECT_EQ(the_description().page_count, 2);
}

// A member LINK'ed to the edited one follows each digit as it is typed.
TEST_F(sample_editor, LinkedMemberFollowsWhileTyping) {
  replay({key('4'), key('2')});
  const member* delay = at().l->memb;
  ASSERT_NE(delay->memb_link, delay);
  EXPECT_EQ(delay->memb_data[0], 42);
  EXPECT_EQ(delay->memb_link->memb_data[0], 42);
}

// More pages than the registry holds at first: every page gets a window and
// the dialogs still open above them. One page more than the page numbers
// count is refused with a message.
TEST_F(described_editor, ManyPages) {
  std::string text = "STRUCTDEF $A 1 BYTE ENDSTRUCT\n";
  for (int i = 1; i <= 255; ++i)
    text += "PAGE \"P" + std::to_string(i) + "\" EDIT $A \"A\" DECIMAL ENDPAGE\n";
  describe(text, 1);
  replay({key('7'), KC_ENTER, KC_SHIFT_TAB, KC_F1});
  EXPECT_EQ(con().row_text(21), indicator_row("page 255 of 255"));
  EXPECT_TRUE(shows("No help for this field"));
  replay({key('7'), KC_ENTER, KC_SHIFT_TAB, KC_F1, KC_ENTER, KC_ESC});
  EXPECT_TRUE(shows("Quit without saving changes?"));
  EXPECT_EQ(finish({key('7'), KC_ENTER, KC_SHIFT_TAB, KC_ESC, KEY_Y}), 27);

  describe(text + "PAGE \"P256\" EDIT $A \"A\" DECIMAL ENDPAGE\n", 1);
  replay({});
  EXPECT_TRUE(shows("The description has 256 pages; the editor shows at most 255."))
      << con().screen_text();
}

// The literal walk: every line passed is made visible in turn.
line* select_step_by_step(line* l, int direction) {
  auto selectable = [](const line* x) { return x->type >= LT_EDIT && x->type <= LT_DISPLAY; };
  make_visible(l);
  if (!l->pg->selectable) return l;
  for (bool forward : {direction != 0, direction == 0}) {
    while (!selectable(l) && (forward ? l->next : l->prev)) {
      l = forward ? l->next : l->prev;
      make_visible(l);
    }
  }
  return l;
}

// select_line scrolls only for the first and last line it passes; the page
// must end where making each line visible in turn leaves it, on random pages
// of long runs of BLANK and TITLE lines below LOCK lines.
TEST_F(described_editor, LineSelectionScrollsAsAStepByStepWalk) {
  std::mt19937 random(7);
  for (int round = 0; round < 60; ++round) {
    int count = 20 + int(random() % 120), locks = int(random() % 4);
    std::string text = "STRUCTDEF $A 1 BYTE ENDSTRUCT\nPAGE \"Walk\"\n";
    for (int i = 0; i < count; ++i) {
      unsigned kind = random() % 10;
      text += kind < 6 ? "BLANK\n" : kind < 8 ? "TITLE \"T\"\n" : "EDIT $A \"A\" DECIMAL\n";
      if (i + 1 == locks) text += "LOCK\n";
    }
    describe(text + "EDIT $A \"A\" DECIMAL\nENDPAGE\n", 1);
    int from = int(random() % count), start = int(random() % (count + 1)),
        direction = int(random() % 2);
    struct outcome {
      int line;
      std::vector<int> rows;
      std::string screen;
    };
    auto walk = [&](line* (*select)(line*, int)) {
      restart();
      open_page_windows();
      layout_pages();
      page* p = the_description().first_page;
      activate_page(p);
      line* l = p->first_line;
      for (int i = 0; i < start && l->next; ++i) l = l->next;
      make_visible(l);
      l = p->first_line;
      for (int i = 0; i < from; ++i) l = l->next;
      outcome o{index_of(select(l, direction)), {}, con().screen_text()};
      for (line* x = p->first_line; x; x = x->next) o.rows.push_back(x->row);
      return o;
    };
    outcome fast = walk(select_line), literal = walk(select_step_by_step);
    EXPECT_EQ(fast.line, literal.line) << "round " << round;
    EXPECT_EQ(fast.rows, literal.rows) << "round " << round;
    EXPECT_EQ(fast.screen, literal.screen) << "round " << round;
  }
}

// Thousands of random keys on the sample: whatever they do, the editor keeps
// going and ends only by its ESC. (The keys that write files are left out:
// a random name could land anywhere.)
TEST_F(sample_editor, RandomKeysNeverBreakIt) {
  const uint16_t pool[] = {KC_UP,       KC_DOWN,   KC_LEFT,  KC_RIGHT,     KC_HOME,  KC_END,
                           KC_PGUP,     KC_PGDN,   KC_TAB,   KC_SHIFT_TAB, KC_ENTER, KC_F1,
                           KC_F6,       KC_F2,     KC_F12,   KC_INS,       KC_DEL,   KC_BACKSPACE,
                           KC_CTRL_END, 0x0000,    0x00E1,   key('0'),     key('1'), key('7'),
                           key('9'),    key('+'),  key('-'), key(' '),     key('a'), key('y'),
                           key('n'),    key('\\'), key('_'), key('{')};
  for (unsigned seed : {1u, 2u, 3u}) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<size_t> pick(0, std::size(pool) - 1);
    std::vector<uint16_t> keys;
    for (int i = 0; i < 3000; ++i) keys.push_back(pool[pick(random)]);
    // Whatever box is up at the end: ESC closes it, Y answers the question.
    for (int i = 0; i < 8; ++i) keys.insert(keys.end(), {KC_ESC, KEY_Y});
    ASSERT_NO_FATAL_FAILURE(restart());
    for (uint16_t k : keys) con().push_key(k);
    uint16_t last = 0;
    EXPECT_NO_THROW(last = run_editor()) << "seed " << seed;
    EXPECT_TRUE(last == 27 || last == KC_ESC) << "seed " << seed << ": " << last;
    EXPECT_LT(con().keys_left(), 16u) << "seed " << seed;  // every random key was read
  }
}

}  // namespace
}  // namespace pv
