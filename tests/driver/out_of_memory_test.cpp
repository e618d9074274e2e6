// Running out of memory anywhere in a run of the sample: each accounted
// allocation refused in turn (alone, or with every one after it), up to the
// editor's first wait for a key; and std::bad_alloc from the memory that the
// accounts do not see, thrown by each operator new of the run in turn.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "console/keys.h"
#include "driver/driver.h"
#include "driver/run_batch.h"
#include "support/alloc.h"
#include "testlib/failing_new.h"
#include "testlib/sample.h"

namespace pv {
namespace {

namespace fs = std::filesystem;
namespace failing_new = testing::failing_new;
using testing::open_descriptors;

// Which accounted allocation is refused: the at-th (from 1) alone, or it
// and every one after it; 0 refuses none and only counts.
struct refusal {
  static inline long made = 0;
  static inline long at = 0;
  static inline bool from_then_on = false;
  static inline int category = -1;  // of the first one refused
};

bool refuse_nth(size_t, int category) {
  ++refusal::made;
  if (refusal::at <= 0) return false;
  bool refused =
      refusal::from_then_on ? refusal::made >= refusal::at : refusal::made == refusal::at;
  if (refused && refusal::made == refusal::at) refusal::category = category;
  return refused;
}

// One run with the n-th accounted allocation refused (alone or from then on)
// and, unless new_fail_at is negative, that operator new failing.
int run_refused(const std::vector<std::string>& args, console& con, run_setup setup, long at,
                bool from_then_on, long new_fail_at) {
  refusal::made = 0;
  refusal::at = at;
  refusal::from_then_on = from_then_on;
  setup.refuse_allocation = refuse_nth;
  failing_new::calls = 0;
  failing_new::fail_at = new_fail_at;
  failing_new::armed = new_fail_at >= 0;
  int code = run_program(args, con, setup);
  failing_new::armed = false;
  refusal::at = 0;
  return code;
}

// What the screen showed at each wait for a key; the test's own copies are
// not the run's allocations.
class watching_console : public memory_console {
 public:
  uint16_t read_key() override {
    bool armed = failing_new::armed;
    failing_new::armed = false;
    seen += screen_text();
    failing_new::armed = armed;
    return memory_console::read_key();
  }
  std::string seen;
};

bool blank_and_grey(const memory_console& con) {
  for (int r = 0; r < SCREEN_ROWS; ++r)
    for (int c = 0; c < SCREEN_COLS; ++c)
      if (con.cell(r, c) != make_cell(' ', 0x07)) return false;
  return con.cursor_visible();
}

// The run's stream for messages without a screen: what it wrote, and
// whether the screen had been put back each time it wrote.
struct message_capture {
  const memory_console* con = nullptr;
  std::string text{};
  bool after_restore = true;

