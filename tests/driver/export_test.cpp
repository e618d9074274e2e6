// /E: the image's values written as a BMS file without the editor, to a
// named file or to standard output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "console/keys.h"
#include "driver/driver.h"
#include "driver/run_batch.h"
#include "driver/run_binary.h"
#include "image/write.h"
#include "support/fileio.h"
#include "testlib/elf_file.h"
#include "testlib/sample.h"
#include "testlib/temp_dir.h"

namespace pv {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

constexpr size_t IMAGE_SIZE = 0x20000;
constexpr size_t TZR = IMAGE_SIZE - 0x2000;
constexpr auto LIMIT = std::chrono::seconds(120);
constexpr uint16_t KEY_Y = 0x1559;
constexpr uint16_t KEY_N = 0x314E;

struct export_result {
  int code;
  std::string err;
  std::string out;  // what /E- wrote
};

// A batch run whose standard output is a file of its own.
export_result run_export(const std::vector<std::string>& args, run_setup setup = {}) {
  FILE* out = tmpfile();
  setup.export_out = fileno(out);
  testing::run_result r = testing::run_batch(args, setup);
  std::string text;
  rewind(out);
  for (int c; (c = fgetc(out)) != EOF;) text += char(c);
  fclose(out);
  return {r.code, r.err, text};
}

class export_test : public testing::in_sample_folder<> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(in_sample_folder::SetUp());
    original_ = read_file("SAMPLE.DAT");
  }
  void TearDown() override {
    set_local_time_source(nullptr);
    in_sample_folder::TearDown();
  }
  // The BMS file the editor's F5 writes for the image, under the offered name.
  std::string f5_file() {
    memory_console con;
    con.push_keys({KC_F5, KC_ENTER, KC_ESC});
    EXPECT_EQ(run_program({"palvane", "SAMPLE.DAT"}, con), 0);
    EXPECT_EQ(con.keys_left(), 0u);
    return read_file("SAMPLE.BMS");
  }
  std::string original_;
};

