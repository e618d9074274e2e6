/*
 * Runs the program in process, from its command line words to its exit code, and checks the
 * messages and screens it leaves. Batch runs go through run_batch, which hands back the exit code
 * and the error text; tests that need keys or a screen call run_program with a memory_console,
 * where key_queue_empty marks a wait for a key that was not queued. Images are built from header
 * bytes at chosen offsets and written into an in_temp_dir, against which the names on the command
 * line resolve. The Arguments fixture calls read_arguments alone and looks at the state it leaves.
 */
#include "driver/driver.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "console/keys.h"
#include "driver/run_batch.h"
#include "driver/state.h"
#include "image/file.h"
#include "support/util.h"
#include "testlib/elf_file.h"
#include "testlib/golden.h"
#include "testlib/harness.h"
#include "testlib/temp_dir.h"

namespace pv {
namespace {

namespace fs = std::filesystem;

// A temporary directory that the test works in.
class in_temp_dir {
 public:
  // Both members are set before the body runs, so old_ holds the directory from before the move.
  // The working directory belongs to the whole process: while this object lives, relative paths in
  // the test resolve here.
  in_temp_dir() : old_(fs::current_path()) { fs::current_path(dir_.path()); }
  ~in_temp_dir() { fs::current_path(old_); }
  void write(const std::string& name, const std::vector<uint8_t>& bytes) {
    // The stream is a temporary, closed at the end of the statement, so a run started next sees
    // all the bytes. An empty vector still creates the file, as empty.dat needs.
    std::ofstream(name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }

 private:
  testing::temp_dir dir_{{.prefix = "palvane-driver"}};  // removed once the way back is taken
  fs::path old_;
};

// A structure header at pos: new (headvers >= 1 or 0) or old (oldvers != 0xFF).
void put_new_header(std::vector<uint8_t>& img, size_t pos, uint8_t headvers, uint16_t version,
                    uint16_t length, uint16_t product) {
  // Nothing checks the range: the image must hold at least 39 bytes from pos on, since the last
  // write is at pos + 38.
  std::memcpy(&img[pos], TZR_SIGNATURE, SIGNATURE_LENGTH);
  img[pos + 29] = 0xFF;
  img[pos + 30] = headvers;
  img[pos + 31] = uint8_t(version), img[pos + 32] = uint8_t(version >> 8);
  // Two-byte fields go low byte first: version 0x0102 becomes 02 01. Bytes 35 and 36 are not
  // written and keep the image's fill.
  img[pos + 33] = uint8_t(length), img[pos + 34] = uint8_t(length >> 8);
  img[pos + 37] = uint8_t(product), img[pos + 38] = uint8_t(product >> 8);
}

// Offset 29 holds the version itself here, where put_new_header writes FF to mark the other form.
// The length follows at once, so its offset differs between the two forms: 0x60 is stored as 60 00
// at 30 and 31.
void put_old_header(std::vector<uint8_t>& img, size_t pos, uint8_t version, uint16_t length) {
  std::memcpy(&img[pos], TZR_SIGNATURE, SIGNATURE_LENGTH);
  img[pos + 29] = version;
  img[pos + 30] = uint8_t(length), img[pos + 31] = uint8_t(length >> 8);
}

using testing::run_batch;
using testing::run_result;

TEST(Run, MissingImageInBatchMode) {
  in_temp_dir dir;
  run_result r = run_batch({"palvane", "nosuch"});
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.err, "Fatal error: Binary file nosuch not found\n");
}

TEST(Run, ImagesWithoutAStructure) {
  in_temp_dir dir;
  // The run asks for EMPTY, so this case also shows that the lookup ignores case and finds the
  // file without its extension.
  dir.write("empty.dat", {});
  dir.write("plain.bin", std::vector<uint8_t>(4096, 0xFF));
  struct {
    const char* name;
    const char* message;
  } cases[] = {
      // Named as the file that opened.
      {"EMPTY", "Fatal error: Editable structure not found in empty.dat\n"},
      {"plain.bin", "Fatal error: Editable structure not found in plain.bin\n"},
  };
  for (const auto& c : cases) {
    run_result r = run_batch({"palvane", c.name});
    EXPECT_EQ(r.code, 3) << c.name;
    EXPECT_EQ(r.err, c.message) << c.name;
  }
}

TEST(Run, InfoBoxesNameTheDescriptionFile) {
  in_temp_dir dir;
  std::vector<uint8_t> img(0x400, 0xFF);
  // These numbers come back in the boxes below: position 0x100 as tzr_buf 0000:0100, the version
  // as structver 0102 and in the name @0102.BCF, the length as structlen 0080.
  put_new_header(img, 0x100, 1, 0x0102, 0x80, 0x4A21);
  dir.write("board.dat", img);
  std::vector<uint8_t> old(0x400, 0xFF);
  // An old version is two digits in the description's name: 05 gives @OLD05.BCF.
  put_old_header(old, 0x40, 0x05, 0x60);
  dir.write("OLDBOARD.DAT", old);

  run_result r = run_batch({"tools/palvane", "BOARD", "/i"});
  // No description beside the image: the run stops when it reads it.
  EXPECT_EQ(r.code, 3);
  // Box and error are matched as one string, so nothing may be printed between them.
  EXPECT_NE(
      r.err.find(
          "Status: bcfname: @0102.BCF\nFatal error: Unable to open file @0102.BCF: No such file or "
          "directory\n"),
      std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("Status: progname: tools/palvane\nbinname: BOARD\ndo_bind: 0\n"
                       "have_bound: 0\nbound_structver: 0000\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("Status: tzr_buf: 0000:0100\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("image_length: 000400\ntagcount: 1\nstructver: 0102\nstructlen: 0080\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("Status: bcfname: @0102.BCF\n"), std::string::npos) << r.err;
  // The three boxes in their order.
  EXPECT_LT(r.err.find("progname:"), r.err.find("tzr_buf:"));
  // A missing text is found at npos, the largest value, which would satisfy this comparison; the
  // checks above are what prove that each box is there.
  EXPECT_LT(r.err.find("tzr_buf:"), r.err.find("bcfname:"));

  r = run_batch({"palvane", "oldboard", "/I"});
  EXPECT_NE(r.err.find("Status: bcfname: @OLD05.BCF\n"), std::string::npos) << r.err;
}

TEST(Run, BadHeaderStops) {
  in_temp_dir dir;
  std::vector<uint8_t> img(0x100, 0);
  // FF as the old version sends the reader to the header version, and 00 is not valid there. As
  // the only structure it stops the run, while the pick list shows the same pair as one invalid
  // entry.
  put_new_header(img, 0x10, 0, 0x0102, 0x80, 0);
  dir.write("bad.dat", img);
  run_result r = run_batch({"palvane", "bad.dat"});
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.err, "Fatal error: Bad TZR structure, Old version was FF, header version was 00\n");
}

// No image is written: the run is refused over the option alone, before a missing file is
// reported.
TEST(Run, KillOptionInAnUnboundExecutable) {
  run_result r = run_batch({"palvane", "rom", "/k"});
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.err,
            "Fatal error: The /K option is meaningless, since this EXE file is not bound.\n");
}

// The usage window as the formatter lays it out, rows 4 to 20.
TEST(Usage, WindowOnTheScreen) {
  memory_console con;
  // No key to answer with: the run stops at the window's wait, leaving it drawn.
  EXPECT_THROW(run_program({"palvane"}, con), key_queue_empty);
  std::string rows;
  for (int r = 4; r <= 20; ++r) rows += con.row_text(r) + "\n";
  testing::expect_golden("usage_box.txt", rows);
  // The golden text holds characters only, so the colour is checked apart, at one cell inside the
  // window.
  EXPECT_EQ(con.attr_at(5, 10), 0x17);
}

TEST(Usage, ExitCodeAndBadOptionFirst) {
  memory_console con;
  // One key answers the one wait. Asking for help still ends with 3.
  con.push_key(KC_ENTER);
  EXPECT_EQ(run_program({"palvane", "/?"}, con), 3);
  EXPECT_EQ(con.key_waits(), 1);
  // The screen is left light grey on black with the cursor shown.
  EXPECT_EQ(con.attr_at(12, 40), 0x07);
  EXPECT_TRUE(con.cursor_visible());

  memory_console bad;
  // The first bad word wins over the /? after it. The error window then waits for a key, and the
  // exception leaves it on the screen to be read.
  EXPECT_THROW(run_program({"palvane", "/Z", "/?"}, bad), key_queue_empty);
  EXPECT_NE(bad.screen_text().find("Bad option: /Z"), std::string::npos);
  EXPECT_NE(bad.row_text(11).find("┌─Error"), std::string::npos);

  run_result r = run_batch({"palvane", "/Z", "/?"});
  EXPECT_EQ(r.code, 3);
  // Position 0 pins the error to the very start, with the usage text right behind it and no wait
  // between.
  EXPECT_EQ(r.err.find("Error: Bad option: /Z\nUsage: palvane [name of binary file] [options]\n"),
            0u)
      << r.err;
}

TEST(Usage, LineCounts) {
  in_temp_dir dir;
  std::string exe = testing::minimal_elf() + testing::bound_records(0x0102, "ROM.DAT", {});
  dir.write("BOUND", std::vector<uint8_t>(exe.begin(), exe.end()));
  run_result unbound = run_batch({"palvane"});
  // own_exe puts the file BOUND in the place of the program's own executable; the records behind
  // its ELF part make the run a bound one.
  run_result bound = run_batch({"palvane", "/?"}, {.own_exe = "BOUND"});
  auto lines = [](const std::string& s) { return std::count(s.begin(), s.end(), '\n'); };
  EXPECT_EQ(lines(unbound.err), 15);
  EXPECT_EQ(lines(bound.err), 13);
  EXPECT_NE(bound.err.find("particular board or application."), std::string::npos);
  EXPECT_EQ(bound.err.find("/b<bindname.exe>"), std::string::npos);
  // A bound copy exports and compares as the program does.
  EXPECT_NE(bound.err.find("\n           /e<bmsname.bms> to write the values to a BMS file\n"
                           "           /c<binname.dat> to compare with another binary file\n"),
            std::string::npos)
      << bound.err;
}

// The argument rules, one word list at a time.
class Arguments : public ::testing::Test {
 protected:
  struct outcome {
    int code = -1;  // -1: the words were taken
    std::string err;
  };
  // Runs read_arguments in a driver layer of its own, with have_bound set by hand instead of
  // through a bound executable. The program's name goes in front, as the first word is not an
  // argument. State and search directory are copied out while the run still stands, and each call
  // overwrites the copies of the one before.
  outcome read(std::vector<std::string> words, bool bound = false) {
    testing::basic_test_run<layer::driver> run({.batch = true});
    driver_state& d = the<driver_state>();
    d.have_bound = bound;
    words.insert(words.begin(), "palvane");
    outcome o;
    o.code = run.exit_code_of([&] { read_arguments(words); });
    o.err = run.batch_text();
    state_ = d;
    search_dir_ = search_dir();
    return o;
  }
  driver_state state_;
  std::string search_dir_;
};

TEST_F(Arguments, Options) {
  EXPECT_EQ(read({"/avalues.txt"}).code, -1);
  EXPECT_TRUE(state_.apply_flag);
  // The name is upper-cased and its extension replaced: values.txt becomes VALUES.BMS.
  EXPECT_EQ(state_.bmsname, "VALUES.BMS");
  read({"/Afirst", "/A"});
  // The last /A wins, and an empty name still gets the extension.
  EXPECT_EQ(state_.bmsname, ".BMS");
  // What follows /I is ignored, and a dash starts no option, so -A is taken as the image's name.
  read({"/Ixyz", "-A", "/bout", "/d", "/O"});
  EXPECT_TRUE(state_.info_flag);
  EXPECT_EQ(state_.binname, "-A");
  EXPECT_TRUE(state_.do_bind);
  EXPECT_EQ(state_.bindname, "OUT.EXE");
  EXPECT_TRUE(state_.d_flag);
  EXPECT_TRUE(state_.override_flag);
  read({"/sD:\\IMAGES", "rom"});
  // The search directory and the image's name stay as typed, unlike the names given to /A and /B.
  EXPECT_EQ(search_dir_, "D:\\IMAGES");
  EXPECT_EQ(state_.binname, "rom");
}

TEST_F(Arguments, BadOptions) {
  // The length limit counts what follows the option letter: 100 characters are refused, and for /S
  // the 99 below are taken. A second /S is refused although a second /A replaces the first.
  struct {
    std::vector<std::string> words;
    bool bound;
    std::string bad;
  } cases[] = {
      {{"/"}, false, "/"},
      {{"/x"}, false, "/x"},
      {{"rom", "other"}, false, "other"},
      {{"/Sdir1", "/Sdir2"}, false, "/Sdir2"},
      {{"/S" + std::string(100, 'd')}, false, "/S" + std::string(100, 'd')},
      {{"/A" + std::string(100, 'a')}, false, "/A" + std::string(100, 'a')},
      {{"/B"}, true, "/B"},
      {{"/d"}, true, "/d"},
      {{"/K"}, true, "/K"},
      {{"/o"}, true, "/o"},
      {{"/Z", "/?"}, false, "/Z"},
  };
  for (const auto& c : cases) {
    outcome o = read(c.words, c.bound);
    EXPECT_EQ(o.code, 3) << c.bad;
    // A long word is laid out on a line of its own.
    std::string shown = c.bad.size() < 50 ? " " + c.bad : "\n" + c.bad.substr(0, 72);
    // A word of 102 characters starts on a new line, and only its first 72 are compared, which
    // leaves out where the layout breaks it.
    EXPECT_EQ(o.err.find("Error: Bad option:" + shown), 0u) << o.err;
    EXPECT_NE(o.err.find("\nUsage: "), std::string::npos);
  }
  // In a bound executable these work as in an unbound one.
  EXPECT_EQ(read({"/Ab", "/i", "/Sx"}, true).code, -1);
  EXPECT_EQ(read({"/S" + std::string(99, 'd')}).code, -1);
  outcome usage = read({"/?"});
  EXPECT_EQ(usage.code, 3);
  EXPECT_EQ(usage.err.find("Usage: "), 0u);
}

// Three structures, the second invalid: the pick list.
class PickList : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<uint8_t> img(0x1000, 0xFF);
    put_new_header(img, 0x100, 1, 0x0102, 0x80, 0x4A21);
    // The version 0103 is written but must not count, since the header is invalid: a program bound
    // for 0103 is refused this file below.
    put_new_header(img, 0x400, 0, 0x0103, 0x80, 0);
    put_old_header(img, 0x800, 0x12, 0x40);
    dir_.write("multi.dat", img);
  }
  in_temp_dir dir_;
};

TEST_F(PickList, ShowsEveryEntryAndBeepsOnTheInvalidOne) {
  memory_console con;
  // The low byte is the character. Each key earns one beep: 2 is the invalid entry, 0 and 4 lie
  // outside the list, and the last two are no digits. None of them closes the list, so the sixth
  // wait throws.
  con.push_keys({0x0332 /* 2 */, 0x0B30 /* 0 */, 0x0534 /* 4 */, 0x1E61, KC_F1});
  EXPECT_THROW(run_program({"palvane", "multi"}, con), key_queue_empty);
  EXPECT_EQ(con.bells(), 5);
  std::string rows;
  for (int r = 9; r <= 15; ++r) rows += con.row_text(r) + "\n";
  testing::expect_golden("pick_list.txt", rows);
}

TEST_F(PickList, EscEndsTheRunWithZero) {
  memory_console con;
  con.push_keys({0x0332, KC_ESC});
  // Leaving the list by Esc is no error, hence 0 and not 3.
  EXPECT_EQ(run_program({"palvane", "multi"}, con), 0);
  EXPECT_EQ(con.bells(), 1);
}

TEST_F(PickList, ADigitChoosesItsStructure) {
  memory_console con;
  // The first /I box, then the choice; the image box is left up.
  con.push_keys({KC_ENTER, 0x0433 /* 3 */});
  EXPECT_THROW(run_program({"palvane", "multi", "/I"}, con), key_queue_empty);
  EXPECT_EQ(con.bells(), 0);
  // The invalid entry keeps its number, so 3 is the structure at 0x800, whose version 12 shows as
  // 0012.
  EXPECT_NE(con.screen_text().find("tzr_buf: 0000:0800"), std::string::npos);
  EXPECT_NE(con.screen_text().find("structver: 0012"), std::string::npos);
}

TEST_F(PickList, BatchModeCannotAnswer) {
  run_result r = run_batch({"palvane", "multi"});
  EXPECT_EQ(r.code, 3);
  // The invalid entry loses its digit but the next one is still 3, so the numbers on show match
  // the keys that a terminal run takes.
  EXPECT_EQ(r.err,
            "Select: Pick which TZR structure you want to edit:\n\n"
            "1) Version 0102 for product code 4A21\n"
            "-- Invalid TZR structure, oldvers=FF, headvers=00\n"
            "3) Version 12 (old)\n");
}

TEST_F(PickList, BoundExecutableChoosesByVersion) {
  struct {
    uint16_t version;
    int code;
    const char* err;
  } cases[] = {
      // The bound description is empty.
      {0x0102, 3, "Status: tzr_buf: 0000:0100\n"},
      {0x0012, 3, "Status: tzr_buf: 0000:0800\n"},
      // The file and every version it holds, against the one bound for.
      {0x0103, 3,
       "Fatal error: This program is unable to edit the TZR structure in that file.\n"
       "multi.dat holds structure versions 0102, invalid, 12 (old); this\n"
       "program was bound for version 0103.\n"},
  };
  for (const auto& c : cases) {
    std::string exe = testing::minimal_elf() + testing::bound_records(c.version, "", {});
    dir_.write("BOUND", std::vector<uint8_t>(exe.begin(), exe.end()));
    run_result r = run_batch({"palvane", "multi", "/I"}, {.own_exe = "BOUND"});
    // The code is 3 in all the cases, so the text tells them apart: a tzr_buf box shows that a
    // structure was chosen by its version, and the run stopped only later.
    EXPECT_EQ(r.code, c.code) << std::hex << c.version;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace pv
