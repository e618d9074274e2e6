// Bound runs through the whole program: the sample bound into a copy of an
// executable, the copy run where no description file is, and the built
// program binding itself.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "bcf/bcffile.h"
#include "console/keys.h"
#include "driver/driver.h"
#include "driver/run_batch.h"
#include "driver/run_binary.h"
#include "testlib/elf_file.h"
#include "testlib/golden.h"
#include "testlib/sample.h"
#include "testlib/temp_dir.h"

namespace pv {
namespace {

namespace fs = std::filesystem;
using testing::run_batch;
using testing::run_result;

// The sample's layout: the structure 2000h before the end of 128 KiB.
constexpr size_t TZR = 0x20000 - 0x2000;
constexpr auto LIMIT = std::chrono::seconds(120);

using testing::entries_of;
using testing::read_file;
using testing::write_file;
// Runs mksample, which stands beside the built program, through the shell. layout may hold several
// words, as the shell splits the command at spaces. An ASSERT returns from this function alone, so
// callers wrap it in ASSERT_NO_FATAL_FAILURE to stop as well.
void make_image(const fs::path& path, const std::string& layout) {
  fs::path mksample = fs::path(PALVANE_BINARY).parent_path() / "mksample";
  ASSERT_EQ(std::system((mksample.string() + " " + path.string() + " " + layout).c_str()), 0);
}

// What a run has drawn when its key script runs dry: the text and every
// cell's attribute.
std::string screen_after(const std::vector<std::string>& args, const std::vector<uint16_t>& keys,
                         const run_setup& setup = {}) {
  memory_console con;
  for (uint16_t k : keys) con.push_key(k);
  // The script has to leave the program waiting for a key. A run that ends by itself fails here,
  // and the editor blanks the screen on its way out, so nothing would be left to compare.
  EXPECT_THROW(run_program(args, con, setup), key_queue_empty);
  std::string out = con.screen_text();
  // Adds one char for each of the 25 * 80 = 2000 cells behind the text, so two screens that differ
  // in colour alone, as with a moved highlight, compare unequal.
  for (int r = 0; r < 25; ++r)
    for (int c = 0; c < 80; ++c) out += char(con.attr_at(r, c));
  return out;
}

// The sample in a directory of its own, and a small executable to bind it into.
class bound_run_test : public testing::in_sample_folder<> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(in_sample_folder::SetUp());
    // Named as own_exe, this file is what /B copies and appends to, so the expected start of a
    // bound copy can be built byte for byte.
    write_file("EXE", testing::minimal_elf());
  }
  // Binds the sample into SAMPLE.EXE and moves the copy, with the image, to
  // a directory without any description file, which the test then works in.
  void bind_and_move() {
    run_result r = run_batch({"palvane", "SAMPLE.DAT", "/Bsample"}, {.own_exe = "EXE"});
    ASSERT_EQ(r.code, 0) << r.err;
    ASSERT_EQ(r.err, "Status: Done binding, SAMPLE.EXE created\n");
    fs::create_directory("other");
    fs::rename("SAMPLE.EXE", "other/SAMPLE.EXE");
    fs::copy_file("SAMPLE.DAT", "other/SAMPLE.DAT");
    // The working directory belongs to the process, so from here on relative names in the test
    // mean files in other, while @0102.BCF and COMMON.INC stay behind in the parent.
    fs::current_path("other");
  }
  // Needs bind_and_move first, as SAMPLE.EXE is named relative to the current directory. The
  // inserted word is the program's own name, which the usage text repeats.
  run_result bound_batch(std::vector<std::string> args) {
    args.insert(args.begin(), "SAMPLE");
    return run_batch(args, {.own_exe = "SAMPLE.EXE"});
  }
};

