#include "image/write.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "image/state.h"
#include "testlib/harness.h"
#include "testlib/moment.h"
#include "testlib/temp_dir.h"

namespace pv {
namespace {

using testing::temp_dir;
using testing::test_run;

bool no_clock(std::tm&) {
  return false;
}

class write_image_test : public ::testing::Test {
 protected:
  static constexpr uint32_t TZR = 0x100;
  static constexpr uint16_t LENGTH = 0x40;

  write_image_test() : run(test_run::options{.batch = true}) { set_image(0x400); }
  ~write_image_test() override {
    set_local_time_source(nullptr);
    the<image_state>().image_buf = nullptr;
  }

  void set_image(uint32_t length) {
    image = std::vector<uint8_t>(length, 0);  // exactly as long, for the sanitizer
    image_state& img = the<image_state>();
    img.image_buf = image.data();
    img.image_length = length;
    img.tzr_buf = TZR;
    img.structlen = LENGTH;
  }
  uint8_t& structure(uint32_t offset) { return image[TZR + offset]; }
  std::vector<uint8_t> bytes(uint32_t from, uint32_t count) const {
    return std::vector<uint8_t>(image.begin() + from, image.begin() + from + count);
  }
  void rule(uint32_t start, uint32_t end, uint32_t at, uint16_t mode, uint16_t size) {
    append_checksum_record(start, end, at, mode, size);
  }
  uint8_t sum8(uint32_t from, uint32_t to) const {
    uint8_t s = 0;
    for (uint32_t i = from; i <= to; ++i) s = uint8_t(s + image[i]);
    return s;
  }

