#include <errno.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bcf/bcf.h"
#include "bcf/reading_fixture.h"
#include "bms/bms.h"
#include "image/file.h"
#include "image/members.h"
#include "screen/field.h"
#include "testlib/sample.h"

namespace pv {
namespace {

// The structure runs at F800:0100, so far pointer F800:x is image position x.
constexpr const char* description =
    "STRUCTDEF\n"
    "$Loc 2 WORDS $Chip 2 WORDS $Disk 2 WORDS $Kbd 2 WORDS $Vid 1 WORD $Vid3 1 WORD\n"
    "$Types 1 BYTE $VidSize 1 BYTE $Vid3Size 1 BYTE $KbdCount 1 BYTE\n"
    "$Boot_Delay 1 BYTE $Copy 1 BYTE $Fast_Boot 1 BIT ALIGN $Cache_Mode 1 BYTE\n"
    "$Port 1 WORD $Mask 1 BYTE $Big 2 WORDS $Sign_On 12 BYTES $After 1 BYTE\n"
    "$Shown 1 BYTE $Shown2 1 BYTE $Date 3 WORDS $Text 30 BYTES\n"
    "ENDSTRUCT\n"
    "TZRLOC $Loc\n"
    "LIST &Cache SELECTION 0 Disabled SELECTION 1 \"Write Back\" SELECTION 2 \"WRITE BACK\"\n"
    "ENDLIST\n"
    "PAGE One\n"
    " EDIT $Boot_Delay \"Delay\" DECIMAL\n"
    " EDIT $Fast_Boot \"Fast\"\n"
    " EDIT $Cache_Mode \"Cache\" &Cache\n"
    " EDIT $Port \"Port\" HEX\n"
    " EDIT $Mask \"Mask\" BINARY\n"
    " EDIT $Big \"Big\" DECIMAL\n"
    " EDIT $Sign_On \"Sign-on\" STRING\n"
    " DISPLAY $Shown \"Shown\" DECIMAL\n"
    " DISPLAY $Shown2 \"Shown first\" HEX\n"
    " EDIT $Date \"Date\" DATE\n"
    " LINK $Boot_Delay $Copy\n"
    "ENDPAGE\n"
    "PAGE Two\n"
    " EDIT $Port \"Port again\" DECIMAL\n"
    " EDIT $Shown2 \"Shown then edited\" DECIMAL\n"
    " EDIT SPECIAL TEXTLINES $Text 3 10\n"
    " EDIT SPECIAL FDISK $Disk $Types\n"
    "ENDPAGE\n"
    "PAGE Chipset\n"
    " EDIT SPECIAL CHIPSET $Chip 8 FORMAT\n"
    "  EDIT \"Reg40\" INDEX 40h BITS 4 THRU 5 DECIMAL\n"
    "  EDIT \"Reg41\" INDEX 41h BITS 0 THRU 3\n"
    "  BLANK\n"
    "  EDIT \"Pair3\" OFFSET 3 BITS 0 THRU 3\n"
    "  EDIT \"Reg50\" INDEX 50h BITS 0 THRU 7\n"
    "  DISPLAY \"Reg42\" INDEX 42h BITS 0 THRU 7\n"
    " ENDFORMAT\n"
    " EDIT SPECIAL CHIPSET $Chip 8 RAW\n"
    " EDIT SPECIAL VIDTABLE \"CRT\" $Vid $VidSize 0F800h\n"
    " EDIT SPECIAL VID3TABLE \"Seq\" $Vid3 $Vid3Size 0F800h\n"
    " EDIT SPECIAL BYTETABLE $Kbd $KbdCount 3\n"
    "ENDPAGE\n";

class bms_reading : public testing::bcf_reading {
 protected:
  void SetUp() override {
    // The last argument, 56h or 86, is the sum of the member sizes: 20 bytes of pointers, 36 from
    // Types through Date and 30 of Text. A member added to the description changes this sum and
    // the offsets used below.
    use_image(0x8000, 0x100, 0x0102, 0x56);
    // Pointers are stored low byte first and offset before segment, so 00 10 00 F8 is F800:1000
    // and puts Chip at image position 1000h. Vid and Vid3 hold an offset alone; their segment,
    // 0F800h, stands in the description.
    put_struct(0, {0x00, 0x01, 0x00, 0xF8, 0x00, 0x10, 0x00, 0xF8, 0x00, 0x20,
                   0x00, 0xF8, 0x00, 0x30, 0x00, 0xF8, 0x00, 0x40, 0x00, 0x50});
    // From offset 20: Types 15, VidSize 2, Vid3Size 2, KbdCount 6, Boot_Delay and its linked Copy
    // 3, Fast_Boot and Cache_Mode 0, Port 0278h, Mask 0Fh, Big 5. Sign_On then starts at 35 with
    // "Old".
    put_struct(20, {15, 2, 2, 6, 3, 3, 0, 0, 0x78, 0x02, 0x0F, 5, 0, 0, 0, 'O', 'l', 'd'});
    // After lies at 47, directly behind the 12 bytes of Sign_On (35 to 46), so its 5A shows
    // whether a string was written past its storage. The two 4s are Shown and Shown2.
    put_struct(47, {0x5A, 4, 4});
    // The rows are packed with CR LF behind each one. They start out filled so that a row the file
    // does not give can be seen to become empty.
    put_struct(56, {'O', 'L', 'D', '1', '\r', '\n', 'O', 'L', 'D', '2', '\r', '\n', 'O', 'L', 'D',
                    '3', '\r', '\n'});
    // Register pairs 40 41 42 Us 44 45 46 47; pair 3 is addressed by offset.
    put_image(0x1000, {0x40, 0x41, 0x42, 0xFD, 0x44, 0x45, 0x46, 0x47, 0x10, 0x20, 0x30, 0x0C, 0x50,
                       0x60, 0x70, 0x80});
    // Vid rows are an index and a data value, Vid3 rows three values. The second rows therefore
    // start as 3 and 4, which the cases use to tell that a row was left alone.
    put_image(0x4000, {0x01, 0x02, 0x03, 0x04});
    put_image(0x5000, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06});
    // KbdCount 6 and the width of 3 in the description make two rows, 1 2 3 and 4 5 6.
    put_image(0x3000, {1, 2, 3, 4, 5, 6});
    ASSERT_EQ(read(description), -1) << messages();
    // The cases compare the batch text exactly, so a message from reading the description would
    // end up in their expected text.
    ASSERT_EQ(run.batch_text(), "");
  }

  // Offsets here count from the start of the structure, those of put_image from the start of the
  // image, which lies 100h bytes earlier.
  void put_struct(uint32_t at, const std::vector<uint8_t>& bytes) {
    std::memcpy(structure() + at, bytes.data(), bytes.size());
  }
  void put_image(uint32_t at, const std::vector<uint8_t>& bytes) {
    std::memcpy(buf.data() + at, bytes.data(), bytes.size());
  }

  // Reads the text as a BMS file; read_bms's result.
  bms_read_result apply(const std::string& bms) {
    dir.write("VALUES.BMS", bms);
    auto f = in_file::open(dir / "VALUES.BMS");
    EXPECT_TRUE(f);
    return f ? read_bms(*f, "VALUES.BMS") : BMS_UNREAD;
  }

  // The n-th line (from 0) showing the member, over all pages.
  line* line_of(const std::string& name, int n) {
    // Because n-- stands last in the condition, n counts down on matching lines alone; lines
    // without a member are passed over. line_of("Port", 1) thus gives "Port again" on page Two.
    // Unlike in the reader, the case of the name matters here.
    for (page* p = m().first_page; p; p = p->next)
      for (line* l = p->first_line; l; l = l->next)
        if (l->memb && name == l->memb->memb_name && n-- == 0) return l;
    return nullptr;
  }
  // Gives nullptr when the list has n lines or fewer.
  static line* nth(line* l, int n) {
    while (l && n--) l = l->next;
    return l;
  }

