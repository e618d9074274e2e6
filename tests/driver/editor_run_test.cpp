// The terminal run through the whole program on the sample: the editor
// opens, and leaving it ends the run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "console/keys.h"
#include "driver/driver.h"
#include "testlib/sample.h"

namespace pv {
namespace {

namespace fs = std::filesystem;

// Scan code 15h above the character Y, 59h.
constexpr uint16_t KEY_Y = 0x1559;

class editor_run_test : public testing::in_sample_folder<> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(in_sample_folder::SetUp());
    // Taken before a run, so a test can tell whether the image changed.
    original_ = read("SAMPLE.DAT");
  }
  static std::vector<uint8_t> read(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
  static bool shows(const memory_console& con, const std::string& text) {
    return con.screen_text().find(text) != std::string::npos;
  }

  std::vector<uint8_t> original_;
};

TEST_F(editor_run_test, EscapeEndsTheRunWithZeroAndTheScreenRestored) {
  memory_console con;
  // No edit was made, so Esc leaves without a question; a question would wait for a third key and
  // throw.
  con.push_keys({KC_DOWN, KC_ESC});
  EXPECT_EQ(run_program({"palvane", "SAMPLE.DAT"}, con), 0);
  EXPECT_EQ(con.keys_left(), 0u);
  std::string blank;
  for (int r = 0; r < 25; ++r) blank += std::string(80, ' ') + "\n";
  EXPECT_EQ(con.screen_text(), blank);
  EXPECT_EQ(con.attr_at(12, 40), 0x07);
  EXPECT_TRUE(con.cursor_visible());
  EXPECT_EQ(read("SAMPLE.DAT"), original_);
}

TEST_F(editor_run_test, AnEditSavedWithF10ReachesTheImage) {
  memory_console con;
  // Tab leaves the edited field, F10 starts the save and Enter answers it. The final Esc meets no
  // quit question, as the edit is saved.
  con.push_keys({key_for_char('7'), KC_TAB, KC_F10, KC_ENTER, KC_ESC});
  EXPECT_EQ(run_program({"palvane", "SAMPLE.DAT"}, con), 0);
  EXPECT_EQ(con.keys_left(), 0u);
  std::vector<uint8_t> saved = read("SAMPLE.DAT");
  ASSERT_EQ(saved.size(), original_.size());
  EXPECT_NE(saved, original_);
}

TEST_F(editor_run_test, QuittingWithoutSavingLeavesTheImage) {
  memory_console con;
  // With the edit unsaved, Esc asks first and takes Y as the answer.
  con.push_keys({key_for_char('7'), KC_TAB, KC_ESC, KEY_Y});
  EXPECT_EQ(run_program({"palvane", "SAMPLE.DAT"}, con), 0);
  EXPECT_EQ(con.keys_left(), 0u);
  EXPECT_EQ(read("SAMPLE.DAT"), original_);
}

// /I: the three information boxes of the start, then the two memory boxes
// over the editor, its key help already written.
TEST_F(editor_run_test, InfoOptionShowsTheMemoryBoxes) {
  // Three Enters close the boxes of the start and stop at the first memory box; a fourth moves on
  // to the second.
  for (int keys : {3, 4}) {
    memory_console con;
    for (int i = 0; i < keys; ++i) con.push_key(KC_ENTER);
    EXPECT_THROW(run_program({"palvane", "SAMPLE.DAT", "/I"}, con), key_queue_empty);
    EXPECT_TRUE(shows(con, keys == 3 ? "Memory Usage:" : "Memory Usage: (cont'd)"))
        << con.screen_text();
    // This text belongs to the editor beneath, which proves that it is drawn before the boxes.
    EXPECT_TRUE(shows(con, "To select field")) << con.screen_text();
  }
  memory_console con;
  // Five Enters for five boxes, then Esc for the editor itself.
  con.push_keys({KC_ENTER, KC_ENTER, KC_ENTER, KC_ENTER, KC_ENTER, KC_ESC});
  EXPECT_EQ(run_program({"palvane", "SAMPLE.DAT", "/I"}, con), 0);
  EXPECT_EQ(con.keys_left(), 0u);
}

}  // namespace
}  // namespace pv