  std::vector<uint8_t> image;  // outlives the run, which points at it
  test_run run;
};

TEST_F(write_image_test, structure_checksum_under_both_sign_rules) {
  struct {
    bool negated;
    uint32_t image_length;  // a small image cuts the structure short
    uint8_t expected;
  } cases[] = {
      {true, 0x400, 0xCC},
      {false, 0x400, 0x34},
      // Only structure bytes 0 to 2Fh exist: 0x1220 + 5 + 8 = 0x122D.
      {true, TZR + 0x30, 0xD3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    set_image(c.image_length);
    description& m = the_description();
    m.checksum_offset = 0x23;
    m.checksum_negated = c.negated;
    // 20h bytes of 91h, a 5 and 15 ones: 0x1234. The stale checksum does
    // not count, nor do the bytes around the structure.
    for (uint32_t i = 0; i < 0x20; ++i) structure(i) = 0x91;
    structure(0x23) = 0x77;
    structure(0x24) = 0x05;
    for (uint32_t i = 0x28; i < 0x37; ++i)
      if (TZR + i < c.image_length) structure(i) = 0x01;
    image[TZR - 1] = 0x55;
    if (TZR + LENGTH < c.image_length) structure(LENGTH) = 0x55;
    apply_checksums();
    EXPECT_EQ(structure(0x23), c.expected);
    EXPECT_EQ(structure(0x24), 0x05);  // only one byte of the member is written
  }
}

// One image rule at a time on an image of 0x400 bytes whose byte i is i & 0xFF,
// unless a case sets bytes of its own.
TEST_F(write_image_test, image_rules_store_the_negated_sum) {
  struct {
    const char* what;
    std::vector<std::pair<uint32_t, uint8_t>> set;  // bytes put after the pattern
    bool zero_fill;
    uint32_t start, end, at;
    uint16_t mode, size;
    std::vector<uint8_t> stored;
  } cases[] = {
      // Odd bytes 1, 3, ..., 255 add up to 0x4000.
      {"odd to word", {}, false, 0x100, 0x1FF, 0x200, CK_ODD, CK_WORD, {0x00, 0xC0}},
      // Even bytes 0, 2, ..., 254 add up to 0x3F80.
      {"even to word", {}, false, 0x100, 0x1FF, 0x200, CK_EVEN, CK_WORD, {0x80, 0xC0}},
      // 0 + 1 + ... + 255 = 0x7F80, less the word's own 10h and 11h: 0x7F5F.
      {"word inside",
       {{0x10, 0xAA}, {0x11, 0xBB}},
       false,
       0x000,
       0x0FF,
       0x010,
       CK_ALL,
       CK_WORD,
       {0xA1, 0x80}},
      {"even from an odd start",
       {{0x100, 0x21}, {0x101, 0x40}, {0x300, 0x99}},
       true,
       0x101,
       0x101,
       0x300,
       CK_EVEN,
       CK_BYTE,
       {0xDF}},
      {"odd start beyond the end",
       {{0x100, 0x21}, {0x101, 0x40}, {0x300, 0x99}},
       true,
       0x100,
       0x100,
       0x300,
       CK_ODD,
       CK_BYTE,
       {0x00}},
      // Start, end and position past the image are taken at its last byte.
      {"clamped",
       {{0x3FE, 0x05}, {0x3FF, 0x99}},
       true,
       0x3FE,
       0xFFFFFFFF,
       0x12345678,
       CK_ALL,
       CK_BYTE,
       {0xFB}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    set_image(0x400);
    run_context fresh_model;
    start_model(fresh_model);
    if (!c.zero_fill)
      for (uint32_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i);
    for (auto [pos, value] : c.set) image[pos] = value;
    std::vector<uint8_t> before = image;
    rule(c.start, c.end, c.at, c.mode, c.size);
    apply_checksums();
    uint32_t at = std::min<uint32_t>(c.at, 0x3FF);
    EXPECT_EQ(bytes(at, uint32_t(c.stored.size())), c.stored);
    // Nothing but the checksum changes.
    for (uint32_t i = 0; i < image.size(); ++i) {
      if (i >= at && i < at + c.stored.size()) continue;
      EXPECT_EQ(image[i], before[i]) << i;
    }
  }
}

TEST_F(write_image_test, whole_image_rule_makes_every_byte_add_up_to_zero) {
  // 292 bytes of FFh and one of 69h: 0x12345. The stale last byte counts as 0.
  for (int i = 0; i < 292; ++i) image[i] = 0xFF;
  image[292] = 0x69;
  image[0x3FF] = 0x77;
  rule(0, 0x3FF, 0x3FF, CK_ALL, CK_BYTE);
  apply_checksums();
  EXPECT_EQ(image[0x3FF], 0xBB);
  EXPECT_EQ(sum8(0, 0x3FF), 0);
}

TEST_F(write_image_test, rules_follow_the_structure_checksum_in_list_order) {
  description& m = the_description();
  m.checksum_offset = 0x23;
  m.checksum_negated = true;
  for (uint32_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 7 + 3);
  // The second rule covers the first rule's byte and the structure; the first
  // covers the structure checksum.
  rule(TZR, 0x1FF, 0x1FF, CK_ALL, CK_BYTE);
  rule(0, 0x3FF, 0x3FF, CK_ALL, CK_BYTE);
  apply_checksums();
  EXPECT_EQ(sum8(TZR, TZR + LENGTH - 1), 0);
  EXPECT_EQ(sum8(TZR, 0x1FF), 0);
  EXPECT_EQ(sum8(0, 0x3FF), 0);
}

TEST_F(write_image_test, a_word_at_the_last_byte_is_an_assertion) {
  // The CHECKSUM statement refuses it; a rule made otherwise never writes past the image.
  rule(0x3F0, 0x3FF, 0x3FF, CK_ALL, CK_WORD);
  EXPECT_EQ(run.exit_code_of([] { apply_checksums(); }), 3);
  EXPECT_EQ(run.batch_text().find("Assertion failure: rule->size != CK_WORD || at < last, file "
                                  "write.cpp, line "),
            0u)
      << run.batch_text();
}

TEST_F(write_image_test, bad_size_or_mode_is_an_assertion) {
  struct {
    uint16_t mode, size;
  } cases[] = {{CK_ALL, 2}, {3, CK_BYTE}};
  for (const auto& c : cases) {
    checksum_record r{nullptr, 0, 0xFF, 0xFF, c.mode, c.size};
    EXPECT_EQ(run.exit_code_of([&] { apply_image_checksum(&r); }), 3);
  }
  std::string text = run.batch_text();
  EXPECT_EQ(text.find("Assertion failure: FALSE, file write.cpp, line "), 0u) << text;
  EXPECT_NE(text.find("\nAssertion failure: FALSE, file write.cpp, line "), std::string::npos);
}

TEST_F(write_image_test, stamp_from_the_clock) {
  struct {
    const char* what;
    local_time_fn clock;
    uint16_t date, time, code, ver;
    std::vector<uint8_t> expected;  // structure bytes 0x28 to 0x33
  } cases[] = {
      {"every stamp",
       testing::march_1995,
       0x28,
       0x2C,
       0x30,
       0x32,
       {0x03, 0x17, 0xCB, 0x07, 0x0F, 0x07, 0x08, 0xEE, 0x00, 0xA0, 0x7F, 0x00}},
      {"code only",
       testing::march_1995,
       NOT_GIVEN,
       NOT_GIVEN,
       0x30,
       NOT_GIVEN,
       {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0x00, 0xA0, 0xEE, 0xEE}},
      // Without a clock the date and time of the last save stay.
      {"no clock",
       no_clock,
       0x28,
       0x2C,
       0x30,
       0x32,
       {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0x00, 0xA0, 0x7F, 0x00}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    set_image(0x400);
    std::fill(image.begin(), image.end(), 0xEE);
    description& m = the_description();
    m.ppdate_offset = c.date;
    m.pptime_offset = c.time;
    m.ppcode_offset = c.code;
    m.ppver_offset = c.ver;
    set_local_time_source(c.clock);
    stamp_image();
    EXPECT_EQ(bytes(TZR + 0x28, 12), c.expected);
    EXPECT_EQ(image[TZR + 0x27], 0xEE);
    EXPECT_EQ(image[TZR + 0x34], 0xEE);
  }

  // A date member at the very end of the image gets what fits.
  set_image(TZR + 0x2A);
  run_context fresh_model;
  start_model(fresh_model);
  the_description().ppdate_offset = 0x28;
  set_local_time_source(testing::march_1995);
  stamp_image();
  EXPECT_EQ(bytes(TZR + 0x28, 2), (std::vector<uint8_t>{0x03, 0x17}));
}

// ---- writing to a file

class write_file_test : public write_image_test {
 protected:
  std::string content() const { return std::string(image.begin(), image.end()); }
  static timespec mtime_of(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mtim;
  }
  static void set_mtime(const std::string& path, timespec t) {
    timespec times[2] = {t, t};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
  temp_dir dir;
};

TEST_F(write_file_test, saves_stamp_and_checksums_and_keeps_the_time_of_its_own_file) {
  description& m = the_description();
  m.checksum_offset = 0x23;
  m.checksum_negated = true;
  m.ppdate_offset = 0x28;
  m.pptime_offset = 0x2C;
  m.ppcode_offset = 0x30;
  m.ppver_offset = 0x32;
  rule(0, 0x3FF, 0x3FF, CK_ALL, CK_BYTE);
  for (uint32_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i ^ 0x5A);
  set_local_time_source(testing::march_1995);

  dir.write("ROM.DAT", std::string(0x400, 'x'));
  const timespec old_time{1000000000, 123456789};
  set_mtime(dir / "ROM.DAT", old_time);
  the<image_state>().image_path = dir / "ROM.DAT";

  // The same file named in other letter case keeps its time, to the nanosecond.
  EXPECT_EQ(run.exit_code_of([&] { write_image(dir / "rom.dat"); }), -1);
  std::string saved = dir.read("ROM.DAT");
  EXPECT_EQ(saved, content());
  EXPECT_EQ(saved.substr(TZR + 0x28, 12), std::string("\x03\x17\xCB\x07\x0F\x07\x08", 7) +
                                              saved.substr(TZR + 0x2F, 1) +
                                              std::string("\x00\xA0\x7F\x00", 4));
  uint8_t sum = 0;
  for (unsigned char c : saved.substr(TZR, LENGTH)) sum = uint8_t(sum + c);
  EXPECT_EQ(sum, 0);
  sum = 0;
  for (unsigned char c : saved) sum = uint8_t(sum + c);
  EXPECT_EQ(sum, 0);
  timespec kept = mtime_of(dir / "ROM.DAT");
  EXPECT_EQ(kept.tv_sec, old_time.tv_sec);
  EXPECT_EQ(kept.tv_nsec, old_time.tv_nsec);
  EXPECT_EQ(dir.entries(), (std::set<std::string>{"ROM.DAT"}));

  // Another name gets the time of this write, over an old file or as a new one.
  dir.write("COPY.DAT", "old copy");
  set_mtime(dir / "COPY.DAT", old_time);
  std::time_t before = std::time(nullptr);
  for (const char* name : {"COPY.DAT", "NEW.DAT"}) {
    EXPECT_EQ(run.exit_code_of([&] { write_image(dir / name); }), -1);
    EXPECT_EQ(dir.read(name), content());
    EXPECT_GE(mtime_of(dir / name).tv_sec, before - 1) << name;
  }
  EXPECT_EQ(run.batch_text(), "");
}

TEST_F(write_file_test, unwritable_directory_leaves_the_old_file) {
  dir.make_dir("ro");
  dir.write("ro/ROM.DAT", "old");
  ::chmod((dir / "ro/ROM.DAT").c_str(), 0666);
  ::chmod((dir / "ro").c_str(), 0555);
  int code;
  bool saved = true;
  {
    testing::as_unprivileged user;
    if (!user.ok()) GTEST_SKIP() << "cannot drop root's privileges";
    code = run.exit_code_of([&] { write_image(dir / "ro/ROM.DAT"); });
    // The editor's save says so and goes on.
    EXPECT_EQ(run.exit_code_of([&] { saved = save_image(dir / "ro/ROM.DAT"); }), -1);
  }
  EXPECT_EQ(code, 3);
  EXPECT_FALSE(saved);
  // The image itself may be written: the folder is what refuses the new file.
  const std::string message =
      "Unable to open " + dir / "ro/ROM.DAT" + " for saving: the folder is read-only ";
  EXPECT_EQ(testing::unwrapped(run.batch_text()), "Fatal error: " + message + "Error: " + message);
  EXPECT_EQ(dir.read("ro/ROM.DAT"), "old");
  EXPECT_EQ(dir.entries("ro"), (std::set<std::string>{"ROM.DAT"}));
}

int write_calls = 0;
ssize_t full_device(int, const void*, size_t) {
  ++write_calls;
  errno = ENOSPC;
  return -1;
}
ssize_t first_write_only(int fd, const void* buf, size_t n) {
  if (write_calls > 0) return full_device(fd, buf, n);
  ++write_calls;
  return ::write(fd, buf, n);
}
int failing_fsync(int) {
  errno = EIO;
  return -1;
}

// A device error answered with Fail (batch mode's answer), wherever it comes.
TEST_F(write_file_test, failed_writes_leave_the_old_file) {
  struct {
    const char* what;
    uint32_t length;
    ssize_t (*write)(int, const void*, size_t);
    int (*fsync)(int);
    const char* reason;
  } cases[] = {
      {"full before the end", 0x30000, full_device, ::fsync, "No space left on device"},
      // Longer than one write piece, so that a second piece is written.
      {"full after the first part", 0x280000, first_write_only, ::fsync, "No space left on device"},
      {"full at the flush", 0x400, full_device, ::fsync, "No space left on device"},
      {"flush fails", 0x400, ::write, failing_fsync, "Input/output error"},
  };
  std::string expected;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    set_image(c.length);
    dir.write("ROM.DAT", "old image");
    the<image_state>().image_path = dir / "ROM.DAT";
    io_calls saved = io();
    io().write = c.write;
    io().fsync = c.fsync;
    write_calls = 0;
    int code = run.exit_code_of([&] { write_image(dir / "ROM.DAT"); });
    // The editor's save: an error box, and the run goes on.
    write_calls = 0;
    bool stored = true;
    int save_code = run.exit_code_of([&] { stored = save_image(dir / "ROM.DAT"); });
    io() = saved;
    EXPECT_EQ(code, 3);
    EXPECT_EQ(save_code, -1);
    EXPECT_FALSE(stored);
    const std::string message = "Unable to write to " + dir / "ROM.DAT" + ": " + c.reason + " ";
    expected += "Fatal error: " + message + "Error: " + message;
    EXPECT_EQ(testing::unwrapped(run.batch_text()), expected);
    EXPECT_EQ(dir.read("ROM.DAT"), "old image");
    EXPECT_EQ(dir.entries(), (std::set<std::string>{"ROM.DAT"}));
  }
}

TEST_F(write_file_test, write_block_stops_at_the_first_short_piece) {
  set_image(0x280000);
  auto out = create_file(dir / "OUT.DAT");
  ASSERT_TRUE(out);
  io_calls saved = io();
  io().write = first_write_only;
  write_calls = 0;
  uint32_t written = write_block(*out, image.data(), uint32_t(image.size()));
  io() = saved;
  EXPECT_GT(written, 0u);
  EXPECT_LT(written, image.size());
  EXPECT_EQ(written % 1024, 0u);
  EXPECT_EQ(write_calls, 2);  // nothing more is tried after the failure
  out->discard();

  auto whole = create_file(dir / "OUT.DAT");
  for (uint32_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 13);
  EXPECT_EQ(write_block(*whole, image.data(), uint32_t(image.size())), image.size());
  ASSERT_TRUE(whole->commit());
  EXPECT_EQ(dir.read("OUT.DAT"), content());
}

}  // namespace
}  // namespace pv