TEST_F(export_test, the_export_is_the_f5_file_to_the_byte) {
  std::string f5 = f5_file();
  ASSERT_NE(f5.find("$BootDelay 3\r\n"), std::string::npos) << f5;
  fs::remove("SAMPLE.BMS");

  export_result r = run_export({"palvane", "SAMPLE.DAT", "/Eout.txt"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "Status: Done writing BMS file OUT.BMS\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(read_file("OUT.BMS"), f5);

  r = run_export({"palvane", "SAMPLE.DAT", "/e-"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "Status: Done writing BMS file to standard output\n");
  EXPECT_EQ(r.out, f5);
  EXPECT_EQ(read_file("SAMPLE.DAT"), original_);
  EXPECT_EQ(testing::entries_of("."),
            (std::set<std::string>{"SAMPLE.DAT", "@0102.BCF", "COMMON.INC", "OUT.BMS"}));
}

TEST_F(export_test, the_program_writes_it_to_its_standard_output) {
  std::string f5 = f5_file();
  int out = ::open("STDOUT.BMS", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(out, 0);
  testing::child_outcome c =
      testing::run_binary(PALVANE_BINARY, {"palvane", "SAMPLE.DAT", "/E-"}, LIMIT, "", out);
  ::close(out);
  EXPECT_EQ(c.code(), 0) << c.err;
  EXPECT_EQ(c.err, "Status: Done writing BMS file to standard output\n");
  EXPECT_EQ(read_file("STDOUT.BMS"), f5);
}

TEST_F(export_test, applied_first_then_exported_as_the_saved_image_holds_it) {
  write_file("values.bms", "$BootDelay 9\r\n$SignOn From a script\r\n");
  set_local_time_source(testing::march_1995);
  export_result r = run_export({"palvane", "SAMPLE.DAT", "/Evalues.txt", "/Avalues"});
  // The values file stays: the export would replace it, and nobody can say yes.
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.err, "Fatal error: File VALUES.BMS already exists.  Not replaced.\n");
  EXPECT_EQ(read_file("SAMPLE.DAT"), original_);

  r = run_export({"palvane", "SAMPLE.DAT", "/Avalues", "/Eafter"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err,
            "Status: Done updating binary file SAMPLE.DAT\n"
            "Status: Done writing BMS file AFTER.BMS\n");
  std::string after = read_file("AFTER.BMS");
  EXPECT_NE(after.find("$BootDelay 9\r\n"), std::string::npos) << after;
  EXPECT_NE(after.find("$SignOn From a script\r\n"), std::string::npos) << after;
  EXPECT_NE(read_file("SAMPLE.DAT"), original_);
  // The same text as an export of the saved image in a run of its own.
  r = run_export({"palvane", "SAMPLE.DAT", "/E-"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, after);
}

TEST_F(export_test, applying_the_export_changes_nothing_but_the_stamp) {
  export_result r = run_export({"palvane", "SAMPLE.DAT", "/E-"});
  ASSERT_EQ(r.code, 0) << r.err;
  write_file("BACK.BMS", r.out);
  set_local_time_source(testing::march_1995);
  testing::run_result a = testing::run_batch({"palvane", "SAMPLE.DAT", "/Aback"});
  EXPECT_EQ(a.code, 0) << a.err;
  std::string image = read_file("SAMPLE.DAT");
  ASSERT_EQ(image.size(), original_.size());
  // The stamp, and the two checksums that cover it.
  auto stamp_or_sum = [](size_t i) {
    return (i >= TZR + 0x28 && i < TZR + 0x34) || i == TZR + 0x23 || i == IMAGE_SIZE - 1;
  };
  size_t stamp_changed = 0;
  for (size_t i = 0; i < image.size(); ++i) {
    if (image[i] == original_[i]) continue;
    if (stamp_or_sum(i))
      ++stamp_changed;
    else
      ADD_FAILURE() << "image byte " << i << " changed";
  }
  EXPECT_GT(stamp_changed, 0u);
}

TEST_F(export_test, an_existing_file_is_replaced_only_when_the_user_says_so) {
  write_file("out.bms", "kept\r\n");
  // In a terminal the question is asked: no ends the run, yes replaces it.
  for (uint16_t answer : {KEY_N, KEY_Y}) {
    SCOPED_TRACE(answer);
    memory_console con;
    con.push_keys({answer, KC_ENTER});
    int code = run_program({"palvane", "SAMPLE.DAT", "/EOUT"}, con);
    EXPECT_EQ(con.keys_left(), 0u);
    if (answer == KEY_N) {
      EXPECT_EQ(code, 3);
      EXPECT_EQ(read_file("out.bms"), "kept\r\n");
    } else {
      EXPECT_EQ(code, 0);
      EXPECT_NE(read_file("out.bms").find("$BootDelay 3\r\n"), std::string::npos);
    }
  }
  // The name found ignoring case is the one replaced; no second file appears.
  EXPECT_EQ(testing::entries_of("."),
            (std::set<std::string>{"SAMPLE.DAT", "@0102.BCF", "COMMON.INC", "out.bms"}));
}

TEST_F(export_test, a_failed_write_is_reported_and_never_counted_as_done) {
  int full = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  testing::run_result r =
      testing::run_batch({"palvane", "SAMPLE.DAT", "/E-"}, {.export_out = full});
  ::close(full);
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.err, "Fatal error: Unable to write to standard output: No space left on device\n");

  // A reader that went away: EPIPE, reported, and this process still stands.
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ::close(ends[0]);
  r = testing::run_batch({"palvane", "SAMPLE.DAT", "/E-"}, {.export_out = ends[1]});
  ::close(ends[1]);
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.err, "Fatal error: Unable to write to standard output: Broken pipe\n");
  struct sigaction now = {};
  ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, SIG_DFL);

  // No standard output at all.
  r = testing::run_batch({"palvane", "SAMPLE.DAT", "/E-"}, {.export_out = -1});
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.err, "Fatal error: Unable to write to standard output: Bad file descriptor\n");
  EXPECT_EQ(read_file("SAMPLE.DAT"), original_);
}

// Writes of the export's file fail as on a full disk.
ssize_t full_disk_write(int, const void*, size_t) {
  errno = ENOSPC;
  return -1;
}

TEST_F(export_test, a_named_file_on_a_full_disk_leaves_nothing_behind) {
  io_calls saved = io();
  io().write = full_disk_write;
  testing::run_result r = testing::run_batch({"palvane", "SAMPLE.DAT", "/Eout"});
  io() = saved;
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.err, "Fatal error: Unable to write to OUT.BMS: No space left on device\n");
  EXPECT_EQ(testing::entries_of("."),
            (std::set<std::string>{"SAMPLE.DAT", "@0102.BCF", "COMMON.INC"}));
}