  // A probe names a value: "Member", "Member#line.field", "raw:pair.field",
  // "fmt:n" (the n-th FORMAT line of the table, blank lines not counted),
  // "fmt:n:type" (that line's type),
  // "reg:XX" (a register value), "=Member" (a member's working value).
  // Numbers come back in hexadecimal, texts as they are stored.
  std::string value_of(const std::string& probe) {
    char out[16];
    // b stays 0 when a probe has no field number, so a plain "Port" means the first field of its
    // first line.
    unsigned a = 0, b = 0;
    // Chip is the one CHIPSET member of this description, and its FORMAT and RAW lines hang on the
    // same idaux.
    idaux* aux = m().first_idaux;
    const field* f = nullptr;
    if (probe[0] == '=') {
      std::snprintf(out, sizeof out, "%X",
                    unsigned(get_member_value(lookup_member(probe.substr(1)))));
      return out;
    }
    // This reads the register table itself and not a line, so a case can check that the register,
    // the RAW pair and the FORMAT line agree. Setting bits 4 to 5 of register 40 from 1 to 2, for
    // instance, must show as 2 in fmt:0 and as 20 in both reg:40 and raw:0.1.
    if (std::sscanf(probe.c_str(), "reg:%x", &a) == 1) {
      std::snprintf(out, sizeof out, "%X", unsigned(aux->register_values[a & 0xFF]));
      return out;
    }
    if (std::sscanf(probe.c_str(), "raw:%u.%u", &a, &b) == 2) {
      f = &nth(aux->first_raw, int(a))->fields[b];
    } else if (std::sscanf(probe.c_str(), "fmt:%u", &a) == 1) {
      line* l = aux->first_format;
      // k advances on lines with data alone, so fmt:0 is Reg40, fmt:1 Reg41, fmt:2 Pair3 in spite
      // of the BLANK before it, fmt:3 Reg50 and fmt:4 the display line Reg42.
      for (unsigned k = 0; l; l = l->next)
        if (!(l->flags & LN_NODATA) && k++ == a) break;
      // The type changes with the registers that the pairs hold. When pair 1 moves from index 41
      // to 50, Reg41 is expected to become type 2 and Reg50 type 1.
      if (probe.ends_with(":type")) return std::to_string(l->type);
      f = l->fields;
    } else {
      size_t hash = probe.find('#');
      line* l = hash == std::string::npos ? line_of(probe, 0) : nullptr;
      // Both numbers must follow the '#'. If one is missing, l stays null and the probe returns
      // its "no line" text, which shows up as a mismatch in the case.
      if (hash != std::string::npos && std::sscanf(probe.c_str() + hash, "#%u.%u", &a, &b) == 2)
        l = line_of(probe.substr(0, hash), int(a));
      if (!l) return "no line " + probe;
      f = &l->fields[b];
    }
    // A text that fills its storage has no NUL behind it, so the length is bounded by fld_size.
    // "0123456789AB" in Sign_On ends after 12 characters and does not run on into After.
    if (field_kind_of(f) == FK_TEXT)
      return std::string(reinterpret_cast<const char*>(f->fld_data),
                         strnlen(reinterpret_cast<const char*>(f->fld_data), f->fld_size));
    std::snprintf(out, sizeof out, "%X", unsigned(get_field_value(f)));
    return out;
  }
};

// A case names the file's text, the exact messages it must cause and the probes to look up
// afterwards. An empty message text is a check too: the reader has to stay silent.
struct reader_case {
  const char* name;
  // A std::string keeps its length, so a case can hold NUL bytes in the middle and be put together
  // from repeated characters up to a megabyte.
  std::string bms;
  std::string messages;  // the batch text: "Warning: ..." and "Error: ..." lines
  // Files may give decimal numbers while the expected texts are hexadecimal: the 301 read into
  // Disk#2.0 is expected as 12D.
  std::vector<std::pair<std::string, std::string>> values;
};

// GoogleTest finds this function by argument-dependent lookup and uses it to show the parameter.
// Without it, a failure would print the bytes of the structure.
void PrintTo(const reader_case& c, std::ostream* os) {
  *os << c.name;
}

class bms_reader_cases : public bms_reading, public ::testing::WithParamInterface<reader_case> {};

TEST_P(bms_reader_cases, apply_the_values_and_report_the_faults) {
  const reader_case& c = GetParam();
  EXPECT_EQ(apply(c.bms), BMS_APPLIED);
  EXPECT_EQ(run.batch_text(), c.messages);
  for (const auto& [probe, expected] : c.values) EXPECT_EQ(value_of(probe), expected) << probe;
}

const reader_case reader_cases[] = {
    // Simple entries.
    {"names_ignore_case_and_links_follow",
     "$boot_delay 7\r\n",
     "",
     {{"Boot_Delay", "7"}, {"=Copy", "7"}}},
    {"an_entry_without_a_blank_is_ill_formed",
     "$Boot_Delay",
     "Warning: Ill-formed line in BMS file for Boot_Delay\n"
     "Warning: 1 warning in VALUES.BMS\n",
     {{"Boot_Delay", "3"}, {"=Copy", "3"}}},
    {"unreadable_numbers_are_skipped_silently",
     "$Boot_Delay \n$Big x\n$Port zz\n",
     "",
     {{"Boot_Delay", "3"}, {"Big", "5"}, {"Port", "278"}}},
    {"decimal_is_signed_hex_and_binary_read_hex",
     "$Big -1\n$Port 3f8\n$Mask A5\n",
     "",
     {{"Big", "FFFFFFFF"}, {"Port", "3F8"}, {"Mask", "A5"}}},
    {"the_first_edit_line_is_the_target",
     "$Port 10\n$Shown2 10\n",
     "",
     {{"Port", "10"}, {"Shown2", "A"}}},
    {"display_lines_dates_and_unknown_names_take_nothing",
     "$Shown 9\n$Date 1 2 3\n$Nobody 5\nBoot_Delay 5\n$ Boot_Delay 5\n$\n",
     "",
     {{"Shown", "4"}, {"Boot_Delay", "3"}}},
    {"yes_in_any_case_and_spacing", "$Fast_Boot   yes\r\n", "", {{"Fast_Boot", "1"}}},
    {"no_stores_0", "$Fast_Boot yes\n$Fast_Boot no\n", "", {{"Fast_Boot", "0"}}},
    {"no_item_matches_maybe", "$Fast_Boot yes\n$Fast_Boot Maybe\n", "", {{"Fast_Boot", "1"}}},
    {"a_run_of_blanks_matches_one", "$Cache_Mode Write   Back\n", "", {{"Cache_Mode", "1"}}},
    {"a_blank_never_matches_a_letter", "$Cache_Mode WriteBack\n", "", {{"Cache_Mode", "0"}}},
    {"an_old_soft_space_escape_stands_for_a_blank",
     "$Cache_Mode Write\\sBack\n",
     "",
     {{"Cache_Mode", "1"}}},
    // The writer writes an item as it is spelled; the loose rule is for hand-made files.
    {"an_item_spelled_exactly_comes_first", "$Cache_Mode WRITE BACK\n", "", {{"Cache_Mode", "2"}}},
    {"otherwise_the_first_loose_match", "$Cache_Mode write back\n", "", {{"Cache_Mode", "1"}}},
    // The writer puts one blank after the name; a text's own leading blanks follow it.
    {"strings_keep_their_blanks_and_lose_the_line_end",
     "$Sign_On   New  one \r\n",
     "",
     {{"Sign_On", "  New  one "}}},
    {"a_string_that_fills_its_member_keeps_every_character",
     "$Sign_On 0123456789AB\n",
     "",
     {{"Sign_On", "0123456789AB"}, {"=After", "5A"}}},
    {"a_shorter_string_ends_with_a_nul",
     "$Sign_On 0123456789AB\n$Sign_On abc\n",
     "",
     {{"Sign_On", "abc"}, {"=After", "5A"}}},
    {"an_overlong_string_is_cut_to_its_storage",
     "$Sign_On 0123456789ABCDEF\n",
     "",
     {{"Sign_On", "0123456789AB"}, {"=After", "5A"}}},

    // Values the image cannot keep as given: stored as ever, and reported.
    {"numbers_on_both_sides_of_their_storage",
     "$Boot_Delay 255\n$Port FFFF\n$Mask 1FF\n$Port 1ffff\n$Boot_Delay 256\n",
     "Warning: Value 1FF for Mask does not fit; FF stored\n"
     "Warning: Value 1ffff for Port does not fit; FFFF stored\n"
     "Warning: Value 256 for Boot_Delay does not fit; 0 stored\n"
     "Warning: 3 warnings in VALUES.BMS\n",
     {{"Boot_Delay", "0"}, {"=Copy", "0"}, {"Port", "FFFF"}, {"Mask", "FF"}}},
    {"300_and_minus_1_in_a_byte",
     "$Boot_Delay 300\n$Cache_Mode 1\n$Boot_Delay -1\n",
     "Warning: Value 300 for Boot_Delay does not fit; 44 stored\n"
     "Warning: Value -1 for Boot_Delay does not fit; 255 stored\n"
     "Warning: 2 warnings in VALUES.BMS\n",
     {{"Boot_Delay", "FF"}, {"=Copy", "FF"}}},
    // The writer writes a 32-bit value of the top half as a negative number.
    {"a_32_bit_decimal_from_minus_2_to_the_31_to_2_to_the_32_minus_1",
     "$Big -2147483648\n$Big 4294967295\n$Big -2147483649\n$Big 4294967296\n$Big -1\n",
     "Warning: Value -2147483649 for Big does not fit; 2147483647 stored\n"
     "Warning: Value 4294967296 for Big does not fit; 0 stored\n"
     "Warning: 2 warnings in VALUES.BMS\n",
     {{"Big", "FFFFFFFF"}}},
    {"a_number_followed_by_letters_is_not_a_number",
     "$Boot_Delay 0x50\n$Port 0x3F8\n$Mask 101h\n$Big 12" + std::string(40, 'x') +
         "\n$Shown2 9\x1B[31m\n",
     "Warning: Value 0x50 for Boot_Delay is not a decimal number; 0 stored\n"
     "Warning: Value 101h for Mask is not a hexadecimal number; 1 stored\n"
     "Warning: Value 12xxxxxxxxxxxxxxxxxxxxxxxxxxxxxx... for Big is not a decimal\n"
     "number; 12 stored\n"
     "Warning: Value 9?[31m for Shown2 is not a decimal number; 9 stored\n"
     "Warning: 4 warnings in VALUES.BMS\n",
     {{"Boot_Delay", "0"}, {"Port", "3F8"}, {"Mask", "1"}, {"Big", "C"}, {"Shown2#1.0", "9"}}},
    {"table_values_that_do_not_fit",
     "$Disk\n (1) 70000 -1 -1 8 5 6\n$\n"
     "$Chip Formatted\n (I40/30) 7\n$\n"
     "$Chip Raw\n ( 1) 141 1FF\n$\n"
     "$Vid\n 100 11\n 1FF 12\n$\n"
     "$Kbd\nRow (0000)  01 02 1FF\n",
     "Warning: Value 70000 for Disk type 1 cylinders does not fit; 4464 stored\n"
     "Warning: Value -1 for Disk type 1 heads does not fit; 255 stored\n"
     "Warning: Value 7 for Chip (I40/30) does not fit; 3 stored\n"
     "Warning: Value 141 for Chip pair 1 index does not fit; 41 stored\n"
     "Warning: Value 1FF for Chip pair 1 data does not fit; FF stored\n"
     "Warning: Value 1FF for Vid row 1 index does not fit; FF stored\n"
     "Warning: Value 1FF for Kbd row 0, value 3 does not fit; FF stored\n"
     "Warning: 7 warnings in VALUES.BMS\n",
     {{"Disk#0.0", "1170"},
      {"Disk#0.1", "FF"},
      {"Disk#0.2", "FFFF"},
      {"reg:40", "30"},
      {"reg:41", "FF"},
      {"Vid#0.0", "100"},
      {"Kbd#0.2", "FF"}}},
    {"errors_and_warnings_are_summed_up",
     "$Chip Raw\n (1) 41\n$\n$Boot_Delay 999\n$Boot_Delay",
     "Error: Bad 'Raw' line for Chip\n"
     "Warning: Value 999 for Boot_Delay does not fit; 231 stored\n"
     "Warning: Ill-formed line in BMS file for Boot_Delay\n"
     "Error: 1 error and 2 warnings in VALUES.BMS\n",
     {{"Boot_Delay", "E7"}}},

    // Tolerant reading.
    // A piece more (a smaller buffer, or a CR kept) would move CD down a row.
    {"a_line_of_148_characters_and_cr_lf_is_read_whole",
     "$Text\r\n\"AB\"" + std::string(144, ' ') + "\r\n\"CD\"\r\n$\r\n",
     "",
     {{"Text#0.0", "AB"}, {"Text#1.0", "CD"}, {"Text#2.0", ""}}},
    // What lies past the format's length is no entry of its own.
    {"a_line_of_149_characters_is_cut_with_one_message",
     "$Text\r\n\"AB\"" + std::string(145, ' ') +
         "\r\n\"CD\"\r\n$\r\n"
         "$Port 5" +
         std::string(142, ' ') + "$Boot_Delay 8\n",
     "Warning: Line 2 of the BMS file is cut at its first 148 characters\n"
     "Warning: Line 5 of the BMS file is cut at its first 148 characters\n"
     "Warning: 2 warnings in VALUES.BMS\n",
     {{"Text#0.0", "AB"}, {"Text#1.0", "CD"}, {"Port", "5"}, {"Boot_Delay", "3"}}},
    {"a_megabyte_line_is_one_message",
     "$Sign_On " + std::string(1 << 20, 'x') + "\n$Boot_Delay 5\n",
     "Warning: Line 1 of the BMS file is cut at its first 148 characters\n"
     "Warning: 1 warning in VALUES.BMS\n",
     {{"Sign_On", "xxxxxxxxxxxx"}, {"Boot_Delay", "5"}}},
    {"a_utf8_mark_at_the_start_is_no_part_of_the_first_entry",
     "\xEF\xBB\xBF$Boot_Delay 7\r\n$Sign_On \xEF\xBB\xBF\r\n",
     "",
     {{"Boot_Delay", "7"}, {"Sign_On", "\xEF\xBB\xBF"}}},
    // Two lone CRs are two line ends: the row between them is empty.
    {"lone_crs_end_lines_of_their_own",
     "$Sign_On a\r\r$Text\n\"A\"\r\r\"B\"\n\r$\n$Boot_Delay 6",
     "",
     {{"Sign_On", "a"},
      {"Text#0.0", "A"},
      {"Text#1.0", ""},
      {"Text#2.0", "B"},
      {"Boot_Delay", "6"}}},
    {"an_unclosed_table_ends_at_the_next_entry",
     "$Vid\n 10 11\n$Boot_Delay 9\n$Port 1\n",
     "",
     {{"Vid#0.0", "10"}, {"Boot_Delay", "3"}, {"Port", "1"}}},

    // TEXTLINES.
    {"text_lines_between_the_outer_quotes",
     "$Text\n\"AB\"\nno quotes\nx\"C\"D\"y\n\"beyond\"\n$\n",
     "",
     {{"Text#0.0", "AB"}, {"Text#1.0", ""}, {"Text#2.0", "C\"D"}}},
    {"text_lines_not_given_are_emptied_and_unclosed_quotes_run_to_the_end",
     "$Text\r\n\"open  \r\n$\r\n",
     "",
     {{"Text#0.0", "open  "}, {"Text#1.0", ""}, {"Text#2.0", ""}}},
    {"overlong_text_lines_are_cut",
     "$Text\n\"0123456789ABC\"\nnone\n\"abcdefghijklmnop\"\n$\n",
     "",
     {{"Text#0.0", "0123456789"}, {"Text#1.0", ""}, {"Text#2.0", "abcdefghij"}}},

    // FDISK.
    {"fdisk_types_1_3_3_2_stop_at_the_decrease",
     "$Disk\n (1) 100 2 -1 8 5 6\n (3) 300 2 3 4 5 6\n (3) 301 2 3 4 5 6\n (2) 200 2 3 4 5 6\n"
     " (4) 400 2 3 4 5 6\n$\n$Boot_Delay 9\n",
     "Warning: FDISK line index for Disk decreases\n"
     "Warning: 1 warning in VALUES.BMS\n",
     {{"Disk#0.0", "64"},
      {"Disk#0.2", "FFFF"},
      {"Disk#0.5", "6"},
      {"Disk#1.0", "0"},
      {"Disk#2.0", "12D"},
      {"Disk#3.0", "0"},
      {"Boot_Delay", "9"}}},
    {"a_short_fdisk_line_stops_the_table",
     "$Disk\n (1) 1 2 3\n (2) 200 2 3 4 5 6\n$\n",
     "Warning: Bad FDISK line for Disk\n"
     "Warning: 1 warning in VALUES.BMS\n",
     {{"Disk#0.0", "0"}, {"Disk#1.0", "0"}}},
    {"a_type_beyond_the_table_stops_silently",
     "$Disk\n (16) 900 2 3 4 5 6\n (1) 100 1 1 1 1 1\n$\n",
     "",
     {{"Disk#0.0", "0"}, {"Disk#14.0", "0"}}},

    {"the_display_only_disk_type_keeps_its_values",
     "$Disk\n (14) 1400 1 1 1 1 1\n (15) 1500 1 1 1 1 1\n$\n",
     "",
     {{"Disk#13.0", "578"}, {"Disk#14.0", "0"}}},

    // CHIPSET Raw: index moves reload the data, data reaches the FORMAT lines.
    {"raw_lines_store_index_and_data",
     "$Chip Raw\n    ( 0) 40 32\n    ( 1) 50 07\n    ( 3) 77 05\n$\n",
     "",
     {{"raw:0.1", "32"},
      {"fmt:1:type", "2"},
      {"fmt:3:type", "1"},
      {"fmt:0", "3"},
      {"reg:40", "32"},
      {"raw:1.0", "50"},
      {"raw:1.1", "7"},
      {"reg:50", "7"},
      {"fmt:3", "7"},
      {"raw:3.0", "FD"},
      {"raw:3.1", "5"},
      {"fmt:2", "5"}}},
    {"raw_and_formatted_words_follow_the_blank_rule",
     "$Chip   raw  \n ( 0) 40 20\n$\n",
     "",
     {{"raw:0.1", "20"}, {"fmt:0", "2"}}},
    {"pair_9_of_8_is_an_invalid_offset",
     "$Chip Raw\n ( 9) 40 12\n ( 0) 40 33\n$\n",
     "Error: RAW IDATA line has invalid CMOS offset (0009)\n"
     "Error: 1 error in VALUES.BMS\n",
     {{"raw:0.1", "10"}}},
    {"a_short_raw_line_stops_the_table",
     "$Chip Raw\n (1) 41\n ( 0) 40 33\n$\n",
     "Error: Bad 'Raw' line for Chip\n"
     "Error: 1 error in VALUES.BMS\n",
     {{"raw:0.1", "10"}}},
    {"other_chipset_forms_do_nothing",
     "$Chip Cooked\n ( 0) 40 33\n$\n$Chip\n ( 0) 40 33\n$\n",
     "",
     {{"raw:0.1", "10"}}},

    // CHIPSET Formatted.
    {"formatted_by_register_upper_case",
     "$Chip Formatted\n    (I40/30) 2\n$\n",
     "",
     {{"fmt:0", "2"}, {"reg:40", "20"}, {"raw:0.1", "20"}}},
    {"formatted_by_register_lower_case",
     "$Chip Formatted\n    (i40/30) 2\n$\n",
     "",
     {{"fmt:0", "2"}, {"reg:40", "20"}, {"raw:0.1", "20"}}},
    {"formatted_by_offset_and_display_lines",
     "$Chip Formatted\n (o03/0F) 5\n (I42/FF) 9\n (i41/0F) 3\n$\n",
     "",
     {{"fmt:2", "5"}, {"raw:3.1", "5"}, {"fmt:4", "30"}, {"reg:42", "30"}, {"fmt:1", "3"}}},
    {"a_formatted_line_without_a_match",
     "$Chip Formatted\n (I40/0F) 1\n (I41/0F) 3\n$\n",
     "Error: Bad 'Formatted' line for Chip\n"
     "Error: 1 error in VALUES.BMS\n",
     {{"fmt:1", "0"}}},
    {"an_offset_letter_for_a_register_line",
     "$Chip Formatted\n (o40/30) 1\n$\n",
     "Error: Bad 'Formatted' line for Chip\n"
     "Error: 1 error in VALUES.BMS\n",
     {{"fmt:0", "1"}}},
    {"a_short_formatted_line",
     "$Chip Formatted\n (I40) 1\n$\n",
     "Error: Bad 'Formatted' line for Chip\n"
     "Error: 1 error in VALUES.BMS\n",
     {{"fmt:0", "1"}}},

    // VIDTABLE and VID3TABLE.
    {"three_rows_for_a_capacity_of_two",
     "$Vid\n    10 11\n    12 13\n    14 15\n$\n",
     "Error: Too much data in BMS file for Vid\n"
     "Error: 1 error in VALUES.BMS\n",
     {{"Vid#0.0", "10"}, {"Vid#0.1", "11"}, {"Vid#1.0", "12"}, {"Vid#1.1", "13"}}},
    {"reading_goes_on_past_the_capacity",
     "$Vid\n 10 11\n 12 13\n 14 15\n 16 17\n zz\n$\n",
     "Error: Too much data in BMS file for Vid\nError: Too much data in BMS file for Vid\n"
     "Error: Bad RAW IDATA line for Vid\n"
     "Error: 3 errors in VALUES.BMS\n",
     {{"Vid#1.0", "12"}}},
    {"index_words_and_data_bytes",
     "$Vid\n 100 1FF\n$\n",
     "Warning: Value 1FF for Vid row 0 data does not fit; FF stored\n"
     "Warning: 1 warning in VALUES.BMS\n",
     {{"Vid#0.0", "100"}, {"Vid#0.1", "FF"}, {"Vid#1.0", "3"}}},
    {"a_short_video_line_stops_the_table",
     "$Vid\n 10\n 12 13\n$\n",
     "Error: Bad RAW IDATA line for Vid\n"
     "Error: 1 error in VALUES.BMS\n",
     {{"Vid#0.0", "1"}, {"Vid#1.0", "3"}}},
    {"vid3_rows_take_three_values",
     "$Vid3\n 10 11 12\n 13 14\n$\n",
     "Error: Bad RAW IDATA line for Vid3\n"
     "Error: 1 error in VALUES.BMS\n",
     {{"Vid3#0.0", "10"}, {"Vid3#0.1", "11"}, {"Vid3#0.2", "12"}, {"Vid3#1.0", "4"}}},

    // Row tables.
    {"a_short_row_gets_both_row_warnings",
     "$Kbd\nRow (0000)  01 02 03\nRow (0001)  AA BB\n$\n",
     "Warning: Bad VARIABLE SIZE TABLE data in row #1 for Kbd\n"
     "Warning: Not enough data in VARIABLE SIZE TABLE row #1 for Kbd\n"
     "Warning: 2 warnings in VALUES.BMS\n",
     {{"Kbd#0.0", "1"}, {"Kbd#1.0", "AA"}, {"Kbd#1.1", "BB"}, {"Kbd#1.2", "6"}}},
    {"row_numbers_are_checked_but_the_columns_decide",
     "$Kbd\nxxxxxxxxxxx 07 08 09\nRow (0005)  0A 0B 0C\n$\n",
     "Warning: Bad VARIABLE SIZE TABLE line for Kbd 0 0\n"
     "Warning: Bad VARIABLE SIZE TABLE row number for Kbd\n"
     "Warning: 2 warnings in VALUES.BMS\n",
     {{"Kbd#0.0", "7"}, {"Kbd#0.2", "9"}, {"Kbd#1.0", "A"}, {"Kbd#1.2", "C"}}},
    {"the_last_row_number_read_is_reported",
     "$Kbd\nRow (0007)  01 02 03\nbad\n$\n",
     "Warning: Bad VARIABLE SIZE TABLE row number for Kbd\n"
     "Warning: Bad VARIABLE SIZE TABLE line for Kbd 1 7\n"
     "Warning: Bad VARIABLE SIZE TABLE data in row #1 for Kbd\n"
     "Warning: Not enough data in VARIABLE SIZE TABLE row #1 for Kbd\n"
     "Warning: 4 warnings in VALUES.BMS\n",
     {{"Kbd#1.0", "4"}}},
    {"too_few_rows_at_the_closing_line",
     "$Kbd\nRow (0000)  11 12 13\n$\n",
     "Warning: Bad VARIABLE SIZE TABLE number of row wrong for Kbd\n"
     "Warning: 1 warning in VALUES.BMS\n",
     {{"Kbd#0.0", "11"}}},
    {"too_many_rows_are_ignored",
     "$Kbd\nRow (0000)  11 12 13\nRow (0001)  21 22 23\nRow (0002)  31 32 33\n$\n",
     "Warning: Bad VARIABLE SIZE TABLE number of row wrong for Kbd\n"
     "Warning: 1 warning in VALUES.BMS\n",
     {{"Kbd#1.2", "23"}}},
    {"no_row_count_check_at_the_end_of_the_file",
     "$Kbd\nRow (0000)  11 12 13\n",
     "",
     {{"Kbd#0.0", "11"}, {"Kbd#1.0", "4"}}},
};

INSTANTIATE_TEST_SUITE_P(read_bms, bms_reader_cases, ::testing::ValuesIn(reader_cases),
                         [](const ::testing::TestParamInfo<reader_case>& info) {
                           // The case name becomes part of the test name, so it must be unique and
                           // made of letters, digits and underscores.
                           return std::string(info.param.name);
                         });

// Members of one LINK ring must have one size.
TEST_F(bms_reading, a_ring_of_unequal_sizes_stops_the_run) {
  // Boot_Delay shares a ring with Copy, both 1 byte. Exchanging its successor with that of Port,
  // which has 2 bytes, joins the rings, so that storing Boot_Delay meets a member of another size.
  // exit_code_of catches the end of the run, which lets the test check the code 3 and the message.
  member* delay = lookup_member("Boot_Delay");
  member* port = lookup_member("Port");
  std::swap(delay->memb_link, port->memb_link);
  EXPECT_EQ(run.exit_code_of([&] { apply("$Boot_Delay 7\n"); }), 3);
  EXPECT_NE(run.batch_text().find("Assertion failure: "), std::string::npos);
}

// The replacement below is a plain function without state of its own, so its count of calls lives
// here. A test resets it before installing the function.
int reads = 0;
// Hands the first call on to the system and lets later ones fail the way a device error does, with
// -1 and errno set to EIO.
ssize_t fail_after_one_read(int fd, void* buf, size_t n) {
  if (reads++ == 0) return ::read(fd, buf, n);
  errno = EIO;
  return -1;
}

// The editor's F6 learns of the failure from the result, with nothing stored.
TEST_F(bms_reading, a_failed_read_stores_nothing_and_returns_0) {
  std::string values = "$Boot_Delay 9\n$Sign_On New\n";
  while (values.size() < 6000) values += "; a line of no entry\n";
  dir.write("VALUES.BMS", values);
  auto f = in_file::open(dir / "VALUES.BMS");
  ASSERT_TRUE(f);
  io_calls saved = io();
  io().read = fail_after_one_read;
  reads = 0;
  bms_read_result result = read_bms(*f, "VALUES.BMS");
  io() = saved;
  EXPECT_EQ(reads, 2);
  EXPECT_EQ(result, BMS_UNREAD);
  EXPECT_EQ(value_of("Boot_Delay"), "3");
  EXPECT_EQ(value_of("Sign_On"), "Old");
}

// The file is checked through before the second reading applies it; a read
// that fails in that second reading is said to have cut the file short.
bool end_seen = false;
ssize_t fail_in_the_middle_after_the_end(int fd, void* buf, size_t n) {
  off_t at = ::lseek(fd, 0, SEEK_CUR);
  if (end_seen && at >= 65536 && at < 100000) {
    errno = EIO;
    return -1;
  }
  ssize_t r = ::read(fd, buf, n);
  if (r == 0) end_seen = true;
  return r;
}

TEST_F(bms_reading, a_read_that_fails_while_the_file_is_applied_cuts_it_short) {
  std::string values = "$Boot_Delay 9\n";
  while (values.size() < 100000) values += "; a line of no entry\n";
  values.resize(100000);
  dir.write("VALUES.BMS", values + "\n$Sign_On New\n");
  auto f = in_file::open(dir / "VALUES.BMS");
  ASSERT_TRUE(f);
  io_calls saved = io();
  io().read = fail_in_the_middle_after_the_end;
  end_seen = false;
  bms_read_result result = read_bms(*f, "VALUES.BMS");
  io() = saved;
  EXPECT_EQ(result, BMS_CUT_SHORT);
  EXPECT_EQ(value_of("Boot_Delay"), "9");
  EXPECT_EQ(value_of("Sign_On"), "Old");
}

std::string utf16(const std::string& ascii) {
  std::string out = "\xFF\xFE";
  for (char c : ascii) out += std::string{c, '\0'};
  return out;
}

// UTF-16 text, a binary file, a NUL behind the first buffer or at the very
// end: no BMS file, and nothing of it is stored.
TEST_F(bms_reading, a_file_with_nul_bytes_is_no_bms_file_and_stores_nothing) {
  const std::string texts[] = {
      utf16("$Boot_Delay 9\r\n$Port 7\r\n"),
      std::string("$Boot_Delay 9\n$Port 7\n\0", 23),
      "$Boot_Delay 9\n$Port 7\n" + std::string(200000, ';') + std::string(1, '\0') + "\n",
      std::string("\x7F"
                  "ELF\x02\x01\x01\0\0\0$Boot_Delay 9\n",
                  23),
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 12));
    EXPECT_EQ(apply(text), BMS_NOT_TEXT);
    EXPECT_EQ(value_of("Boot_Delay"), "3");
    EXPECT_EQ(value_of("Port"), "278");
  }
  // A device of NUL bytes without end is refused at its first buffer.
  auto zero = in_file::open("/dev/zero");
  ASSERT_TRUE(zero);
  EXPECT_EQ(read_bms(*zero, "/dev/zero"), BMS_NOT_TEXT);
  // An empty file has nothing to store, and is no fault.
  EXPECT_EQ(apply(""), BMS_APPLIED);
  EXPECT_EQ(run.batch_text(), "");
}

