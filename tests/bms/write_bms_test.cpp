#include <errno.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bcf/reading_fixture.h"
#include "bms/bms.h"
#include "image/members.h"
#include "image/table_copies.h"
#include "screen/field.h"
#include "testlib/golden.h"

namespace pv {
namespace {

// The structure starts with the table pointers, so that they can be put into
// the image before the description is read. It runs at F800:0100 and lies
// 100h bytes into the BIOS: BIOS offset x and far pointer F800:x are both
// image position x.
constexpr const char* structure_text =
    "STRUCTDEF\n"
    "$Loc 2 WORDS BIOSOFFSET $Chip 2 WORDS $Disk 2 WORDS $Kbd 2 WORDS $Base 1 WORD\n"
    "$Types 1 BYTE $Vid 1 WORD $VidSize 1 BYTE $VidRows 1 BYTE $Vid3 1 WORD $Vid3Size 1 BYTE\n"
    "$KbdCount 1 WORD $KbdColumns 1 BYTE\n"
    "$Delay 1 BYTE $Big 2 WORDS $Bits 1 BYTE $Fast 1 BIT ALIGN $Mode 1 BYTE $Odd 1 BYTE\n"
    "$Name 20 BYTES $Date 3 WORDS $Time 9 BYTES $Text 40 BYTES $Long 142 BYTES $Wide 150 BYTES\n"
    "ENDSTRUCT\n"
    "TZRLOC $Loc\n"
    "LIST &Cache SELECTION 0 Disabled SELECTION 1 \"Write Back\" ENDLIST\n";
enum : uint32_t {
  AT_CHIP = 8,
  AT_DISK = 12,
  AT_KBD = 16,
  AT_BASE = 20,
  AT_TYPES = 22,
  AT_VID = 23,
  AT_VID_SIZE = 25,
  AT_VID_ROWS = 26,
  AT_VID3 = 27,
  AT_VID3_SIZE = 29,
  AT_KBD_COUNT = 30,
  AT_KBD_COLUMNS = 32,
};

class bms_writing : public testing::bcf_reading {
 protected:
  bms_writing() { fresh_image(0x8000); }

  void fresh_image(size_t length) {
    use_image(length, 0x100);
    put_struct(0, {0x00, 0x01, 0x00, 0xF8, 0x00, 0x01, 0x00, 0x00});
  }
  void put_struct(uint32_t at, const std::vector<uint8_t>& bytes) {
    std::memcpy(structure() + at, bytes.data(), bytes.size());
  }
  void put_image(uint32_t at, const std::vector<uint8_t>& bytes) {
    std::memcpy(buf.data() + at, bytes.data(), bytes.size());
  }
  void far_pointer(uint32_t at, uint16_t position) {
    put_struct(at, {uint8_t(position), uint8_t(position >> 8), 0x00, 0xF8});
  }
  void word(uint32_t at, uint16_t value) { put_struct(at, {uint8_t(value), uint8_t(value >> 8)}); }

  void read_pages(const std::string& pages) {
    ASSERT_EQ(read(std::string(structure_text) + pages), -1) << messages();
  }
  // The n-th line (from 0) showing the member, over all pages.
  line* line_of(const char* member_name, int n = 0) {
    for (page* p = m().first_page; p; p = p->next)
      for (line* l = p->first_line; l; l = l->next)
        if (l->memb && std::strcmp(l->memb->memb_name, member_name) == 0 && n-- == 0) return l;
    ADD_FAILURE() << "no line " << member_name;
    return nullptr;
  }
  void put(const char* member_name, uint32_t value) {
    put_field_value(line_of(member_name)->fields, value);
  }
  void put_text(field* f, const std::string& text) {
    ASSERT_LT(text.size(), f->fld_size);
    std::memcpy(f->fld_data, text.c_str(), text.size() + 1);
  }

