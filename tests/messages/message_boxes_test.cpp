// Every kind of message box as the screen shows it: the 25 x 80 text and
// the colour of the whole box, in colour and in monochrome.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "messages/lay_out.h"
#include "messages/messages.h"
#include "testlib/harness.h"

namespace pv {
namespace {

using testing::test_run;

struct box_case {
  const char* kind;
  std::function<void()> show;      // leaves the box on the screen
  int first_row;                   // of the box, its border included
  const char* golden;              // the box's rows
  uint8_t colour_attr, mono_attr;  // of the whole box
};

// What needs the user's attention is white on red, what only informs white
// on blue; both reverse in monochrome.
constexpr uint8_t ALERT = 0x4F, INFORM = 0x17, MONO = 0x70;

// The kinds that wait for a key are seen at that wait: the script runs dry.
void at_the_wait(const std::function<void()>& f) {
  EXPECT_THROW(f(), key_queue_empty);
}

const box_case cases[] = {
    {"error", [] { at_the_wait([] { show_error("Unable to create file %s", "BOARD.BMS"); }); }, 11,
     "box_error.txt", ALERT, MONO},
    {"warning of two lines",
     [] {
       at_the_wait(
           [] { show_warning("Line %d: no member %s\\nThe line is skipped.", 12, "$Foo"); });
     },
     10, "box_warning.txt", ALERT, MONO},
    {"fatal error", [] { at_the_wait([] { fatal("Binary file %s not found", "ROM"); }); }, 11,
     "box_fatal_error.txt", ALERT, MONO},
    {"confirmation", [] { at_the_wait([] { confirm("Quit without saving changes?"); }); }, 11,
     "box_confirm.txt", ALERT, MONO},
    {"information",
     [] { at_the_wait([] { show_info("\\jcDone updating binary file %s", "board.dat"); }); }, 11,
     "box_information.txt", INFORM, MONO},
    {"status", [] { show_status("\\jcSaving DAT file %s", "BOARD.DAT"); }, 11, "box_status.txt",
     INFORM, MONO},
};

TEST(MessageBoxes, EveryKindAsTheScreenShowsIt) {
  for (bool colours : {true, false}) {
    for (const box_case& c : cases) {
      SCOPED_TRACE(std::string(c.kind) + (colours ? ", colour" : ", monochrome"));
      test_run run({.colours = colours});
      ASSERT_EQ(init_display(), colours ? 1 : 0);
      clear_screen(colour(CLR_BACKGROUND));
      c.show();
      const int last_row = testing::expect_window_golden(c.golden, run.con(), c.first_row);

      // The whole box, border and text, in its colour; nothing around it changed.
      const uint8_t box = colours ? c.colour_attr : c.mono_attr, around = colour(CLR_BACKGROUND);
      ASSERT_NE(box, around);
      int wrong = 0;
      for (int r = 0; r < 25; ++r)
        for (int col = 0; col < 80; ++col) {
          bool inside = r >= c.first_row && r <= last_row && col >= 2 && col <= 77;
          wrong += run.con().attr_at(r, col) != (inside ? box : around);
        }
      EXPECT_EQ(wrong, 0);
    }
  }
}

}  // namespace
}  // namespace pv