// Each line end ends one line, and none of it stays in a text. A text table
// counts its rows by them, so one line end too many or too few moves a row.
class bms_line_ends : public bms_reading, public ::testing::WithParamInterface<const char*> {};

TEST_P(bms_line_ends, end_one_line_each_and_none_is_stored) {
  const std::string e = GetParam();
  EXPECT_EQ(apply("$Sign_On Hello" + e + "$Boot_Delay 9" + e + "$Text" + e + "\"AB\"" + e + e +
                  "\"CD\"" + e + "$" + e + "$Port 7" + e + "$Mask 5"),
            BMS_APPLIED);
  EXPECT_EQ(run.batch_text(), "");
  const std::pair<const char*, const char*> expected[] = {
      {"Sign_On", "Hello"}, {"Boot_Delay", "9"}, {"Text#0.0", "AB"}, {"Text#1.0", ""},
      {"Text#2.0", "CD"},   {"Port", "7"},       {"Mask", "5"}};
  for (const auto& [probe, value] : expected) EXPECT_EQ(value_of(probe), value) << probe;
}

std::string line_end_name(const ::testing::TestParamInfo<const char*>& info) {
  const char* const names[] = {"lf", "cr_lf", "cr", "cr_cr_lf"};
  return names[info.index];
}

INSTANTIATE_TEST_SUITE_P(read_bms, bms_line_ends, ::testing::Values("\n", "\r\n", "\r", "\r\r\n"),
                         line_end_name);

