// /A through the whole program on the sample image and description.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bms/bms.h"
#include "driver/driver.h"
#include "driver/run_batch.h"
#include "image/write.h"
#include "testlib/elf_file.h"
#include "testlib/harness.h"
#include "testlib/sample.h"

namespace pv {
namespace {

namespace fs = std::filesystem;

// The sample's layout: a 128 KiB image, the structure 2000h before its end.
constexpr size_t IMAGE_SIZE = 0x20000;
constexpr size_t TZR = IMAGE_SIZE - 0x2000;
constexpr size_t STRUCT_LENGTH = 0x180;

// The sample in a directory of its own, which the test works in.
class apply_test : public testing::in_sample_folder<> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(in_sample_folder::SetUp());
    original_ = read("SAMPLE.DAT");
    timespec times[2] = {old_time, old_time};
    ASSERT_EQ(::utimensat(AT_FDCWD, "SAMPLE.DAT", times, 0), 0);
  }
  void TearDown() override {
    set_local_time_source(nullptr);
    in_sample_folder::TearDown();
  }

  static std::vector<uint8_t> read(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
  static void write(const std::string& name, const std::string& text) {
    std::ofstream(name, std::ios::binary) << text;
  }

  static constexpr timespec old_time{1234567890, 987654321};
  std::vector<uint8_t> original_;
};

uint8_t sum8(const std::vector<uint8_t>& image, size_t from, size_t to, size_t step = 1) {
  uint8_t s = 0;
  for (size_t i = from; i <= to; i += step) s = uint8_t(s + image[i]);
  return s;
}

TEST_F(apply_test, values_reach_the_image_with_stamp_and_checksums) {
  // Lower-case names and LF line ends: the file is found and read all the same.
  write("values.bms",
        "$BootDelay 9\n"
        "$MemTest Thorough\n"
        "$SignOn Applied from a script\n"
        "$OemId 2B\n");
  set_local_time_source(testing::march_1995);
  testing::run_result r = testing::run_batch({"palvane", "SAMPLE.DAT", "/Avalues"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "Status: Done updating binary file SAMPLE.DAT\n");

  std::vector<uint8_t> image = read("SAMPLE.DAT");
  ASSERT_EQ(image.size(), IMAGE_SIZE);
  auto at = [&](size_t offset) { return image[TZR + offset]; };
  EXPECT_EQ(at(0x80), 9);     // the boot delay
  EXPECT_EQ(at(0xD2), 9);     // and its LINK'ed copy
  EXPECT_EQ(at(0x83), 2);     // Thorough
  EXPECT_EQ(at(0xD0), 0x2B);  // the OEM id
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&image[TZR + 0x40])),
            "Applied from a script");
  // The patch stamp of this save.
  EXPECT_EQ(std::vector<uint8_t>(&image[TZR + 0x28], &image[TZR + 0x34]),
            (std::vector<uint8_t>{0x03, 0x17, 0xCB, 0x07, 0x0F, 0x07, 0x08, 0x00, 0x00, 0xA0, 0x7F,
                                  0x00}));

  // Every checksum holds: the structure, the BIOS, the option ROM's three.
  EXPECT_EQ(sum8(image, TZR, TZR + STRUCT_LENGTH - 1), 0);
  EXPECT_EQ(sum8(image, 0x10000, 0x1FFFF), 0);
  EXPECT_EQ(sum8(image, 0x0000, 0x7FFF, 2), 0);
  EXPECT_EQ(sum8(image, 0x0001, 0x7FFF, 2), 0);
  uint16_t words = 0;
  for (size_t i = 0x8000; i <= 0xFFFD; ++i) words = uint16_t(words + image[i]);
  EXPECT_EQ(uint16_t(words + (image[0xFFFE] | image[0xFFFF] << 8)), 0);

  // Outside the values, the stamp and the checksum bytes nothing changed.
  size_t changed_elsewhere = 0;
  for (size_t i = 0; i < IMAGE_SIZE; ++i) {
    bool expected = (i >= TZR + 0x40 && i < TZR + 0x80) || i == TZR + 0x80 || i == TZR + 0x83 ||
                    i == TZR + 0xD0 || i == TZR + 0xD2 || (i >= TZR + 0x28 && i < TZR + 0x34) ||
                    i == TZR + 0x23 || i == IMAGE_SIZE - 1;
    if (!expected && image[i] != original_[i]) ++changed_elsewhere;
  }
  EXPECT_EQ(changed_elsewhere, 0u);

  struct stat st {};
  ASSERT_EQ(::stat("SAMPLE.DAT", &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, old_time.tv_sec);
  EXPECT_EQ(st.st_mtim.tv_nsec, old_time.tv_nsec);
}

// The moment of the sample's own patch stamp: 23 March 2025, 15:07:08.
bool sample_stamp_time(std::tm& t) {
  testing::march_1995(t);
  t.tm_year = 125;
  return true;
}

