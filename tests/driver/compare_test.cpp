// /C: the sample compared with other images, by the real program as a script
// runs it and through the run in this process; the editor's side has tests
// of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "console/keys.h"
#include "driver/driver.h"
#include "driver/run_batch.h"
#include "driver/run_binary.h"
#include "image/file.h"
#include "testlib/harness.h"
#include "testlib/sample.h"
#include "testlib/temp_dir.h"

namespace pv {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::unwrapped;
using testing::write_file;

constexpr size_t TZR = 0x20000 - 0x2000;  // the sample's structure
constexpr size_t BOOT_DELAY = TZR + 0x80;
constexpr auto LIMIT = std::chrono::seconds(120);

struct outcome {
  int code;
  std::string out, err;
};

// The real program without a terminal, its standard output in a file.
outcome run_real(const std::vector<std::string>& args) {
  int fd = ::open("stdout.txt", O_RDWR | O_CREAT | O_TRUNC, 0644);
  testing::child_outcome c = testing::run_binary(PALVANE_BINARY, args, LIMIT, "", fd);
  ::close(fd);
  outcome o{c.code(), read_file("stdout.txt"), c.err};
  fs::remove("stdout.txt");
  return o;
}

// The run in this process, standard output and standard error kept.
outcome run_here(const std::vector<std::string>& args, run_setup setup = {}) {
  FILE* out = tmpfile();
  setup.export_out = fileno(out);
  testing::run_result r = testing::run_batch(args, setup);
  outcome o{r.code, read_file("/proc/self/fd/" + std::to_string(fileno(out))), r.err};
  fclose(out);
  return o;
}

class compare_test : public testing::in_sample_folder<> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(in_sample_folder::SetUp());
    original_ = read_file("SAMPLE.DAT");
  }
  // A copy of the sample under name with the BMS text applied to it.
  void make_other(const std::string& name, const std::string& bms) {
    write_file(name, original_);
    if (bms.empty()) return;
    write_file("OTHER.BMS", bms);
    ASSERT_EQ(testing::run_batch({"palvane", name, "/AOTHER.BMS"}).code, 0);
    fs::remove("OTHER.BMS");
  }
  std::string original_;
};

const std::string three_settings = "$BootDelay 9\r\n$FastBoot No\r\n$SignOn Hello there\r\n";
const std::string three_lines =
    "Boot Settings: Boot delay (seconds): 3 → 9\n"
    "Boot Settings: Fast boot: Yes → No\n"
    "Sign-on: Sign-on message: ZELOK Palvane sample BIOS 1.02 → Hello there\n";

// Pairs of images: each field that differs on a line of its own, page by
// page, then the count; exit code 1 when any differs.
TEST_F(compare_test, EveryDifferenceIsALineAndTheCountEnds) {
  const struct {
    const char* what;
    const char* name;  // of the other image
    std::string bms;   // that made it from the sample
    std::string out;
    int code;
  } cases[] = {
      {"a copy", "copy.dat", "", "No settings differ\n", 0},
      {"one field", "one.dat", "$BootDelay 9\r\n",
       "Boot Settings: Boot delay (seconds): 3 → 9\n1 setting differs\n", 1},
      {"three settings, a name with a blank and a letter beyond ASCII", "drei ü.dat",
       three_settings, three_lines + "3 settings differ\n", 1},
      {"a table row", "row.dat", "$DiskTable\r\n    ( 2)  615  6  300   0  615 17\r\n$\r\n",
       "Fixed Disk Types: Fixed disk type 2, heads: 4 → 6\n1 setting differs\n", 1},
      {"a register pair and the bits it holds", "pair.dat",
       "$ChipTable Raw\r\n    ( 1) 51 3C\r\n$\r\n",
       "Chipset Features: Read wait states: 3 → 0\n"
       "Chipset Registers: Extra CMOS offset 01h, value: 3F → 3C\n2 settings differ\n",
       1},
      {"a line of a text block", "text.dat",
       "$Banner\r\n\"ZELOK 486DX2-66 Mainboard\"\r\n\r\n\"Third\"\r\n$\r\n",
       "Sign-on: Banner, line 2: Press DEL to enter SETUP → (empty)\n"
       "Sign-on: Banner, line 3: (empty) → Third\n2 settings differ\n",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(make_other(c.name, c.bms));
    const std::string other = read_file(c.name);
    outcome o = run_real({"palvane", "SAMPLE.DAT", std::string("/C") + c.name});
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.code, c.code);
    EXPECT_EQ(read_file("SAMPLE.DAT"), original_);
    EXPECT_EQ(read_file(c.name), other);
  }
}

