#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "messages/lay_out.h"
#include "messages/messages.h"
#include "testlib/harness.h"

namespace pv {
namespace {

using testing::test_run;

// A buffer of exactly largest bytes holding text, so that a write past it is caught.
std::unique_ptr<char[]> buffer_of(const std::string& text, int largest) {
  std::unique_ptr<char[]> b(new char[largest > 0 ? largest : 1]());
  std::memcpy(b.get(), text.data(), std::min<size_t>(text.size(), size_t(largest)));
  return b;
}

void type(memory_console& con, const std::string& text) {
  con.push_text(text);
}

TEST(FilePrompt, WindowOnTheScreenWhileTyping) {
  test_run run;
  clear_screen(colour(CLR_BACKGROUND));
  auto name = buffer_of("BOARD.BMS", 60);
  // The script runs dry inside the prompt, which is then still on the screen.
  type(run.con(), "X");
  run.con().push_key(KC_END);
  EXPECT_THROW(prompt_filename(" Save to BMS file ", "Filename:", name.get(), 60), key_queue_empty);
  testing::expect_window_golden("file_prompt.txt", run.con(), 10);

  memory_console& con = run.con();
  EXPECT_EQ(con.attr_at(10, 5), 0x03);   // border: colour 4
  EXPECT_EQ(con.attr_at(10, 8), 0x0E);   // title: colour 1
  EXPECT_EQ(con.attr_at(11, 6), 0x0E);   // label: colour 1
  EXPECT_EQ(con.attr_at(11, 15), 0x0E);  // the blank after the label
  // The field, 57 wide, in the editing colour; the last interior column stays plain.
  for (int c = 16; c < 16 + 57; ++c) EXPECT_EQ(con.attr_at(11, c), 0x74) << c;
  EXPECT_EQ(con.attr_at(11, 73), 0x0E);
  // The cursor after the text, shown.
  EXPECT_EQ(con.cursor_row(), 11);
  EXPECT_EQ(con.cursor_col(), 16 + 9);
  EXPECT_TRUE(con.cursor_visible());
  EXPECT_EQ(std::string(name.get()), "BOARD.BMS");
}

TEST(FilePrompt, EnterKeepsTheTextAndTheWindowCloses) {
  test_run run;
  clear_screen(colour(CLR_BACKGROUND));
  const std::string before = run.con().screen_text();
  auto name = buffer_of("BOARD.DAT", 60);
  run.con().push_key(KC_CTRL_END);
  type(run.con(), "new.dat\r");
  EXPECT_EQ(prompt_filename(" Save to DAT file ", "Filename:", name.get(), 60), 13);
  EXPECT_EQ(std::string(name.get()), "new.dat");
  EXPECT_EQ(run.con().screen_text(), before);
  EXPECT_FALSE(run.con().cursor_visible());
}

TEST(FilePrompt, EscLeavesTheBufferAsItWas) {
  test_run run;
  auto name = buffer_of("BOARD.BMS", 60);
  type(run.con(), "zzz");
  run.con().push_key(KC_ESC);
  EXPECT_EQ(prompt_filename(" Load from BMS file ", "Filename:", name.get(), 60), 27);
  EXPECT_EQ(std::string(name.get()), "BOARD.BMS");
}

TEST(FilePrompt, NamesAreBoundedByTheBufferAndTheWindow) {
  struct {
    const char* what;
    int largest;
    size_t longest;  // characters the field takes
  } cases[] = {
      {"60 bytes give 57 characters", 60, 57},
      {"a small buffer keeps room for its NUL", 6, 3},
      {"a buffer of 3 takes nothing", 3, 0},
      {"a buffer of 1", 1, 0},
      {"no buffer room at all", 0, 0},
      // The field ends before the window's last column, however large the buffer.
      {"a large buffer is bounded by the window", 1000, 57},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test_run run;
    auto name = buffer_of("", c.largest);
    type(run.con(), std::string(100, 'n') + "\r");
    EXPECT_EQ(prompt_filename(" Save ", "Filename:", name.get(), c.largest), 13);
    if (c.largest > 0) {
      EXPECT_EQ(strnlen(name.get(), size_t(c.largest)), c.longest);
    }
    EXPECT_EQ(size_t(prompt_filename_room("Filename:", c.largest)), c.longest);
  }
}

TEST(FilePrompt, AFullFieldNeverWrapsTheWindow) {
  test_run run;
  clear_screen(colour(CLR_BACKGROUND));
  auto name = buffer_of("", 1000);
  type(run.con(), std::string(100, 'n'));
  EXPECT_THROW(prompt_filename(" Save ", "Filename:", name.get(), 1000), key_queue_empty);
  EXPECT_EQ(run.con().row_text(11), "     │Filename: " + std::string(57, 'n') + " │     ");
  EXPECT_FALSE(run.con().cursor_visible());
}

TEST(FilePrompt, ALongOfferedNameIsCutToTheField) {
  test_run run;
  auto name = buffer_of(std::string(59, 'a'), 60);
  run.con().push_key(KC_ENTER);
  EXPECT_EQ(prompt_filename(" Save ", "Filename:", name.get(), 60), 13);
  EXPECT_EQ(std::string(name.get()), std::string(57, 'a'));
}

TEST(FilePrompt, ALongTitleIsCutOnTheBorder) {
  test_run run;
  auto name = buffer_of("", 60);
  std::string title(80, 'T');
  EXPECT_THROW(prompt_filename(title.c_str(), "Filename:", name.get(), 60), key_queue_empty);
  // 68 interior columns hold 64 title characters from column 7.
  EXPECT_EQ(run.con().char_at(10, 6), 0xC4);
  for (int c = 7; c < 7 + 64; ++c) EXPECT_EQ(run.con().char_at(10, c), 'T');
  EXPECT_EQ(run.con().char_at(10, 7 + 64), 0xC4);
}

}  // namespace
}  // namespace pv