// The first twenty messages of a kind and a count of the rest, on both
// sides of the twenty and for a million.
TEST_F(bms_reading, a_run_of_bad_lines_gives_twenty_messages_of_a_kind_and_a_count) {
  const std::string warning = "Warning: Value 300 for Boot_Delay does not fit; 44 stored\n";
  const std::string more = " more like \"Value ... for ... does not fit; ... stored\"\n";
  struct {
    int lines;
    std::string counts;
  } cases[] = {
      {20, ""},
      {21, "Warning: 1" + more},
      {1000000, "Warning: 999980" + more},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    std::string bms;
    for (int i = 0; i < c.lines; ++i) bms += "$Boot_Delay 300\r\n";
    std::string expected;
    for (int i = 0; i < 20; ++i) expected += warning;
    size_t before = run.batch_text().size();
    EXPECT_EQ(apply(bms + "$Chip Raw\n (1) 41\n"), BMS_APPLIED);
    EXPECT_EQ(run.batch_text().substr(before),
              expected + "Error: Bad 'Raw' line for Chip\n" + c.counts + "Error: 1 error and " +
                  std::to_string(c.lines) + " warnings in VALUES.BMS\n");
  }
}

// Members that head a table and also show on a simple line, or whose table
// does not start at their first editable line.
class bms_reaching_tables : public testing::bcf_reading {
 protected:
  void SetUp() override {
    use_image(0x8000, 0x100, 0x0102, 0x29);
    // Far pointers F800:x are image position x.
    const uint8_t pointers[] = {0x00, 0x01, 0x00, 0xF8, 0x00, 0x10, 0x00, 0xF8, 0x00, 0x30,
                                0x00, 0xF8, 0x00, 0x30, 0x00, 0xF8, 0x00, 0x40, 0x00, 0xF8};
    std::memcpy(structure(), pointers, sizeof pointers);
    structure()[20] = 4;  // KbdCount
    const uint8_t chip[] = {0x40, 0x41, 0x42, 0x43, 0x10, 0x20, 0x30, 0x40};
    std::memcpy(buf.data() + 0x1000, chip, sizeof chip);
    const uint8_t kbd[] = {1, 2, 3, 4};
    std::memcpy(buf.data() + 0x3000, kbd, sizeof kbd);
    ASSERT_EQ(read("STRUCTDEF\n"
                   "$Loc 2 WORDS $Chip 2 WORDS $Kbd 2 WORDS $Kbd2 2 WORDS $Chip2 2 WORDS\n"
                   "$KbdCount 1 BYTE $Text 20 BYTES\n"
                   "ENDSTRUCT\n"
                   "TZRLOC $Loc\n"
                   "PAGE Reach\n"
                   " EDIT SPECIAL CHIPSET $Chip 4 FORMAT\n"
                   "  DISPLAY \"Shown\" INDEX 40h BITS 0 THRU 7\n"
                   "  EDIT \"Edited\" INDEX 41h BITS 0 THRU 7\n"
                   " ENDFORMAT\n"
                   " EDIT SPECIAL CHIPSET $Chip 4 RAW\n"
                   " EDIT $Kbd \"Table pointer\" HEX\n"
                   " EDIT SPECIAL BYTETABLE $Kbd $KbdCount 4\n"
                   " EDIT SPECIAL BYTETABLE $Kbd2 $KbdCount 4\n"
                   " EDIT $Kbd2 \"Second pointer\" HEX\n"
                   " EDIT $Text \"Text\" STRING\n"
                   " EDIT SPECIAL TEXTLINES $Text 2 8\n"
                   " EDIT $Chip2 \"Pointer\" HEX\n"
                   " DISPLAY SPECIAL CHIPSET $Chip2 2 RAW\n"
                   "ENDPAGE\n"),
              -1)
        << messages();
  }
  bms_read_result apply(const std::string& bms) {
    dir.write("VALUES.BMS", bms);
    auto f = in_file::open(dir / "VALUES.BMS");
    return f ? read_bms(*f, "VALUES.BMS") : BMS_UNREAD;
  }
  // The value of field j of the n-th line of the page.
  uint32_t value(int n, int j = 0) {
    line* l = first_line();
    while (n--) l = l->next;
    return get_field_value(&l->fields[j]);
  }
  std::string text(int n) {
    line* l = first_line();
    while (n--) l = l->next;
    const field* f = l->fields;
    return std::string(reinterpret_cast<const char*>(f->fld_data),
                       strnlen(reinterpret_cast<const char*>(f->fld_data), f->fld_size));
  }
};

