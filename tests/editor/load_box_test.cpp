// F6 in the editor on the sample: what a file has to say shows in one box at
// the end of the load, and a file that is no BMS text changes nothing.
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "console/keys.h"
#include "editor/changes.h"
#include "editor/scrnutil.h"
#include "editor/tzrwind.h"
#include "image/members.h"
#include "support/fileio.h"
#include "support/util.h"
#include "testlib/editor_start.h"
#include "testlib/harness.h"
#include "testlib/sample.h"
#include "testlib/temp_dir.h"

namespace pv {
namespace {

class load_box : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(testing::make_sample(dir.path())); }

  // F6 on the offered name, SAMPLE.BMS, then the keys; the editor runs
  // until they are used up.
  void load(const std::string& bms, const std::vector<uint16_t>& keys) {
    dir.write("SAMPLE.BMS", bms);
    ASSERT_NO_FATAL_FAILURE(testing::start_on_sample(run, dir.path()));
    run->con().push_keys({KC_F6, KC_ENTER});
    for (uint16_t k : keys) run->con().push_key(k);
    EXPECT_THROW(run_editor(), key_queue_empty);
  }
  size_t count(const std::string& text) {
    std::string screen = run->con().screen_text();
    size_t n = 0;
    for (size_t at = screen.find(text); at != std::string::npos; at = screen.find(text, at + 1))
      ++n;
    return n;
  }
  // The name F6 offers and opens: the image's, in capitals, with BMS.
  std::string offered() {
    std::string name = dir.path() + "/SAMPLE.BMS";
    for (char& c : name) c = ascii_upper(c);
    return name;
  }
  uint32_t value(const char* name) { return get_member_value(lookup_member(name)); }

  testing::temp_dir dir;
  std::unique_ptr<testing::test_run> run;
};

TEST_F(load_box, a_file_of_many_faults_shows_one_box_and_one_key_closes_it) {
  std::string bms;
  for (int i = 0; i < 50; ++i) bms += "$Rows 300\r\n";
  bms += "$BootDelay 9\r\n$ChipTable Raw\r\n    ( 1) 51\r\n$\r\n";
  load(bms, {});
  // As many messages as the box holds, then the counts of the others.
  EXPECT_EQ(count("Value 300 for Rows does not fit; 44 stored"), 20u);
  EXPECT_EQ(count("Bad 'Raw' line for ChipTable"), 1u);
  EXPECT_EQ(count("30 more like \"Value ... for ... does not fit; ... stored\""), 1u);
  EXPECT_EQ(count("1 error and 50 warnings in " + offered()), 1u);
  EXPECT_EQ(count("Press a key to continue"), 1u);

  load(bms, {KC_ENTER});
  EXPECT_EQ(count("does not fit"), 0u);
  EXPECT_EQ(value("BootDelay"), 9u);
  EXPECT_EQ(value("Rows"), 44u);
  EXPECT_TRUE(image_changed());
}

TEST_F(load_box, a_file_with_nul_bytes_is_refused_and_nothing_changes) {
  const std::string bms("$BootDelay 9\r\n\0", 15);
  load(bms, {});
  EXPECT_EQ(count("File " + offered() + " is not a BMS file: it holds"), 1u);
  EXPECT_EQ(count("NUL bytes"), 1u);
  load(bms, {KC_ENTER});
  EXPECT_EQ(value("BootDelay"), 3u);
  EXPECT_FALSE(image_changed());
  EXPECT_TRUE(list_changes().empty());
}

// A read that fails while the checked file is applied: what was stored
// before it stays, and the page shows it changed.
bool end_seen = false;
ssize_t fail_in_the_middle_after_the_end(int fd, void* buf, size_t n) {
  char link[64], path[4096] = {};
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  bool values = ::readlink(link, path, sizeof path - 1) > 0 && std::string(path).ends_with(".BMS");
  off_t at = ::lseek(fd, 0, SEEK_CUR);
  struct stat st {};
  if (values && end_seen && ::fstat(fd, &st) == 0 && at >= 65536 && at < st.st_size) {
    errno = EIO;
    return -1;
  }
  ssize_t r = ::read(fd, buf, n);
  if (values && r == 0) end_seen = true;
  return r;
}

TEST_F(load_box, a_read_that_fails_while_the_file_is_applied_keeps_what_came_before) {
  std::string bms = "$BootDelay 9\r\n";
  while (bms.size() < 100000) bms += "; no entry\r\n";
  bms += "$MemTest Thorough\r\n";
  io_calls saved = io();
  io().read = fail_in_the_middle_after_the_end;
  end_seen = false;
  // Fail at the critical-error prompt, then the error box.
  load(bms, {0x2146});
  io() = saved;
  EXPECT_EQ(count("Unable to read file " + offered() + ": Input/output"), 1u);
  EXPECT_EQ(count("before the failure are stored"), 1u);
  EXPECT_EQ(value("BootDelay"), 9u);
  EXPECT_EQ(value("MemTest"), 1u);
  EXPECT_TRUE(image_changed());
}

}  // namespace
}  // namespace pv
