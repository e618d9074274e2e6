// The fuzz targets' own ground rules: nothing they type or pass leaves the
// workspace, every input starts from the sample, and every input ends.
#include "fuzz/fuzz_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "console/keys.h"

namespace pv::fuzz {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(fuzz_support, no_byte_types_a_directory_separator) {
  for (int b = 0; b < 256; ++b) {
    uint8_t ch = uint8_t(script_console::key_of_byte(uint8_t(b)));
    EXPECT_NE(ch, '/') << b;
    EXPECT_NE(ch, '\\') << b;
  }
  EXPECT_EQ(script_console::key_of_byte('a'), key_for_char('a'));
  EXPECT_EQ(script_console::key_of_byte(0x84), KC_F5);
}

TEST(fuzz_support, words_keep_an_option_slash_and_no_other) {
  const char in[] = "x/y\0/A../z\0a\\b\0/";
  std::vector<std::string> words = split_words(reinterpret_cast<const uint8_t*>(in), sizeof in - 1);
  EXPECT_EQ(words, (std::vector<std::string>{"x_y", "/A.._z", "a_b", "/"}));
}

TEST(fuzz_support, restoring_brings_back_the_sample_alone) {
  fs::path dir = workspace();
  std::string image = read(dir / "SAMPLE.DAT");
  ASSERT_EQ(image.size(), 0x20000u);
  write_file("SAMPLE.DAT", "broken");
  write_file("STRAY.BMS", "x");
  fs::create_directory(dir / "@0102.BCF.d");
  restore_workspace();
  EXPECT_EQ(read(dir / "SAMPLE.DAT"), image);
  EXPECT_FALSE(fs::exists(dir / "STRAY.BMS"));
  EXPECT_FALSE(fs::exists(dir / "@0102.BCF.d"));
  EXPECT_NE(read(dir / "SAMPLE.BMS").find("$BootDelay"), std::string::npos);
}

// A script that stops in a dialog, or in a changed editor, still ends the run.
TEST(fuzz_support, a_dry_script_ends_the_run) {
  for (std::string script : {"\x84",
                             "\x8D"
                             "5",
                             "\x8D"
                             "5\x89\x9a\x9a\x9a",
                             ""}) {
    restore_workspace();
    script_console con(reinterpret_cast<const uint8_t*>(script.data()), script.size());
    int code = run({"palvane", "SAMPLE.DAT"}, con);
    EXPECT_TRUE(code == 0 || code == 3) << code;
  }
}

}  // namespace
}  // namespace pv::fuzz
