// The field reactions as the user types them, on the editor's screen: the
// sample image under the sample description, or under a variant of it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "console/keys.h"
#include "testlib/editor_session.h"

namespace pv {
namespace {

using testing::key;
using testing::script;
using testing::typed;

class typed_reactions : public testing::sample_session {
 protected:
  // The sample description with one text of it replaced.
  void change_description(const std::string& from, const std::string& to) {
    std::string text = dir.read("@0102.BCF");
    size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    dir.write("@0102.BCF", text.replace(at, from.size(), to));
  }

  // A screen row with a changed line's mark left out: the values are what
  // these tests are about, the marks have tests of their own.
  std::string shown_row(int row) {
    std::string text = con().row_text(row);
    const std::string mark = "•│";
    if (text.size() > mark.size() &&
        text.compare(text.size() - mark.size(), mark.size(), mark) == 0)
      text.replace(text.size() - mark.size(), mark.size(), " │");
    return text;
  }
  std::string shown_rows(int first, int last) {
    std::string out;
    for (int r = first; r <= last; ++r) out += shown_row(r) + "\n";
    return out;
  }
};

const uint16_t back = KC_SHIFT_TAB, tab = KC_TAB, D = KC_DOWN, R = KC_RIGHT, enter = KC_ENTER;

// One text row of a page window as the screen shows it.
std::string framed(const std::string& inner) {
  size_t width = 0;
  for (char c : inner) width += (uint8_t(c) & 0xC0) != 0x80;  // UTF-8: characters, not bytes
  return "│" + inner + std::string(78 - width, ' ') + "│";
}

// A page row: screen row 3 is the window's first.
constexpr int page_row(int window_row) {
  return 3 + window_row;
}

// Chipset Registers (page 5) holds the RAW pairs of the table whose bit
// fields Chipset Features (page 4) shows; register 51h is pair 1 with 3Fh.
TEST_F(typed_reactions, RawDataReachesTheFormatLinesOfItsRegister) {
  replay({tab, tab, tab});
  const std::string before = framed("→ Read wait states                     3") + "\n" +
                             framed("  Write wait states                    3") + "\n" +
                             framed("  Refresh period                124.8 us") + "\n";
  EXPECT_EQ(shown_rows(page_row(1), page_row(3)), before);

  replay({tab, tab, tab, tab, D, R, key('0'), key('5'), enter});
  EXPECT_EQ(shown_row(page_row(1)), framed("→       Extra CMOS offset 01h   51 05"));
  replay({tab, tab, tab, tab, D, R, key('0'), key('5'), enter, back});
  const std::string after = framed("→ Read wait states                     1") + "\n" +
                            framed("  Write wait states                    1") + "\n" +
                            framed("  Refresh period                 15.6 us") + "\n";
  EXPECT_EQ(shown_rows(page_row(1), page_row(3)), after);
}

// The indexes past the registers show their names whole, right in their
// two columns.
TEST_F(typed_reactions, RawIndexNamesShowWhole) {
  const struct {
    const char* typed;
    const char* row;
  } cases[] = {{"FD", "Us"}, {"FE", "Ck"}, {"FF", "Oe"}};
  for (const auto& c : cases) {
    replay(script({{tab, tab, tab, tab, D}, typed(c.typed), {D}}));
    EXPECT_EQ(shown_row(page_row(1)),
              framed(std::string("        Extra CMOS offset 01h   ") + c.row + " 3F"))
        << c.typed;
  }
}

// A bit field typed on Chipset Features changes only its bits of the data
// byte, by register index or by pair offset.
TEST_F(typed_reactions, FormatLinesReachTheRawData) {
  const struct {
    const char* what;
    std::vector<uint16_t> keys;  // on Chipset Features
    int pair;
    const char* raw_row;
  } cases[] = {
      {"bits 0-1 of 51h set to 0", {key('0')}, 1, "        Extra CMOS offset 01h   51 3C"},
      {"bits 2-3 of 51h set to 1", {D, key('1')}, 1, "        Extra CMOS offset 01h   51 37"},
      {"bits 5-4 of 51h stepped past the last selection",
       {D, D, key('+')},
       1,
       "        Extra CMOS offset 01h   51 0F"},
      {"bits 0-2 of pair 12 (register 60h) set to 2",
       {D, D, D, D, D, D, D, key('2')},
       12,
       "        Extra CMOS offset 0Ch   60 02"},
  };
  for (const auto& c : cases) {
    replay(script({{tab, tab, tab}, c.keys, {enter, tab}}));
    EXPECT_EQ(shown_row(page_row(c.pair)), framed(c.raw_row)) << c.what;
  }
}

// With both views of the table on one page, an edit of either shows in the
// other as soon as it ends, without the page being drawn again.
class one_page_chipset : public typed_reactions {
 protected:
  void SetUp() override {
    typed_reactions::SetUp();
    ASSERT_NO_FATAL_FAILURE(change_description(
        "  ENDFORMAT\nENDPAGE\n\nPAGE \"Chipset Registers\"\n", "  ENDFORMAT\n"));
  }
  // From the first line of Chipset Features (Read wait states, line 1) to
  // the RAW line of a pair (pair 0 is line 12, nine selectable lines on).
  static std::vector<uint16_t> to_pair(int pair) {
    std::vector<uint16_t> keys = {tab, tab, tab};
    keys.insert(keys.end(), 9 + pair, D);
    return keys;
  }
  uint8_t field_attr(int window_row, int col) { return con().attr_at(page_row(window_row), col); }
};

TEST_F(one_page_chipset, BothViewsFollowEachOtherAtOnce) {
  replay(script({to_pair(1), {R, key('0'), key('5'), enter}}));
  EXPECT_EQ(shown_rows(page_row(1), page_row(3)),
            framed("  Read wait states                     1") + "\n" +
                framed("  Write wait states                    1") + "\n" +
                framed("  Refresh period                 15.6 us") + "\n");
  EXPECT_EQ(shown_row(page_row(13)), framed("→       Extra CMOS offset 01h      51 05"));

  // Pair 0 takes register 51h too: its data field shows the register's
  // byte, and an edit of it changes pair 1's data and the bit fields.
  replay(script({to_pair(0), {key('5'), key('1'), enter}}));
  EXPECT_EQ(shown_row(page_row(12)), framed("→       Extra CMOS offset 00h      51 3F"));
  replay(script({to_pair(0), {key('5'), key('1'), R, key('0'), key('9'), enter}}));
  EXPECT_EQ(shown_rows(page_row(12), page_row(13)),
            framed("→       Extra CMOS offset 00h      51 09") + "\n" +
                framed("        Extra CMOS offset 01h      51 09") + "\n");
  EXPECT_EQ(shown_rows(page_row(1), page_row(3)),
            framed("  Read wait states                     1") + "\n" +
                framed("  Write wait states                    2") + "\n" +
                framed("  Refresh period                 15.6 us") + "\n");

  // And back: a bit field typed shows in both RAW lines of its register.
  replay(script({to_pair(0), {key('5'), key('1'), enter, KC_HOME, key('2'), enter}}));
  EXPECT_EQ(shown_rows(page_row(12), page_row(13)),
            framed("        Extra CMOS offset 00h      51 3E") + "\n" +
                framed("        Extra CMOS offset 01h      51 3E") + "\n");
}

// ISA wait states (register 62h, missing from the table) starts disabled;
// a RAW index set to 62h enables it, and the register's lines are disabled
// once no pair has their register any more.
TEST_F(one_page_chipset, RawIndexesEnableAndDisableTheirLines) {
  const int isa = 11, read = 1, value_col = 40;
  replay(to_pair(0));
  EXPECT_EQ(field_attr(isa, value_col), colour(CLR_DISPLAY));
  EXPECT_EQ(field_attr(read, value_col), colour(CLR_NORMAL));

  replay(script({to_pair(0), {key('6'), key('2'), enter}}));
  EXPECT_EQ(field_attr(isa, value_col), colour(CLR_NORMAL));
  EXPECT_EQ(shown_row(page_row(12)), framed("→       Extra CMOS offset 00h      62 00"));

  replay(script({to_pair(1), {key('5'), key('C'), enter}}));
  for (int row : {1, 2, 3}) EXPECT_EQ(field_attr(row, value_col), colour(CLR_DISPLAY)) << row;
  EXPECT_EQ(field_attr(isa, value_col), colour(CLR_DISPLAY));
  // Moved back, the lines of 51h are edited again.
  replay(script({to_pair(1), {key('5'), key('C'), enter, key('5'), key('1'), enter}}));
  for (int row : {1, 2, 3}) EXPECT_EQ(field_attr(row, value_col), colour(CLR_NORMAL)) << row;
}

// Fixed Disk Types: more than 8 heads set bit 3 of the control byte, 8 or
// fewer clear it, as soon as the heads field is left.
TEST_F(typed_reactions, DiskHeadsDecideControlBit3) {
  const struct {
    const char* what;
    std::vector<uint16_t> keys;  // on the heads field of the disk type
    int type;
    const char* row;
  } cases[] = {
      {"16 heads", {key('1'), key('6')}, 1, "→ Fixed disk type 1     306 16  128 00001000  305 17"},
      {"9 heads", {key('9')}, 1, "→ Fixed disk type 1     306  9  128 00001000  305 17"},
      {"8 heads", {key('8')}, 1, "→ Fixed disk type 1     306  8  128 00000000  305 17"},
      {"15 heads down to 8", {key('8')}, 9, "→ Fixed disk type 9     900  8 None 00000000  901 17"},
      {"15 heads down to 4", {key('4')}, 9, "→ Fixed disk type 9     900  4 None 00000000  901 17"},
      {"9 heads again", {key('9')}, 9, "→ Fixed disk type 9     900  9 None 00001000  901 17"},
  };
  for (const auto& c : cases) {
    std::vector<uint16_t> keys = {back, back, back, back, back};
    keys.insert(keys.end(), c.type - 1, D);
    replay(script({keys, {R}, c.keys, {enter}}));
    EXPECT_EQ(shown_row(page_row(c.type)), framed(c.row)) << c.what;
  }
}

// A member LINK'ed to the edited one follows on screen while the editor
// waits for the next digit, and holds the last value even when the keys
// come faster than the editor waits (typed ahead, pasted).
TEST_F(typed_reactions, LinkedMemberFollowsAsTyped) {
  ASSERT_NO_FATAL_FAILURE(change_description("  LINK $BootDelay $BootDelayCopy\n",
                                             "  DISPLAY $BootDelayCopy \"Second stage delay\" "
                                             "DECIMAL\n  LINK $BootDelay $BootDelayCopy\n"));
  const int copy_row = page_row(10);
  replay({});
  EXPECT_EQ(shown_row(copy_row), framed("  Second stage delay           3"));
  replay({key('4')});
  EXPECT_EQ(shown_row(copy_row), framed("  Second stage delay           4"));
  replay({key('4'), key('2')});
  EXPECT_EQ(shown_row(copy_row), framed("  Second stage delay          42"));

  replay({key('4'), key('2'), tab, KC_F10, enter});
  const std::string image = dir.read("SAMPLE.DAT");
  ASSERT_EQ(image.size(), 0x20000u);
  EXPECT_EQ(uint8_t(image[0x1E000 + 0x80]), 42);
  EXPECT_EQ(uint8_t(image[0x1E000 + 0xD2]), 42) << "the LINK'ed copy";
}

// Sign-on with four banner lines of 38 in its 128 bytes (125 for the
// texts): the banner holds two lines (27 and 26 bytes with their line
// ends); a fourth line of 38 fits (40), and a third line typed above it has
// room for 30 characters (32 with its line end): each character past them
// beeps and is refused, and the fourth line keeps all of its text.
TEST_F(typed_reactions, TextLinesRefuseWhatTheBlockHasNoRoomFor) {
  ASSERT_NO_FATAL_FAILURE(change_description("TEXTLINES $Banner 3 38", "TEXTLINES $Banner 4 38"));
  const std::vector<uint16_t> to_fourth = {tab, tab, D, D, D, D, D, D};
  const std::string c38(38, 'c'), d38(38, 'd');
  replay(script({to_fourth, typed(d38), {KC_UP}}));
  EXPECT_EQ(shown_row(page_row(8)), framed("     " + d38));
  // The marker stays on the third line, moves to the second, or comes back
  // to the third with the page.
  const struct {
    std::vector<uint16_t> leave;
    int marked;
  } cases[] = {{{enter}, 3}, {{KC_UP}, 2}, {{tab, back}, 3}};
  for (const auto& c : cases) {
    replay(script({to_fourth, typed(d38), {KC_UP}, typed(c38), c.leave}));
    EXPECT_EQ(con().bells(), 8) << "one beep for each character refused";
    const std::string texts[4] = {"ZELOK 486DX2-66 Mainboard", "Press DEL to enter SETUP",
                                  std::string(30, 'c'), d38};
    std::string expected;
    for (int i = 0; i < 4; ++i)
      expected += framed((i + 1 == c.marked ? "→    " : "     ") + texts[i]) + "\n";
    EXPECT_EQ(shown_rows(page_row(5), page_row(8)), expected) << c.leave[0];
  }
  // Shortening a line gives the room to another: the first line cut by ten
  // lets the third take ten more.
  replay(script({to_fourth,
                 typed(d38),
                 {KC_UP},
                 typed(c38),
                 {KC_UP, KC_UP, KC_END},
                 std::vector<uint16_t>(10, KC_BACKSPACE),
                 {D, D, KC_END},
                 typed(c38),
                 {enter}}));
  EXPECT_EQ(shown_row(page_row(7)), framed("→    " + std::string(38, 'c')));
  EXPECT_EQ(shown_row(page_row(8)), framed("     " + d38));
}

}  // namespace
}  // namespace pv
