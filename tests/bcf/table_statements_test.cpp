/*
 * Checks how special table statements in a description turn into page lines, fields and table
 * descriptors, and which fatal messages stop a reading. Each case puts bytes into a small image,
 * wraps its statements in one fixed structure and a page, reads them through the fixture, and then
 * walks the model's pages and lines or compares the batch text. The image has to be filled before
 * the reading, because the lines and descriptors are built from its bytes during that step. Loops
 * over cases start a new run, search directory and image for each entry, so that no entry sees the
 * model or messages of another.
 */
#include "bcf/table_statements.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "bcf/reading_fixture.h"
#include "image/members.h"
#include "model/selections.h"

namespace pv {
namespace {

using testing::syntax;

// The structure every case reads: it runs at F800:0100 and lies 100h bytes
// into the BIOS, so BIOS offset x is image position x and far pointer
// F800:x is image position x as well.
constexpr const char* structure_text =
    "STRUCTDEF\n"
    "$Loc 2 WORDS BIOSOFFSET $Ptr 2 WORDS $Count 1 BYTE $Size 1 BYTE $Rows 1 BYTE\n"
    "$Base 1 WORD $Text 40 BYTES\n"
    "ENDSTRUCT\n"
    "TZRLOC $Loc\n";
constexpr int PAGE_LINE = 7;  // the line of the first page item
// The members add up to this: 17 bytes before $Text and 40 bytes in it. It is stored as the
// structure length of the image and has to change together with structure_text.
constexpr uint16_t STRUCTURE_LENGTH = 57;
// Byte offsets inside the structure, which follow from the member sizes: $Loc takes bytes 0 to 3
// and BIOSOFFSET bytes 4 to 7, so $Ptr starts at 8. $Ptr is two words, which puts $Count at 12,
// and the one-word $Base at 15 puts $Text at 17.
enum : uint32_t {
  AT_PTR = 8,
  AT_COUNT = 12,
  AT_SIZE = 13,
  AT_ROWS = 14,
  AT_BASE = 15,
  AT_TEXT = 17
};

// Adds to the reading fixture an image with the fixed structure in place, writers for its members
// and for table bytes, and readers that flatten the first page into lines and prompts.
class table_reading : public testing::bcf_reading {
 protected:
  table_reading() { fresh_image(); }

  // Zeroes the whole image, so members that a case does not set read as 0. It also replaces the
  // bytes that earlier descriptors point to, so results of a former reading should be taken out
  // before calling it again. The structure stays at 100h whatever the length.
  void fresh_image(uint16_t version = 0x0102, size_t length = 0x8000) {
    use_image(length, 0x100, version, STRUCTURE_LENGTH);
    // Both values are stored low byte first. The far pointer F800:0100 and the BIOS offset 100h
    // name the same place, which is what lets later cases use one number as BIOS offset, segment
    // offset and image position.
    put_struct(0, {0x00, 0x01, 0x00, 0xF8, 0x00, 0x01, 0x00, 0x00});  // F800:0100, 100h
    pointer_to(0x200);
  }
  // Copies without a bounds check: the caller keeps the offset plus the byte count inside the
  // image that follows the structure's start.
  void put_struct(uint32_t at, const std::vector<uint8_t>& bytes) {
    std::memcpy(structure() + at, bytes.data(), bytes.size());
  }
  // Takes an absolute image position, unlike put_struct, whose offset counts from the structure at
  // 100h. It does not check bounds either.
  void put_image(uint32_t at, const std::vector<uint8_t>& bytes) {
    std::memcpy(buf.data() + at, bytes.data(), bytes.size());
  }
  // Stores offset then segment, low bytes first: position 200h becomes 00 02 00 F8, that is
  // F800:0200. The offset is one word, so positions above FFFFh cannot be expressed here.
  void pointer_to(uint16_t position) {
    put_struct(AT_PTR, {uint8_t(position), uint8_t(position >> 8), 0x00, 0xF8});
  }
  // Writes the one-word $Base, low byte first, which the DIRECTTABLE and INDEXEDTABLE statements
  // add their own offset to.
  void base_at(uint16_t offset) { put_struct(AT_BASE, {uint8_t(offset), uint8_t(offset >> 8)}); }