TEST_F(bms_reaching_tables, a_table_its_member_cannot_reach_is_skipped_with_a_warning) {
  const std::string skipped = " skipped: its first line is not the member's first editable line ";
  EXPECT_EQ(apply("$Chip Formatted\n"
                  "    (i40/FF) 55\n"
                  "    (i41/FF) 66\n"
                  "$\n"
                  "$Chip Raw\n"
                  "    ( 0) 40 77\n"
                  "$\n"
                  "$Kbd\n"
                  "Row (0000)  09 09 09 09\n"
                  "$\n"
                  "$Text\n"
                  "\"row\"\n"
                  "$\n"
                  // A table of display lines only takes nothing, and says nothing.
                  "$Chip2 Raw\n"
                  "    ( 0) 40 77\n"
                  "$\n"
                  "$Chip2 Formatted\n"),
            BMS_APPLIED);
  EXPECT_EQ(messages(), "Warning: Table in BMS file for Chip" + skipped +
                            "Warning: Table in BMS file for Chip" + skipped +
                            "Warning: Table in BMS file for Kbd" + skipped +
                            "Warning: Table in BMS file for Text" + skipped +
                            "Warning: 4 warnings in VALUES.BMS ");
  EXPECT_EQ(value(1), 0x20u);        // the FORMAT line that takes values
  EXPECT_EQ(value(2, 1), 0x10u);     // pair 0's data
  EXPECT_EQ(value(6), 0xF8003000u);  // the table pointer is no table
  EXPECT_EQ(value(7), 1u);           // the first byte of the table
  EXPECT_EQ(value(13), 0xF8004000u);
  // Neither the header nor a row was taken as the text, nor the row as a row.
  EXPECT_EQ(text(10), "");
  EXPECT_EQ(text(11), "");
}

