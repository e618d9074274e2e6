// The editor compared with another image: the marks and the list are the
// differences from it, F8 takes its value for a field, and the title line
// says what is compared.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "console/keys.h"
#include "editor/changes.h"
#include "editor/screen.h"
#include "editor/state.h"
#include "editor/windows.h"
#include "image/file.h"
#include "image/members.h"
#include "image/table_copies.h"
#include "testlib/editor_session.h"

namespace pv {
namespace {

using testing::key;
using testing::script;
using testing::typed;

const uint16_t tab = KC_TAB, back = KC_SHIFT_TAB, D = KC_DOWN, R = KC_RIGHT, enter = KC_ENTER,
               esc = KC_ESC, f8 = KC_F8;

constexpr int MARK_COL = 78;

// The image compared with, and the page rows that show a mark.
template <class Session>
class compared : public Session {
 protected:
  void compare_with(const std::string& name) {
    read_compared_image(name);
    compared_image* c = the_compared_image();
    ASSERT_TRUE(c);
    c->tzr_buf = the_image().tzr_buf;
    take_compared_reference();
    show_compared_name(c->image_path);
  }
  std::set<int> marked_rows() {
    std::set<int> out;
    for (int r = 3; r <= 20; ++r)
      if (this->con().char_at(r, MARK_COL) == CHANGE_MARK) out.insert(r - 3);
    return out;
  }
  static std::vector<std::string> listed() {
    std::vector<std::string> out;
    for (const change_entry& e : list_changes()) {
      std::string t = e.text;
      for (size_t at = t.find(char(0x1A)); at != std::string::npos; at = t.find(char(0x1A)))
        t.replace(at, 1, "->");
      out.push_back(t);
    }
    return out;
  }
  static uint32_t value_of(const char* name) { return get_member_value(lookup_member(name)); }
  static bool changed() { return the<editor_state>().image_changed != 0; }
};

// The sample beside OTHER.DAT, a copy that the real program gave other
// values to: two boot settings, a register pair and a banner line.
class compared_sample : public compared<testing::sample_session> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(sample_session::SetUp());
    dir.write("OTHER.BMS",
              "$BootDelay 9\r\n$FastBoot No\r\n$ChipTable Raw\r\n    ( 1) 51 3C\r\n$\r\n"
              "$Banner\r\n\"ZELOK 486DX2-66 Mainboard\"\r\n\"Press F2 to enter SETUP\"\r\n$\r\n");
    std::filesystem::copy_file(dir / "SAMPLE.DAT", dir / "OTHER.DAT");
    std::string command = "cd " + dir.path() +
                          " && " PALVANE_BINARY " OTHER.DAT /AOTHER.BMS </dev/null >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    other = dir.read("OTHER.DAT");
  }
  void restart() override {
    ASSERT_NO_FATAL_FAILURE(sample_session::restart());
    ASSERT_NO_FATAL_FAILURE(compare_with(dir / "OTHER.DAT"));
  }
  std::string other;
};

const std::vector<std::string> all_differences = {
    "Boot delay (seconds): 3 -> 9",
    "Fast boot: Yes -> No",
    "Banner, line 2: Press DEL to enter SETUP -> Press F2 to enter SETUP",
    "Read wait states: 3 -> 0",
    "Extra CMOS offset 01h, value: 3F -> 3C",
};

TEST_F(compared_sample, MarksAndTheListAreTheDifferencesFromTheOtherImage) {
  replay({});
  EXPECT_EQ(marked_rows(), (std::set<int>{0, 1}));
  EXPECT_EQ(listed(), all_differences);
  EXPECT_NE(con().row_text(0).find("structure 0102h ─ compared with ..."), std::string::npos)
      << con().row_text(0);
  EXPECT_NE(con().row_text(0).find("/OTHER.DAT"), std::string::npos) << con().row_text(0);
  // Typing this image's value over the other's is a difference gone.
  replay(script({typed("9"), {enter}}));
  EXPECT_EQ(marked_rows(), (std::set<int>{1}));
  // The list names them as differences, this image's value first.
  replay({KC_F7});
  EXPECT_NE(con().row_text(4).find("─Differences─"), std::string::npos) << con().row_text(4);
  EXPECT_NE(con().row_text(5).find("Boot delay (seconds): 3 → 9"), std::string::npos);
  // Nothing is changed yet: ESC asks nothing.
  EXPECT_EQ(finish({esc}), 27);
}