  static ssize_t write(void* cookie, const char* buf, size_t n) {
    auto* c = static_cast<message_capture*>(cookie);
    bool armed = failing_new::armed;
    failing_new::armed = false;
    c->text.append(buf, n);
    c->after_restore = c->after_restore && blank_and_grey(*c->con);
    failing_new::armed = armed;
    return ssize_t(n);
  }
  // Unbuffered, so that each write is seen when it is made.
  FILE* open() {
    FILE* f = fopencookie(this, "w", cookie_io_functions_t{nullptr, write, nullptr, nullptr});
    if (f) setvbuf(f, nullptr, _IONBF, 0);
    return f;
  }
};

struct outcome {
  int code = -1;
  std::string seen;   // the screens of the waits for a key
  std::string after;  // the screen when the run was over
  bool cursor_visible = false;
  uint8_t attr = 0;
  std::string err;  // what the run wrote for want of a screen
  bool err_after_restore = false;
};

constexpr const char* REPORT = "Unable to allocate memory";

class out_of_memory_run : public testing::in_sample_folder<> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(in_sample_folder::SetUp());
    original_ = read("SAMPLE.DAT");
  }
  void TearDown() override {
    refusal::at = 0;
    failing_new::armed = false;
    in_sample_folder::TearDown();
  }
  static std::string read(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // The editor on the sample, left with ESC; a second key for a report.
  // With new_fail_at set, operator new is counted (and fails) in the run.
  static outcome run_sample(long at, bool from_then_on, long new_fail_at = -1) {
    watching_console con;
    con.push_keys({KC_ESC, KC_ESC});
    message_capture capture{&con};
    FILE* err = capture.open();
    run_setup setup;
    setup.batch_out = err;
    outcome out;
    out.code = run_refused({"palvane", "SAMPLE.DAT"}, con, setup, at, from_then_on, new_fail_at);
    out.seen = std::move(con.seen);
    out.after = con.screen_text();
    out.cursor_visible = con.cursor_visible();
    out.attr = con.attr_at(12, 40);
    fclose(err);
    out.err = capture.text;
    out.err_after_restore = capture.after_restore;
    return out;
  }

  static bool restored(const outcome& o) {
    std::string blank;
    for (int r = 0; r < 25; ++r) blank += std::string(80, ' ') + "\n";
    return o.after == blank && o.cursor_visible && o.attr == 0x07;
  }
  static bool boxed(const outcome& o) {
    return o.seen.find(REPORT) != std::string::npos &&
           o.seen.find("Fatal error") != std::string::npos &&
           o.seen.find("Press a key to exit the program") != std::string::npos;
  }
  // The report once the screen is back, where it stays to be read.
  static bool plain(const outcome& o) {
    return o.err == std::string(REPORT) + "\n" && o.err_after_restore;
  }

  std::string original_;
};

// Each refused alone: the report has room for its box but where the screen
// has no window registry yet; a page's cells refused are another page's
// given up.
TEST_F(out_of_memory_run, EveryAccountedAllocationRefusedAloneEndsInTheReport) {
  outcome whole = run_sample(0, false);
  ASSERT_EQ(whole.code, 0);
  ASSERT_NE(whole.seen.find("Boot Settings"), std::string::npos) << "the editor started";
  long count = refusal::made;
  ASSERT_GT(count, 100) << "the sample's description makes many records";

  long in_a_box = 0, given_up = 0, tables = 0;
  const size_t descriptors = open_descriptors();
  for (long n = 1; n <= count; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " of " + std::to_string(count));
    outcome o = run_sample(n, false);
    ASSERT_EQ(open_descriptors(), descriptors);
    ASSERT_TRUE(restored(o)) << o.after;
    if (o.code == 0 && refusal::category == CAT_SCREEN_ARRAY) {
      // A page not shown gives its cells up, and the run goes on.
      ASSERT_NE(o.seen.find("Boot Settings"), std::string::npos);
      ASSERT_FALSE(boxed(o) || plain(o));
      ++given_up;
      continue;
    }
    ASSERT_EQ(o.code, 3);
    ASSERT_NE(boxed(o), plain(o)) << o.seen << "\nerr: " << o.err;
    if (boxed(o)) ++in_a_box;
    if (refusal::category == TABLE_MEMORY) ++tables;
  }
  EXPECT_GT(given_up, 0);
  EXPECT_GT(tables, 0) << "the lookup tables were refused too";
  EXPECT_GE(in_a_box + given_up, count - 1);
  EXPECT_EQ(read("SAMPLE.DAT"), original_);
}

// From the n-th on nothing is given, not even the report's window.
TEST_F(out_of_memory_run, EveryAllocationRefusedFromTheNthOnEndsInThePlainReport) {
  run_sample(0, false);
  long count = refusal::made;
  for (long n = 1; n <= count; ++n) {
    SCOPED_TRACE("from allocation " + std::to_string(n) + " of " + std::to_string(count));
    outcome o = run_sample(n, true);
    ASSERT_EQ(o.code, 3);
    ASSERT_TRUE(restored(o)) << o.after;
    ASSERT_TRUE(plain(o)) << o.seen << "\nerr: " << o.err;
    ASSERT_FALSE(boxed(o));
  }
  EXPECT_EQ(read("SAMPLE.DAT"), original_);
}

