// What the user typed reaches the run's messages as typed, and a program name
// longer than a message line still gives a usage text that ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "console/console.h"
#include "driver/driver.h"
#include "driver/run_batch.h"
#include "driver/run_binary.h"
#include "testlib/temp_dir.h"

namespace pv {
namespace {

namespace fs = std::filesystem;
using testing::child_outcome;
using testing::run_batch;
using testing::run_binary;
using testing::run_result;

// 75 letters are three more than the 72 a message line holds, so the name splits into 72 and 3;
// the "ppp" expected below is that remainder and depends on this length.
const std::string long_name(75, 'p');
const std::string first_line = std::string(72, 'p');

// The search resumes one character past each match's start, so overlapping matches count too: "aa"
// is found twice in "aaa".
size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(MessageText, NamesWithBackslashesShowAsTyped) {
  // Each backslash stands before a letter, as in \N, \T or \n, so text that went through escape
  // handling would no longer match.
  struct {
    std::vector<std::string> args;
    std::vector<std::string> shown;
  } cases[] = {
      {{"palvane", "C:\\NEW\\TEST.DAT"},
       {"Fatal error: Binary file C:\\NEW\\TEST.DAT not found\n"}},
      {{"palvane", "sub\\Sample.Dat", "/I"},
       {"binname: sub\\Sample.Dat\n", "Fatal error: Binary file sub\\Sample.Dat not found\n"}},
      {{"tools\\pal\\vane", "ROM", "/I"}, {"Status: progname: tools\\pal\\vane\n"}},
      {{"palvane", "/Z\\n\\jr"}, {"Error: Bad option: /Z\\n\\jr\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    run_result r = run_batch(c.args);
    EXPECT_EQ(r.code, 3);
    for (const std::string& s : c.shown) EXPECT_NE(r.err.find(s), std::string::npos) << r.err;
  }
}

// The usage text names the program three times; each time all 75 letters
// show, 72 on one line and the rest on the next.
TEST(MessageText, UsageUnderANameLongerThanALine) {
  run_result r = run_batch({long_name, "/?"});
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.err.find("Usage: " + first_line + "\nppp [name of binary file] [options]\n\n"), 0u)
      << r.err;
  // Here the name starts on a fresh line after the opening quote, whereas "Usage: " shares its
  // line with the first 72 letters.
  EXPECT_NE(r.err.find("  Example: \"\n" + first_line + "\nppp KORB.DAT\" will edit"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(count_of(r.err, first_line + "\nppp "), 3u) << r.err;

  memory_console con;
  // No keys are queued, so the wait for a key throws and leaves the usage box on the screen to be
  // examined.
  EXPECT_THROW(run_program({long_name, "/?"}, con), key_queue_empty);
  std::string screen = con.screen_text();
  EXPECT_EQ(count_of(screen, "│ " + first_line + " │"), 3u) << screen;
  EXPECT_NE(screen.find("ppp [name of binary file] [options]"), std::string::npos) << screen;
}

TEST(MessageText, RealBinaryWithALongNameEnds) {
  const testing::temp_dir dir({.prefix = "palvane-name"});
  fs::path link = fs::path(dir.path()) / long_name;
  // The target is made absolute because a relative one would be resolved from the temporary
  // directory. The path also goes in as argv[0], yet the usage shows just its last part.
  fs::create_symlink(fs::absolute(PALVANE_BINARY), link);
  child_outcome r = run_binary(link.string(), {link.string(), "/?"}, std::chrono::seconds(60));
  // run_binary leaves ended false after 60 seconds or once 1 MiB of error output has arrived.
  ASSERT_TRUE(r.ended) << "still running, or writing without end: " << r.err.substr(0, 300);
  ASSERT_TRUE(WIFEXITED(r.status));
  EXPECT_EQ(WEXITSTATUS(r.status), 3);
  EXPECT_EQ(r.err.find("Usage: " + first_line + "\nppp [name of binary file] [options]\n"), 0u)
      << r.err;
  EXPECT_EQ(count_of(r.err, first_line + "\nppp "), 3u) << r.err;
}

}  // namespace
}  // namespace pv