  // Reads one page of the items: -1 when reading returned, else the exit code.
  int read_page(const std::string& items) {
    // The newline before ENDPAGE ends the last item, so items need none of their own. Items may
    // also close the page and open others, as long as the last page is left open for this ENDPAGE.
    return read(std::string(structure_text) + "PAGE P\n" + items + "\nENDPAGE\n");
  }
  // Follows only the first page, so it needs a reading that produced one. Cases with several pages
  // walk the page list themselves.
  std::vector<line*> lines() {
    std::vector<line*> all;
    for (line* l = first_line(); l; l = l->next) all.push_back(l);
    return all;
  }
  // Gives an empty string both for a line without fields and for a first field without a prompt,
  // so blank lines and unlabelled table rows look the same in a prompt list.
  static std::string prompt_of(const line* l) {
    const prompt* p = l->field_count ? l->fields[0].fld_prompt : nullptr;
    return p ? p->text : "";
  }
  std::vector<std::string> prompts() {
    std::vector<std::string> all;
    for (line* l : lines()) all.push_back(prompt_of(l));
    return all;
  }
  const field_class* cls(field_class_id id) { return field_class_of(id); }
};

// The reported token is the one at which the reader gives up, which may come after the operand at
// fault. A repeated RAW for $Ptr, for example, is reported at the BLANK on the following line.
TEST_F(table_reading, errors_of_the_table_statements_name_their_token) {
  struct error_case {
    const char* items;
    const char* token;
    int line;  // of the page
    // The module name the message ends with. Only the BYTETABLE entry with a plain number as its
    // count overrides it.
    const char* module = "bcf";
  };
  // The CHIPSET entries cover a second RAW or FORMAT for one table, a pair count that differs from
  // the first (3 after 2), bit numbers above 7, and a FORMAT block without any bit field. In the
  // DIRECTTABLE entry the new name $count differs only in case from the structure's $Count, and it
  // is refused.
  const error_case cases[] = {
      {"EDIT SPECIAL CHIPSET $Ptr 2 TABLE", "TABLE", 0},
      {"EDIT SPECIAL CHIPSET $Ptr 2 RAW\nEDIT SPECIAL CHIPSET $Ptr 2 RAW\nBLANK", "BLANK", 2},
      {"EDIT SPECIAL CHIPSET $Ptr 2 RAW\nEDIT SPECIAL CHIPSET $Ptr 3 FORMAT\nBLANK", "BLANK", 2},
      {"EDIT SPECIAL CHIPSET $Ptr 2 FORMAT\nEDIT \"a\" INDEX 1 BIT 0\nENDFORMAT\n"
       "EDIT SPECIAL CHIPSET $Ptr 2 FORMAT\nBLANK",
       "BLANK", 4},
      {"EDIT SPECIAL CHIPSET $Ptr 2 FORMAT\nEDIT \"a\" BITS 1", "BITS", 1},
      {"EDIT SPECIAL CHIPSET $Ptr 2 FORMAT\nEDIT \"a\" INDEX 1 BITS 0 THRU 8", "8", 1},
      {"EDIT SPECIAL CHIPSET $Ptr 2 FORMAT\nEDIT \"a\" INDEX 1 BITS 8\nENDFORMAT", "ENDFORMAT", 2},
      {"EDIT SPECIAL CHIPSET $Ptr 2 FORMAT\nEDIT \"a\" OFFSET 1 BYTE 0", "BYTE", 1},
      {"EDIT SPECIAL CHIPSET $Ptr 2 FORMAT\nTITLE \"t\"\nBLANK\nENDFORMAT", "ENDFORMAT", 3},
      {"EDIT SPECIAL CHIPSET $Ptr 2 FORMAT\nEDIT \"a\" INDEX 1 BIT 0\nSELECT", "SELECT", 2},
      // TO 7 ends the bit range; DEFAULT then needs a TO of its own.
      {"EDIT SPECIAL CHIPSET $Ptr 2 FORMAT\nDEFAULT INDEX 5 BITS 0 TO 7\nENDFORMAT", "ENDFORMAT",
       2},
      {"EDIT SPECIAL CHIPSET $Ptr 2 FORMAT\nDEFAULT BITS 0 TO 7 TO 1", "BITS", 1},
      {"EDIT SPECIAL DIRECTTABLE $count $Base 0 4 4 \"\"", "count", 0},
      {"EDIT SPECIAL INDEXEDTABLE Table $Base 0 0 4 4 \"\"", "Table", 0},
      {"EDIT SPECIAL BYTETABLE $Ptr 8 8", "8", 0, "bcffile"},
      // A plain number is no rows operand: the page meets it.
      {"EDIT SPECIAL VIDTABLE \"v\" $Base $Size 0F800h 20", "20", 0},
  };
  for (const error_case& c : cases) {
    SCOPED_TRACE(c.items);
    // Messages are read from this run, not through messages(), which looks at the fixture's own
    // run. The search directory and the image are set again after it is created and before the
    // reading, the same order the fixture's constructor follows.
    testing::test_run fresh(testing::test_run::options{.batch = true});
    set_search_dir(dir.path());
    fresh_image();
    EXPECT_EQ(read_page(c.items), 3);
    std::string text = fresh.batch_text();
    // rfind with start position 0 can only match at the beginning, so this is a prefix test. The
    // expected text stops before the source line inside the message, which would change whenever
    // the reader's code moves.
    EXPECT_EQ(text.rfind(syntax(c.token, PAGE_LINE + c.line, "@0102.BCF", c.module), 0), 0u)
        << text;
  }
}

// BYTETABLE takes its count from $Count, which is 0 in a fresh image, while the other two
// statements give their zero count directly. All three stop with exit code 3 and a message that
// names the statement but not the member.
TEST_F(table_reading, a_byte_table_without_elements_stops_the_run) {
  struct zero_case {
    const char* items;
    const char* message;
  };
  const zero_case cases[] = {
      {"EDIT SPECIAL BYTETABLE $Ptr $Count 8", "BYTETABLE number of elements equals zero."},
      {"EDIT SPECIAL DIRECTTABLE $T $Base 0 0 8 \"\"",
       "DIRECTTABLE number of elements equals zero."},
      {"EDIT SPECIAL INDEXEDTABLE $T $Base 0 0 0 8 \"\"",
       "INDEXEDTABLE number of elements equals zero."},
  };
  for (const zero_case& c : cases) {
    SCOPED_TRACE(c.items);
    testing::test_run fresh(testing::test_run::options{.batch = true});
    set_search_dir(dir.path());
    fresh_image();
    EXPECT_EQ(read_page(c.items), 3);
    EXPECT_EQ(fresh.batch_text(), std::string("Fatal error: ") + c.message + "\n");
  }
}

// $Loc holds F800:0100, far more than any count; $Base holds 1000h.
TEST_F(table_reading, a_count_or_row_beyond_what_its_table_holds_stops_the_run) {
  struct limit_case {
    const char* items;
    const char* message;
  };
  // The limits are checked on full values before any narrowing: 10005h elements are reported as
  // 65541, not as the 5 that the low word would give. $Loc read as one number is F8000100h, or
  // 4160749824. For FDISK 4095 types of 16 bytes make 65520 bytes, while 4096 would need 65536. In
  // the last entry the row is as long as the 50 elements present, not as the 65535 columns asked
  // for.
  const limit_case cases[] = {
      {"EDIT SPECIAL TEXTLINES $Text 10000h 10",
       "TEXTLINES Text has 65536 rows; a table holds at most 65535."},
      {"EDIT SPECIAL FDISK $Ptr $Base",
       "FDISK Ptr has 4096 disk types; a table holds at most 4095."},
      {"EDIT SPECIAL CHIPSET $Ptr 10000h RAW",
       "CHIPSET Ptr has 65536 pairs; a table holds at most 65535."},
      {"EDIT SPECIAL VIDTABLE \"v\" $Ptr $Size 0F800h $Loc",
       "VIDTABLE Ptr has 4160749824 rows; a table holds at most 65535."},
      {"EDIT SPECIAL VID3TABLE \"v\" $Ptr $Loc 0F800h",
       "VID3TABLE Ptr has 4160749824 rows; a table holds at most 65535."},
      {"EDIT SPECIAL BYTETABLE $Ptr $Loc 8",
       "BYTETABLE Ptr has 4160749824 elements; a table holds at most 65535."},
      {"EDIT SPECIAL DIRECTTABLE $T $Base 0 10005h 8 \"\"",
       "DIRECTTABLE T has 65541 elements; a table holds at most 65535."},
      {"EDIT SPECIAL INDEXEDTABLE $T $Base 0 0 10000h 8 \"\"",
       "INDEXEDTABLE T has 65536 elements; a table holds at most 65535."},
      {"EDIT SPECIAL DIRECTTABLE $T $Base 0 100 10000h \"\"",
       "DIRECTTABLE T has 65536 columns; a table holds at most 65535."},
      // What a BMS file could not give back.
      {"EDIT SPECIAL TEXTLINES $Text 2 147",
       "Text lines of Text are 147 characters long; a BMS text line holds at most 146."},
      {"EDIT SPECIAL BYTETABLE $Ptr $Count 46",
       "Row of Ptr has 46 values; a BMS row holds at most 45."},
      {"EDIT SPECIAL DIRECTTABLE DECIMAL $T $Base 0 50 0FFFFh \"\"",
       "Row of T has 50 values; a BMS row holds at most 45."},
  };
  for (const limit_case& c : cases) {
    SCOPED_TRACE(c.items);
    testing::test_run fresh(testing::test_run::options{.batch = true});
    set_search_dir(dir.path());
    fresh_image();
    // The 46 values per row only come about if the table has at least that many elements, so
    // $Count is set to 100.
    put_struct(AT_COUNT, {100});
    base_at(0x1000);
    EXPECT_EQ(read_page(c.items), 3);
    std::string text = fresh.batch_text();
    // The message formatter may break long texts at any space. Turning each line break into a
    // space makes the comparison independent of where that happens, and the closing newline
    // becomes the trailing space in the expected text.
    std::replace(text.begin(), text.end(), '\n', ' ');
    EXPECT_EQ(text, std::string("Fatal error: ") + c.message + " ");
  }
}

// The counterpart of the limit errors: the largest accepted values must still build every line and
// field.
TEST_F(table_reading, tables_at_their_limits_are_read) {
  // 65535 pairs need 131070 bytes from 200h on, ending at 201FEh, so the usual 8000h image is too
  // small and 30000h is used.
  fresh_image(0x0102, 0x30000);
  put_struct(AT_COUNT, {100});
  base_at(4095);
  ASSERT_EQ(read_page("EDIT SPECIAL TEXTLINES $Text 2 146\n"
                      "EDIT SPECIAL BYTETABLE $Ptr $Count 45\n"
                      "EDIT SPECIAL FDISK $Ptr $Base\n"
                      "EDIT SPECIAL CHIPSET $Ptr 0FFFFh RAW\n"
                      "EDIT SPECIAL DIRECTTABLE $T $Base 0 0FFFFh 45 \"\""),
            -1)
      << messages();
  std::vector<int> counts;
  int in_table = 0;
  for (line* l : lines()) {
    // LN_FIRST marks the first line of each table, which is how the flat line list is split into
    // one count per statement. The very first line must carry the flag, since counts.back() needs
    // an entry to exist.
    if (l->flags & LN_FIRST) counts.push_back(0);
    ++counts.back();
    in_table = std::max<int>(in_table, l->field_count);
  }
  // Rows are rounded up: 100 elements in rows of 45 make 3 lines, and 65535 elements make 1456
  // full rows plus one with 15 values, 1457 in all.
  EXPECT_EQ(counts, (std::vector<int>{2, 3, 4095, 65535, 1457}));
  EXPECT_EQ(in_table, 45);
  EXPECT_EQ(lines()[0]->fields[0].fld_width, 146);
}

// A RAW table holds all index bytes first and all data bytes after them. With 4 pairs the indexes
// lie at 200h to 203h and the data at 204h to 207h, so pair i has the data value i + 1.
TEST_F(table_reading, raw_lines_show_the_pairs_of_the_table) {
  put_image(0x200, {0x10, 0x11, 0xFD, 0x10, 1, 2, 3, 4});
  ASSERT_EQ(read_page("EDIT SPECIAL CHIPSET $Ptr 4 RAW HELP \"Pairs\""), -1) << messages();
  idaux* aux = m().first_idaux;
  ASSERT_NE(aux, nullptr);
  EXPECT_EQ(aux->next, nullptr);
  EXPECT_EQ(aux->memb, lookup_member("Ptr"));
  EXPECT_EQ(aux->index_bytes, buf.data() + 0x200);
  EXPECT_EQ(aux->data_bytes, buf.data() + 0x204);
  EXPECT_EQ(aux->pair_count, 4);
  // Register 10h appears in pairs 0 and 3 with data 1 and 4. The value kept per register is the
  // one from pair 3, while both raw lines keep their own data.
  EXPECT_EQ(aux->register_values[0x10], 4);  // the last pair wins
  EXPECT_EQ(aux->register_values[0x11], 2);
  EXPECT_EQ(aux->raw_count, 4);

  std::vector<line*> all = lines();
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(aux->first_raw, all[0]);
  const uint8_t indexes[] = {0x10, 0x11, 0xFD, 0x10};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    line* l = all[i];
    EXPECT_EQ(l->flags, LN_SPECIAL | LN_RAW | (i == 0 ? LN_FIRST : 0));
    EXPECT_EQ(l->type, LT_EDIT);
    EXPECT_STREQ(l->help, "Pairs");
    EXPECT_EQ(l->memb, aux->memb);
    auto* pair = static_cast<raw_pair*>(l->special);
    EXPECT_EQ(pair->aux, aux);
    EXPECT_EQ(pair->pair, i);
    EXPECT_EQ(pair->flags, 0);
    ASSERT_EQ(l->field_count, 2);
    field& index = l->fields[0];
    field& data = l->fields[1];
    // The index field edits the table's working array, not the image byte. Its elements are two
    // bytes wide although the highest index is 255.
    EXPECT_EQ(index.fld_data, reinterpret_cast<uint8_t*>(&aux->index_array[i]));
    EXPECT_EQ(get_field_value(&index), indexes[i]);
    EXPECT_EQ(get_field_value(&data), uint32_t(i + 1));
    for (field* f : {&index, &data}) {
      EXPECT_EQ(field_kind_of(f), FK_HEX);
      EXPECT_EQ(f->fld_size, 2);
      EXPECT_EQ(f->fld_width, 2);
      EXPECT_EQ(f->fld_max, 255u);
    }
    // The built-in selections stay as they are: no list fixing pads them.
    EXPECT_EQ(index.fld_items, special_index_items);
    EXPECT_EQ(index.fld_nitems, 3);
    EXPECT_EQ(index.fld_class, cls(FC_RAW_INDEX));
    EXPECT_EQ(data.fld_class, cls(FC_RAW_DATA));
  }
  EXPECT_STREQ(special_index_items[0].sel_text, "Us");
}

// The same 17 pairs are read under structure versions 6501h and 6600h. The older form numbers the
// pairs in three decimal digits, the newer one names offsets in hex, so the last line reads #016
// in one and 10h in the other.
TEST_F(table_reading, raw_prompts_follow_the_structure_version) {
  const std::string items = "EDIT SPECIAL CHIPSET $Ptr 17 RAW";
  fresh_image(0x6501);
  ASSERT_EQ(read_page(items), -1) << messages();
  std::vector<std::string> p = prompts();
  ASSERT_EQ(p.size(), 17u);
  EXPECT_EQ(p[0], "      Pair #000: ");
  EXPECT_EQ(p[1], "      Pair #001: ");
  EXPECT_EQ(p[16], "      Pair #016: ");
  // Six spaces, "Pair #000:" and a closing space make 17 characters.
  EXPECT_EQ(first_line()->prompt_length, 17);

  testing::test_run fresh(testing::test_run::options{.batch = true});
  set_search_dir(dir.path());
  fresh_image(0x6600);
  ASSERT_EQ(read_page(items), -1) << fresh.batch_text();
  p = prompts();
  ASSERT_EQ(p.size(), 17u);
  EXPECT_EQ(p[0], "      Extra CMOS offset 00h");
  EXPECT_EQ(p[16], "      Extra CMOS offset 10h");
}

// For bits 4 and 5 the mask is 30h and the shift 4, so the field shows two binary digits and its
// maximum is 30h >> 4 = 3. AND, THRU and TO give the same range, the bounds may come in either
// order, and keywords are accepted in lower case.
TEST_F(table_reading, bit_ranges_give_mask_shift_and_width) {
  struct range_case {
    const char* range;
    uint8_t mask, shift, width;
  };
  const range_case cases[] = {
      {"BITS 4 AND 5", 0x30, 4, 2},  {"BITS 4 THRU 5", 0x30, 4, 2}, {"BITS 5 TO 4", 0x30, 4, 2},
      {"BITS 7 THRU 0", 0xFF, 0, 8}, {"BIT 3", 0x08, 3, 1},         {"bits 0 thru 0", 0x01, 0, 1},
  };
  for (const range_case& c : cases) {
    SCOPED_TRACE(c.range);
    testing::test_run fresh(testing::test_run::options{.batch = true});
    set_search_dir(dir.path());
    fresh_image();
    ASSERT_EQ(read_page(std::string("EDIT SPECIAL CHIPSET $Ptr 1 FORMAT\nEDIT \"x\" INDEX 1 ") +
                        c.range + "\nENDFORMAT"),
              -1)
        << fresh.batch_text();
    line* l = first_line();
    auto* item = static_cast<format_item*>(l->special);
    EXPECT_EQ(item->mask, c.mask);
    EXPECT_EQ(item->shift, c.shift);
    EXPECT_EQ(l->fields[0].fld_width, c.width);
    EXPECT_EQ(l->fields[0].fld_max, uint32_t(c.mask >> c.shift));
  }
}

// Covers a whole FORMAT block. Bits 1 and 2 of register 12h (06h, binary 110) give 3, and bit 0 of
// register 30h (A5h) gives 1. LIST and DEFAULT make no lines, so twelve source lines lead to eight
// page lines.
TEST_F(table_reading, format_lines_take_their_bits_from_the_register) {
  // Registers 12h = 06h, 30h = 0A5h; pair 1 is 30h.
  put_image(0x200, {0x12, 0x30, 0x06, 0xA5});
  ASSERT_EQ(read_page("EDIT SPECIAL CHIPSET $Ptr 2 FORMAT HELP \"Chip\"\n"
                      "TITLE \"Before\"\n"
                      "LIST &Mode SELECTION 2 Two SELECTION 3 Three ENDLIST\n"
                      "EDIT \"Mode\" INDEX 12h BITS 1 THRU 2\n"
                      "EDIT \"Mode\" INDEX 12h BITS 1 THRU 2 DECIMAL\n"
                      "BLANK\n"
                      "DISPLAY \"Byte\" OFFSET 1 BITS 7 THRU 0 HELP \"Own\"\n"
                      "DEFAULT INDEX 5 BITS 0 THRU 7 TO 1\n"
                      "TITLE \"After\"\n"
                      "EDIT \"Named\" INDEX 12h BITS 1 THRU 2 &Mode\n"
                      "EDIT \"Flag\" INDEX 30h BIT 0 BOOLEAN\n"
                      "ENDFORMAT"),
            -1)
      << messages();
  std::vector<line*> all = lines();
  ASSERT_EQ(all.size(), 8u);
  idaux* aux = m().first_idaux;
  // The title before the first bit field is shown but not in the range.
  EXPECT_EQ(all[0]->flags, LN_NODATA);
  EXPECT_EQ(all[0]->type, LT_TITLE);
  EXPECT_EQ(aux->first_format, all[1]);
  // The range runs from the first bit field to the end of the block and counts the BLANK and the
  // later TITLE in between, so it is 7 although only five lines hold data.
  EXPECT_EQ(aux->format_count, 7);
  EXPECT_EQ(all[1]->flags, LN_SPECIAL | LN_FORMATTED | LN_FIRST);
  EXPECT_EQ(all[2]->flags, LN_SPECIAL | LN_FORMATTED);
  EXPECT_EQ(all[3]->flags, LN_NODATA);
  EXPECT_EQ(all[5]->flags, LN_NODATA);
  EXPECT_STREQ(all[5]->fields[0].fld_prompt->text, "After");

  // Expected values for the five data lines. Width follows the way a value is shown: binary takes
  // a digit per bit, decimal the digits of the maximum, and a list its longest text, such as 5 for
  // "Three". Help given on the line replaces the help of the statement.
  struct expect_line {
    int at;
    uint16_t type;
    uint8_t kind;
    uint32_t value;
    uint8_t width;
    uint32_t max;
    const char* help;
  };
  const expect_line expected[] = {
      {1, LT_EDIT, FK_BINARY, 3, 2, 3, "Chip"},        {2, LT_EDIT, FK_DECIMAL, 3, 1, 3, "Chip"},
      {4, LT_DISPLAY, FK_BINARY, 0xA5, 8, 255, "Own"}, {6, LT_EDIT, FK_LIST, 3, 5, 3, "Chip"},
      {7, LT_EDIT, FK_LIST, 1, 3, 1, "Chip"},
  };
  for (const expect_line& e : expected) {
    SCOPED_TRACE(e.at);
    line* l = all[e.at];
    field* f = l->fields;
    EXPECT_EQ(l->type, e.type);
    EXPECT_EQ(field_kind_of(f), e.kind);
    EXPECT_EQ(get_field_value(f), e.value);
    EXPECT_EQ(f->fld_width, e.width);
    EXPECT_EQ(f->fld_max, e.max);
    EXPECT_EQ(f->fld_size, 1);
    EXPECT_STREQ(l->help, e.help);
    EXPECT_EQ(f->fld_class, cls(FC_FORMATTED));
    EXPECT_EQ(f->fld_color, colour(e.type == LT_DISPLAY ? CLR_DISPLAY : CLR_NORMAL));
    EXPECT_EQ(l->memb, aux->memb);
    EXPECT_EQ(static_cast<format_item*>(l->special)->aux, aux);
  }
  auto* byte = static_cast<format_item*>(all[4]->special);
  // Marks an item that was given by OFFSET, so it is tied to a pair's position in the table rather
  // than to a register number.
  EXPECT_EQ(byte->flags, 1);
  EXPECT_EQ(byte->pair_offset, 1);
  // The named list is shared by pointer, so the field and the list definition use one and the same
  // array.
  EXPECT_EQ(all[6]->fields[0].fld_items, lookup_list("Mode")->list_items);
  // BOOLEAN shares the built-in yes/no texts untouched.
  EXPECT_EQ(all[7]->fields[0].fld_items, yes_no_items);
  EXPECT_STREQ(yes_no_items[0].sel_text, " No");
}

// The DISPLAY of the outer statement overrides the EDIT written inside the block. The block also
// stands on a single line, as newlines are not needed between its parts.
TEST_F(table_reading, format_lines_under_display_special_are_display_lines) {
  ASSERT_EQ(read_page("DISPLAY SPECIAL CHIPSET $Ptr 1 FORMAT EDIT \"a\" INDEX 0 BIT 0 ENDFORMAT"),
            -1);
  EXPECT_EQ(first_line()->type, LT_DISPLAY);
  EXPECT_EQ(first_line()->fields[0].fld_color, colour(CLR_DISPLAY));
}

// A format line whose register is not in the table, or whose pair number is past the last pair, is
// still created, but as a disabled line in the display colour. Register 20h is missing from 10h to
// 12h, and pair 3 is one past the end of three pairs.
TEST_F(table_reading, lines_of_absent_registers_and_pairs_start_disabled) {
  // Three pairs with registers 10h, 11h, 12h.
  put_image(0x200, {0x10, 0x11, 0x12, 0xAA, 0xBB, 0xCC});
  ASSERT_EQ(read_page("EDIT SPECIAL CHIPSET $Ptr 3 RAW\n"
                      "EDIT SPECIAL CHIPSET $Ptr 3 FORMAT\n"
                      "EDIT \"Present\" INDEX 11h BIT 0\n"
                      "EDIT \"Absent\" INDEX 20h BIT 0\n"
                      "BLANK\n"
                      "EDIT \"Pair 1\" OFFSET 1 BITS 0 THRU 3\n"
                      "DISPLAY \"Pair 3\" OFFSET 3 BITS 0 THRU 3\n"
                      "ENDFORMAT"),
            -1)
      << messages();
  std::vector<line*> all = lines();
  ASSERT_EQ(all.size(), 8u);
  const uint8_t display = colour(CLR_DISPLAY), normal = colour(CLR_NORMAL);
  struct expect_line {
    int at;
    uint16_t type;
    uint8_t colour;
  };
  const expect_line expected[] = {
      {3, LT_EDIT, normal},
      {4, LT_DISABLED, display},
      {6, LT_EDIT, normal},
      {7, LT_DISABLED, display},  // pairs are 0 to 2
  };
  for (const expect_line& e : expected) {
    SCOPED_TRACE(e.at);
    EXPECT_EQ(all[e.at]->type, e.type);
    EXPECT_EQ(all[e.at]->fields[0].fld_color, e.colour);
  }
  // Pair 1 holds BBh, and bits 0 to 3 of it are 0Bh. A line without a pair behind it reads as 0.
  EXPECT_EQ(get_field_value(all[6]->fields), 0x0Bu);
  EXPECT_EQ(get_field_value(all[7]->fields), 0u);
  // Only the pair an OFFSET line uses is marked, its index shown but not edited.
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    auto* pair = static_cast<raw_pair*>(all[i]->special);
    EXPECT_EQ(pair->flags, i == 1 ? 1 : 0);
    EXPECT_EQ(all[i]->fields[0].fld_color, i == 1 ? display : normal);
    EXPECT_EQ(all[i]->fields[1].fld_color, normal);
  }
}