  // write_bms into a fresh file; the file's bytes, or "-" when nothing was saved.
  std::string written(int expect_result = 1) {
    auto out = out_file::create(dir / "VALUES.BMS");
    if (!out) return "no file";
    EXPECT_EQ(write_bms(*out), expect_result);
    if (!out->commit()) return "-";
    return dir.read("VALUES.BMS");
  }
};

TEST_F(bms_writing, simple_entries_follow_the_field_kinds_page_by_page) {
  read_pages(
      "PAGE Simple\n"
      " TITLE \"Values\"\n"
      " EDIT $Delay \"Delay\" DECIMAL\n"
      " EDIT $Big \"Big\" DECIMAL\n"
      " DISPLAY $Big \"Big as hex\" HEX\n"
      " EDIT $Bits \"Bits\" BINARY\n"
      " BLANK\n"
      " EDIT $Fast \"Fast\"\n"
      " EDIT $Mode \"Mode\" &Cache\n"
      " EDIT $Odd \"Odd\" &Cache\n"
      " EDIT $Name \"Name\" STRING\n"
      " EDIT $Date \"Date\" DATE\n"
      " EDIT $Time \"Time\" TIME\n"
      "ENDPAGE\n"
      "PAGE Titles\n"
      " TITLE \"Nothing to select\"\n"
      " BLANK\n"
      " BLANK\n"
      "ENDPAGE\n"
      "PAGE Second\n"
      " EDIT $Delay \"Delay again\" DECIMAL\n"
      "ENDPAGE\n");
  put("Delay", 5);
  put("Big", 0xFFFFFFFF);
  put("Bits", 0x2D);
  put("Fast", 1);
  put("Mode", 1);
  put("Odd", 7);  // in no item of the list
  put_text(line_of("Name")->fields, "Custom %s board");
  // The list's texts are padded in front to one width; the file leaves that out.
  EXPECT_STREQ(line_of("Mode")->fields->fld_items[0].sel_text, "  Disabled");

  // The second $Big -1: the reader reads every $Big by its first editable
  // line, the decimal one.
  testing::expect_golden("bms_simple_entries.bms", written());

  put("Fast", 0);
  put("Mode", 0);
  std::string again = written();
  EXPECT_NE(again.find("$Fast No\r\n$Mode Disabled\r\n"), std::string::npos) << again;
}

// What follows a text's first CR or LF cannot come back from the file; only
// an entry the reader reads back is worth the warning.
TEST_F(bms_writing, a_text_goes_up_to_its_first_line_break_with_a_warning) {
  read_pages(
      "PAGE P\n EDIT $Name \"Name\" STRING\n DISPLAY $Text \"Shown\" STRING\n"
      " EDIT $Long \"Long\" STRING\nENDPAGE\n");
  put_text(line_of("Name")->fields, "Two\rlines\n");
  put_text(line_of("Text")->fields, "Also\ntwo");
  put_text(line_of("Long")->fields, "\r\n");
  size_t before = run.batch_text().size();
  EXPECT_EQ(written(), "$Name Two\r\n$Text Also\r\n$Long \r\n\r\n");
  EXPECT_EQ(run.batch_text().substr(before),
            "Warning: Name written up to its line break: a BMS line cannot carry the rest\n"
            "Warning: Long written up to its line break: a BMS line cannot carry the rest\n");
}

TEST_F(bms_writing, every_table_kind_has_its_format) {
  far_pointer(AT_CHIP, 0x200);
  put_image(0x200, {0x10, 0x11, 0xFD, 0x05, 0x3C, 0x01});
  far_pointer(AT_DISK, 0x300);
  put_struct(AT_TYPES, {15});
  word(AT_VID, 0x400);
  put_struct(AT_VID_SIZE, {3});
  put_struct(AT_VID_ROWS, {4});
  put_image(0x400, {0x01, 0x11, 0x02, 0x22, 0x13, 0x33});
  word(AT_VID3, 0x500);
  put_struct(AT_VID3_SIZE, {2});
  put_image(0x500, {0x07, 0x70, 0xF0, 0x08, 0x80, 0x0F});
  far_pointer(AT_KBD, 0x600);
  word(AT_KBD_COUNT, 10);
  for (uint8_t i = 0; i < 10; ++i) buf[0x600 + i] = uint8_t(0xA0 + i);
  word(AT_BASE, 0x700);
  put_image(0x700, {1, 2, 0xFF});
  put_image(0x710, {0x20, 0x07});  // word: 720h
  put_image(0x720, {0x81, 0x42});
  const char banner[] = "One\r\n\r\nThree\r\n";
  read_pages(
      std::string("PAGE Tables\n"
                  " EDIT SPECIAL TEXTLINES $Text 4 10\n"
                  " EDIT SPECIAL FDISK $Disk $Types\n"
                  " BLANK\n"
                  " EDIT SPECIAL CHIPSET $Chip 3 FORMAT\n"
                  "  TITLE \"Before\"\n"
                  "  EDIT \"Low\" INDEX 10h BITS 0 THRU 1\n"
                  "  BLANK\n"
                  "  TITLE \"Middle\"\n"
                  "  EDIT \"High\" INDEX 11h BITS 4 THRU 5 DECIMAL\n"
                  "  DISPLAY \"Pair\" OFFSET 2 BIT 0\n"
                  " ENDFORMAT\n"
                  "ENDPAGE\n"
                  "PAGE Registers\n"
                  " EDIT SPECIAL CHIPSET $Chip 3 RAW\n"
                  " EDIT SPECIAL VIDTABLE \"Reg\" $Vid $VidSize 0F800h $VidRows\n"
                  " DISPLAY SPECIAL VID3TABLE \"Seq\" $Vid3 $Vid3Size 0F800h\n"
                  "ENDPAGE\n"
                  "PAGE Bytes\n"
                  " EDIT SPECIAL BYTETABLE $Kbd $KbdCount 4\n"
                  " EDIT SPECIAL DIRECTTABLE DECIMAL $Direct $Base 0 3 0 \"\"\n"
                  " EDIT SPECIAL INDEXEDTABLE BINARY $Indexed $Base 10h 0 2 2 \"\"\n"
                  "ENDPAGE\n"));
  // The banner comes into the text lines from the member.
  std::memcpy(lookup_member("Text")->memb_data, banner, sizeof banner - 1);
  load_textlines(line_of("Text"));
  // Types 1, 2 and the display-only type 15.
  const uint32_t types[][6] = {
      {306, 4, 128, 0, 305, 17}, {615, 4, 0xFFFF, 8, 615, 17}, {1, 2, 3, 4, 5, 6}};
  const int type_lines[] = {0, 1, 14};
  for (int t = 0; t < 3; ++t)
    for (int k = 0; k < 6; ++k)
      put_field_value(&line_of("Disk", type_lines[t])->fields[k], types[t][k]);
  ASSERT_EQ(line_of("Disk", 14)->type, LT_DISPLAY);
  // Row 1 becomes free: it is left out, and so is the free row 3.
  put_field_value(line_of("Vid", 1)->fields, 0x100);

  // The blank line after the table of $Chip Formatted: the BLANK inside the
  // FORMAT is a line of the page like any other.
  testing::expect_golden("bms_every_table_kind.bms", written());
}

TEST_F(bms_writing, empty_tables_are_a_header_and_the_closing_line) {
  word(AT_VID, 0x400);
  put_struct(AT_VID_SIZE, {0});
  put_struct(AT_VID_ROWS, {2});
  read_pages(
      "PAGE P\n"
      " EDIT SPECIAL TEXTLINES $Text 3 10\n"
      " EDIT SPECIAL VIDTABLE \"Reg\" $Vid $VidSize 0F800h $VidRows\n"
      "ENDPAGE\n");
  EXPECT_EQ(written(), "$Text\r\n$\r\n$Vid\r\n$\r\n\r\n");
}

// The longest STRING entry, text row and row of values the format carries
// are each one line of 148 characters, which the reader reads whole.
TEST_F(bms_writing, lines_at_the_format_s_limits_are_written_whole) {
  far_pointer(AT_KBD, 0x600);
  word(AT_KBD_COUNT, 90);
  put_struct(AT_KBD_COLUMNS, {45});
  for (int i = 0; i < 90; ++i) buf[0x600 + i] = uint8_t(0x80 + i);
  read_pages(
      "PAGE P\n"
      " EDIT $Long \"Long\" STRING\n"
      " EDIT SPECIAL TEXTLINES $Wide 1 146\n"
      " EDIT SPECIAL BYTETABLE $Kbd $KbdCount $KbdColumns\n"
      "ENDPAGE\n");
  // The text fills its member: no NUL ends it.
  std::string text(142, 'x');
  for (size_t i = 0; i < text.size(); i += 10) text[i] = '%';
  field* value = line_of("Long")->fields;
  ASSERT_EQ(value->fld_size, 142);
  std::memcpy(value->fld_data, text.data(), text.size());
  std::string row_text(146, 'y');
  put_text(line_of("Wide")->fields, row_text);
  std::string rows[2] = {"Row (0000) ", "Row (0001) "};
  for (int i = 0; i < 90; ++i) {
    char hex[4];
    std::snprintf(hex, sizeof hex, " %02X", 0x80 + i);
    rows[i / 45] += hex;
  }
  std::string file = written();
  EXPECT_EQ(file, "$Long " + text + "\r\n$Wide\r\n\"" + row_text + "\"\r\n$\r\n$Kbd\r\n" + rows[0] +
                      "\r\n" + rows[1] + "\r\n$\r\n\r\n");
  size_t longest = 0;
  for (size_t at = 0, end; (end = file.find("\r\n", at)) != std::string::npos; at = end + 2)
    longest = std::max(longest, end - at);
  EXPECT_EQ(longest, 148u);
}

TEST_F(bms_writing, one_piece_holds_at_most_179_characters) {
  auto out = out_file::create(dir / "PIECE.TXT");
  ASSERT_TRUE(out);
  EXPECT_TRUE(write_bms_line(*out, "%s|%d", std::string(300, 'z').c_str(), 1));
  ASSERT_TRUE(out->commit());
  EXPECT_EQ(dir.read("PIECE.TXT"), std::string(179, 'z'));
}

// Every entry of a member is read by the member's first editable line, so
// it is written in that line's terms.
TEST_F(bms_writing, an_entry_is_written_as_its_first_editable_line_reads_it) {
  far_pointer(AT_KBD, 0x600);
  word(AT_KBD_COUNT, 4);
  read_pages(
      "PAGE P\n"
      " DISPLAY $Delay \"Delay in hex\" HEX\n"
      " EDIT $Delay \"Delay\" DECIMAL\n"
      " DISPLAY $Delay \"Delay in binary\" BINARY\n"
      " EDIT SPECIAL BYTETABLE $Kbd $KbdCount 4\n"
      " DISPLAY $Kbd \"Table pointer\" HEX\n"
      " DISPLAY $Bits \"Shown only\" BINARY\n"
      " EDIT $Name \"Name\" STRING\n"
      "ENDPAGE\n");
  put("Delay", 26);  // 1A in hex, which a decimal read takes as 1
  put("Bits", 0x2D);
  // A line end in a text would end the entry and start a line of its own.
  put_text(line_of("Name")->fields, "First\r\n$Delay 99");
  EXPECT_EQ(written(),
            "$Delay 26\r\n"
            "$Delay 26\r\n"
            "$Delay 26\r\n"
            // The pointer's first editable line is its table: a value for it could
            // not be read back, and a blank one would read as the table's header.
            "$Kbd\r\n"
            "Row (0000)  00 00 00 00\r\n"
            "$\r\n"
            "$Bits 2D\r\n"
            "$Name First\r\n"
            "\r\n");
}

TEST_F(bms_writing, fields_the_format_has_no_rule_for_stop_the_run) {
  struct stop_case {
    const char* what;
    void (*spoil)(line* l);
  };
  const stop_case cases[] = {
      {"label kind", [](line* l) { set_field_kind(l->fields, FK_LABEL); }},
      {"kind 13", [](line* l) { set_field_kind(l->fields, 13); }},
      {"special line of no table", [](line* l) { l->flags = LN_SPECIAL | LN_FIRST; }},
  };
  read_pages("PAGE P\n EDIT $Delay \"Delay\" DECIMAL\nENDPAGE\n");
  line* l = line_of("Delay");
  const line good_line = *l;
  const field good_field = *l->fields;
  size_t reports = 0;
  for (const stop_case& c : cases) {
    SCOPED_TRACE(c.what);
    c.spoil(l);
    auto out = out_file::create(dir / "VALUES.BMS");
    ASSERT_TRUE(out);
    EXPECT_EQ(run.exit_code_of([&] { write_bms(*out); }), 3);
    std::string text = messages();
    size_t found = 0;
    for (size_t at = text.find("Assertion failure"); at != std::string::npos;
         at = text.find("Assertion failure", at + 1))
      ++found;
    EXPECT_EQ(found, ++reports) << text;
    *l = good_line;
    *l->fields = good_field;
  }
  EXPECT_EQ(written(), "$Delay 0\r\n\r\n");
}

int write_calls = 0;
ssize_t disk_full(int, const void*, size_t) {
  ++write_calls;
  errno = ENOSPC;
  return -1;
}

TEST_F(bms_writing, a_failed_write_returns_0_and_keeps_the_old_file) {
  // 30000 values in rows of 45 make more than the file's buffer holds, so
  // the writes reach the disk while write_bms runs.
  fresh_image(0x10000);
  far_pointer(AT_KBD, 0x1000);
  word(AT_KBD_COUNT, 30000);
  put_struct(AT_KBD_COLUMNS, {45});
  read_pages("PAGE P\n EDIT SPECIAL BYTETABLE $Kbd $KbdCount $KbdColumns\nENDPAGE\n");
  dir.write("VALUES.BMS", "old values\r\n");

  io_calls saved = io();
  io().write = disk_full;
  write_calls = 0;
  std::string result = written(0);
  io() = saved;
  EXPECT_EQ(result, "-");
  // Batch mode answers Fail at once.
  EXPECT_EQ(write_calls, 1);
  EXPECT_EQ(dir.read("VALUES.BMS"), "old values\r\n");
  EXPECT_EQ(dir.entries(), (std::set<std::string>{"@0102.BCF", "VALUES.BMS"}));

  // The same model on a disk with room.
  std::string whole = written();
  EXPECT_GT(whole.size(), size_t(65536));
  EXPECT_EQ(whole.substr(0, 14), "$Kbd\r\nRow (000");
  EXPECT_EQ(whole.substr(whole.size() - 5), "$\r\n\r\n");
}

}  // namespace
}  // namespace pv
