#include <gtest/gtest.h>

#include <algorithm>

#include "console/console.h"
#include "console/keys.h"

namespace pv {
namespace {

TEST(MemoryConsole, ScreenTextShowsCodePage437AsUtf8) {
  memory_console con;
  const uint16_t box[] = {make_cell(0xDA, 0x03), make_cell(0xC4, 0x03), make_cell(0xBF, 0x03)};
  con.copy(0, 0, box, 3);
  con.put(1, 0, 0xB3, 0x03);
  con.put(1, 1, 'x', 0x1E);
  con.put(1, 2, 0xBA, 0x03);
  con.put(2, 79, 0x1A, 0x07);

  std::string text = con.screen_text();
  std::string blanks(77, ' ');
  EXPECT_EQ(con.row_text(0), "┌─┐" + blanks);
  EXPECT_EQ(con.row_text(1), "│x║" + blanks);
  EXPECT_EQ(con.row_text(2), std::string(79, ' ') + "→");
  EXPECT_EQ(text.substr(0, con.row_text(0).size() + 1), con.row_text(0) + "\n");
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 25);
  EXPECT_EQ(con.attr_at(1, 1), 0x1E);
  EXPECT_EQ(con.char_at(1, 1), 'x');
}

TEST(MemoryConsole, WritesAreClippedToTheScreen) {
  memory_console con;
  con.fill(3, 78, 5, '#', 0x4F);
  con.put(25, 0, '!', 0x07);
  con.put(0, 80, '!', 0x07);
  EXPECT_EQ(con.row_text(3), std::string(78, ' ') + "##");
  EXPECT_EQ(con.attr_at(3, 79), 0x4F);
  EXPECT_EQ(con.row_text(4), std::string(80, ' '));
  con.clear(-3, 1, 70, 200, 0x17);
  EXPECT_EQ(con.attr_at(0, 70), 0x17);
  EXPECT_EQ(con.attr_at(1, 79), 0x17);
  EXPECT_EQ(con.attr_at(2, 79), 0x00);
  EXPECT_EQ(con.attr_at(0, 69), 0x00);
}

// An editor polls key_ready while it waits: a dry script ends the polling,
// so that the read after it fails instead of the test hanging.
TEST(MemoryConsole, PollingADryScriptEndsInAReadThatFails) {
  memory_console con;
  int polls = 0;
  while (!con.key_ready()) ASSERT_LT(++polls, 1000000);
  EXPECT_GT(polls, 100);
  EXPECT_THROW(con.read_key(), key_queue_empty);
  // A key read starts the count again.
  con.push_key(KC_F2);
  EXPECT_EQ(con.read_key(), KC_F2);
  EXPECT_FALSE(con.key_ready());
}

TEST(MemoryConsole, DryKeyScriptFailsAndBatchModeAnswersEsc) {
  memory_console con;
  con.push_keys({KC_F2, KC_ENTER});
  EXPECT_TRUE(con.key_ready());
  EXPECT_EQ(con.read_key(), KC_F2);
  EXPECT_EQ(con.read_key(), KC_ENTER);
  EXPECT_FALSE(con.key_ready());
  EXPECT_THROW(con.read_key(), key_queue_empty);
  EXPECT_EQ(con.key_waits(), 3);

  memory_console batch(memory_console::options{.colours = false, .batch = true});
  EXPECT_TRUE(batch.batch());
  EXPECT_FALSE(batch.has_colours());
  EXPECT_EQ(batch.read_key(), KC_ESC);
}

TEST(MemoryConsole, PushTextUsesUsScanCodes) {
  memory_console con;
  con.push_text("aY1 +-\r");
  for (uint16_t want : {0x1E61, 0x1559, 0x0231, 0x3920, 0x0D2B, 0x0C2D, 0x1C0D})
    EXPECT_EQ(con.read_key(), want);
  EXPECT_EQ(con.keys_left(), 0u);
}

// A scripted mouse event comes through the key queue in its place; the event
// is the console's from the moment its key is read.
TEST(MemoryConsole, MouseEventsComeInTheKeyQueue) {
  memory_console con;
  con.push_key(KC_DOWN);
  con.push_mouse(5, 40, mouse_action::click);
  con.push_mouse(0, 0, mouse_action::wheel_down);
  con.push_key(KC_MOUSE);
  EXPECT_EQ(con.read_key(), KC_DOWN);
  EXPECT_EQ(con.last_mouse().action, mouse_action::none);
  EXPECT_EQ(con.read_key(), KC_MOUSE);
  mouse_event ev = con.last_mouse();
  EXPECT_EQ(ev.row, 5);
  EXPECT_EQ(ev.col, 40);
  EXPECT_EQ(ev.action, mouse_action::click);
  EXPECT_EQ(con.read_key(), KC_MOUSE);
  EXPECT_EQ(con.last_mouse().action, mouse_action::wheel_down);
  // A bare mouse key carries no event.
  EXPECT_EQ(con.read_key(), KC_MOUSE);
  EXPECT_EQ(con.last_mouse().action, mouse_action::none);
}

// A test asks for a size; a scripted resize keeps what both sizes hold at
// the top left, comes as KC_RESIZE to read_key and is told once, and
// key_ready takes it without counting it as a key. A size beyond the least
// or the most takes that.
TEST(MemoryConsole, HasTheSizeItIsGivenAndTakesScriptedResizes) {
  memory_console con(memory_console::options{.rows = 40, .cols = 100});
  EXPECT_EQ(con.rows(), 40);
  EXPECT_EQ(con.cols(), 100);
  EXPECT_FALSE(con.take_resize());
  con.put(39, 99, 'z', 0x1E);
  con.put(2, 3, 'a', 0x4F);
  std::string text = con.screen_text();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 40);
  EXPECT_EQ(con.row_text(39), std::string(99, ' ') + "z");