TEST_F(bound_run_test, TheCopyShowsWhatTheDescriptionFilesShow) {
  const std::vector<std::vector<uint16_t>> key_scripts = {
      {}, {KC_TAB}, {KC_SHIFT_TAB}, {KC_DOWN, KC_F1}, {key_for_char('7'), KC_TAB, KC_ESC}};
  std::vector<std::string> unbound;
  for (const auto& keys : key_scripts)
    unbound.push_back(screen_after({"palvane", "SAMPLE.DAT"}, keys));
  // The editor's first screen, which the copy has to show as well.
  EXPECT_EQ(unbound[0].substr(0, unbound[0].size() - 25 * 80), testing::golden("first_screen.txt"));
  EXPECT_NE(unbound[4].find("Quit without saving changes?"), std::string::npos) << unbound[4];
  ASSERT_NO_FATAL_FAILURE(bind_and_move());
  EXPECT_EQ(entries_of("."), (std::set<std::string>{"SAMPLE.DAT", "SAMPLE.EXE"}));
  for (size_t i = 0; i < key_scripts.size(); ++i) {
    SCOPED_TRACE(i);
    // No image named: the one in the bound description.
    std::string bound = screen_after({"SAMPLE"}, key_scripts[i], {.own_exe = "SAMPLE.EXE"});
    EXPECT_EQ(bound, unbound[i]);
  }
}

// The sample's #IF BOUND section: the help of its last line says so only in
// the copy.
TEST_F(bound_run_test, TheSampleSaysInTheCopyThatItIsBound) {
  const std::vector<uint16_t> last_line_help = {KC_SHIFT_TAB, KC_END, KC_F1};
  std::string unbound = screen_after({"palvane", "SAMPLE.DAT"}, last_line_help);
  EXPECT_NE(unbound.find("What the board does when the mains come back."), std::string::npos)
      << unbound;
  EXPECT_EQ(unbound.find("This editor was bound"), std::string::npos) << unbound;
  ASSERT_NO_FATAL_FAILURE(bind_and_move());
  std::string bound = screen_after({"SAMPLE"}, last_line_help, {.own_exe = "SAMPLE.EXE"});
  EXPECT_NE(bound.find("This editor was bound"), std::string::npos) << bound;
}

TEST_F(bound_run_test, TheCopyRunsItsJobsAndRefusesWhatABoundProgramMayNotDo) {
  ASSERT_NO_FATAL_FAILURE(bind_and_move());
  run_result r = bound_batch({"/I"});
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.err.find("Status: progname: SAMPLE\nbinname: SAMPLE.DAT\ndo_bind: 0\n"
                       "have_bound: 1\nbound_structver: 0102\n"),
            0u)
      << r.err;
  EXPECT_NE(r.err.find("\nStatus: bcfname: \nFatal error: The editor needs a terminal; use /A "
                       "to apply a BMS file without one.\n"),
            std::string::npos)
      << r.err;

  write_file("VALUES.BMS", "$BootDelay 9\r\n");
  r = bound_batch({"/AVALUES.BMS"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "Status: Done updating binary file SAMPLE.DAT\n");
  EXPECT_EQ(read_file("SAMPLE.DAT")[TZR + 0x80], 9);

  // A copy never binds, over itself least of all, by name or through a link:
  // refused before any question, and the copy stays as it is.
  fs::create_symlink("SAMPLE.EXE", "self.exe");
  const std::string copy = read_file("SAMPLE.EXE");
  for (const char* word : {"/O", "/Bother", "/D", "/K", "/Bsample", "/Bself"}) {
    SCOPED_TRACE(word);
    r = bound_batch({word});
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.err.find(std::string("Error: Bad option: ") + word +
                         "\nUsage: SAMPLE [name of binary file] [options]\n"),
              0u)
        << r.err;
    EXPECT_NE(r.err.find("particular board or application."), std::string::npos);
    EXPECT_TRUE(read_file("SAMPLE.EXE") == copy);
  }

  ASSERT_NO_FATAL_FAILURE(make_image("OTHER.DAT", "--struct 0x1000:new:1:0x0999:0x100:0x1234"));
  r = bound_batch({"OTHER.DAT"});
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.err,
            "Fatal error: This program is unable to edit the TZR structure in that file.\n"
            "OTHER.DAT holds structure version 0999; this program was bound for\n"
            "version 0102.\n");
}