TEST_F(bms_reaching_tables, a_value_at_a_table_is_no_table) {
  // The second pointer's first editable line is its table: a value for it
  // is passed over and does not swallow the entries after it.
  EXPECT_EQ(apply("$Kbd2 F8000000\n$Text abc\n$Text  two words \n"), BMS_APPLIED);
  EXPECT_EQ(run.batch_text(), "");
  EXPECT_EQ(value(8), 1u);
  EXPECT_EQ(value(9), 0xF8003000u);
  EXPECT_EQ(text(10), " two words ");
}

// A one-byte index ends at FFh, so 100h in the first field cannot come from a stored byte and
// marks a row that holds no entry.
bool free_video_row(const line* l) {
  return (l->flags & (LN_VIDTABLE | LN_VID3TABLE)) && get_field_value(l->fields) == 0x100;
}

// The index of a pair that a FORMAT line addresses by offset is shown, not
// edited, and the reader leaves it alone.
bool offset_pair_index(const line* l, const field* f) {
  // The flag test has to come first, since special is taken for a raw_pair on LN_RAW lines alone.
  return (l->flags & LN_RAW) && (static_cast<const raw_pair*>(l->special)->flags & 0x01) &&
         f == &l->fields[0];
}

// edit_values and scramble_values both choose their fields with this test. If they differed, a
// value could be compared without having been changed, and round_trip's check that the changed
// values differ would fail.
bool compared(const line* l, const field* f) {
  uint8_t kind = field_kind_of(f);
  return (l->type == LT_EDIT || l->type == LT_DISABLED) && kind != FK_DATE && kind != FK_TIME &&
         !free_video_row(l) && !offset_pair_index(l, f);
}

