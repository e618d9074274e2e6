#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "screen/cfl.h"
#include "screen/state.h"
#include "support/base.h"
#include "testlib/harness.h"

namespace pv {
namespace {

// Both sets are compared whole, with the loaded table and with the block in the executable, so the
// order of the bytes matters as much as their values.
const std::vector<uint8_t> colour_bytes = {0x0E, 0x0E, 0x4F, 0x74, 0x03, 0x0C, 0x0A, 0x17};
const std::vector<uint8_t> mono_bytes = {0x07, 0x07, 0x70, 0x70, 0x07, 0x0F, 0x0F, 0x70};

// Reads one byte at a time because the source is volatile and cannot be handed to the usual copy
// functions.
std::vector<uint8_t> bytes_of(const volatile uint8_t* p, size_t n) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < n; ++i) out.push_back(uint8_t(p[i]));
  return out;
}

// Changes a stored byte for one test and puts it back.
class patched {
 public:
  // The old value is read in the initialiser list, before the body overwrites it. The byte must
  // outlive this object, which holds a reference to it.
  patched(volatile uint8_t& byte, uint8_t value) : byte_(byte), saved_(byte) { byte_ = value; }
  ~patched() { byte_ = saved_; }

 private:
  volatile uint8_t& byte_;
  uint8_t saved_;
};

class display : public ::testing::Test {
 protected:
  memory_console& attach(bool colours) {
    con_ = std::make_unique<memory_console>(memory_console::options{colours, false});
    attach_console(con_.get());
    return *con_;
  }
  testing::started_run<layer::screen> run_;
  std::unique_ptr<memory_console> con_;
};

TEST(stored_colours, lie_in_the_executable_file_in_order_behind_the_settings_byte) {
  // The marker with its terminator takes 20 bytes and the three sets of 8 take 24, which makes 44.
  static_assert(sizeof(colour_storage_block) == 44);
  static_assert(offsetof(patchable_data, colours) == 1);

  // On Linux this path is the running executable itself.
  std::ifstream in("/proc/self/exe", std::ios::binary);
  ASSERT_TRUE(in);
  std::ostringstream content;
  content << in.rdbuf();
  const std::string file = content.str();

  // Built here, so that the test's own constants cannot form the same block.
  std::string marker = std::string("ZELOK Color") + " Storage";
  // Appended as a character, so the zero byte counts towards the length.
  std::string block = marker + '\0';
  ASSERT_EQ(block.size(), 20u);
  for (const auto* part : {&colour_bytes, &colour_bytes, &mono_bytes})
    block.append(part->begin(), part->end());

  std::vector<size_t> found;
  // Searching on from the next byte finds further copies, and more than one would leave it unclear
  // which block to change.
  for (size_t at = file.find(block); at != std::string::npos; at = file.find(block, at + 1))
    found.push_back(at);
  ASSERT_EQ(found.size(), 1u);
  // Without this check the index one before the block could run below the start of the file.
  ASSERT_GT(found[0], 0u);
  EXPECT_EQ(file[found[0] - 1], '\0');  // display_settings, all bits clear
}

TEST_F(display, attaching_loads_the_stored_table_as_patched) {
  // Patched before attaching, because attaching is what copies the stored table.
  patched alert(patch_data.colours.colour_table[CLR_ALERT], 0x5A);
  attach(false);
  EXPECT_EQ(colour(CLR_ALERT), 0x5A);
  EXPECT_EQ(colour(CLR_BACKGROUND), 0x0E);  // the stored table even on a monochrome console
}