// The copy never takes the place of a file the run reads. The image and the
// executable are known before the replace question; the description and its
// includes only once they are read, so the refusal comes after the answer yes.
TEST_F(bound_run_test, TheCopyIsNeverWrittenOverAFileTheRunReads) {
  fs::create_symlink("SAMPLE.DAT", "img.exe");
  fs::create_hard_link("EXE", "prog.exe");
  fs::create_symlink("EXE", "link.exe");
  fs::create_symlink("@0102.BCF", "desc.exe");
  fs::create_hard_link("COMMON.INC", "inc.exe");
  struct {
    const char* word;
    const char* target;  // what the copy would replace
    bool asked;          // in a terminal, answered yes
    std::string message;
  } cases[] = {
      // Named as the disk spells them.
      {"/Bimg", "SAMPLE.DAT", false,
       "Can't create new file 'img.exe'; it is the binary file being edited."},
      {"/Bprog", "EXE", false,
       "Can't create new file 'prog.exe'; it is this program's own executable."},
      {"/Blink", "EXE", false,
       "Can't create new file 'link.exe'; it is this program's own executable."},
      {"/Bdesc", "@0102.BCF", true,
       "Can't create new file 'desc.exe'; it is the description file."},
      {"/Binc", "COMMON.INC", true,
       "Can't create new file 'inc.exe'; it is a file the description includes."},
  };
  const std::set<std::string> files = entries_of(".");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    const std::string content = read_file(c.target);
    if (!c.asked) {
      run_result r = run_batch({"palvane", "SAMPLE.DAT", c.word}, {.own_exe = "EXE"});
      EXPECT_EQ(r.code, 3);
      EXPECT_EQ(r.err, "Fatal error: " + c.message + "\n");
    } else {
      memory_console con;
      con.push_key(0x1559);  // Y
      EXPECT_THROW(run_program({"palvane", "SAMPLE.DAT", c.word}, con, {.own_exe = "EXE"}),
                   key_queue_empty);
      EXPECT_NE(con.screen_text().find("Fatal error"), std::string::npos) << con.screen_text();
      EXPECT_NE(con.screen_text().find(c.message), std::string::npos) << con.screen_text();
    }
    EXPECT_EQ(read_file(c.target), content);
    EXPECT_EQ(entries_of("."), files);
  }
}

// The header keeps 99 characters of the image's name: a name of 99 binds,
// and the copy opens that image; a name of 100 creates nothing.
TEST_F(bound_run_test, TheImageNameFitsTheHeaderOrNothingIsMade) {
  write_file("VALUES.BMS", "$BootDelay 9\r\n");
  for (size_t length : {99, 100}) {
    SCOPED_TRACE(length);
    const std::string image = std::string(length - 4, 'i') + ".DAT";
    fs::copy_file("SAMPLE.DAT", image);
    const std::set<std::string> files = entries_of(".");
    run_result r = run_batch({"palvane", image, "/Bcopy"}, {.own_exe = "EXE"});
    if (length == 100) {
      EXPECT_EQ(r.code, 3);
      EXPECT_EQ(
          r.err,
          "Fatal error: The name of the binary file has 100 characters; a bound copy keeps at\n"
          "most 99, so COPY.EXE was not created.\n");
      EXPECT_EQ(entries_of("."), files);
      continue;
    }
    ASSERT_EQ(r.code, 0) << r.err;
    r = run_batch({"COPY", "/AVALUES.BMS"}, {.own_exe = "COPY.EXE"});
    EXPECT_EQ(r.code, 0);
    // The name is longer than a message line; the image it names took the value.
    EXPECT_EQ(r.err.find("Status: Done updating binary file\n"), 0u) << r.err;
    EXPECT_EQ(read_file(image)[TZR + 0x80], 9);
    fs::remove(image);
  }
}