// Every value a BMS file carries back, with where it is shown; and the
// members that follow them over a LINK.
using value_list = std::vector<std::pair<std::string, std::string>>;

value_list edit_values(const std::vector<std::string>& followers) {
  value_list out;
  int p_no = 0;
  for (page* p = the_description().first_page; p; p = p->next, ++p_no) {
    int l_no = 0;
    for (line* l = p->first_line; l; l = l->next, ++l_no)
      for (unsigned j = 0; j < l->field_count; ++j) {
        const field* f = &l->fields[j];
        if (!compared(l, f)) continue;
        std::string where = std::to_string(p_no) + "/" + std::to_string(l_no) + "." +
                            std::to_string(j) + " " + l->memb->memb_name;
        const auto* text = reinterpret_cast<const char*>(f->fld_data);
        if (field_kind_of(f) == FK_TEXT)
          out.emplace_back(where, std::string(text, strnlen(text, f->fld_size)));
        else
          out.emplace_back(where, std::to_string(get_field_value(f)));
      }
  }
  for (const std::string& name : followers)
    out.emplace_back(name, std::to_string(get_member_value(lookup_member(name))));
  return out;
}

// Changes every value that edit_values shows, each storage once.
void scramble_values(const std::vector<std::string>& followers) {
  std::set<const uint8_t*> done;
  for (page* p = the_description().first_page; p; p = p->next)
    for (line* l = p->first_line; l; l = l->next)
      for (unsigned j = 0; j < l->field_count; ++j) {
        field* f = &l->fields[j];
        if (!compared(l, f) || !done.insert(f->fld_data).second) continue;
        uint32_t v = get_field_value(f);
        switch (field_kind_of(f)) {
          case FK_TEXT:
            std::memcpy(f->fld_data, "~", f->fld_size < 2 ? 1 : 2);
            break;
          case FK_LIST:
            for (unsigned i = 0; i < f->fld_nitems; ++i)
              if (f->fld_items[i].sel_value != v) {
                put_field_value(f, f->fld_items[i].sel_value);
                break;
              }
            break;
          default:
            put_field_value(f, v ^ 1);
        }
      }
  for (const std::string& name : followers) {
    member* m = lookup_member(name);
    put_member_value(m, get_member_value(m) ^ 1);
  }
}

std::vector<uint8_t> image_bytes() {
  const loaded_image& img = the_image();
  return std::vector<uint8_t>(img.image_buf, img.image_buf + img.image_length);
}

// Writes the model's values to a file, then reads that file back twice:
// over values that all differ, which must all come back exactly, and over
// the values as loaded, which must leave the image as it was. load reads
// the description over its image into the installed run.
template <class Load>
void round_trip(const std::string& bms, Load load, const std::vector<std::string>& followers = {}) {
  value_list written;
  std::vector<uint8_t> image;
  {
    testing::test_run run(testing::test_run::options{.batch = true});
    ASSERT_EQ(run.exit_code_of(load), -1) << run.batch_text();
    written = edit_values(followers);
    image = image_bytes();
    auto out = out_file::create(bms);
    ASSERT_TRUE(out);
    ASSERT_EQ(write_bms(*out), 1);
    ASSERT_TRUE(out->commit());
  }
  for (bool scrambled : {true, false}) {
    SCOPED_TRACE(scrambled ? "over changed values" : "over the values as loaded");
    testing::test_run run(testing::test_run::options{.batch = true});
    ASSERT_EQ(run.exit_code_of(load), -1) << run.batch_text();
    std::string loading = run.batch_text();
    if (scrambled) {
      scramble_values(followers);
      value_list changed = edit_values(followers);
      ASSERT_EQ(changed.size(), written.size());
      for (size_t i = 0; i < written.size(); ++i)
        EXPECT_NE(changed[i].second, written[i].second) << written[i].first;
    }
    auto in = in_file::open(bms);
    ASSERT_TRUE(in);
    EXPECT_EQ(read_bms(*in, bms), BMS_APPLIED);
    EXPECT_EQ(run.batch_text(), loading);
    value_list read_back = edit_values(followers);
    ASSERT_EQ(read_back.size(), written.size());
    for (size_t i = 0; i < written.size(); ++i) EXPECT_EQ(read_back[i], written[i]);
    store_members();
    std::vector<uint8_t> stored = image_bytes();
    ASSERT_EQ(stored.size(), image.size());
    for (size_t i = 0; i < image.size(); ++i)
      if (stored[i] != image[i]) ADD_FAILURE() << "image byte " << i << " changed";
  }
}

TEST(bms_round_trip, the_sample_written_and_read_back_keeps_every_value) {
  testing::temp_dir dir;
  // A failed ASSERT inside make_sample leaves that function alone. The macro carries the failure
  // over, so that no round trip starts on an incomplete sample.
  ASSERT_NO_FATAL_FAILURE(testing::make_sample(dir.path()));
  round_trip(dir / "SAMPLE.BMS", [&] { testing::load_sample(dir.path()); }, {"BootDelayCopy"});
}