TEST_F(export_test, the_program_on_a_full_device_or_a_closed_pipe_ends_with_3) {
  int full = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  testing::child_outcome c =
      testing::run_binary(PALVANE_BINARY, {"palvane", "SAMPLE.DAT", "/E-"}, LIMIT, "", full);
  ::close(full);
  EXPECT_EQ(c.code(), 3) << c.err;
  EXPECT_EQ(c.err, "Fatal error: Unable to write to standard output: No space left on device\n");

  // Nobody reads the pipe: the signal must not end the run without a word.
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ::close(ends[0]);
  c = testing::run_binary(PALVANE_BINARY, {"palvane", "SAMPLE.DAT", "/E-"}, LIMIT, "", ends[1]);
  ::close(ends[1]);
  EXPECT_TRUE(c.ended && WIFEXITED(c.status)) << c.status;
  EXPECT_EQ(c.code(), 3) << c.err;
  EXPECT_EQ(c.err, "Fatal error: Unable to write to standard output: Broken pipe\n");

  // Started without a standard output: the image saved by /A keeps its
  // descriptor to itself, and the export has nowhere to go.
  write_file("values.bms", "$BootDelay 9\r\n");
  c = testing::run_binary(
      "/bin/sh", {"sh", "-c", "exec \"$0\" SAMPLE.DAT /Avalues /E- >&-", PALVANE_BINARY}, LIMIT);
  EXPECT_EQ(c.code(), 3) << c.err;
  EXPECT_EQ(c.err,
            "Status: Done updating binary file SAMPLE.DAT\n"
            "Fatal error: Unable to write to standard output: Bad file descriptor\n");
  std::string image = read_file("SAMPLE.DAT");
  ASSERT_EQ(image.size(), original_.size());
  EXPECT_EQ(image[TZR + 0x80], 9);
}

TEST_F(export_test, the_image_itself_is_never_the_export) {
  // Standard output appended to the image.
  int out = ::open("SAMPLE.DAT", O_WRONLY | O_APPEND);
  ASSERT_GE(out, 0);
  testing::run_result r = testing::run_batch({"palvane", "sample.dat", "/E-"}, {.export_out = out});
  ::close(out);
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.err, "Fatal error: Standard output is the binary file SAMPLE.DAT\n");
  // An image whose own name the export's name rule gives.
  fs::rename("SAMPLE.DAT", "IMAGE.BMS");
  original_ = read_file("IMAGE.BMS");
  r = testing::run_batch({"palvane", "IMAGE.BMS", "/Eimage"});
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.err,
            "Fatal error: Can't write BMS file IMAGE.BMS: it is the binary file being edited.\n");
  EXPECT_EQ(read_file("IMAGE.BMS"), original_);
}