TEST_F(display, detection_chooses_the_set_and_the_output_path) {
  struct row {
    bool colours;
    uint8_t settings;
    uint16_t result;
    uint16_t segment;
    uint8_t direct;
    uint8_t day_first;
  };
  const row rows[] = {
      {true, 0x00, 1, 0xB800, 1, 0},  {false, 0x00, 0, 0xB000, 1, 0}, {true, 0x02, 1, 0xB800, 0, 0},
      {false, 0x02, 0, 0xB000, 0, 0}, {true, 0x04, 1, 0xB800, 1, 1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(::testing::Message()
                 << "colours " << r.colours << " settings " << int(r.settings));
    the<cfl_state>() = cfl_state{};
    patched settings(patch_data.display_settings, r.settings);
    memory_console& con = attach(r.colours);
    EXPECT_EQ(init_display(), r.result);
    const cfl_state& s = the<cfl_state>();
    EXPECT_EQ(s.colour_display, r.result);
    EXPECT_EQ(s.video_segment, r.segment);
    EXPECT_EQ(s.direct_video, r.direct);
    EXPECT_EQ(con.immediate(), r.direct == 0);
    EXPECT_EQ(s.day_first, r.day_first);
    EXPECT_EQ(bytes_of(s.colour_table, 8), r.result ? colour_bytes : mono_bytes);
  }
}

// Setting 0x00 fills the first entry and 0x02 the second. Ten cells from column 75 leave five on
// the row, and three from column 78 leave two; the rest is cut, not wrapped.
TEST_F(display, both_output_paths_leave_the_same_screen) {
  std::string screens[2];
  for (uint8_t settings : {0x00, 0x02}) {
    patched p(patch_data.display_settings, settings);
    memory_console& con = attach(true);
    init_display();
    clear_screen(0x1E);
    const uint16_t run[3] = {make_cell('a', 0x70), make_cell('b', 0x71), make_cell('c', 0x72)};
    put_cell('x', 0x4F, 2, 3);
    fill_cells(4, 75, 10, '-', 0x0A);  // runs off the right edge
    copy_cells(run, 24, 78, 3);
    std::string& out = screens[settings ? 1 : 0];
    out = con.screen_text();
    // The attributes are added to the text, so a difference in colour alone also fails the
    // comparison.
    for (int r = 0; r < SCREEN_ROWS; ++r)
      for (int c = 0; c < SCREEN_COLS; ++c) out += char(con.attr_at(r, c));
    EXPECT_EQ(con.row_text(4).substr(70), "     -----");
    EXPECT_EQ(con.row_text(24).substr(78), "ab");
    EXPECT_EQ(con.attr_at(2, 3), 0x4F);
  }
  EXPECT_EQ(screens[0], screens[1]);
}

// The cursor is moved away first, so that finding it at 0,0 proves something. Without an argument
// the attribute is 0x07.
TEST_F(display, clear_screen_uses_the_attribute_and_homes_the_cursor) {
  memory_console& con = attach(true);
  put_cell('x', 0x4F, 10, 10);
  set_cursor_pos(0, 12, 30);
  clear_screen(0x17);
  EXPECT_EQ(con.char_at(10, 10), ' ');
  EXPECT_EQ(con.attr_at(24, 79), 0x17);
  EXPECT_EQ(con.cursor_row(), 0);
  EXPECT_EQ(con.cursor_col(), 0);
  clear_screen();
  EXPECT_EQ(con.attr_at(0, 0), 0x07);
}

// Just the value 1 shows the cursor; 2 hides it as 0 does. The shape reads as 0x0607, first line
// in the high byte, even while hidden.
TEST_F(display, show_cursor_toggles_bit_5_and_keeps_the_shape) {
  memory_console& con = attach(true);
  set_cursor_shape(6, 7);
  for (int on : {0, 1, 2, 1}) {
    show_cursor(on);
    EXPECT_EQ(con.cursor_visible(), on == 1) << on;
    EXPECT_EQ(get_cursor_shape(), 0x0607) << on;
  }
}

// read_key reduces a character key to its low byte, so 0x1E61 gives 0x61, the letter a, while the
// arrow key keeps its full code. read_key_code returns the full code for Enter too. An empty queue
// throws instead of waiting.
TEST_F(display, keys_come_in_full_and_short_form) {
  memory_console& con = attach(true);
  con.push_keys({KC_ENTER, KC_UP, 0x1E61, KC_F1, KC_ENTER});
  EXPECT_EQ(key_ready(), 1);
  EXPECT_EQ(read_key(), 13);
  EXPECT_EQ(read_key(), KC_UP);
  EXPECT_EQ(read_key(), 'a');
  EXPECT_EQ(read_key_code(), KC_F1);
  EXPECT_EQ(read_key_code(), KC_ENTER);
  EXPECT_EQ(key_ready(), 0);
  EXPECT_THROW(read_key(), key_queue_empty);
  beep();
  EXPECT_EQ(con.bells(), 1);
}

}  // namespace
}  // namespace pv
