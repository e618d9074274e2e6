// What /A keeps of the image file it saves over: its bits, its owner and
// group, its time and the link that leads to it; and what it refuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "driver/driver.h"
#include "driver/run_batch.h"
#include "testlib/sample.h"
#include "testlib/temp_dir.h"

namespace pv {
namespace {

namespace fs = std::filesystem;

constexpr timespec OLD_TIME{1234567890, 987654321};

// The sample in a directory of its own, which the test works in.
class save_metadata : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    fs::current_path(d.path());
    ASSERT_NO_FATAL_FAILURE(testing::make_sample(d.path()));
    d.write("values.bms", "$BootDelay 9\r\n");
    original_ = d.read("SAMPLE.DAT");
  }
  void TearDown() override { fs::current_path(old_); }
  static void set_old_time(const std::string& name) {
    timespec times[2] = {OLD_TIME, OLD_TIME};
    ASSERT_EQ(::utimensat(AT_FDCWD, name.c_str(), times, 0), 0);
  }
  static struct stat stat_of(const std::string& name) {
    struct stat st {};
    EXPECT_EQ(::lstat(name.c_str(), &st), 0) << name;
    return st;
  }

  testing::temp_dir d;
  fs::path old_;
  std::string original_;
};

TEST_F(save_metadata, the_image_keeps_its_bits_owner_group_and_time) {
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown("SAMPLE.DAT", 4321, 8765), 0);
  }
  ASSERT_EQ(::chmod("SAMPLE.DAT", 02604), 0);
  ASSERT_NO_FATAL_FAILURE(set_old_time("SAMPLE.DAT"));
  const struct stat before = stat_of("SAMPLE.DAT");
  testing::run_result r = testing::run_batch({"palvane", "SAMPLE.DAT", "/Avalues"});
  ASSERT_EQ(r.code, 0) << r.err;
  const struct stat after = stat_of("SAMPLE.DAT");
  EXPECT_NE(d.read("SAMPLE.DAT"), original_);
  EXPECT_NE(after.st_ino, before.st_ino);  // a new file took the old one's place
  EXPECT_EQ(after.st_mode & 07777, 02604u);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  EXPECT_EQ(after.st_mtim.tv_sec, OLD_TIME.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, OLD_TIME.tv_nsec);
  EXPECT_EQ(d.entries(),
            (std::set<std::string>{"@0102.BCF", "COMMON.INC", "SAMPLE.DAT", "values.bms"}));
}

// The image named through a chain of two links: both stay links, and the
// file at the end is the one saved, with its time.
TEST_F(save_metadata, a_link_to_the_image_stays_a_link) {
  d.make_dir("store");
  fs::rename("SAMPLE.DAT", "store/real.dat");
  ASSERT_EQ(::symlink("real.dat", "store/middle.dat"), 0);
  ASSERT_EQ(::symlink("store/middle.dat", "BOARD.DAT"), 0);
  ASSERT_NO_FATAL_FAILURE(set_old_time("store/real.dat"));
  testing::run_result r = testing::run_batch({"palvane", "board.dat", "/Avalues"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(S_ISLNK(stat_of("BOARD.DAT").st_mode));
  EXPECT_TRUE(S_ISLNK(stat_of("store/middle.dat").st_mode));
  EXPECT_EQ(fs::read_symlink("BOARD.DAT"), "store/middle.dat");
  EXPECT_EQ(fs::read_symlink("store/middle.dat"), "real.dat");
  std::string saved = d.read("store/real.dat");
  EXPECT_EQ(saved.size(), original_.size());
  EXPECT_NE(saved, original_);
  const struct stat real = stat_of("store/real.dat");
  EXPECT_TRUE(S_ISREG(real.st_mode));
  EXPECT_EQ(real.st_mtim.tv_sec, OLD_TIME.tv_sec);
  EXPECT_EQ(real.st_mtim.tv_nsec, OLD_TIME.tv_nsec);
  EXPECT_EQ(d.entries("store"), (std::set<std::string>{"middle.dat", "real.dat"}));
}

// An image its bits keep from being written, and one in a folder that may
// not be written: refused before anything is touched.
TEST_F(save_metadata, what_may_not_be_written_is_refused_before_anything_changes) {
  struct {
    const char* what;
    mode_t file_mode, dir_mode;
    const char* reason;
  } cases[] = {
      {"a file only to read", 0444, 0777, "Permission denied"},
      // The image may be written, but the new file cannot go beside it.
      {"a folder only to read", 0666, 0555, "the folder is read-only"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(::chmod("SAMPLE.DAT", c.file_mode), 0);
    ASSERT_EQ(::chmod(d.path().c_str(), c.dir_mode), 0);
    ASSERT_NO_FATAL_FAILURE(set_old_time("SAMPLE.DAT"));
    const struct stat before = stat_of("SAMPLE.DAT");
    testing::run_result r;
    {
      testing::as_unprivileged user;
      if (!user.ok()) GTEST_SKIP() << "running as root and cannot take another user id";
      r = testing::run_batch({"palvane", "SAMPLE.DAT", "/Avalues"});
    }
    ASSERT_EQ(::chmod(d.path().c_str(), 0755), 0);
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.err,
              std::string("Fatal error: Unable to open SAMPLE.DAT for saving: ") + c.reason + "\n");
    const struct stat after = stat_of("SAMPLE.DAT");
    EXPECT_EQ(d.read("SAMPLE.DAT"), original_);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, c.file_mode);
    EXPECT_EQ(after.st_mtim.tv_nsec, OLD_TIME.tv_nsec);
    EXPECT_EQ(d.entries(),
              (std::set<std::string>{"@0102.BCF", "COMMON.INC", "SAMPLE.DAT", "values.bms"}));
  }
}

}  // namespace
}  // namespace pv