// The values of an image, written out and applied to the sample at the
// moment of the sample's own stamp, make that image to the byte: the sample
// itself comes back, and the image that differs from it in a member, bits,
// a list and a table row becomes the sample's twin.
TEST_F(apply_test, the_image_s_own_values_give_back_the_identical_image) {
  ASSERT_NO_FATAL_FAILURE(testing::make_other_sample(dir_));
  for (const char* source : {"SAMPLE.DAT", "OTHER.DAT"}) {
    SCOPED_TRACE(source);
    std::vector<uint8_t> expected = read(source);
    fs::copy_file(source, "SOURCE.DAT", fs::copy_options::overwrite_existing);
    fs::remove("OWN.BMS");
    testing::run_result e = testing::run_batch({"palvane", "SOURCE.DAT", "/Eown"});
    ASSERT_EQ(e.code, 0) << e.err;
    EXPECT_EQ(read("SOURCE.DAT"), expected);
    write("SAMPLE.DAT", std::string(original_.begin(), original_.end()));
    // Saved at the moment of its own stamp, the image is the same to the byte.
    set_local_time_source(sample_stamp_time);
    testing::run_result r = testing::run_batch({"palvane", "SAMPLE.DAT", "/Aown"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "Status: Done updating binary file SAMPLE.DAT\n");
    std::vector<uint8_t> image = read("SAMPLE.DAT");
    ASSERT_EQ(image.size(), expected.size());
    for (size_t i = 0; i < image.size(); ++i)
      if (image[i] != expected[i]) ADD_FAILURE() << "image byte " << i << " differs";
  }
}

// Reads of values.bms fail after its first buffer; every other read works.
int bms_reads = 0;
ssize_t failing_bms_read(int fd, void* buf, size_t n) {
  char link[64], path[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t length = ::readlink(link, path, sizeof path - 1);
  if (length > 0) {
    path[length] = 0;
    if (std::string(path).ends_with("/values.bms") && bms_reads++ > 0) {
      errno = EIO;
      return -1;
    }
  }
  return ::read(fd, buf, n);
}

TEST_F(apply_test, a_failed_read_of_the_bms_file_stores_and_saves_nothing) {
  // The first buffer holds a value; the read after it fails.
  std::string values = "$BootDelay 9\n";
  while (values.size() < 6000) values += "; a line of no entry\n";
  write("values.bms", values + "$MemTest Thorough\n");
  io_calls saved = io();
  io().read = failing_bms_read;
  bms_reads = 0;
  testing::run_result r = testing::run_batch({"palvane", "SAMPLE.DAT", "/Avalues"});
  io() = saved;
  EXPECT_EQ(bms_reads, 2);
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.err, "Fatal error: Unable to read BMS file VALUES.BMS: Input/output error\n");
  EXPECT_EQ(read("SAMPLE.DAT"), original_);
  struct stat st {};
  ASSERT_EQ(::stat("SAMPLE.DAT", &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, old_time.tv_sec);
  EXPECT_EQ(st.st_mtim.tv_nsec, old_time.tv_nsec);
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(dir_)) files += entry.is_regular_file();
  EXPECT_EQ(files, 4u);  // the image, the description, its include, the values
}

TEST_F(apply_test, a_missing_bms_file_leaves_the_image_alone) {
  testing::run_result r = testing::run_batch({"palvane", "SAMPLE.DAT", "/Ax.txt"});
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.err, "Fatal error: Unable to open BMS file X.BMS: No such file or directory\n");
  EXPECT_EQ(read("SAMPLE.DAT"), original_);
}

TEST_F(apply_test, without_a_terminal_only_a_bms_file_can_be_applied) {
  testing::run_result r = testing::run_batch({"palvane", "SAMPLE.DAT"});
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.err,
            "Fatal error: The editor needs a terminal; use /A to apply a BMS file without one.\n");
  EXPECT_EQ(read("SAMPLE.DAT"), original_);
}

TEST_F(apply_test, an_absolute_path_is_the_image_and_slash_options_keep_their_meaning) {
  write("values.bms", "$BootDelay 7\r\n");
  fs::create_directory("sub");
  fs::rename("values.bms", "sub/values.bms");
  std::string image = (dir_ / "SAMPLE.DAT").string();
  std::string values = (dir_ / "sub" / "values").string();
  // The value file by an absolute path after /A, and the search directory after /S.
  testing::run_result r =
      testing::run_batch({"palvane", image, "/A" + values, "/S" + (dir_ / "sub").string()});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "Status: Done updating binary file " + image + "\n");
  EXPECT_EQ(read("SAMPLE.DAT")[TZR + 0x80], 7);

  // A word that names no file is an option still.
  r = testing::run_batch({"palvane", (dir_ / "NOSUCH.DAT").string()});
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.err.find("Error: Bad option: " + (dir_ / "NOSUCH.DAT").string()), 0u) << r.err;
}

// With /B the binding is the run's one job: /A is not carried out.
TEST_F(apply_test, binding_leaves_the_values_unapplied) {
  write("EXE", testing::minimal_elf());
  write("X.BMS", "$BootDelay 9\r\n");
  testing::run_result r =
      testing::run_batch({"palvane", "SAMPLE.DAT", "/Bboard", "/Ax"}, {.own_exe = "EXE"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "Status: Done binding, BOARD.EXE created\n");
  EXPECT_TRUE(fs::exists("BOARD.EXE"));
  EXPECT_EQ(read("SAMPLE.DAT"), original_);
}

}  // namespace
}  // namespace pv