// Checks both how elements are split into rows and how the prompts are made. A column count of 0
// puts all elements in one row, and a last row is shorter when the count does not divide evenly:
// 100 elements by 16 leave 4, named 60h-63h.
TEST_F(table_reading, byte_table_rows_are_named_by_their_elements) {
  struct prompt_case {
    const char* items;
    uint8_t count;  // of $Count
    std::vector<std::string> prompts;
    std::vector<int> fields;
  };
  // Hex digits follow the last element, so 17 elements use two digits (10h) and 11 use one (Ah);
  // row numbers are padded once there are ten or more rows. An empty label gives CR names. A plain
  // label appears on the first row only, while a leading ~ repeats it on every row with that row's
  // first and last element. In the final entry %d takes 0, %3X takes 3 padded to three places, and
  // the rest is left as written.
  const prompt_case cases[] = {
      {"EDIT SPECIAL BYTETABLE $Ptr $Count 16",
       100,
       {"Row #0: (00h-0Fh)", "Row #1: (10h-1Fh)", "Row #2: (20h-2Fh)", "Row #3: (30h-3Fh)",
        "Row #4: (40h-4Fh)", "Row #5: (50h-5Fh)", "Row #6: (60h-63h)"},
       {16, 16, 16, 16, 16, 16, 4}},
      {"EDIT SPECIAL BYTETABLE $Ptr $Count 0", 8, {"Row #0: (0h-7h)"}, {8}},
      {"EDIT SPECIAL BYTETABLE $Ptr $Count 16",
       17,
       {"Row #0: (00h-0Fh)", "Row #1: (10h-10h)"},
       {16, 1}},
      {"EDIT SPECIAL DIRECTTABLE $Crt $Base 0 16 8 \"\"", 0, {"CR00-CR07", "CR08-CR0F"}, {8, 8}},
      {"EDIT SPECIAL DIRECTTABLE $Crt $Base 0 4 4 \"  Mode  \"", 0, {"  Mode  "}, {4}},
      {"EDIT SPECIAL DIRECTTABLE $Crt $Base 0 16 8 \"Mode %X\"", 0, {"Mode 0", ""}, {8, 8}},
      {"EDIT SPECIAL DIRECTTABLE $Crt $Base 0 16 8 \"~Bank %X-%X\"",
       0,
       {"Bank 0-7", "Bank 8-F"},
       {8, 8}},
      {"EDIT SPECIAL INDEXEDTABLE $Crt $Base 0 0 300 45 \"\"",
       0,
       {"CR000-CR02C", "CR02D-CR059", "CR05A-CR086", "CR087-CR0B3", "CR0B4-CR0E0", "CR0E1-CR10D",
        "CR10E-CR12B"},
       {45, 45, 45, 45, 45, 45, 30}},
      {"EDIT SPECIAL BYTETABLE $Ptr $Count 1",
       11,
       {"Row # 0: (0h-0h)", "Row # 1: (1h-1h)", "Row # 2: (2h-2h)", "Row # 3: (3h-3h)",
        "Row # 4: (4h-4h)", "Row # 5: (5h-5h)", "Row # 6: (6h-6h)", "Row # 7: (7h-7h)",
        "Row # 8: (8h-8h)", "Row # 9: (9h-9h)", "Row #10: (Ah-Ah)"},
       {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
      // A label's conversions beyond the two numbers stay text.
      {"EDIT SPECIAL DIRECTTABLE $Crt $Base 0 4 4 \"~%s %d%% %3X %X %X\"",
       0,
       {"%s 0%   3 %X %X"},
       {4}},
  };
  for (const prompt_case& c : cases) {
    SCOPED_TRACE(c.items);
    testing::test_run fresh(testing::test_run::options{.batch = true});
    set_search_dir(dir.path());
    fresh_image();
    // Only the BYTETABLE entries read $Count, so the others leave it at 0 and give their count in
    // the statement.
    put_struct(AT_COUNT, {c.count});
    base_at(0x400);
    put_image(0x400, {0x00, 0x02});  // the INDEXEDTABLE's word: table at 200h
    ASSERT_EQ(read_page(c.items), -1) << fresh.batch_text();
    EXPECT_EQ(prompts(), c.prompts);
    std::vector<int> fields;
    for (line* l : lines()) fields.push_back(l->field_count);
    EXPECT_EQ(fields, c.fields);
  }
}

// Finds three tables in one filled area by three routes. BYTETABLE follows $Ptr to 200h.
// DIRECTTABLE adds 12h to the base 1F0h and gets 202h. INDEXEDTABLE adds 8 to the base, reads the
// word 20Ch at 1F8h and adds 2, which gives 20Eh.
TEST_F(table_reading, byte_tables_edit_a_copy_of_their_bytes) {
  for (uint32_t i = 0; i < 20; ++i) buf[0x200 + i] = uint8_t(0xA0 + i);
  base_at(0x1F0);
  put_image(0x1F8, {0x0C, 0x02});  // word: 20Ch
  put_struct(AT_COUNT, {10});
  ASSERT_EQ(read_page("EDIT SPECIAL BYTETABLE $Ptr $Count 8 HELP \"Bytes\"\n"
                      "DISPLAY SPECIAL DIRECTTABLE DECIMAL $Direct $Base 12h 3 0 \"\"\n"
                      "EDIT SPECIAL INDEXEDTABLE BINARY $Indexed $Base 8 2 2 2 \"\""),
            -1)
      << messages();
  std::vector<line*> all = lines();
  ASSERT_EQ(all.size(), 4u);
  struct expect_table {
    int first_line, rows;
    uint16_t flag;
    const char* member;
    uint16_t type;
    uint32_t image_at;
    uint16_t count;
    uint8_t kind, width;
    const char* help;
  };
  const expect_table expected[] = {
      {0, 2, LN_BYTETABLE, "Ptr", LT_EDIT, 0x200, 10, FK_HEX, 2, "Bytes"},
      {2, 1, LN_DIRECTTABLE, "Direct", LT_DISPLAY, 0x202, 3, FK_DECIMAL, 3, nullptr},
      {3, 1, LN_INDEXEDTABLE, "Indexed", LT_EDIT, 0x20E, 2, FK_BINARY, 8, nullptr},
  };
  for (const expect_table& e : expected) {
    SCOPED_TRACE(e.member);
    auto* d = static_cast<bytetable_desc*>(all[e.first_line]->special);
    EXPECT_EQ(d->location, buf.data() + e.image_at);
    EXPECT_EQ(d->count, e.count);
    member* mb = lookup_member(e.member);
    ASSERT_NE(mb, nullptr);
    // DIRECTTABLE and INDEXEDTABLE create a member under the name they are given, and it takes no
    // room in the structure, hence size 0. $Ptr already is a member of the structure.
    if (e.flag != LN_BYTETABLE) {
      EXPECT_EQ(mb->memb_size, 0);
    }
    unsigned element = 0;
    for (int r = 0; r < e.rows; ++r) {
      line* l = all[e.first_line + r];
      EXPECT_EQ(l->flags, LN_SPECIAL | e.flag | (r == 0 ? LN_FIRST : 0));
      EXPECT_EQ(l->special, d);
      EXPECT_EQ(l->memb, mb);
      EXPECT_EQ(l->type, e.type);
      EXPECT_EQ(l->help == nullptr, e.help == nullptr);
      if (e.help) {
        EXPECT_STREQ(l->help, e.help);
      }
      for (unsigned j = 0; j < l->field_count; ++j, ++element) {
        field* f = &l->fields[j];
        // Fields of all rows run through one copy without gaps: the second row of the ten-byte
        // table starts at element 8. Editing therefore changes the copy, while location keeps the
        // place in the image.
        EXPECT_EQ(f->fld_data, d->copy + element);
        EXPECT_EQ(get_field_value(f), buf[e.image_at + element]);
        EXPECT_EQ(field_kind_of(f), e.kind);
        EXPECT_EQ(f->fld_width, e.width);
        EXPECT_EQ(f->fld_max, 255u);
        EXPECT_EQ(f->fld_size, 1);
        EXPECT_EQ(f->fld_color, colour(e.type == LT_EDIT ? CLR_NORMAL : CLR_DISPLAY));
      }
    }
    EXPECT_EQ(element, e.count);
  }
}

// The member's text is split at its CR LF pairs into rows of one common buffer. A row takes 71
// bytes, 70 characters and the terminating zero, so row i starts at 71 * i, and rows without text
// stay empty.
TEST_F(table_reading, text_lines_share_one_buffer_of_rows) {
  const char text[] = "Hello\r\nWorld\r\n";
  // The terminating zero of the literal is left out, but the rest of the 40-byte member is already
  // zero from the fresh image.
  std::memcpy(structure() + AT_TEXT, text, sizeof text - 1);
  ASSERT_EQ(read_page("EDIT SPECIAL TEXTLINES $Text 5 70 HELP \"Banner\""), -1) << messages();
  std::vector<line*> all = lines();
  ASSERT_EQ(all.size(), 5u);
  member* mb = lookup_member("Text");
  char* buffer = nullptr;
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    line* l = all[i];
    EXPECT_EQ(l->flags, LN_SPECIAL | LN_TEXTLINES | (i == 0 ? LN_FIRST : 0));
    EXPECT_EQ(l->type, LT_EDIT);
    EXPECT_EQ(l->memb, mb);
    EXPECT_STREQ(l->help, "Banner");
    EXPECT_EQ(l->prompt_length, 0);
    ASSERT_EQ(l->field_count, 1);
    field* f = l->fields;
    EXPECT_EQ(f->fld_prompt, nullptr);
    EXPECT_EQ(f->fld_kind, FK_TEXT | FLD_TEXTLINES);
    EXPECT_EQ(f->fld_size, 71);
    EXPECT_EQ(f->fld_width, 70);
    EXPECT_EQ(f->fld_color, colour(CLR_NORMAL));
    EXPECT_EQ(f->fld_class, cls(FC_TEXT_LINE));
    auto* d = static_cast<textlines_desc*>(l->special);
    EXPECT_EQ(d->row_index, i);
    EXPECT_EQ(d->row_count, 5);
    EXPECT_EQ(d->row_length, 70);
    EXPECT_EQ(d->member_size, 40);
    EXPECT_EQ(d->first_line, all[0]);
    // The first row supplies the buffer address, and every later row's descriptor must carry the
    // same one.
    if (i == 0) buffer = d->text;
    EXPECT_EQ(d->text, buffer);
    EXPECT_EQ(reinterpret_cast<char*>(f->fld_data), buffer + 71 * i);
  }
  EXPECT_STREQ(buffer, "Hello");
  EXPECT_STREQ(buffer + 71, "World");
  EXPECT_STREQ(buffer + 142, "");
}

// Zero rows are not an error for TEXTLINES, unlike for the byte tables: the statement adds no
// line, and the BLANK after it becomes the second line of the page.
TEST_F(table_reading, text_lines_of_a_display_line_and_of_no_rows) {
  ASSERT_EQ(read_page("DISPLAY SPECIAL TEXTLINES $Text 1 10\n"
                      "EDIT SPECIAL TEXTLINES $Text 0 10\nBLANK"),
            -1)
      << messages();
  std::vector<line*> all = lines();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]->type, LT_DISPLAY);
  EXPECT_EQ(all[0]->fields[0].fld_color, colour(CLR_DISPLAY));
  EXPECT_EQ(all[1]->type, LT_BLANK);
}

