// BMS files through the real program on the sample: /E then /A, and files
// that are no BMS text at all.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/run_binary.h"
#include "testlib/sample.h"
#include "testlib/temp_dir.h"

namespace pv {
namespace {

using testing::read_file;
using testing::write_file;

constexpr auto LIMIT = std::chrono::seconds(60);

class bms_program : public testing::in_sample_folder<> {
 protected:
  testing::child_outcome run(const std::vector<std::string>& words) {
    std::vector<std::string> args{PALVANE_BINARY, "SAMPLE.DAT"};
    args.insert(args.end(), words.begin(), words.end());
    return testing::run_binary(PALVANE_BINARY, args, LIMIT);
  }
  static size_t at(const std::string& image, const std::string& text) {
    size_t found = image.find(text);
    EXPECT_NE(found, std::string::npos) << text;
    return found;
  }
  // Puts text over the image's bytes at position, the rest of length zeroed.
  static void put(std::string& image, size_t position, const std::string& text, size_t length) {
    ASSERT_LE(text.size(), length);
    image.replace(position, length, text + std::string(length - text.size(), '\0'));
  }
};

// Every table kind of the sample, a banner row of its full width and a
// text that holds a CR: exported, then applied, the image changes only in
// its stamp and the two checksums over it, and where the text was cut.
TEST_F(bms_program, an_export_applied_changes_only_the_stamp_and_what_no_line_carries) {
  std::string image = read_file("SAMPLE.DAT");
  const size_t tzr = at(image, "ZELOK TZR STRUCTURE SIGNATURE");
  const size_t sign_on = at(image, "ZELOK Palvane sample BIOS 1.02");
  ASSERT_NO_FATAL_FAILURE(put(image, sign_on, "Line one\rline two", 30));
  const std::string full_row(38, '=');
  const size_t banner = at(image, "ZELOK 486DX2-66 Mainboard\r\n");
  ASSERT_NO_FATAL_FAILURE(put(image, banner, full_row + "\r\nSecond\r\n", 53));
  write_file("SAMPLE.DAT", image);

  testing::child_outcome e = run({"/Eback"});
  EXPECT_EQ(e.code(), 0) << e.err;
  EXPECT_EQ(e.err,
            "Warning: SignOn written up to its line break: a BMS line cannot carry the rest\n"
            "Status: Done writing BMS file BACK.BMS\n");
  const std::string bms = read_file("BACK.BMS");
  const std::string entries[] = {"$SignOn Line one\r\n",
                                 "$Banner\r\n\"" + full_row + "\"\r\n\"Second\"\r\n$\r\n",
                                 "$ChipTable Formatted\r\n",
                                 "$ChipTable Raw\r\n",
                                 "$DiskTable\r\n",
                                 "$VidRegs\r\n",
                                 "$Vid3Regs\r\n",
                                 "$KbdTable\r\n",
                                 "$CrtDefaults\r\n",
                                 "$PortEnables\r\n",
                                 "$DramTiming\r\n",
                                 "$BootOrder C:, A:\r\n",
                                 "$Columns 80\r\n"};
  for (const std::string& entry : entries) EXPECT_NE(bms.find(entry), std::string::npos) << entry;

  testing::child_outcome a = run({"/Aback"});
  EXPECT_EQ(a.code(), 0) << a.err;
  EXPECT_EQ(a.err, "Status: Done updating binary file SAMPLE.DAT\n");
  const std::string after = read_file("SAMPLE.DAT");
  ASSERT_EQ(after.size(), image.size());
  const size_t cr = sign_on + 8;
  EXPECT_EQ(after[cr], '\0');
  for (size_t i = 0; i < after.size(); ++i) {
    bool stamp = i >= tzr + 0x28 && i < tzr + 0x34;
    bool sums = i == tzr + 0x23 || i == after.size() - 1;
    if (after[i] != image[i] && !stamp && !sums && i != cr)
      ADD_FAILURE() << "image byte " << std::hex << i << " changed";
  }
  // And the values read back are the values written.
  testing::child_outcome again = testing::run_binary(
      "/bin/sh", {"sh", "-c", "exec \"$0\" SAMPLE.DAT /E- > AGAIN.BMS", PALVANE_BINARY}, LIMIT);
  EXPECT_EQ(again.code(), 0) << again.err;
  EXPECT_EQ(read_file("AGAIN.BMS"), bms);
}

// A file of NUL bytes is no BMS file, whether UTF-16 text or a device
// without end: the run stops, and the image stays as it was.
TEST_F(bms_program, a_file_with_nul_bytes_stops_the_run_before_the_image_is_written) {
  const std::string image = read_file("SAMPLE.DAT");
  std::string utf16 = "\xFF\xFE";
  for (char c : std::string("$BootDelay 9\r\n")) utf16 += std::string{c, '\0'};
  write_file("WIDE.BMS", utf16);
  std::filesystem::create_symlink("/dev/zero", "ZERO.BMS");
  for (const char* name : {"WIDE", "ZERO"}) {
    SCOPED_TRACE(name);
    testing::child_outcome r = run({std::string("/A") + name});
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(r.code(), 3);
    EXPECT_EQ(r.err, "Fatal error: File " + std::string(name) +
                         ".BMS is not a BMS file: it holds NUL bytes\n");
    EXPECT_EQ(read_file("SAMPLE.DAT"), image);
  }
}

// Warnings leave the exit code 0 and end with their summary, before the save.
TEST_F(bms_program, a_script_learns_of_the_faults_from_the_summary_line) {
  write_file("VALUES.BMS", "$SignOn Hello\r$BootDelay 9\r$Rows 300\r$Refresh -1\r");
  testing::child_outcome r = run({"/Avalues"});
  EXPECT_EQ(r.code(), 0) << r.err;
  EXPECT_EQ(r.err,
            "Warning: Value 300 for Rows does not fit; 44 stored\n"
            "Warning: Value -1 for Refresh does not fit; 255 stored\n"
            "Warning: 2 warnings in VALUES.BMS\n"
            "Status: Done updating binary file SAMPLE.DAT\n");
  const std::string image = read_file("SAMPLE.DAT");
  const size_t tzr = image.find("ZELOK TZR STRUCTURE SIGNATURE");
  ASSERT_NE(tzr, std::string::npos);
  EXPECT_EQ(image.substr(tzr + 0x40, 6), std::string("Hello\0", 6));
  EXPECT_EQ(image[tzr + 0x80], 9);
}

}  // namespace
}  // namespace pv
