// The bundled sample for tests: mksample's image beside the sample
// description, and (moment.h) a fixed moment for the patch stamp.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bcf/bcf.h"
#include "image/file.h"
#include "support/base.h"
#include "support/util.h"
#include "testlib/moment.h"
#include "testlib/temp_dir.h"

namespace pv::testing {

// Writes SAMPLE.DAT, @0102.BCF and COMMON.INC into dir. Use it under
// ASSERT_NO_FATAL_FAILURE.
inline void make_sample(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  fs::path mksample = fs::path(PALVANE_BINARY).parent_path() / "mksample";
  ASSERT_TRUE(fs::exists(mksample)) << "build the mksample target";
  ASSERT_EQ(std::system((mksample.string() + " " + (dir / "SAMPLE.DAT").string()).c_str()), 0);
  for (const char* name : {"@0102.BCF", "COMMON.INC"})
    fs::copy_file(fs::path(PALVANE_SOURCE_DIR) / "samples" / name, dir / name);
}

// Writes OTHER.DAT into dir: the image the sample is compared with, which
// differs from it in four settings. Use it under ASSERT_NO_FATAL_FAILURE.
inline void make_other_sample(const std::filesystem::path& dir) {
  namespace fs = std::filesystem;
  fs::path mksample = fs::path(PALVANE_BINARY).parent_path() / "mksample";
  ASSERT_EQ(
      std::system((mksample.string() + " " + (dir / "OTHER.DAT").string() + " --other").c_str()),
      0);
}

// A fixture's base: the sample in a fresh folder of its own, which the test
// works in and which goes when the test ends.
template <class Base = ::testing::Test>
class in_sample_folder : public Base {
 protected:
  void SetUp() override {
    folder_.emplace();
    dir_ = folder_->path();
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    ASSERT_NO_FATAL_FAILURE(make_sample(dir_));
  }
  void TearDown() override {
    if (!old_.empty()) std::filesystem::current_path(old_);
    folder_.reset();
  }
  std::filesystem::path dir_, old_;

 private:
  std::optional<temp_dir> folder_;
};

// Reads the sample in dir into the installed run, as the driver would.
inline void load_sample(const std::string& dir) {
  set_search_dir(dir);
  read_image(dir + "/SAMPLE.DAT");
  loaded_image& img = the_image();
  ASSERT_EQ(find_structures(img.found), 1);
  img.tzr_buf = img.found[0];
  decode_header(img.tzr_buf);
  read_description("@0102.BCF");
}

// A zeroed 32 KiB image in buf with a structure of the given length at 100h,
// and dir's @0102.BCF read over it into the installed run.
inline void load_described(const std::string& dir, std::vector<uint8_t>& buf, uint16_t length) {
  set_search_dir(dir);
  buf.assign(0x8000, 0);
  loaded_image& img = the_image();
  img.image_buf = buf.data();
  img.image_length = uint32_t(buf.size());
  img.tzr_buf = 0x100;
  img.structver = 0x0102;
  img.structlen = length;
  read_description("@0102.BCF");
}

}  // namespace pv::testing