  con.push_resize(25, 80);
  con.push_key(KC_F2);
  EXPECT_EQ(con.read_key(), KC_RESIZE);
  EXPECT_TRUE(con.take_resize());
  EXPECT_FALSE(con.take_resize());
  EXPECT_EQ(con.rows(), 25);
  EXPECT_EQ(con.cols(), 80);
  EXPECT_EQ(con.char_at(2, 3), 'a');
  EXPECT_EQ(con.attr_at(2, 3), 0x4F);
  con.put(24, 79, 'y', 0x07);
  con.put(25, 0, '!', 0x07);
  EXPECT_EQ(con.read_key(), KC_F2);

  con.push_resize(60, 132);
  con.push_resize(61, 133);
  con.push_key(KC_F3);
  EXPECT_TRUE(con.key_ready());
  EXPECT_TRUE(con.take_resize());
  EXPECT_EQ(con.rows(), 61);
  EXPECT_EQ(con.cols(), 133);
  EXPECT_EQ(con.char_at(24, 79), 'y');
  EXPECT_EQ(con.attr_at(60, 132), 0x00);
  EXPECT_EQ(con.read_key(), KC_F3);

  struct {
    int rows, cols, want_rows, want_cols;
  } const limits[] = {
      {24, 79, SCREEN_ROWS, SCREEN_COLS},
      {0, -5, SCREEN_ROWS, SCREEN_COLS},
      {MAX_SCREEN_ROWS, MAX_SCREEN_COLS, MAX_SCREEN_ROWS, MAX_SCREEN_COLS},
      {MAX_SCREEN_ROWS + 1, MAX_SCREEN_COLS + 1, MAX_SCREEN_ROWS, MAX_SCREEN_COLS},
      {65535, 65535, MAX_SCREEN_ROWS, MAX_SCREEN_COLS},
  };
  for (const auto& l : limits) {
    memory_console sized(memory_console::options{.rows = l.rows, .cols = l.cols});
    EXPECT_EQ(sized.rows(), l.want_rows) << l.rows;
    EXPECT_EQ(sized.cols(), l.want_cols) << l.cols;
    sized.push_resize(l.rows, l.cols);
    EXPECT_EQ(sized.read_key(), KC_RESIZE);
    EXPECT_FALSE(sized.take_resize()) << "the same size again is no change";
  }
}

}  // namespace
}  // namespace pv
