// --help, -h and --version: the words a Linux user tries first.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "console/keys.h"
#include "driver/driver.h"
#include "driver/run_batch.h"
#include "driver/run_binary.h"
#include "driver/state.h"
#include "testlib/elf_file.h"
#include "testlib/harness.h"
#include "testlib/temp_dir.h"

namespace pv {
namespace {

namespace fs = std::filesystem;
using testing::run_batch;
using testing::run_result;

constexpr const char* TITLE_LINE = "ZELOK Palvane Version 127\n";
constexpr const char* USAGE_START = "Usage: palvane [name of binary file] [options]\n";

// Standard output is kept apart from the run's own result because it comes back through the
// descriptor in export_out.
struct captured {
  run_result run;
  std::string out;  // what the run wrote to standard output
};

// Replaces any export_out the caller put in setup; the other fields pass through. A temporary file
// takes the output because nothing reads it until run_batch returns, when a full pipe would block.
captured run_with_stdout(const std::vector<std::string>& args, run_setup setup = {}) {
  FILE* out = tmpfile();
  setup.export_out = fileno(out);
  captured c{run_batch(args, setup), ""};
  // The run writes through the descriptor, which shares its file offset with the stream, so the
  // rewind below is needed to read from the first byte.
  rewind(out);
  for (int ch; (ch = fgetc(out)) != EOF;) c.out += char(ch);
  fclose(out);
  return c;
}

class in_temp_dir {
 public:
  in_temp_dir() : old_(fs::current_path()) { fs::current_path(dir_.path()); }
  // The body runs before the members are destroyed, so the process has left the folder by the time
  // dir_ goes.
  ~in_temp_dir() { fs::current_path(old_); }

 private:
  testing::temp_dir dir_{{.prefix = "palvane-help"}};
  fs::path old_;
};

TEST(HelpAndVersion, AskedForTheyEndWithZero) {
  in_temp_dir dir;
  // A file of the word's name does not make it an image name.
  std::fclose(std::fopen("--help", "w"));
  // The words leave out the program name. err_start is matched as a prefix, out as a whole.
  struct {
    std::vector<std::string> words;
    int code;
    std::string err_start, out;
  } cases[] = {
      {{"--help"}, 0, USAGE_START, ""},
      {{"-h"}, 0, USAGE_START, ""},
      {{"rom", "--help"}, 0, USAGE_START, ""},
      {{"--version"}, 0, "", TITLE_LINE},
      {{"rom", "/A", "--version"}, 0, "", TITLE_LINE},
      // The first word that ends the run decides.
      {{"--version", "--help"}, 0, "", TITLE_LINE},
      {{"/?", "--version"}, 3, USAGE_START, ""},
      {{"/Z", "--help"}, 3, "Error: Bad option: /Z\n", ""},
      {{"rom", "other", "--version"}, 3, "Error: Bad option: other\n", ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.words;
    args.insert(args.begin(), "palvane");
    SCOPED_TRACE(args[1]);
    captured r = run_with_stdout(args);
    EXPECT_EQ(r.run.code, c.code);
    EXPECT_EQ(r.run.err.substr(0, c.err_start.size()), c.err_start) << r.run.err;
    // An empty prefix matches whatever was written, so a silent run needs its own check.
    if (c.err_start.empty()) {
      EXPECT_EQ(r.run.err, "");
    }
    EXPECT_EQ(r.out, c.out);
  }
}

TEST(HelpAndVersion, ABoundCopyShowsItsOwnUsage) {
  in_temp_dir dir;
  std::string exe = testing::minimal_elf() + testing::bound_records(0x0102, "ROM.DAT", {});
  std::FILE* f = std::fopen("BOUND", "wb");
  std::fwrite(exe.data(), 1, exe.size(), f);
  std::fclose(f);
  // No ROM.DAT exists in this folder, so a code of 0 also shows that neither word needs the bound
  // image.
  captured help = run_with_stdout({"palvane", "-h"}, {.own_exe = "BOUND"});
  EXPECT_EQ(help.run.code, 0);
  EXPECT_NE(help.run.err.find("particular board or application."), std::string::npos);
  captured version = run_with_stdout({"palvane", "--version"}, {.own_exe = "BOUND"});
  EXPECT_EQ(version.run.code, 0);
  EXPECT_EQ(version.out, TITLE_LINE);
}

TEST(HelpAndVersion, OnAScreenHelpIsTheUsageWindow) {
  memory_console con;
  // One key is all the run gets: a second wait would find the queue empty and throw
  // key_queue_empty.
  con.push_key(KC_ENTER);
  EXPECT_EQ(run_program({"palvane", "--help"}, con), 0);
  EXPECT_EQ(con.key_waits(), 1);
}

TEST(HelpAndVersion, AVersionThatCannotBeWrittenSaysWhy) {
  // Opening /dev/full succeeds and each write to it fails with ENOSPC, so the error arises at the
  // write; descriptor -1 gives EBADF instead.
  int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  struct {
    int fd;
    std::string reason;
  } cases[] = {{-1, "Bad file descriptor"}, {full, "No space left on device"}};
  for (const auto& c : cases) {
    run_result r = run_batch({"palvane", "--version"}, {.export_out = c.fd});
    EXPECT_EQ(r.code, 3);
    EXPECT_NE(r.err.find("Unable to write to standard output: " + c.reason), std::string::npos)
        << r.err;
  }
  close(full);
}

// Any other word with a leading "-" is still an image name.
TEST(HelpAndVersion, OtherDashWordsNameTheImage) {
  for (std::string word : {"-H", "--HELP", "-help", "--versions", "-", "--", "-v"}) {
    // A fresh run for each word, so that binname can't be left over from the word before.
    testing::basic_test_run<layer::driver> run({.batch = true});
    EXPECT_EQ(run.exit_code_of([&] { read_arguments({"palvane", word}); }), -1) << word;
    EXPECT_EQ(the<driver_state>().binname, word);
  }
}

TEST(HelpAndVersion, TheProgramWritesItsVersionOnStandardOutput) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  auto r = testing::run_binary(PALVANE_BINARY, {"palvane", "--version"}, std::chrono::seconds(60),
                               "", fds[1]);
  // With this copy of the write end open, a program that wrote nothing would leave the read below
  // waiting instead of at end of file.
  close(fds[1]);
  char buf[256];
  ssize_t n = read(fds[0], buf, sizeof buf);
  close(fds[0]);
  EXPECT_EQ(r.code(), 0);
  EXPECT_EQ(r.err, "");
  // A failed read gives -1, which as a size_t would be a huge length; it counts as no output.
  EXPECT_EQ(std::string(buf, n > 0 ? size_t(n) : 0), TITLE_LINE);
}

}  // namespace
}  // namespace pv