// Every field kind on a structure running at F800:0100, 100h bytes into the
// image, so that far pointer F800:x is image position x; the longest STRING,
// text row and row of values the format carries; a member on lines of
// different kinds; list items that differ in blanks only; registers that
// two pairs share, with the RAW view before or after the FORMAT one or none.
constexpr const char* every_kind_description =
    "STRUCTDEF\n"
    "$Loc 2 WORDS $Chip 2 WORDS $Disk 2 WORDS $Kbd 2 WORDS $Vid 1 WORD $Vid3 1 WORD\n"
    "$Types 1 BYTE $VidSize 1 BYTE $VidRows 1 BYTE $Vid3Size 1 BYTE $KbdCount 1 WORD\n"
    "$Delay 1 BYTE $Big 2 WORDS $Port 1 WORD $Bits 1 BYTE $Fast 1 BIT ALIGN $Mode 1 BYTE\n"
    "$Date 3 WORDS $Time 9 BYTES $Padded 20 BYTES $Full 8 BYTES $Long 142 BYTES\n"
    "$Banner 255 BYTES $Chip2 2 WORDS $Chip3 2 WORDS\n"
    "ENDSTRUCT\n"
    "TZRLOC $Loc\n"
    "LIST &Cache SELECTION 0 Disabled SELECTION 1 \"Write Back\" SELECTION 2 \"Write  back\"\n"
    "ENDLIST\n"
    "PAGE Values\n"
    " EDIT $Delay \"Delay\" DECIMAL\n"
    " DISPLAY $Delay \"Delay in hex\" HEX\n"
    " EDIT $Big \"Big\" DECIMAL\n"
    " EDIT $Port \"Port\" HEX\n"
    " EDIT $Bits \"Bits\" BINARY\n"
    " EDIT $Fast \"Fast\"\n"
    " EDIT $Mode \"Mode\" &Cache\n"
    " EDIT $Date \"Date\" DATE\n"
    " EDIT $Time \"Time\" TIME\n"
    " EDIT $Padded \"Padded\" STRING\n"
    " EDIT $Full \"Full\" STRING\n"
    " EDIT $Long \"Long\" STRING\n"
    "ENDPAGE\n"
    "PAGE Again\n"
    " EDIT $Port \"Port in decimal\" DECIMAL\n"
    " EDIT $Mode \"Mode as a number\" DECIMAL\n"
    "ENDPAGE\n"
    "PAGE Tables\n"
    " EDIT SPECIAL TEXTLINES $Banner 2 146\n"
    " EDIT SPECIAL FDISK $Disk $Types\n"
    " EDIT SPECIAL CHIPSET $Chip 6 FORMAT\n"
    "  TITLE \"Registers\"\n"
    "  EDIT \"Low\" INDEX 10h BITS 0 THRU 3 DECIMAL\n"
    "  EDIT \"High\" INDEX 10h BITS 4 THRU 7\n"
    "  BLANK\n"
    "  EDIT \"Pair\" OFFSET 2 BITS 0 THRU 7\n"
    "  EDIT \"Cache\" INDEX 11h BITS 0 THRU 1 &Cache\n"
    " ENDFORMAT\n"
    " EDIT SPECIAL CHIPSET $Chip 6 RAW\n"
    " EDIT SPECIAL VIDTABLE \"CRT\" $Vid $VidSize 0F800h $VidRows\n"
    " EDIT SPECIAL VID3TABLE \"Seq\" $Vid3 $Vid3Size 0F800h\n"
    " EDIT SPECIAL BYTETABLE $Kbd $KbdCount 45\n"
    "ENDPAGE\n"
    "PAGE \"Raw first\"\n"
    " EDIT SPECIAL CHIPSET $Chip2 3 RAW\n"
    " EDIT SPECIAL CHIPSET $Chip2 3 FORMAT\n"
    "  EDIT \"Low\" INDEX 30h BITS 0 THRU 3\n"
    " ENDFORMAT\n"
    " EDIT SPECIAL CHIPSET $Chip3 3 FORMAT\n"
    "  EDIT \"Without pairs\" INDEX 30h BITS 0 THRU 3\n"
    " ENDFORMAT\n"
    "ENDPAGE\n";

// Lays out the bytes that the description above expects. Mode holds 2, "Write  back", which
// differs from item 1 in case and blanks only, so the item comes back right only if an exact
// spelling is preferred to the loose match.
std::vector<uint8_t> every_kind_image() {
  // The image starts as zeros, so a text shorter than its member ends with a NUL although put_text
  // writes none.
  std::vector<uint8_t> image(0x8000, 0);
  auto put = [&](size_t at, const std::vector<uint8_t>& bytes) {
    std::copy(bytes.begin(), bytes.end(), image.begin() + at);
  };
  auto put_text = [&](size_t at, const std::string& text) {
    std::copy(text.begin(), text.end(), image.begin() + at);
  };
  const size_t tzr = 0x100;
  put(tzr, {0x00, 0x01, 0x00, 0xF8, 0x00, 0x10, 0x00, 0xF8, 0x00, 0x20,
            0x00, 0xF8, 0x00, 0x30, 0x00, 0xF8, 0x00, 0x40, 0x00, 0x50});
  // Types, VidSize, VidRows, Vid3Size, KbdCount; Delay, Big, Port, Bits, Fast, Mode.
  put(tzr + 20, {3, 3, 4, 2, 90, 0, 26, 0xFE, 0xFF, 0xFF, 0xFF, 0xF8, 0x03, 0xA5, 0x01, 2});
  put(tzr + 36, {1, 0, 15, 0, 0xEA, 0x07});
  // Eight characters in a member of nine bytes leave the last one as the closing NUL.
  put_text(tzr + 42, "12:34:56");
  put_text(tzr + 51, "   Centred  ");
  // Full takes bytes 71 to 78 and Long begins at 79, so no NUL separates them. A reader or writer
  // that ignored the member's size would run on into Long.
  put_text(tzr + 71, "ABCDEFGH");  // fills its member
  std::string longest;
  // The characters run from '!' to 'z' and start over after 90, so there is no blank but there are
  // quotes and '$' signs inside the value. With "$Long " in front, the 142 characters make a line
  // of 148, the length the reader takes whole.
  for (int i = 0; i < 142; ++i) longest += char('!' + i % 90);
  put_text(tzr + 79, longest);
  // A full row is the last one: a line end after a full row would end the next row empty.
  put_text(tzr + 221, "Short line\r\n" + std::string(146, '=') + "\r\n");
  // Register 10h in pairs 0 and 3, with data of their own; pair 2 is read by OFFSET.
  put(0x1000, {0x10, 0x11, 0x20, 0x10, 0xFD, 0x12, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06});
  put(0x2000, {0x32, 0x01, 0x04, 0, 0, 0x80, 0,    0, 0x00, 0, 0, 0, 0x31, 0x01, 0x11, 0,
               0x67, 0x02, 0x05, 0, 0, 0xFF, 0xFF, 0, 0x08, 0, 0, 0, 0x67, 0x02, 0x11, 0,
               0x00, 0x04, 0x10, 0, 0, 0x00, 0x01, 0, 0x08, 0, 0, 0, 0x00, 0x04, 0x3F, 0});
  // 90 bytes at a width of 45 give two rows, and the falling values FF, FE and so on make a
  // shifted column visible. In the row form used by the cases above, 12 characters of heading and
  // 134 of values make 146; a 46th value would exceed 148.
  for (int i = 0; i < 90; ++i) image[0x3000 + i] = uint8_t(0xFF - i);
  // Three pairs of index and data stand here, while VidRows is 4 and so leaves room for a row
  // without an entry.
  put(0x4000, {0x00, 0x5F, 0x01, 0x4F, 0x02, 0x50});
  put(0x5000, {0x01, 0x00, 0xDF, 0x02, 0x03, 0x0F});
  // 476 is the end of Banner, 221 plus 255. The pointers of Chip2 and Chip3 follow it and lead to
  // 6000h and 7000h.
  put(tzr + 476, {0x00, 0x60, 0x00, 0xF8, 0x00, 0x70, 0x00, 0xF8});
  // Register 30h appears in pairs 0 and 2 with different data, 17h and 42h, so reading the FORMAT
  // value back must not make the two pairs equal. Chip3 gets the same bytes below but has no RAW
  // lines.
  put(0x6000, {0x30, 0x31, 0x30, 0x17, 0x20, 0x42});
  put(0x7000, {0x30, 0x31, 0x30, 0x17, 0x20, 0x42});
  return image;
}

TEST(bms_round_trip, every_kind_at_the_format_s_limits_keeps_every_value) {
  testing::temp_dir dir;
  dir.write("@0102.BCF", every_kind_description);
  std::vector<uint8_t> image;
  round_trip(dir / "EVERY.BMS", [&] {
    image = every_kind_image();
    set_search_dir(dir.path());
    loaded_image& img = the_image();
    img.image_buf = image.data();
    img.image_length = uint32_t(image.size());
    img.tzr_buf = 0x100;
    img.structver = 0x0102;
    read_description("@0102.BCF");
  });
}

}  // namespace
}  // namespace pv