// Names resolve ignoring case: the closing message names the copy as made.
TEST_F(bound_run_test, TheCopyIsNamedAsItWasMade) {
  fs::create_directory("sub");
  run_result r = run_batch({"palvane", "SAMPLE.DAT", "/BSUB/BOARD"}, {.own_exe = "EXE"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, "Status: Done binding, sub/BOARD.EXE created\n");
  EXPECT_EQ(entries_of("sub"), std::set<std::string>{"BOARD.EXE"});
}

// The /I memory boxes of a bound run count the record buffer.
TEST_F(bound_run_test, TheMemoryBoxesOfABoundRun) {
  ASSERT_NO_FATAL_FAILURE(bind_and_move());
  memory_console con;
  // Three Enters close the three boxes of the start, which leaves the first memory box on the
  // screen when the keys run out.
  con.push_keys({KC_ENTER, KC_ENTER, KC_ENTER});
  EXPECT_THROW(run_program({"SAMPLE", "/I"}, con, {.own_exe = "SAMPLE.EXE"}), key_queue_empty);
  EXPECT_NE(con.screen_text().find("[05] BIND:    have_bound_data() =000800"), std::string::npos)
      << con.screen_text();
}

// Both branches and the included tokens are in the copy, which takes the
// BOUND branch where the text took the other.
TEST_F(bound_run_test, IfBoundInAnIncludedFile) {
  std::string bcf = read_file("@0102.BCF");
  const std::string version = "VERSION 0102h \"ZELOK Sample BIOS Setup, structure 0102h\"";
  size_t at = bcf.find(version);
  ASSERT_NE(at, std::string::npos);
  // @TITLE pulls in TITLE.INC, so the VERSION line now reaches the program through an include and
  // a condition.
  write_file("@0102.BCF", bcf.replace(at, version.size(), "@TITLE"));
  write_file("TITLE.INC",
             "#IF BOUND\nVERSION 0102h 'Bound title'\n#ELSE\nVERSION 0102h 'Text title'\n#ENDIF\n");
  auto title = [](const std::string& screen) { return screen.substr(0, 80); };
  EXPECT_NE(title(screen_after({"palvane", "SAMPLE.DAT"}, {})).find("Text title"),
            std::string::npos);
  ASSERT_NO_FATAL_FAILURE(bind_and_move());
  std::string copy = read_file("SAMPLE.EXE");
  using testing::record_bytes;
  using testing::token_record;
  // Expected order behind the header: the directives as records with no content, the tokens of
  // both branches between them, then LIST, the word that follows the title in @0102.BCF. Keeping
  // both branches leaves the choice to the run.
  std::string records = record_bytes(REC_IF, "") + token_record(REC_WORD, "BOUND") +
                        token_record(REC_WORD, "VERSION") + token_record(REC_WORD, "0102h") +
                        token_record(REC_STRING, "Bound title") + record_bytes(REC_ELSE, "") +
                        token_record(REC_WORD, "VERSION") + token_record(REC_WORD, "0102h") +
                        token_record(REC_STRING, "Text title") + record_bytes(REC_ENDIF, "") +
                        token_record(REC_WORD, "LIST");
  // Right behind the executable's content and the header: no record of @TITLE.
  const std::string header = testing::header_record(0x0102, "SAMPLE.DAT");
  // 64 is the length of minimal_elf(), so the header has to begin at byte 64 with no gap.
  EXPECT_EQ(copy.substr(0, 64 + header.size()), testing::minimal_elf() + header);
  EXPECT_EQ(copy.substr(64 + header.size(), records.size()), records);
  std::string shown = title(screen_after({"SAMPLE"}, {}, {.own_exe = "SAMPLE.EXE"}));
  EXPECT_NE(shown.find("Bound title"), std::string::npos) << shown;
}

// ---- the built program

class built_program_test : public bound_run_test {
 protected:
  // Starts path as a child process. args[0] is the name the child sees as its own and need not
  // match path, so messages say palvane whatever the build directory.
  testing::child_outcome run(const std::string& path, const std::vector<std::string>& args,
                             const std::string& dir = "") {
    return testing::run_binary(path, args, LIMIT, dir);
  }
};

TEST_F(built_program_test, BindsItselfAndTheCopyRunsWhereNoDescriptionIs) {
  fs::rename("SAMPLE.DAT", "BOARD.DAT");
  auto r = run(PALVANE_BINARY, {"palvane", "BOARD.DAT", "/Bboard"});
  ASSERT_EQ(r.code(), 0) << r.err;
  EXPECT_EQ(r.err, "Status: Done binding, BOARD.EXE created\n");
  const std::string program = read_file(PALVANE_BINARY);
  std::string copy = read_file("BOARD.EXE");
  ASSERT_GT(copy.size(), program.size());
  EXPECT_TRUE(copy.compare(0, program.size(), program) == 0);
  struct stat made, original;
  ASSERT_EQ(stat("BOARD.EXE", &made), 0);
  ASSERT_EQ(stat(PALVANE_BINARY, &original), 0);
  EXPECT_EQ(made.st_mode & 0777, original.st_mode & 0777);
  EXPECT_EQ(made.st_mtim.tv_sec, original.st_mtim.tv_sec);
  EXPECT_EQ(made.st_mtim.tv_nsec, original.st_mtim.tv_nsec);

  // Once more over the copy: without a terminal nobody is asked, and the
  // message says what became of the file.
  r = run(PALVANE_BINARY, {"palvane", "BOARD.DAT", "/Bboard"});
  EXPECT_EQ(r.code(), 3);
  EXPECT_EQ(r.err, "Fatal error: File BOARD.EXE already exists.  Not replaced.\n");
  EXPECT_TRUE(read_file("BOARD.EXE") == copy);
  EXPECT_EQ(entries_of("."),
            (std::set<std::string>{"@0102.BCF", "BOARD.DAT", "BOARD.EXE", "COMMON.INC", "EXE"}));

  fs::create_directory("other");
  fs::rename("BOARD.EXE", "other/BOARD.EXE");
  fs::copy_file("BOARD.DAT", "other/BOARD.DAT");
  write_file("other/VALUES.BMS", "$BootDelay 9\r\n");
  ASSERT_NO_FATAL_FAILURE(
      make_image("other/OTHER.DAT", "--struct 0x1000:new:1:0x0999:0x100:0x1234"));
  const std::string other = (dir_ / "other").string();
  struct {
    std::vector<std::string> args;
    int code;
    std::string err;
  } cases[] = {
      {{"./BOARD.EXE", "/AVALUES.BMS"}, 0, "Status: Done updating binary file BOARD.DAT\n"},
      {{"./BOARD.EXE", "/O"}, 3, "Error: Bad option: /O\nUsage: BOARD [name of binary file]"},
      {{"./BOARD.EXE", "OTHER.DAT"},
       3,
       "Fatal error: This program is unable to edit the TZR structure in that file.\n"},
      // The whole description was read, from the copy alone.
      {{"./BOARD.EXE"},
       3,
       "Fatal error: The editor needs a terminal; use /A to apply a BMS file without one.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    r = run(other + "/BOARD.EXE", c.args, other);
    EXPECT_EQ(r.code(), c.code);
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << r.err;
  }
  EXPECT_EQ(read_file("other/BOARD.DAT")[TZR + 0x80], 9);
}

// The running program, known through /proc/self/exe, is never the copy's
// target, by its own name or through a link, whatever the terminal would answer.
TEST_F(built_program_test, NeverBindsOverItself) {
  fs::copy_file(PALVANE_BINARY, "PV.EXE");
  fs::permissions("PV.EXE", fs::perms::owner_all);
  fs::create_symlink("PV.EXE", "lnk.exe");
  const std::string program = read_file("PV.EXE");
  const std::set<std::string> files = entries_of(".");
  for (const char* word : {"/Bpv", "/Blnk"}) {
    SCOPED_TRACE(word);
    auto r = run((dir_ / "PV.EXE").string(), {"./PV.EXE", "SAMPLE.DAT", word});
    EXPECT_EQ(r.code(), 3);
    EXPECT_EQ(r.err, std::string("Fatal error: Can't create new file '") +
                         (word == std::string("/Bpv") ? "PV.EXE" : "lnk.exe") +
                         "'; it is this program's own executable.\n");
    EXPECT_TRUE(read_file("PV.EXE") == program);
    EXPECT_EQ(entries_of("."), files);
  }
}

TEST_F(built_program_test, NeitherItNorACopyWithDataBehindItIsBound) {
  // The records are well formed, but ten bytes of other content stand between them and the
  // executable. Bound data counts when it begins right where the executable's content ends, so
  // this copy runs unbound and shows the unbound usage text.
  std::string copy = read_file(PALVANE_BINARY) + "other data" +
                     testing::bound_records(0x0102, "SAMPLE.DAT", {"PAGE"});
  write_file("COPY", copy);
  fs::permissions("COPY", fs::perms::owner_all);
  for (std::string path : {std::string(PALVANE_BINARY), (dir_ / "COPY").string()}) {
    SCOPED_TRACE(path);
    auto r = run(path, {"palvane", "/?"});
    EXPECT_EQ(r.code(), 3);
    EXPECT_NE(r.err.find("particular board or customer."), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace pv