// /A without a terminal, out of memory anywhere from the image to the save:
// the report on standard error, the image as it was, no temporary file left.
TEST_F(out_of_memory_run, EveryAllocationOfAnApplyRefusedLeavesTheImage) {
  std::ofstream("VALUES.BMS", std::ios::binary) << "$BootDelay 9\r\n";
  auto apply = [](long at, long new_fail_at = -1) {
    memory_console con(memory_console::options{true, true});
    FILE* err = tmpfile();
    run_setup setup;
    setup.batch_out = err;
    outcome out;
    out.code =
        run_refused({"palvane", "SAMPLE.DAT", "/Avalues"}, con, setup, at, false, new_fail_at);
    rewind(err);
    for (int c; (c = fgetc(err)) != EOF;) out.err += char(c);
    fclose(err);
    return out;
  };
  // The first run of a process also makes the statics' first allocations.
  apply(0, 0);
  outcome whole = apply(0, 0);
  ASSERT_EQ(whole.code, 0) << whole.err;
  ASSERT_NE(read("SAMPLE.DAT"), original_);
  long count = refusal::made, new_count = failing_new::calls;
  std::ofstream("SAMPLE.DAT", std::ios::binary) << original_;
  const size_t descriptors = open_descriptors();
  // Each accounted allocation refused, then each operator new failed.
  for (long n = 1; n <= count + new_count; ++n) {
    SCOPED_TRACE(n <= count ? "allocation " + std::to_string(n) + " of " + std::to_string(count)
                            : "operator new " + std::to_string(n - count));
    outcome o = n <= count ? apply(n) : apply(0, n - count);
    ASSERT_EQ(o.code, 3);
    ASSERT_EQ(o.err, "Fatal error: Unable to allocate memory\n");
    ASSERT_EQ(open_descriptors(), descriptors);
    ASSERT_EQ(read("SAMPLE.DAT"), original_);
    for (const auto& e : fs::directory_iterator("."))
      ASSERT_NE(e.path().filename().string().rfind(".palvane", 0), 0u) << e.path();
  }
}

// /C without a terminal, out of memory anywhere from the two images to the
// comparison written: the report alone, nothing on standard output, and
// neither image touched.
TEST_F(out_of_memory_run, EveryAllocationOfAComparisonRefusedEndsInTheReportAlone) {
  std::string other = original_;
  other[0x20000 - 0x2000 + 0x80] = 9;  // the boot delay
  std::ofstream("OTHER.DAT", std::ios::binary) << other;
  struct ended {
    int code;
    std::string err, out;
  };
  auto compare = [](long at, long new_fail_at = -1) {
    memory_console con(memory_console::options{true, true});
    FILE* err = tmpfile();
    FILE* out = tmpfile();
    run_setup setup;
    setup.batch_out = err;
    setup.export_out = fileno(out);
    ended o{run_refused({"palvane", "SAMPLE.DAT", "/COTHER"}, con, setup, at, false, new_fail_at),
            "", ""};
    for (FILE* f : {err, out}) {
      rewind(f);
      for (int c; (c = fgetc(f)) != EOF;) (f == err ? o.err : o.out) += char(c);
      fclose(f);
    }
    return o;
  };
  compare(0, 0);
  ended whole = compare(0, 0);
  ASSERT_EQ(whole.code, 1) << whole.err;
  ASSERT_EQ(whole.out, "Boot Settings: Boot delay (seconds): 3 → 9\n1 setting differs\n");
  long count = refusal::made, new_count = failing_new::calls;
  for (long n = 1; n <= count + new_count; ++n) {
    SCOPED_TRACE(n <= count ? "allocation " + std::to_string(n) + " of " + std::to_string(count)
                            : "operator new " + std::to_string(n - count));
    ended o = n <= count ? compare(n) : compare(0, n - count);
    ASSERT_EQ(o.code, 3);
    ASSERT_EQ(o.err, "Fatal error: Unable to allocate memory\n");
    ASSERT_EQ(o.out, "");
  }
  EXPECT_EQ(read("SAMPLE.DAT"), original_);
  EXPECT_EQ(read("OTHER.DAT"), other);
}

// The containers of the run (names, file names, lookup tables, the key
// table of the screen) throw where they find no memory.
TEST_F(out_of_memory_run, BadAllocFromEveryOperatorNewEndsInTheReport) {
  // The first run of a process also makes the statics' first allocations.
  run_sample(0, false, 0);
  outcome whole = run_sample(0, false, 0);
  ASSERT_EQ(whole.code, 0);
  long count = failing_new::calls;
  ASSERT_GT(count, 10);
  const size_t descriptors = open_descriptors();
  for (long n = 1; n <= count; ++n) {
    SCOPED_TRACE("operator new " + std::to_string(n) + " of " + std::to_string(count));
    outcome o = run_sample(0, false, n);
    ASSERT_EQ(open_descriptors(), descriptors);
    ASSERT_EQ(o.code, 3);
    ASSERT_TRUE(restored(o)) << o.after;
    ASSERT_NE(boxed(o), plain(o)) << o.seen << "\nerr: " << o.err;
  }
  EXPECT_EQ(read("SAMPLE.DAT"), original_);
}

}  // namespace
}  // namespace pv