// Each disk type is a 16-byte record, and type t starts at 16 * (t - 1), because types count from
// 1. With 47 types the table is 752 bytes long. Type 15 is shown but cannot be edited.
TEST_F(table_reading, fdisk_makes_a_line_for_every_disk_type) {
  put_struct(AT_COUNT, {47});
  // Type 2: 615 cylinders, 4 heads, precompensation 300, landing zone 615, 17 sectors.
  put_image(0x210, {0x67, 0x02, 4, 0, 0, 0x2C, 0x01, 0, 0x08, 0, 0, 0, 0x67, 0x02, 17, 0});
  ASSERT_EQ(read_page("EDIT SPECIAL FDISK $Ptr $Count HELP \"Disks\""), -1) << messages();
  std::vector<line*> all = lines();
  ASSERT_EQ(all.size(), 47u);
  auto* d = static_cast<fdisk_desc*>(all[0]->special);
  EXPECT_EQ(d->location, buf.data() + 0x200);
  EXPECT_EQ(d->type_count, 47);
  EXPECT_EQ(d->length, 47 * 16);
  for (int t = 1; t <= 47; ++t) {
    SCOPED_TRACE(t);
    line* l = all[t - 1];
    EXPECT_EQ(prompt_of(l), "Fixed disk type " + std::to_string(t));
    EXPECT_EQ(l->type, t == 15 ? LT_DISPLAY : LT_EDIT);
    EXPECT_EQ(l->flags, LN_SPECIAL | LN_FDISK | (t == 1 ? LN_FIRST : 0));
    EXPECT_EQ(l->special, d);
    EXPECT_EQ(l->memb, lookup_member("Ptr"));
    EXPECT_STREQ(l->help, "Disks");
    ASSERT_EQ(l->field_count, 6);
    EXPECT_EQ(l->fields[0].fld_color, colour(t == 15 ? CLR_DISPLAY : CLR_NORMAL));
    EXPECT_EQ(l->fields[0].fld_data, d->copy + 16 * (t - 1));
  }
  struct expect_field {
    // The offset within the 16-byte record. Bytes 3, 4, 7, 9 to 11 and 15 have no field on the
    // line.
    int offset;
    uint8_t size, width;
    uint32_t max;
    uint8_t kind;
    field_class_id cls;
    uint32_t value;  // of type 2
  };
  // Words are low byte first: 67h 02h is 615 and 2Ch 01h is 300. A maximum of 0 does not keep a
  // field from returning its value, as the precompensation of 300 shows.
  const expect_field expected[] = {
      {0, 2, 4, 9999, FK_DECIMAL, FC_DEFAULT, 615},   {2, 1, 2, 99, FK_DECIMAL, FC_DISK_HEADS, 4},
      {5, 2, 4, 0, FK_DECIMAL, FC_DISK_PRECOMP, 300}, {8, 1, 8, 0, FK_BINARY, FC_DEFAULT, 8},
      {12, 2, 4, 9999, FK_DECIMAL, FC_DEFAULT, 615},  {14, 1, 2, 99, FK_DECIMAL, FC_DEFAULT, 17},
  };
  for (int k = 0; k < 6; ++k) {
    SCOPED_TRACE(k);
    const expect_field& e = expected[k];
    field* f = &all[1]->fields[k];
    EXPECT_EQ(f->fld_data, d->copy + 16 + e.offset);
    EXPECT_EQ(f->fld_size, e.size);
    EXPECT_EQ(f->fld_width, e.width);
    EXPECT_EQ(f->fld_max, e.max);
    EXPECT_EQ(field_kind_of(f), e.kind);
    // The default class is reached through its own function instead of a lookup by id, so the two
    // cases are compared differently.
    EXPECT_EQ(f->fld_class, e.cls == FC_DEFAULT ? default_field_class() : cls(e.cls));
    EXPECT_EQ(get_field_value(f), e.value);
  }
  EXPECT_EQ(all[1]->fields[2].fld_items, precomp_items);
  EXPECT_EQ(all[1]->fields[2].fld_nitems, 2);
}

