// Every kind of message box as the screen shows it: the 25 x 80 text and
// the colour of the whole box, in colour and in monochrome.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "messages/messages.h"
#include "testlib/harness.h"

namespace pv {
namespace {

using testing::test_run;

struct box_case {
  const char* kind;
  std::function<void()> show;  // leaves the box on the screen
  int first_row;               // of the expected rows, the border included
  const char* rows;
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
     R"(  ┌─Error────────────────────────────────────────────────────────────────────┐  
  │ Unable to create file BOARD.BMS                                          │  
  └─────────────────────────────────────────────────Press a key to continue──┘  
)",
     ALERT, MONO},
    {"warning of two lines",
     [] {
       at_the_wait(
           [] { show_warning("Line %d: no member %s\\nThe line is skipped.", 12, "$Foo"); });
     },
     10,
     R"(  ┌─Warning──────────────────────────────────────────────────────────────────┐  
  │ Line 12: no member $Foo                                                  │  
  │ The line is skipped.                                                     │  
  └─────────────────────────────────────────────────Press a key to continue──┘  
)",
     ALERT, MONO},
    {"fatal error", [] { at_the_wait([] { fatal("Binary file %s not found", "ROM"); }); }, 11,
     R"(  ┌─Fatal error──────────────────────────────────────────────────────────────┐  
  │ Binary file ROM not found                                                │  
  └─────────────────────────────────────────Press a key to exit the program──┘  
)",
     ALERT, MONO},
    {"confirmation", [] { at_the_wait([] { confirm("Quit without saving changes?"); }); }, 11,
     R"(  ┌─Confirm──────────────────────────────────────────────────────────────────┐  
  │ Quit without saving changes?                                             │  
  └──────────────────────────────────────Press F10 to confirm, ESC to abort──┘  
)",
     ALERT, MONO},
    {"information",
     [] { at_the_wait([] { show_info("\\jcDone updating binary file %s", "board.dat"); }); }, 11,
     R"(  ┌─Status───────────────────────────────────────────────────────────────────┐  
  │                   Done updating binary file board.dat                    │  
  └─────────────────────────────────────────────────Press a key to continue──┘  
)",
     INFORM, MONO},
    {"status", [] { show_status("\\jcSaving DAT file %s", "BOARD.DAT"); }, 11,
     R"(  ┌─Status───────────────────────────────────────────────────────────────────┐  
  │                        Saving DAT file BOARD.DAT                         │  
  └──────────────────────────────────────────────────────────────────────────┘  
)",
     INFORM, MONO},
};

int line_count(const char* text) {
  int n = 0;
  for (const char* p = text; *p; ++p) n += *p == '\n';
  return n;
}

TEST(MessageBoxes, EveryKindAsTheScreenShowsIt) {
  for (bool colours : {true, false}) {
    for (const box_case& c : cases) {
      SCOPED_TRACE(std::string(c.kind) + (colours ? ", colour" : ", monochrome"));
      test_run run({.colours = colours});
      ASSERT_EQ(init_display(), colours ? 1 : 0);
      clear_screen(colour(CLR_BACKGROUND));
      c.show();
      const int last_row = c.first_row + line_count(c.rows) - 1;
      std::string expected;
      const std::string blank(80, ' ');
      for (int r = 0; r < c.first_row; ++r) expected += blank + "\n";
      expected += c.rows;
      for (int r = last_row + 1; r < 25; ++r) expected += blank + "\n";
      EXPECT_EQ(run.con().screen_text(), expected);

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