// The bundled second image differs from the sample in the four settings its
// maker names, and the bundled values file changes exactly the settings it
// holds, without a message.
TEST_F(compare_test, TheBundledImageAndValuesFileDifferInWhatTheyName) {
  ASSERT_NO_FATAL_FAILURE(testing::make_other_sample(dir_));
  outcome o = run_real({"palvane", "SAMPLE.DAT", "/COTHER.DAT", "/E-"});
  EXPECT_EQ(o.out,
            "Boot Settings: Boot delay (seconds): 3 → 9\n"
            "Boot Settings: Boot sequence: C:, A: → CD-ROM, C:, A:\n"
            "Fixed Disk Types: Fixed disk type 2, heads: 4 → 6\n"
            "Power Management: Power management: User defined → Maximum saving\n"
            "4 settings differ\n");
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.code, 1);

  fs::copy_file(fs::path(PALVANE_SOURCE_DIR) / "samples" / "SAMPLE.BMS", "SAMPLE.BMS");
  write_file("APPLIED.DAT", original_);
  o = run_real({"palvane", "APPLIED.DAT", "/ASAMPLE.BMS"});
  EXPECT_EQ(o.err, "Status: Done updating binary file APPLIED.DAT\n");
  EXPECT_EQ(o.code, 0);
  o = run_real({"palvane", "SAMPLE.DAT", "/CAPPLIED.DAT", "/E-"});
  EXPECT_EQ(o.out,
            "Boot Settings: Boot delay (seconds): 3 → 5\n"
            "Boot Settings: Boot sequence: C:, A: → CD-ROM, C:, A:\n"
            "Boot Settings: Quiet boot: Enabled → Disabled\n"
            "Boot Settings: Memory test: Normal → Quick\n"
            "Sign-on: Sign-on message: ZELOK Palvane sample BIOS 1.02 → ZELOK 486DX2-66 with "
            "power management\n"
            "Power Management: Power management: User defined → Maximum saving\n"
            "Power Management: Wake on modem ring: Disabled → Enabled\n"
            "7 settings differ\n");
  EXPECT_EQ(o.code, 1);
}

// /E- beside /C: no editor, and standard output holds the comparison
// alone, no values.
TEST_F(compare_test, WithEDashTheComparisonAloneIsOnStandardOutput) {
  const struct {
    std::string bms, out;
    int code;
  } cases[] = {
      {three_settings, three_lines + "3 settings differ\n", 1},
      {"", "No settings differ\n", 0},
  };
  for (const auto& c : cases) {
    ASSERT_NO_FATAL_FAILURE(make_other("B.DAT", c.bms));
    outcome o = run_real({"palvane", "SAMPLE.DAT", "/CB.DAT", "/E-"});
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.code, c.code);
  }
}

