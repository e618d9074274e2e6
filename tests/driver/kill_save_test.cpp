// The real program applying a BMS file to a large image, killed with
// SIGKILL at random moments: afterwards the image is the old one or the new
// one, never a mix, and nothing else is left in its folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "driver/run_batch.h"
#include "image/write.h"
#include "testlib/sample.h"
#include "testlib/temp_dir.h"

namespace pv {
namespace {

namespace fs = std::filesystem;

// 200 kills in all, in four tests that may run side by side.
constexpr int KILLS = 50;
// Large enough that the save takes a while, so that many kills land in it.
constexpr uint32_t IMAGE_SIZE = 4u << 20;
constexpr uint32_t TZR_POSITION = IMAGE_SIZE - 0x4000;
constexpr uint32_t STRUCT_LENGTH = 0x200;

// The header, the stamp and two values; the rest of the structure skipped.
const char* const DESCRIPTION =
    "VERSION 0102h \"Large board\"\n"
    "STRUCTDEF\n"
    "  $Signature 29 BYTES\n  $OldVers 1 BYTE\n  $HeadVers 1 BYTE\n  $StructVer 1 WORD\n"
    "  $StructLen 1 WORD\n  $Checksum 1 BYTE\n  SKIP 1 BYTE\n  $ProductCode 1 WORD\n"
    "  SKIP 1 BYTE\n  $PatchDate 4 BYTES\n  $PatchTime 4 BYTES\n  $PatchCode 1 WORD\n"
    "  $PatchVer 1 WORD\n  $TzrLoc 2 WORDS\n  BIOSSIZE\n  BIOSOFFSET\n  SKIP 192 BYTES\n"
    "  $Delay 1 BYTE\n  $Count 1 WORD\n  SKIP 250 BYTES\n  SKIP 3 BYTES\n"
    "ENDSTRUCT\n"
    "CHECKSUM TZR $Checksum\n"
    "PPDATE $PatchDate\nPPTIME $PatchTime\nPPCODE $PatchCode\nPPVER $PatchVer\n"
    "PAGE \"Board\"\n  EDIT $Delay \"Delay\" DECIMAL\n  EDIT $Count \"Count\" DECIMAL\nENDPAGE\n";

using testing::entries_of;
using testing::read_file;
using testing::write_file;

void make_large_board(const fs::path& dir) {
  fs::path mksample = fs::path(PALVANE_BINARY).parent_path() / "mksample";
  std::string command = mksample.string() + " " + (dir / "SAMPLE.DAT").string() + " --size " +
                        std::to_string(IMAGE_SIZE) + " --struct " + std::to_string(TZR_POSITION) +
                        ":new:1:0x0102:" + std::to_string(STRUCT_LENGTH) + ":0x4A21";
  ASSERT_EQ(std::system(command.c_str()), 0);
  write_file(dir / "@0102.BCF", DESCRIPTION);
  write_file(dir / "values.bms", "$Delay 9\r\n$Count 1234\r\n");
}

// Starts the program on the sample in dir, without a terminal; its standard
// error goes to *err, which ends when every process of the run has ended.
pid_t start_apply(const fs::path& dir, int* err) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(fds[1], 2);
    close(fds[0]);
    close(fds[1]);
    if (chdir(dir.c_str()) != 0) _exit(126);
    execl(PALVANE_BINARY, "palvane", "SAMPLE.DAT", "/Avalues", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  *err = fds[0];
  return pid;
}

// Waits for the end of what the run's processes write; false if it does not
// come within a minute.
bool drained(int err) {
  char buf[4096];
  for (;;) {
    pollfd p{err, POLLIN, 0};
    int ready = poll(&p, 1, 60000);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    ssize_t n = ::read(err, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      close(err);
      return n == 0;
    }
  }
  close(err);
  return false;
}

// The image /A saves at a fixed moment, made in this process in a folder of
// its own.
bool moment_a(std::tm& t) {
  return testing::march_1995(t);
}
bool moment_b(std::tm& t) {
  t = {};
  t.tm_year = 126, t.tm_mon = 10, t.tm_mday = 30, t.tm_hour = 22, t.tm_min = 44, t.tm_sec = 55;
  return true;
}
std::string saved_at(const fs::path& dir, local_time_fn moment) {
  fs::path old = fs::current_path();
  fs::current_path(dir);
  set_local_time_source(moment);
  testing::run_result r = testing::run_batch({"palvane", "SAMPLE.DAT", "/Avalues"});
  set_local_time_source(nullptr);
  std::string saved = read_file("SAMPLE.DAT");
  fs::current_path(old);
  EXPECT_EQ(r.code, 0) << r.err;
  return saved;
}

class KilledSave : public ::testing::TestWithParam<int> {};

TEST_P(KilledSave, LeavesTheOldImageOrTheNewOneAndNoOtherFile) {
  const testing::temp_dir scratch({.prefix = "palvane-kill"});
  const fs::path dir = scratch.path();
  fs::create_directory(dir / "work");
  fs::create_directory(dir / "ref");
  ASSERT_NO_FATAL_FAILURE(make_large_board(dir / "work"));
  for (const char* name : {"SAMPLE.DAT", "@0102.BCF", "values.bms"})
    fs::copy_file(dir / "work" / name, dir / "ref" / name);
  const std::string old_image = read_file(dir / "work/SAMPLE.DAT");
  const std::set<std::string> files = entries_of(dir / "work");

  // The new image at two moments: the bytes where they differ are the stamp
  // and the checksum over it, which a save at any moment may give.
  const std::string new_a = saved_at(dir / "ref", moment_a);
  write_file(dir / "ref/SAMPLE.DAT", old_image);
  const std::string new_b = saved_at(dir / "ref", moment_b);
  ASSERT_EQ(new_a.size(), old_image.size());
  ASSERT_EQ(new_b.size(), old_image.size());
  std::vector<size_t> stamp;
  for (size_t i = 0; i < new_a.size(); ++i)
    if (new_a[i] != new_b[i]) stamp.push_back(i);
  ASSERT_FALSE(stamp.empty());
  ASSERT_LT(stamp.size(), 16u);
  auto is_new = [&](std::string image) {
    if (image.size() != new_a.size()) return false;
    for (size_t i : stamp) image[i] = new_a[i];
    return image == new_a;
  };
  ASSERT_FALSE(is_new(old_image));

  // How long an undisturbed run takes, so that the kills spread over a run.
  auto run_time = [&] {
    auto begin = std::chrono::steady_clock::now();
    int err = -1;
    pid_t pid = start_apply(dir / "work", &err);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(drained(err));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    return std::chrono::steady_clock::now() - begin;
  };
  auto longest = std::max({run_time(), run_time(), run_time()});
  ASSERT_TRUE(is_new(read_file(dir / "work/SAMPLE.DAT")));
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(longest).count();

  const unsigned seed = std::random_device{}();
  SCOPED_TRACE(::testing::Message() << "seed " << seed << ", a run takes " << span << " us");
  std::mt19937 random(seed);
  std::uniform_int_distribution<long> moment(0, span);
  int stayed_old = 0, became_new = 0;
  bool image_is_old = false;
  for (int i = 0; i < KILLS; ++i) {
    if (!image_is_old) write_file(dir / "work/SAMPLE.DAT", old_image);
    long delay = moment(random);
    int err = -1;
    pid_t pid = start_apply(dir / "work", &err);
    ASSERT_GT(pid, 0);
    timespec wait{delay / 1000000, (delay % 1000000) * 1000};
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
    kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A child of the run may still be finishing what the run began.
    ASSERT_TRUE(drained(err));
    std::string image = read_file(dir / "work/SAMPLE.DAT");
    image_is_old = image == old_image;
    if (image_is_old) {
      ++stayed_old;
    } else {
      ASSERT_TRUE(is_new(image)) << "kill " << i << " after " << delay << " us left a mix";
      ++became_new;
    }
    ASSERT_EQ(entries_of(dir / "work"), files) << "kill " << i << " after " << delay << " us";
  }
  RecordProperty("stayed_old", stayed_old);
  RecordProperty("became_new", became_new);
}

INSTANTIATE_TEST_SUITE_P(quarters, KilledSave, ::testing::Values(1, 2, 3, 4));

}  // namespace
}  // namespace pv
