// Undo and redo as the user meets them on the sample: Ctrl+Z takes back the
// last finished change with all it moved, Ctrl+Y puts it again, and the
// marks, the changed state and the cursor follow.
#include "editor/undo.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "console/keys.h"
#include "editor/changes.h"
#include "editor/screen.h"
#include "editor/scrnutil.h"
#include "image/file.h"
#include "image/members.h"
#include "model/model.h"
#include "support/alloc.h"
#include "testlib/editor_session.h"

namespace pv {
namespace {

using testing::key;
using testing::place;
using testing::script;
using testing::typed;

const uint16_t Z = KC_CTRL_Z, Y = KC_CTRL_Y, tab = KC_TAB, back = KC_SHIFT_TAB, D = KC_DOWN,
               R = KC_RIGHT, enter = KC_ENTER, esc = KC_ESC;

constexpr int MARK_COL = 78;

uint32_t value_of(const char* name) {
  const member* m = lookup_member(name);
  EXPECT_NE(m, nullptr) << name;
  return m ? get_member_value(m) : 0;
}

class sample_undo : public testing::sample_session {
 protected:
  // The page window's rows, title and indicator with them, each followed by
  // its colours: a disabled line differs from an enabled one only in those.
  std::string page_rows() {
    std::string out;
    for (int r = 2; r <= 21; ++r) {
      out += con().row_text(r) + "\n";
      for (int c = 0; c < SCREEN_COLS; ++c) out += "0123456789ABCDEF"[con().attr_at(r, c) >> 4];
      out += "\n";
    }
    return out;
  }
  std::set<int> marked_rows() {
    std::set<int> out;
    for (int r = 0; r < 18; ++r)
      if (con().char_at(3 + r, MARK_COL) == CHANGE_MARK) out.insert(r);
    return out;
  }
  // The screen of a page as the sample shows it untouched.
  std::string untouched(int tabs) {
    replay(std::vector<uint16_t>(size_t(tabs), tab));
    return page_rows();
  }
};

// Boot delay (3 in the sample) is LINK'ed to a copy that must follow it
// both ways.
TEST_F(sample_undo, StepsGoBackAndForthWithTheMarkAndTheChangedState) {
  const struct {
    const char* what;
    std::vector<uint16_t> keys;
    uint32_t delay;
    bool changed;  // the mark, image_changed and a change listed
    int beeps;
    place at;
  } cases[] = {
      {"a value typed, Ctrl+Z", script({typed("7"), {enter, Z}}), 3, false, 0, {1, 0, 0}},
      {"Ctrl+Z while typing takes back the value typed",
       script({typed("7"), {Z}}),
       3,
       false,
       0,
       {1, 0, 0}},
      {"Ctrl+Y puts it again", script({typed("7"), {enter, Z, Y}}), 7, true, 0, {1, 0, 0}},
      {"one step at a time",
       script({typed("7"), {enter}, typed("9"), {enter, Z}}),
       7,
       true,
       0,
       {1, 0, 0}},
      {"back to the values read",
       script({typed("7"), {enter}, typed("9"), {enter, Z, Z, Y, Y, Z, Z}}),
       3,
       false,
       0,
       {1, 0, 0}},
      {"nothing to take back beeps", {Z}, 3, false, 1, {1, 0, 0}},
      {"nothing to put again beeps", script({typed("7"), {enter, Y}}), 7, true, 1, {1, 0, 0}},
      {"past the first step beeps", script({typed("7"), {enter, Z, Z}}), 3, false, 1, {1, 0, 0}},
      {"a new change ends what could be put again",
       script({typed("7"), {enter, Z}, typed("5"), {enter, Y}}),
       5,
       true,
       1,
       {1, 0, 0}},
      {"the cursor goes back to the field and its page",
       script({typed("7"), {enter, D, D, tab, D, Z}}),
       3,
       false,
       0,
       {1, 0, 0}},
      {"and again for Ctrl+Y", script({typed("7"), {enter, Z, tab, Y}}), 7, true, 0, {1, 0, 0}},
      {"moves alone are no steps",
       script({typed("7"), {enter, D, tab, back, D, Z}}),
       3,
       false,
       0,
       {1, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    replay(c.keys);
    EXPECT_EQ(value_of("BootDelay"), c.delay);
    EXPECT_EQ(value_of("BootDelayCopy"), c.delay);
    EXPECT_EQ(marked_rows(), c.changed ? std::set<int>{0} : std::set<int>{});
    EXPECT_EQ(image_changed(), c.changed);
    EXPECT_EQ(list_changes().size(), c.changed ? 1u : 0u);
    EXPECT_EQ(con().bells(), c.beeps);
    EXPECT_EQ(where(), c.at);
    EXPECT_TRUE(shows("Boot Settings")) << con().screen_text();
  }
  // Undone back to the values read, ESC asks nothing.
  EXPECT_EQ(finish(script({typed("7"), {enter, D}, typed("+"), {D, Z, Z, esc}})), 27);
}

// A RAW data byte moves the FORMAT lines of its register; a RAW index moves
// which of them are enabled and the data shown beside it. Ctrl+Z puts every
// view back as it was, Ctrl+Y as the edit left them.
TEST_F(sample_undo, RegisterTableViewsComeBackTogether) {
  const std::string features = untouched(3), registers = untouched(4);
  const struct {
    const char* what;
    std::vector<uint16_t> edit;
    place field;
  } cases[] = {
      {"a data byte", script({{tab, tab, tab, tab, D, R}, typed("05"), {enter}}), {5, 1, 1}},
      {"an index", script({{tab, tab, tab, tab, D}, typed("62"), {enter}}), {5, 1, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    replay(script({c.edit, {back}}));
    const std::string edited_features = page_rows();
    EXPECT_NE(edited_features, features);
    replay(script({c.edit}));
    const std::string edited_registers = page_rows();

    replay(script({c.edit, {Z}}));
    EXPECT_EQ(where(), c.field);
    EXPECT_FALSE(image_changed());
    replay(script({c.edit, {Z, KC_HOME}}));
    EXPECT_EQ(page_rows(), registers);
    replay(script({c.edit, {Z, back}}));
    EXPECT_EQ(page_rows(), features);
    EXPECT_TRUE(list_changes().empty());
    replay(script({c.edit, {Z, Y}}));
    EXPECT_EQ(page_rows(), edited_registers);
    replay(script({c.edit, {Z, Y, back}}));
    EXPECT_EQ(page_rows(), edited_features);
  }
  // Pair 01h moved from register 51h to 62h: ISA wait states (62h) is
  // enabled and the lines of 51h disabled, until that is taken back.
  const std::vector<uint16_t> index = script({{tab, tab, tab, tab, D}, typed("62"), {enter}});
  replay(script({index, {back, KC_END}}));
  EXPECT_EQ(at().l->type, LT_EDIT);
  EXPECT_EQ(at().l->prev->type, LT_EDIT);
  replay(script({index, {back}}));
  EXPECT_EQ(at().l->type, LT_DISABLED);
  replay(script({index, {Z, back, KC_END}}));
  EXPECT_EQ(at().l->type, LT_DISABLED);
  replay(script({index, {Z, back}}));
  EXPECT_EQ(at().l->type, LT_EDIT);
}

// Disk type 1 with more than 8 heads sets its control bit; a banner row of
// the text block is typed over.
TEST_F(sample_undo, DiskTypesAndTextBlocksComeBackWhole) {
  const struct {
    const char* what;
    int tabs;
    std::vector<uint16_t> edit;
    place field;
    std::vector<uint16_t> to_first;  // the cursor back where the page starts it
  } cases[] = {
      {"heads and the control bit", 5, script({{R}, typed("12"), {enter}}), {6, 1, 1}, {KC_HOME}},
      // Home is the text editor's own key.
      {"a banner row",
       2,
       script({{D, D, D}, typed("Undo me"), {enter}}),
       {3, 5, 0},
       {KC_UP, KC_UP, KC_UP}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = untouched(c.tabs);
    const std::vector<uint16_t> edit = script({std::vector<uint16_t>(size_t(c.tabs), tab), c.edit});
    replay(edit);
    const std::string edited = page_rows();
    EXPECT_NE(edited, before);
    replay(script({edit, {Z}}));
    EXPECT_EQ(where(), c.field);
    EXPECT_FALSE(image_changed());
    replay(script({edit, {Z}, c.to_first}));
    EXPECT_EQ(page_rows(), before);
    replay(script({edit, {Z, Y}}));
    EXPECT_EQ(page_rows(), edited);
  }
}

// An F6 load is one step, whatever it changed; the cursor goes to the first
// field it changed when the one under the cursor is not among them.
TEST_F(sample_undo, ALoadIsOneStep) {
  dir.write("SAMPLE.BMS", "$BootDelay 9\r\n$QuietBoot Disabled\r\n");
  const std::vector<uint16_t> load = {tab, KC_F6, enter};
  replay(load);
  EXPECT_EQ(value_of("BootDelay"), 9u);
  EXPECT_EQ(value_of("QuietBoot"), 0u);
  EXPECT_EQ(list_changes().size(), 2u);

  replay(script({load, {Z}}));
  EXPECT_EQ(value_of("BootDelay"), 3u);
  EXPECT_EQ(value_of("QuietBoot"), 1u);
  EXPECT_TRUE(list_changes().empty());
  EXPECT_FALSE(image_changed());
  EXPECT_EQ(where(), (place{1, 0, 0}));
  EXPECT_EQ(marked_rows(), std::set<int>{});

  replay(script({load, {Z, Y}}));
  EXPECT_EQ(value_of("BootDelay"), 9u);
  EXPECT_EQ(value_of("QuietBoot"), 0u);
  EXPECT_EQ(marked_rows(), (std::set<int>{0, 6}));
  EXPECT_TRUE(image_changed());

  // A value typed and then the load: two steps, the load taken back first.
  replay(script({{D, D}, typed("+"), {KC_F6, enter, Z}}));
  EXPECT_EQ(value_of("BootDelay"), 3u);
  EXPECT_EQ(marked_rows(), (std::set<int>{2}));
  EXPECT_EQ(where(), (place{1, 0, 0}));
  replay(script({{D, D}, typed("+"), {KC_F6, enter, Z, Z}}));
  EXPECT_EQ(marked_rows(), std::set<int>{});
  EXPECT_EQ(where(), (place{1, 2, 0}));
}

// Undo goes on past a save of the image: the marks and the changed state are
// then measured from the values saved, and the image on disk keeps them.
TEST_F(sample_undo, UndoGoesOnPastASave) {
  const std::vector<uint16_t> save = script({typed("7"), {enter, KC_F10, enter}});
  replay(script({save, {Z}}));
  EXPECT_EQ(value_of("BootDelay"), 3u);
  EXPECT_EQ(marked_rows(), std::set<int>{0});
  EXPECT_TRUE(image_changed());
  const member* delay = lookup_member("BootDelay");
  const uint32_t at = the_image().tzr_buf + delay->memb_offset;
  EXPECT_EQ(uint8_t(dir.read("SAMPLE.DAT").at(at)), 7) << "the image keeps the value saved";

  // The sample on disk now holds 7: a value typed, saved, taken back and put
  // again is the value saved.
  replay(script({typed("9"), {enter, KC_F10, enter, Z, Y}}));
  EXPECT_EQ(value_of("BootDelay"), 9u);
  EXPECT_EQ(marked_rows(), std::set<int>{});
  EXPECT_FALSE(image_changed());
  // Taken back twice, past the save, it is the value read: unsaved now.
  replay(script({typed("5"), {enter, KC_F10, enter}, typed("6"), {enter, Z, Z}}));
  EXPECT_EQ(value_of("BootDelay"), 9u);
  EXPECT_EQ(marked_rows(), std::set<int>{0});
  EXPECT_TRUE(image_changed());
}

// A BMS file written is a save of the values as ESC sees it, no save of the
// image: the mark stays, and the values written are those that ask nothing.
TEST_F(sample_undo, UndoGoesOnPastABmsFileWritten) {
  replay(script({typed("7"), {enter, KC_F5, enter, Z}}));
  EXPECT_EQ(value_of("BootDelay"), 3u);
  EXPECT_TRUE(image_changed());
  EXPECT_EQ(marked_rows(), std::set<int>{});
  EXPECT_NE(dir.read("SAMPLE.BMS").find("$BootDelay 7"), std::string::npos);
  dir.write("SAMPLE.BMS", "");
  // The name is offered again; the file there is replaced after a Y.
  replay(script({typed("7"), {enter, KC_F5, enter, key('Y'), Z, Y}}));
  EXPECT_EQ(value_of("BootDelay"), 7u);
  EXPECT_FALSE(image_changed());
  EXPECT_EQ(marked_rows(), std::set<int>{0});
}

// In a file name prompt the keys are no undo: they beep, and the name is
// neither taken nor the prompt left.
TEST_F(sample_undo, PromptsKeepTheirText) {
  replay(script({typed("7"), {enter, KC_F10, Z, Y}}));
  EXPECT_TRUE(shows(" Save to DAT file ")) << con().screen_text();
  EXPECT_EQ(con().bells(), 2);
  EXPECT_EQ(value_of("BootDelay"), 7u);
}

// The temporary allocations held while the loop waits (the history's copies
// and steps) may grow only by the given number of bytes; refused steps go,
// the oldest first, and the run goes on.
struct budget {
  static inline uint32_t limit = 0;
  static inline bool on = false;
  static bool refuse(size_t, int category) {
    return on && category == CAT_TEMPORARY && allocated_total(CAT_TEMPORARY) > limit;
  }
};

class undo_in_short_memory : public sample_undo {
 protected:
  void restart() override {
    sample_undo::restart();
    set_allocation_refusal(budget::refuse);
  }
  void TearDown() override { budget::on = false; }
};

TEST_F(undo_in_short_memory, TheOldestStepsGoFirstAndTheRunGoesOn) {
  // What the history holds with no step, and with one edit of Boot delay.
  replay({});
  const uint32_t none = allocated_total(CAT_TEMPORARY);
  replay(script({typed("7"), {enter}}));
  const uint32_t step = allocated_total(CAT_TEMPORARY) - none;
  ASSERT_GT(step, 0u);

  const std::vector<uint16_t> three_edits =
      script({typed("7"), {enter}, typed("8"), {enter}, typed("9"), {enter}});
  const struct {
    const char* what;
    uint32_t room;  // for steps
    std::vector<uint16_t> undos;
    uint32_t delay;
    int beeps;
  } cases[] = {
      {"room for every step", 3 * step, {Z, Z, Z}, 3, 0},
      {"room for two: the first goes", 2 * step, {Z, Z, Z}, 7, 1},
      {"room for two, and still for new ones", 2 * step, {Z, Z, Z, Y, Y, Y}, 9, 2},
      {"room for none: the edits stand", step - 1, {Z, Y}, 9, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    budget::limit = none + c.room;
    budget::on = true;
    replay(script({three_edits, c.undos}));
    budget::on = false;
    EXPECT_EQ(value_of("BootDelay"), c.delay);
    EXPECT_EQ(value_of("BootDelayCopy"), c.delay);
    EXPECT_EQ(con().bells(), c.beeps);
    EXPECT_EQ(image_changed(), c.delay != 3);
    EXPECT_LE(allocated_total(CAT_TEMPORARY), none + c.room);
  }
}

}  // namespace
}  // namespace pv