// The differences but those given.
std::vector<std::string> all_but(std::set<size_t> gone) {
  std::vector<std::string> left;
  for (size_t i = 0; i < all_differences.size(); ++i)
    if (!gone.count(i)) left.push_back(all_differences[i]);
  return left;
}

// F8 on a marked field: the other's value, with all an edit of the field
// moves, as one change of the image.
TEST_F(compared_sample, F8TakesTheOtherImagesValueForTheField) {
  const std::vector<uint16_t> banner = {tab, tab, D, D, D, D};
  const struct {
    const char* what;
    std::vector<uint16_t> keys;
    std::set<int> marked;  // on the page shown at the end
    std::set<size_t> gone;
    const char* member;  // and its value now, when given
    uint32_t value;
  } cases[] = {
      {"a number, and its LINK'ed copy", {f8}, {1}, {0}, "BootDelayCopy", 9},
      {"a value being typed ends first", script({typed("7"), {f8}}), {1}, {0}, "BootDelay", 9},
      {"a register pair, and the bits of its register",
       {tab, tab, tab, tab, D, R, f8, back},
       {},
       {3, 4},
       nullptr,
       0},
      {"a line of a text block", script({banner, {f8}}), {}, {2}, nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    replay(c.keys);
    EXPECT_EQ(marked_rows(), c.marked);
    EXPECT_EQ(listed(), all_but(c.gone));
    if (c.member) {
      EXPECT_EQ(value_of(c.member), c.value);
    }
    EXPECT_TRUE(changed());
    EXPECT_EQ(con().bells(), 0);
  }
  // Taken back by hand, the field differs again.
  replay(script({{f8}, typed("3"), {enter}}));
  EXPECT_EQ(listed(), all_differences);
  // One step of its own: Ctrl+Z gives this image's value back, links and
  // all, and nothing is changed; Ctrl+Y takes the other's again.
  replay({f8, KC_CTRL_Z});
  EXPECT_EQ(listed(), all_differences);
  EXPECT_EQ(value_of("BootDelayCopy"), 3u);
  EXPECT_FALSE(changed());
  replay({f8, KC_CTRL_Z, KC_CTRL_Y});
  EXPECT_EQ(listed(), all_but({0}));
  EXPECT_EQ(value_of("BootDelayCopy"), 9u);
  EXPECT_TRUE(changed());
  EXPECT_EQ(con().bells(), 0);
}

TEST_F(compared_sample, F8WhereNothingIsToBeTakenBeeps) {
  const struct {
    const char* what;
    std::vector<uint16_t> keys;
  } cases[] = {
      {"a field that does not differ", {D, D, f8}},
      {"a line shown, not edited", {KC_END, f8}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    replay(c.keys);
    EXPECT_EQ(con().bells(), 1);
    EXPECT_EQ(listed(), all_differences);
    EXPECT_FALSE(changed());
  }
}

// A save writes this image; the other stays the reference, and stays as it
// was on the disk. ESC follows the saved values.
TEST_F(compared_sample, ASaveKeepsTheOtherImageAsTheReference) {
  replay({f8, KC_F10, enter});
  EXPECT_EQ(marked_rows(), (std::set<int>{1}));
  EXPECT_FALSE(changed());
  EXPECT_EQ(dir.read("OTHER.DAT"), other);
  EXPECT_EQ(finish({f8, KC_F10, enter, esc}), 27);
}

// Neither save writes over the image compared with, by any spelling of its
// name: the error says which file it is, and the edit stays unsaved.
TEST_F(compared_sample, NoSaveLandsOnTheOtherImage) {
  const struct {
    uint16_t key;
    const char* name;
    const char* message;
  } cases[] = {
      {KC_F5, "other.dat", "Can't write BMS file other.dat: it is the binary file being compared"},
      {KC_F10, "Other", "Can't write DAT file OTHER.DAT: it is the binary file being compared"},
  };
  // The names are typed as in the image's folder.
  const std::filesystem::path old = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    replay(script({{f8, c.key, KC_CTRL_END}, typed(c.name), {enter}}));
    EXPECT_TRUE(shows(c.message)) << con().screen_text();
    replay(script({{f8, c.key, KC_CTRL_END}, typed(c.name), {enter, enter}}));
    EXPECT_TRUE(changed());
    EXPECT_EQ(dir.read("OTHER.DAT"), other);
  }
  std::filesystem::current_path(old);
  EXPECT_EQ(dir.entries(), (std::set<std::string>{"SAMPLE.DAT", "@0102.BCF", "COMMON.INC",
                                                  "OTHER.DAT", "OTHER.BMS"}));
}

// Without an image to compare with, F8 is a key the loop has no use for.
using plain_sample = testing::sample_session;
TEST_F(plain_sample, F8DoesNothingWithoutAComparison) {
  replay(script({typed("7"), {enter, f8}}));
  EXPECT_EQ(con().bells(), 0);
  EXPECT_EQ(get_member_value(lookup_member("BootDelay")), 7u);
}

// Pages of the test's own over a small image compared with a copy whose
// structure bytes differ.
class compared_description : public compared<testing::described_session> {
 protected:
  void restart() override {
    ASSERT_NO_FATAL_FAILURE(described_session::restart());
    std::copy(mine.begin(), mine.end(), buf.begin() + 0x100);
    load_members();
    load_tables();
    std::vector<uint8_t> copy = buf;
    std::copy(theirs.begin(), theirs.end(), copy.begin() + 0x100);
    dir.write("OTHER.DAT", std::string(copy.begin(), copy.end()));
    ASSERT_NO_FATAL_FAILURE(compare_with(dir / "OTHER.DAT"));
  }
  std::string mine, theirs;
};

// Two selections of one text read the same: compared, that is no
// difference, while the number beside it is.
TEST_F(compared_description, FieldsThatReadTheSameDoNotDiffer) {
  describe(
      "STRUCTDEF $Mode 1 BYTE $N 1 BYTE ENDSTRUCT\n"
      "LIST &Same SELECTION 0 \"Same\" SELECTION 1 \"Same\" ENDLIST\n"
      "PAGE \"One\" EDIT $Mode \"Mode\" &Same EDIT $N \"N\" DECIMAL ENDPAGE\n",
      2);
  mine = std::string("\x00\x05", 2);
  theirs = std::string("\x01\x06", 2);
  replay({});
  EXPECT_EQ(marked_rows(), (std::set<int>{1}));
  EXPECT_EQ(listed(), (std::vector<std::string>{"N: 5 -> 6"}));
  replay({f8});
  EXPECT_EQ(con().bells(), 1);
  EXPECT_EQ(value_of("Mode"), 0u);
}

// A block of text lines shares one store: the other's line is taken only
// where the block has room for it, as typing it would be.
TEST_F(compared_description, ATextBlockTakesOnlyWhatItHasRoomFor) {
  describe(
      "STRUCTDEF $Text 12 BYTES ENDSTRUCT\n"
      "PAGE \"Text\" EDIT SPECIAL TEXTLINES $Text 3 8 ENDPAGE\n",
      12);
  mine = std::string("AAAA\r\nB\r\n\0\0\0", 12);
  theirs = std::string("A\r\nBBBB\r\n\0\0\0", 12);
  replay({D, f8});
  EXPECT_EQ(con().bells(), 1);
  EXPECT_EQ(marked_rows(), (std::set<int>{0, 1}));
  replay({f8, D, f8});
  EXPECT_EQ(con().bells(), 0);
  EXPECT_EQ(marked_rows(), (std::set<int>{}));
  EXPECT_TRUE(listed().empty());
}

// The title and the other image's name in one row of 80: the name loses its
// front first, keeping its file name whole, then the title its end.
TEST(ComparedTitle, FitsTheRowOrIsCutCleanly) {
  const std::string sample = "ZELOK Sample BIOS Setup, structure 0102h";
  const std::string long_title(70, 'T');
  const struct {
    std::string title, name, shown;
  } cases[] = {
      {sample, "B.DAT", sample + " \xC4 compared with B.DAT"},
      {sample, "/home/someone/firmware/builds/board-b/B.DAT",
       sample + " \xC4 compared with ...builds/board-b/B.DAT"},
      {long_title + " two", "OTHER.DAT", std::string(54, 'T') + " \xC4 compared with OTHER.DAT"},
      {sample, std::string(64, 'n') + ".DAT", "\xC4 compared with " + std::string(60, 'n') + "..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::test_run run(testing::test_run::options{.editor_screen = true});
    show_title(c.title.c_str());
    show_compared_name(c.name);
    ASSERT_LE(c.shown.size(), 80u);
    std::string row(size_t(std::max(0, 39 - int(c.shown.size()) / 2)), ' ');
    row += c.shown;
    row.resize(80, ' ');
    std::string expected;
    for (char ch : row) expected += ch == '\xC4' ? std::string("─") : std::string(1, ch);
    EXPECT_EQ(run.con().row_text(0), expected);
  }
}

}  // namespace
}  // namespace pv
