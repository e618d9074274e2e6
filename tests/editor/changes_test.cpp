// Changed marks and the changes list, as the user sees them on the editor's
// screen: the sample image under the sample description, or small pages of
// a description of their own.
#include "editor/changes.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bcf/bcf.h"
#include "console/keys.h"
#include "editor/screen.h"
#include "editor/scrnutil.h"
#include "testlib/editor_session.h"

namespace pv {
namespace {

using testing::key;
using testing::script;
using testing::typed;

const uint16_t tab = KC_TAB, back = KC_SHIFT_TAB, D = KC_DOWN, R = KC_RIGHT, enter = KC_ENTER,
               esc = KC_ESC, f7 = KC_F7;

// The mark's screen column: the page window's last text column.
constexpr int MARK_COL = 78;

constexpr int page_row(int window_row) {
  return 3 + window_row;
}

// The page window rows that show the mark.
template <class Session>
class with_marks : public Session {
 protected:
  std::set<int> marked_rows() {
    std::set<int> out;
    for (int r = page_row(0); r <= page_row(17); ++r)
      if (this->con().char_at(r, MARK_COL) == CHANGE_MARK) out.insert(r - page_row(0));
    return out;
  }
  const line* current() const { return this->at().l; }
};

using sample_changes = with_marks<testing::sample_session>;
using described_changes = with_marks<testing::described_session>;

std::vector<std::string> listed_texts() {
  std::vector<std::string> out;
  for (const change_entry& e : list_changes()) {
    std::string t = e.text;
    for (size_t at = t.find(char(0x1A)); at != std::string::npos; at = t.find(char(0x1A)))
      t.replace(at, 1, "->");
    out.push_back(t);
  }
  return out;
}

// Keys in, marked rows of the page shown out, each from a fresh start.
TEST_F(sample_changes, MarksFollowTheValues) {
  const struct {
    const char* what;
    std::vector<uint16_t> keys;
    std::set<int> marked;
  } cases[] = {
      {"nothing typed", {}, {}},
      {"a new value", script({typed("7"), {enter}}), {0}},
      {"a key typed ahead ends the edit", script({typed("7"), {D}}), {0}},
      {"the old value typed back", script({typed("7"), {enter}, typed("3"), {enter}}), {}},
      {"two lines", script({typed("7"), {D, key('+'), D}}), {0, 1}},
      {"a value stepped there and back", {D, key('+'), key('+'), D}, {}},
      {"a line left as it was", {D, D, D}, {}},
  };
  for (const auto& c : cases) {
    replay(c.keys);
    EXPECT_EQ(marked_rows(), c.marked) << c.what;
  }
  replay(script({typed("7"), {enter}}));
  EXPECT_EQ(con().attr_at(page_row(0), MARK_COL), colour(CLR_ALERT));
}

TEST_F(sample_changes, SavingTheImageClearsTheMarksAndLoadingValuesMarksThem) {
  // A BMS file written is no save of the image: the mark stays.
  replay(script({typed("7"), {enter, KC_F5, enter}}));
  EXPECT_EQ(marked_rows(), (std::set<int>{0}));
  // Loading that file marks the line it changed, and only that line.
  replay({KC_F6, enter});
  EXPECT_EQ(marked_rows(), (std::set<int>{0}));
  EXPECT_EQ(list_changes().size(), 1u);
  // F10 and Enter save over the sample: no mark is left, and the values
  // saved are those a change is measured from.
  replay(script({typed("7"), {D, key('+'), D, KC_F10, enter}}));
  EXPECT_EQ(marked_rows(), (std::set<int>{}));
  EXPECT_TRUE(list_changes().empty());
  replay(script({typed("3"), {enter}}));
  EXPECT_EQ(marked_rows(), (std::set<int>{0}));
}

// Chipset Registers (page 5) holds the RAW pairs whose bits Chipset Features
// (page 4) shows: a pair typed marks its own row and, through the reaction,
// the lines of its register.
TEST_F(sample_changes, TableRowsAreMarkedThroughTheReaction) {
  const std::vector<uint16_t> raw = script({{tab, tab, tab, tab, D, R}, typed("05"), {enter}});
  replay(raw);
  EXPECT_EQ(marked_rows(), (std::set<int>{1}));
  replay(script({raw, {back}}));
  EXPECT_EQ(marked_rows(), (std::set<int>{1, 2, 3}));
  // The old data typed back takes every one of them away again.
  replay(script({raw, typed("3F"), {enter, back}}));
  EXPECT_EQ(marked_rows(), (std::set<int>{}));
}

TEST_F(described_changes, LinkedMembersAndOtherViewsAreMarked) {
  describe(
      "STRUCTDEF $A 1 BYTE $B 1 BYTE $C 1 BYTE ENDSTRUCT\n"
      "PAGE \"One\" EDIT $A \"A\" DECIMAL EDIT $C \"C\" DECIMAL LINK $A $B ENDPAGE\n"
      "PAGE \"Two\" EDIT $C \"C again\" DECIMAL EDIT $B \"B\" DECIMAL ENDPAGE\n",
      3);
  replay(script({typed("5"), {enter, tab}}));
  EXPECT_EQ(marked_rows(), (std::set<int>{1}));
  replay(script({{D}, typed("9"), {enter, tab}}));
  EXPECT_EQ(marked_rows(), (std::set<int>{0}));
  // A linked member shown on the page at hand follows while it is typed.
  describe(
      "STRUCTDEF $A 1 BYTE $B 1 BYTE ENDSTRUCT\n"
      "PAGE \"One\" EDIT $A \"A\" DECIMAL EDIT $B \"B\" DECIMAL LINK $A $B ENDPAGE\n",
      2);
  replay(script({typed("5"), {enter}}));
  EXPECT_EQ(marked_rows(), (std::set<int>{0, 1}));
}

// A change is a change of the bytes a field covers, whatever it shows: two
// selections of the same text, and a 32-bit number shown whole. Texts joined
// from pieces show a blank between them on the border, in the list and to
// find.
TEST_F(described_changes, BytesDecideAndJoinedTextsShowBlanks) {
  describe(
      "STRUCTDEF $Big 2 WORDS $Mode 1 BYTE ENDSTRUCT\n"
      "LIST &Same SELECTION 0 \"Same\" SELECTION 1 \"Same\" ENDLIST\n"
      "PAGE \"Boot\" \"Settings\" EDIT $Big \"Table\" \"address\" DECIMAL\n"
      "EDIT $Mode \"Mode\" &Same ENDPAGE\n",
      5);
  replay({D, key('+'), KC_UP});
  EXPECT_EQ(marked_rows(), (std::set<int>{1}));
  EXPECT_EQ(listed_texts(), (std::vector<std::string>{"Mode: Same -> Same"}));
  EXPECT_NE(con().row_text(2).find("Boot Settings"), std::string::npos) << con().row_text(2);

  replay(script({typed("4294967295"), {enter}}));
  EXPECT_NE(con().row_text(page_row(0)).find("Table address   4294967295 "), std::string::npos)
      << con().row_text(page_row(0));
  EXPECT_EQ(listed_texts(), (std::vector<std::string>{"Table address: 0 -> 4294967295"}));
  // An eleventh digit beeps and is not taken.
  replay(script({typed("42949672951"), {enter}}));
  EXPECT_EQ(con().bells(), 1);
  EXPECT_EQ(listed_texts(), (std::vector<std::string>{"Table address: 0 -> 4294967295"}));

  replay(script({{D, KC_F3}, typed("e a"), {enter}}));
  ASSERT_TRUE(current());
  EXPECT_STREQ(current()->memb->memb_name, "Big");
}

// Lines of the fixed top rows get their mark as scrolling ones do, and a
// mark on the last row of the window scrolls nothing.
TEST_F(described_changes, FixedRowsAndTheLastRowAreMarked) {
  std::string text = "STRUCTDEF";
  for (int i = 0; i < 20; ++i) text += " $M" + std::to_string(i) + " 1 BYTE";
  text += " ENDSTRUCT\nPAGE \"Long\"";
  for (int i = 0; i < 20; ++i) {
    text += " EDIT $M" + std::to_string(i) + " \"Value " + std::to_string(i) + "\" DECIMAL";
    if (i == 0) text += " LOCK";
  }
  text += " ENDPAGE\n";
  describe(text, 20);
  std::vector<uint16_t> keys = script({typed("1"), {D}});
  for (int i = 1; i < 17; ++i) keys.push_back(D);
  replay(script({keys, typed("2"), {KC_UP}}));
  EXPECT_EQ(marked_rows(), (std::set<int>{0, 17}));
  EXPECT_EQ(con().row_text(page_row(17)).substr(0, 14), "│  Value 17 ");
  // Scrolled down one, the marked line moves with its mark.
  replay(script({keys, typed("2"), {D}}));
  EXPECT_EQ(marked_rows(), (std::set<int>{0, 16}));
}

// The changes window with its border: screen rows 4 to 19, the page marks
// beside it left out (they have tests of their own).
std::string list_screen(memory_console& c) {
  const std::string mark = "•│";
  std::string out;
  for (int r = 4; r <= 19; ++r) {
    std::string row = c.row_text(r);
    if (row.size() > mark.size() && row.compare(row.size() - mark.size(), mark.size(), mark) == 0)
      row.replace(row.size() - mark.size(), mark.size(), " │");
    out += row + "\n";
  }
  return out;
}

std::string list_row(const std::string& inner) {
  size_t width = 0;
  for (char c : inner) width += (uint8_t(c) & 0xC0) != 0x80;
  return "│ │" + inner + std::string(74 - width, ' ') + "│ │\n";
}

std::string list_frame(const std::vector<std::string>& entries) {
  std::string out = "│ ┌─Changes" + std::string();
  for (int i = 0; i < 66; ++i) out += "─";
  out += "┐ │\n";
  for (int r = 0; r < 14; ++r) out += list_row(r < int(entries.size()) ? entries[r] : "");
  out += "│ └";
  for (int i = 0; i < 41; ++i) out += "─";
  out += "Enter to go there, ESC to close──┘ │\n";
  return out;
}

// Several pages, each change once in page order, a long one cut after its
// last whole word; the first entry chosen; ESC puts the pages back.
TEST_F(sample_changes, ChangesWindow) {
  const std::vector<uint16_t> edits =
      script({typed("7"), {D, key('+'), D, tab, D, key('+'), tab}, typed("Hello"), {enter}});
  replay(script({edits, {f7}}));
  EXPECT_EQ(
      list_screen(con()),
      list_frame({"Boot delay (seconds): 3 → 7", "Fast boot: Yes → No",
                  "Display type: EGA/VGA → CGA 40 columns",
                  "Sign-on message: ZELOK Palvane sample BIOS 1.02 → Hello Palvane sample..."}));
  const uint8_t help = colour(CLR_HELP);
  const uint8_t chosen = uint8_t(((help & 7) << 4) | ((help & 0x70) >> 4));
  EXPECT_EQ(con().attr_at(5, 4), chosen);
  EXPECT_EQ(con().attr_at(5, 76), chosen);
  EXPECT_EQ(con().attr_at(6, 4), help);
  replay(edits);
  const std::string pages = con().screen_text();
  replay(script({edits, {f7, esc}}));
  EXPECT_EQ(con().screen_text(), pages);
  // Exactly the marked lines are listed.
  std::set<const line*> listed, marked;
  for (const change_entry& e : list_changes()) listed.insert(e.l);
  for (page* p = the_description().first_page; p; p = p->next)
    for (line* l = p->first_line; l; l = l->next)
      if (line_changed(l)) marked.insert(l);
  EXPECT_EQ(listed, marked);
  EXPECT_EQ(listed.size(), 4u);
}

// Each entry names its field as the user finds it on the page: the line's
// prompt, a table column's heading or position, a row's number.
TEST_F(sample_changes, EntriesNameTheFieldsOfTables) {
  const std::vector<uint16_t> tab2(2, tab), tab3(3, tab);
  replay(script({tab2,
                 {D, KC_CTRL_END, enter},  // OEM name emptied
                 {D, D, D},
                 typed("Hi"),
                 {enter},  // the banner's second line
                 tab3,
                 {R},
                 typed("8"),
                 {enter},  // heads of disk type 1
                 {tab, D, D, R},
                 typed("5"),
                 {enter},  // the value of video register 3
                 {tab, KC_END},
                 std::vector<uint16_t>(5, KC_LEFT),
                 typed("5"),
                 {enter}}));
  EXPECT_EQ(listed_texts(),
            (std::vector<std::string>{
                "OEM name: ZELOK -> (empty)",
                "Banner, line 2: Press DEL to enter SETUP -> Hiess DEL to enter SETUP",
                "Fixed disk type 1, heads: 4 -> 8",
                "CRT controller register 3, value: 50 -> 05",
                "Timing 18-1F, 3: 2 -> 5",
            }));
}

TEST_F(sample_changes, NoChanges) {
  replay({f7});
  EXPECT_EQ(list_screen(con()), list_frame({"No changes."}));
  replay({});
  const std::string pages = con().screen_text();
  for (uint16_t k : {enter, esc}) {
    replay({f7, k});
    EXPECT_EQ(con().screen_text(), pages) << k;
  }
}

// A row of a table: Enter comes back to the very field that changed, from
// another page.
TEST_F(sample_changes, EnterGoesToTheFieldOfATableRow) {
  const std::vector<uint16_t> row =
      script({std::vector<uint16_t>(7, tab), {D, R, R}, typed("41"), {enter, tab, f7, enter}});
  replay(row);
  ASSERT_TRUE(current());
  EXPECT_EQ(current()->pg->number, 8);
  EXPECT_EQ(at().field, 2);
  ASSERT_EQ(list_changes().size(), 1u);
  EXPECT_EQ(list_changes()[0].l, current());
  EXPECT_EQ(list_changes()[0].field, 2);
}

// Twenty changes over two pages: the list scrolls, and Enter goes to the
// line and field of its entry, leaving the page as Tab does.
class two_pages_of_changes : public described_changes {
 protected:
  void SetUp() override {
    std::string text = "STRUCTDEF";
    for (int i = 0; i < 20; ++i) text += " $M" + std::to_string(i) + " 1 BYTE";
    text += " $T 3 BYTE ENDSTRUCT\nPAGE \"First\"";
    for (int i = 0; i < 20; ++i) {
      if (i == 12) text += " ENDPAGE\nPAGE \"Second\"";
      text += " EDIT $M" + std::to_string(i) + " \"Value " + std::to_string(i) + "\" DECIMAL";
    }
    text += " ENDPAGE\n";
    describe(text, 23);
    for (int i = 0; i < 12; ++i) all.insert(all.end(), {key('1'), D});
    all.push_back(tab);
    for (int i = 12; i < 20; ++i) all.insert(all.end(), {key('2'), D});
    all.push_back(tab);
  }
  std::vector<uint16_t> all;
};

TEST_F(two_pages_of_changes, TheListScrolls) {
  auto entries = [](int first, int last) {
    std::vector<std::string> out;
    for (int i = first; i <= last; ++i)
      out.push_back("Value " + std::to_string(i) + ": 0 → " + (i < 12 ? "1" : "2"));
    return out;
  };
  const struct {
    const char* what;
    std::vector<uint16_t> keys;
    int first, chosen;
  } cases[] = {
      {"opened", {}, 0, 0},
      {"down past the last row", std::vector<uint16_t>(14, D), 1, 14},
      {"end", {KC_END}, 6, 19},
      {"end and up", {KC_END, KC_UP}, 6, 18},
      {"page down", {KC_PGDN}, 0, 13},
      {"page down twice", {KC_PGDN, KC_PGDN}, 6, 19},
      {"end, page up", {KC_END, KC_PGUP}, 6, 6},
      {"end, home", {KC_END, KC_HOME}, 0, 0},
      {"up at the first", {KC_UP}, 0, 0},
  };
  for (const auto& c : cases) {
    replay(script({all, {f7}, c.keys}));
    EXPECT_EQ(list_screen(con()), list_frame(entries(c.first, c.first + 13))) << c.what;
    const uint8_t help = colour(CLR_HELP);
    for (int r = 0; r < 14; ++r)
      EXPECT_EQ(con().attr_at(5 + r, 4) != help, c.first + r == c.chosen) << c.what << " " << r;
  }
}

TEST_F(two_pages_of_changes, EnterGoesToTheLine) {
  // From the third line of the first page to entry 13, the second page's
  // second line; the first page keeps the line it was left on.
  replay(script({all, {KC_HOME, D, D, f7}, std::vector<uint16_t>(13, D), {enter}}));
  const line* l = current();
  ASSERT_TRUE(l);
  EXPECT_EQ(l->pg->number, 2);
  EXPECT_EQ(l->memb->memb_name, std::string("M13"));
  EXPECT_EQ(con().char_at(page_row(1), 1), 0x1A);
  replay(script({all, {KC_HOME, D, D, f7}, std::vector<uint16_t>(13, D), {enter, back}}));
  EXPECT_EQ(current()->memb->memb_name, std::string("M2"));
  // An entry further down the list, from the first page.
  replay(script({all, {f7, KC_END, KC_UP, enter}}));
  EXPECT_EQ(current()->memb->memb_name, std::string("M18"));
}

}  // namespace
}  // namespace pv