// Reads three tables on three pages. Without a rows member the number of rows is the value of
// $Size; with $Rows it is that member's value, here 20 rows of which 3 are filled, and the
// descriptor then also records the size member.
TEST_F(table_reading, video_tables_take_their_rows_from_the_size_or_a_rows_member) {
  put_struct(AT_SIZE, {3});
  put_struct(AT_ROWS, {20});
  // Only the offset word of $Ptr counts here, as the statement supplies the segment: F810:0100 is
  // address F8200h, and the image starts at F8000h, so the table lies at 200h.
  put_struct(AT_PTR, {0x00, 0x01, 0x00, 0x00});  // offset 100h in segment F810
  put_image(0x200, {0x01, 0x11, 0x02, 0x22, 0x03, 0x33});
  ASSERT_EQ(read_page("EDIT SPECIAL VIDTABLE \"Reg\" $Ptr $Size 0F810h HELP \"Video\"\n"
                      "ENDPAGE PAGE Q\n"
                      "DISPLAY SPECIAL VIDTABLE \"Reg\" $Ptr $Size 0F810h $Rows\n"
                      "ENDPAGE PAGE R\n"
                      "EDIT SPECIAL VID3TABLE \"Seq\" $Ptr $Size 0F810h"),
            -1)
      << messages();
  struct expect_table {
    unsigned rows;
    bool recorded;
    uint16_t type;
    unsigned fields;
  };
  const expect_table expected[] = {
      {3, false, LT_EDIT, 2}, {20, true, LT_DISPLAY, 2}, {3, false, LT_EDIT, 3}};
  page* p = m().first_page;
  for (const expect_table& e : expected) {
    SCOPED_TRACE(p->title);
    std::vector<line*> all;
    for (line* l = p->first_line; l; l = l->next) all.push_back(l);
    ASSERT_EQ(all.size(), e.rows);
    bool three = e.fields == 3;
    // The descriptor's type depends on the statement. Both casts are made up front, but only the
    // one that matches the table is read through, chosen by three.
    void* d = all[0]->special;
    auto* v = static_cast<vidtable_desc*>(d);
    auto* v3 = static_cast<vid3table_desc*>(d);
    EXPECT_EQ(three ? v3->location : v->location, buf.data() + 0x200);
    EXPECT_EQ(three ? v3->row_count : v->row_count, e.rows);
    EXPECT_EQ(three ? v3->size_value : v->size_value, 3);
    EXPECT_EQ(three ? v3->size_member : v->size_member,
              e.recorded ? lookup_member("Size") : nullptr);
    for (unsigned i = 0; i < e.rows; ++i) {
      line* l = all[i];
      EXPECT_EQ(l->flags, LN_SPECIAL | (three ? LN_VID3TABLE : LN_VIDTABLE) | (i ? 0 : LN_FIRST));
      EXPECT_EQ(l->type, e.type);
      EXPECT_EQ(l->special, d);
      EXPECT_EQ(prompt_of(l), three ? "Seq" : "Reg");
      ASSERT_EQ(l->field_count, e.fields);
      field* index = &l->fields[0];
      EXPECT_EQ(index->fld_data,
                reinterpret_cast<uint8_t*>((three ? v3->index_array : v->index_array) + i));
      // Two bytes per index leave room for 100h, a value no index byte can have, which marks an
      // unused row.
      EXPECT_EQ(index->fld_size, 2);
      EXPECT_EQ(index->fld_max, 0x100u);
      EXPECT_EQ(index->fld_items, unused_row_items);
      for (unsigned k = 0; k < e.fields; ++k) {
        EXPECT_EQ(field_kind_of(&l->fields[k]), FK_HEX);
        EXPECT_EQ(l->fields[k].fld_width, 2);
      }
      field* data = &l->fields[1];
      EXPECT_EQ(data->fld_data, (three ? v3->data_array : v->data_array) + i);
      EXPECT_EQ(data->fld_size, 1);
      EXPECT_EQ(data->fld_max, 255u);
      if (three) {
        EXPECT_EQ(l->fields[2].fld_data, v3->mask_array + i);
      }
    }
    if (!three) {
      EXPECT_EQ(get_field_value(&all[2]->fields[0]), 3u);
      EXPECT_EQ(get_field_value(&all[2]->fields[1]), 0x33u);
      // Row 3 is the first one past the size of 3, so its index reads 100h instead of whatever
      // byte follows in the image.
      if (e.rows > 3) {
        EXPECT_EQ(get_field_value(&all[3]->fields[0]), 0x100u);
      }
    }
    p = p->next;
  }
  EXPECT_STREQ(m().first_page->first_line->help, "Video");
}