// Nor is the description, a file it includes or the executable, by another
// name or as a redirected output; the refusal comes before the question.
TEST_F(export_test, no_file_the_run_reads_is_the_export) {
  write_file("EXE", testing::minimal_elf());
  fs::create_symlink("@0102.BCF", "desc.bms");
  fs::create_hard_link("COMMON.INC", "inc.bms");
  fs::create_hard_link("EXE", "prog.bms");
  struct {
    const char* word;         // the export
    const char* stdout_file;  // for /E-: appended to
    const char* target;       // what it would write over
    std::string err;
  } cases[] = {
      {"/Edesc", nullptr, "@0102.BCF",
       "Fatal error: Can't write BMS file DESC.BMS: it is the description file.\n"},
      {"/Einc", nullptr, "COMMON.INC",
       "Fatal error: Can't write BMS file INC.BMS: it is a file the description includes.\n"},
      {"/Eprog", nullptr, "EXE",
       "Fatal error: Can't write BMS file PROG.BMS: it is this program's own executable.\n"},
      {"/E-", "@0102.BCF", "@0102.BCF",
       "Fatal error: Standard output is the description file @0102.BCF\n"},
      {"/E-", "COMMON.INC", "COMMON.INC",
       "Fatal error: Standard output is the included file COMMON.INC\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.word) + " " + c.target);
    const std::string content = read_file(c.target);
    run_setup setup{.own_exe = "EXE"};
    if (c.stdout_file) setup.export_out = ::open(c.stdout_file, O_WRONLY | O_APPEND);
    testing::run_result r = testing::run_batch({"palvane", "SAMPLE.DAT", c.word}, setup);
    if (c.stdout_file) ::close(setup.export_out);
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(read_file(c.target), content);
  }
  EXPECT_EQ(read_file("SAMPLE.DAT"), original_);
  EXPECT_EQ(testing::entries_of("."),
            (std::set<std::string>{"SAMPLE.DAT", "@0102.BCF", "COMMON.INC", "EXE", "desc.bms",
                                   "inc.bms", "prog.bms"}));
}

TEST_F(export_test, a_bound_copy_exports_the_same_values) {
  write_file("EXE", testing::minimal_elf());
  testing::run_result b =
      testing::run_batch({"palvane", "SAMPLE.DAT", "/Bsample"}, {.own_exe = "EXE"});
  ASSERT_EQ(b.code, 0) << b.err;
  export_result unbound = run_export({"palvane", "SAMPLE.DAT", "/E-"});
  ASSERT_EQ(unbound.code, 0) << unbound.err;
  fs::create_directory("other");
  fs::rename("SAMPLE.EXE", "other/SAMPLE.EXE");
  fs::copy_file("SAMPLE.DAT", "other/SAMPLE.DAT");
  fs::current_path("other");
  // No image named: the bound default; no description file anywhere near.
  export_result bound = run_export({"SAMPLE", "/E-"}, {.own_exe = "SAMPLE.EXE"});
  EXPECT_EQ(bound.code, 0) << bound.err;
  EXPECT_EQ(bound.out, unbound.out);
  bound = run_export({"SAMPLE", "/Evalues"}, {.own_exe = "SAMPLE.EXE"});
  EXPECT_EQ(bound.code, 0) << bound.err;
  EXPECT_EQ(read_file("VALUES.BMS"), unbound.out);
}

TEST_F(export_test, bad_export_options) {
  const std::string long_name(100, 'n');
  struct bad_case {
    std::vector<std::string> words;
    std::string bad;  // the word reported
  };
  const std::vector<bad_case> cases = {
      {{"/E"}, "/E"},
      {{"/e"}, "/e"},
      {{"/E" + long_name}, "/E" + long_name},
      {{"/Bx", "/Eout"}, "/Eout"},  // binding ends the run before an export
      {{"/E-", "/bx"}, "/bx"},
  };
  write_file("EXE", testing::minimal_elf());
  for (const bad_case& c : cases) {
    SCOPED_TRACE(c.bad);
    std::vector<std::string> args = {"palvane", "SAMPLE.DAT"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    export_result r = run_export(args, {.own_exe = "EXE"});
    EXPECT_EQ(r.code, 3);
    // A word longer than a line is laid out over two.
    size_t usage = r.err.find("\nUsage: ");
    ASSERT_NE(usage, std::string::npos) << r.err;
    std::string head = r.err.substr(0, usage);
    std::erase(head, '\n');
    EXPECT_EQ(head, "Error: Bad option:" + std::string(c.bad.size() > 60 ? "" : " ") + c.bad);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(testing::entries_of("."),
            (std::set<std::string>{"SAMPLE.DAT", "@0102.BCF", "COMMON.INC", "EXE"}));

  // The longest name taken; a second /E replaces the first; /O goes with it.
  const std::string longest(99, 'n');
  export_result r = run_export({"palvane", "SAMPLE.DAT", "/Efirst", "/O", "/E" + longest});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(fs::exists(std::string(99, 'N') + ".BMS"));
  EXPECT_FALSE(fs::exists("FIRST.BMS"));
}

TEST(export_words, only_a_standard_output_export_takes_the_screen_away) {
  struct word_case {
    std::vector<std::string> args;
    bool to_stdout;
  };
  const std::vector<word_case> cases = {
      {{"palvane", "a.dat", "/E-"}, true},   {{"palvane", "/e-", "a.dat"}, true},
      {{"palvane", "a.dat", "/E-x"}, false}, {{"palvane", "a.dat", "/Eout"}, false},
      {{"palvane", "a.dat"}, false},         {{"/E-"}, false},  // the program's own name
  };
  for (const word_case& c : cases) EXPECT_EQ(exports_to_stdout(c.args), c.to_stdout);
}

}  // namespace
}  // namespace pv