TEST_F(compare_test, WhatCannotBeComparedEndsWith3) {
  std::string other = original_;
  other[TZR + 31] = 0x03;  // the structure version's low byte
  write_file("V3.DAT", other);
  write_file("short.dat", original_.substr(0, TZR + 0x40));
  const struct {
    const char* word;
    const char* message;
  } cases[] = {
      {"/CV3",
       "Unable to compare with V3.DAT: it holds structure version 0103; SAMPLE.DAT holds "
       "structure version 0102"},
      {"/Cnone.dat", "Unable to compare with none.dat: No such file or directory"},
      {"/C@0102.BCF",
       "Unable to compare with @0102.BCF: it holds no TZR structure; SAMPLE.DAT "
       "holds structure version 0102"},
      {"/Csample.dat", "Unable to compare with SAMPLE.DAT: it is the binary file being edited"},
      {"/Cshort", "Member SignOn lies outside short.dat (position 0001e040, 64 bytes)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    outcome o = run_real({"palvane", "SAMPLE.DAT", c.word});
    EXPECT_EQ(o.code, 3);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(unwrapped(o.err), std::string("Fatal error: ") + c.message + " ");
  }
  EXPECT_EQ(read_file("SAMPLE.DAT"), original_);
}

TEST_F(compare_test, BadCompareOptions) {
  const std::vector<std::vector<std::string>> cases = {
      {"/C"}, {"/Cb.dat", "/Cc.dat"}, {"/Bx", "/Cb.dat"}, {"/Cb.dat", "/Bx"}};
  for (const auto& words : cases) {
    std::vector<std::string> args = {"palvane", "SAMPLE.DAT"};
    args.insert(args.end(), words.begin(), words.end());
    outcome o = run_here(args);
    EXPECT_EQ(o.code, 3);
    EXPECT_EQ(o.err.find("Error: Bad option: " + words.back() + "\nUsage: "), 0u) << o.err;
  }
  // A name of a megabyte is no name any file has.
  outcome o = run_here({"palvane", "SAMPLE.DAT", "/C" + std::string(1 << 20, 'n')});
  EXPECT_EQ(o.code, 3);
  EXPECT_EQ(unwrapped(o.err).find("Fatal error: Unable to compare with nnn"), 0u);
  EXPECT_LT(o.err.size(), 4000u) << o.err.substr(o.err.size() - 200);
}

// With /E or /A the job is done first, as ever; the comparison follows.
TEST_F(compare_test, AnExportOrAnApplyComesFirst) {
  ASSERT_NO_FATAL_FAILURE(make_other("B.DAT", "$BootDelay 9\r\n"));
  outcome o = run_here({"palvane", "SAMPLE.DAT", "/CB.DAT", "/Eout"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.out, "Boot Settings: Boot delay (seconds): 3 → 9\n1 setting differs\n");
  EXPECT_EQ(o.err, "Status: Done writing BMS file OUT.BMS\n");
  EXPECT_NE(read_file("OUT.BMS").find("$BootDelay 3\r\n"), std::string::npos);

  // The values saved are compared: here they are the other's.
  write_file("values.bms", "$BootDelay 9\r\n");
  o = run_here({"palvane", "SAMPLE.DAT", "/CB.DAT", "/Avalues"});
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.out, "No settings differ\n");
  EXPECT_EQ(o.err, "Status: Done updating binary file SAMPLE.DAT\n");
  EXPECT_EQ(read_file("SAMPLE.DAT")[BOOT_DELAY], 9);
}

// Neither the export nor a redirected standard output lands on the image
// compared with.
TEST_F(compare_test, TheImageComparedWithIsNeverWritten) {
  write_file("OTHER.BMS", original_);
  outcome o = run_here({"palvane", "SAMPLE.DAT", "/COTHER.BMS", "/Eother"});
  EXPECT_EQ(o.code, 3);
  EXPECT_EQ(unwrapped(o.err),
            "Fatal error: Can't write BMS file OTHER.BMS: it is the binary file being compared "
            "with. ");

  // Standard output onto either image, for the values or the comparison.
  const struct {
    const char* onto;
    const char* export_word;
    const char* message;
  } cases[] = {
      {"OTHER.BMS", "/E-", "Standard output is the compared binary file OTHER.BMS"},
      {"OTHER.BMS", nullptr, "Standard output is the compared binary file OTHER.BMS"},
      {"SAMPLE.DAT", nullptr, "Standard output is the binary file SAMPLE.DAT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    int onto = ::open(c.onto, O_WRONLY | O_APPEND);
    ASSERT_GE(onto, 0);
    std::vector<std::string> args = {"palvane", "SAMPLE.DAT", "/COTHER.BMS"};
    if (c.export_word) args.push_back(c.export_word);
    testing::run_result r = testing::run_batch(args, {.export_out = onto});
    ::close(onto);
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(unwrapped(r.err), std::string("Fatal error: ") + c.message + " ");
  }
  EXPECT_EQ(read_file("OTHER.BMS"), original_);
  EXPECT_EQ(read_file("SAMPLE.DAT"), original_);
}

TEST_F(compare_test, AFailedWriteOfTheComparisonEndsWith3) {
  ASSERT_NO_FATAL_FAILURE(make_other("B.DAT", "$BootDelay 9\r\n"));
  int full = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  testing::child_outcome c =
      testing::run_binary(PALVANE_BINARY, {"palvane", "SAMPLE.DAT", "/CB.DAT"}, LIMIT, "", full);
  ::close(full);
  EXPECT_EQ(c.code(), 3);
  EXPECT_EQ(c.err, "Fatal error: Unable to write to standard output: No space left on device\n");

  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ::close(ends[0]);
  c = testing::run_binary(PALVANE_BINARY, {"palvane", "SAMPLE.DAT", "/CB.DAT"}, LIMIT, "", ends[1]);
  ::close(ends[1]);
  EXPECT_EQ(c.code(), 3);
  EXPECT_EQ(c.err, "Fatal error: Unable to write to standard output: Broken pipe\n");
}

// A run with a screen: an export's comparison comes once the screen is put
// back; without a job the editor opens, the title naming the other image.
TEST_F(compare_test, WithAScreen) {
  ASSERT_NO_FATAL_FAILURE(make_other("B.DAT", "$BootDelay 9\r\n"));
  FILE* out = tmpfile();
  memory_console con;
  con.push_key(KC_ENTER);  // the box that says the export is done
  EXPECT_EQ(
      run_program({"palvane", "SAMPLE.DAT", "/CB.DAT", "/Eout"}, con, {.export_out = fileno(out)}),
      1);
  EXPECT_EQ(con.keys_left(), 0u);
  EXPECT_EQ(read_file("/proc/self/fd/" + std::to_string(fileno(out))),
            "Boot Settings: Boot delay (seconds): 3 → 9\n1 setting differs\n");
  fclose(out);

  memory_console editor;
  EXPECT_THROW(run_program({"palvane", "SAMPLE.DAT", "/CB.DAT"}, editor), key_queue_empty);
  EXPECT_NE(editor.row_text(0).find("structure 0102h ─ compared with B.DAT"), std::string::npos)
      << editor.row_text(0);
  EXPECT_EQ(editor.char_at(3, 78), 0x07);  // the boot delay differs
  EXPECT_EQ(editor.char_at(4, 78), ' ');

  // F8 takes the other's value; F10 saves it into this image only.
  memory_console keys;
  keys.push_keys({KC_F8, KC_F10, KC_ENTER, KC_ESC});
  EXPECT_EQ(run_program({"palvane", "SAMPLE.DAT", "/CB.DAT"}, keys), 0);
  EXPECT_EQ(keys.keys_left(), 0u);
  EXPECT_EQ(read_file("SAMPLE.DAT")[BOOT_DELAY], 9);
}

// Images of structures of their own: (version, value) at 100h, 300h, ...
std::string image_with(std::vector<std::pair<uint16_t, uint8_t>> structures) {
  std::string img(0x800, '\0');
  size_t at = 0x100;
  for (auto [version, value] : structures) {
    std::memcpy(&img[at], TZR_SIGNATURE, SIGNATURE_LENGTH);
    img[at + 29] = '\xFF';
    img[at + 30] = 1;
    img[at + 31] = char(version), img[at + 32] = char(version >> 8);
    img[at + 33] = 41;  // as long as the description says
    img[at + 40] = char(value);
    at += 0x200;
  }
  return img;
}

// The image's structure chosen from several of its version: the other's
// that stands as far along among those of that version is compared, or
// its only one.
TEST(compared_structure, IsTheOneAsFarAlongOrTheOnlyOne) {
  testing::temp_dir dir;
  fs::path old = fs::current_path();
  fs::current_path(dir.path());
  dir.write(
      "@0777.BCF",
      "STRUCTDEF SKIP 40 BYTES $V 1 BYTE ENDSTRUCT\nPAGE \"P\" EDIT $V \"V\" DECIMAL ENDPAGE\n");
  dir.write("A.DAT", image_with({{0x0777, 1}, {0x0777, 2}}));
  const struct {
    std::vector<std::pair<uint16_t, uint8_t>> other;
    const char* out;
  } cases[] = {
      {{{0x0777, 4}, {0x0777, 5}}, "P: V: 2 → 5\n1 setting differs\n"},
      {{{0x0999, 7}, {0x0777, 4}}, "P: V: 2 → 4\n1 setting differs\n"},
  };
  for (const auto& c : cases) {
    dir.write("B.DAT", image_with(c.other));
    FILE* out = tmpfile();
    memory_console con;
    // The second structure of the pick list, and the box the export ends with.
    con.push_keys({key_for_char('2'), KC_ENTER});
    EXPECT_EQ(
        run_program({"palvane", "A.DAT", "/CB.DAT", "/Eout"}, con, {.export_out = fileno(out)}), 1);
    EXPECT_EQ(read_file("/proc/self/fd/" + std::to_string(fileno(out))), c.out);
    fclose(out);
    fs::remove("OUT.BMS");
  }
  fs::current_path(old);
}

}  // namespace
}  // namespace pv