// Every position and length is chosen so that the table starts close to the end of the 8000h-byte
// image and runs over it. For BYTETABLE, 17 bytes from 7FF0h end one byte too far.
TEST_F(table_reading, a_table_outside_the_image_stops_the_run) {
  struct outside_case {
    const char* items;
    uint32_t pointer;  // the value of $Ptr
    const char* message;
  };
  // FDISK needs 17 * 16 = 272 bytes and VID3TABLE three bytes for each of its 16 rows, although
  // its size of 2 alone would fit. For INDEXEDTABLE, the word at 7FFFh crosses the end by one
  // byte, while the word at 300h is readable and sends a table of 4 bytes to 7FFEh. The last
  // address is F8000h + 9000h = 101000h.
  const outside_case cases[] = {
      // The data bytes follow the index bytes: 5 pairs need 10 bytes.
      {"EDIT SPECIAL CHIPSET $Ptr 5 RAW", 0xF8007FF8,
       "Table for Ptr lies outside the image (position 00007ff8, 10 bytes)."},
      {"EDIT SPECIAL BYTETABLE $Ptr $Count 16", 0xF8007FF0,
       "Table for Ptr lies outside the image (position 00007ff0, 17 bytes)."},
      {"EDIT SPECIAL FDISK $Ptr $Count", 0xF8007F00,
       "Table for Ptr lies outside the image (position 00007f00, 272 bytes)."},
      {"EDIT SPECIAL VID3TABLE \"v\" $Ptr $Size 0F800h $Rows", 0x7FF0,
       "Table for Ptr lies outside the image (position 00007ff0, 48 bytes)."},
      // The word that holds the table's offset must lie inside as well.
      {"EDIT SPECIAL INDEXEDTABLE $Indexed $Base 7FFFh 0 4 4 \"\"", 0,
       "Table for Indexed lies outside the image (position 00007fff, 2 bytes)."},
      {"EDIT SPECIAL INDEXEDTABLE $Indexed $Base 300h 0 4 4 \"\"", 0,
       "Table for Indexed lies outside the image (position 00007ffe, 4 bytes)."},
      // The pointer's own warning comes first.
      {"EDIT SPECIAL DIRECTTABLE $Direct $Base 9000h 4 4 \"\"", 0,
       "Warning: Pointer address 00101000 exceeds image length.\n"
       "Fatal error: Table for Direct lies outside the image (position 00009000, 4 bytes)."},
  };
  for (const outside_case& c : cases) {
    SCOPED_TRACE(c.items);
    testing::test_run fresh(testing::test_run::options{.batch = true});
    set_search_dir(dir.path());
    fresh_image();
    put_struct(AT_PTR, {uint8_t(c.pointer), uint8_t(c.pointer >> 8), uint8_t(c.pointer >> 16),
                        uint8_t(c.pointer >> 24)});
    put_struct(AT_COUNT, {17});
    put_struct(AT_SIZE, {2});
    put_struct(AT_ROWS, {16});
    put_image(0x300, {0xFE, 0x7F});  // an offset whose table runs past the end
    EXPECT_EQ(read_page(c.items), 3);
    std::string expected = c.message;
    // The entry that starts with a warning already spells out both messages in full, so the prefix
    // is added only to the others.
    if (expected.rfind("Warning", 0) != 0) expected = "Fatal error: " + expected;
    EXPECT_EQ(fresh.batch_text(), expected + "\n");
  }
}

}  // namespace
}  // namespace pv
