/*
 * Feeds short descriptions to the reader and checks the model it leaves: members, pages, lines,
 * fields, lists, checksum rules and messages. Most tests set the structure's bytes and length
 * first and then call read, since members take their values while the text is read. A result of -1
 * means that reading came to its end, 3 that a fatal error stopped it. The model belongs to the
 * current run, so a further description in a test usually gets a fresh test_run first, then its
 * search folder and image again. The last tests read a whole sample image instead of a few bytes.
 */
#include "bcf/bcf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "bcf/bcffile.h"
#include "bcf/reading_fixture.h"
#include "bcf/state.h"
#include "image/members.h"
#include "model/selections.h"
#include "testlib/harness.h"
#include "testlib/sample.h"
#include "testlib/temp_dir.h"

namespace pv {
namespace {

using testing::temp_dir;
using testing::test_run;

using testing::bcf_reading;
using testing::page_tail;
using testing::syntax;

// What one member must look like. bits is 0 for a member of whole bytes, and bitpos is then 0 too;
// a bit member has size 1 and counts bitpos from the low end of its byte.
struct member_expect {
  const char* name;
  uint16_t offset;
  uint8_t size;
  uint8_t bitpos;
  uint16_t bits;
};

// items goes between STRUCTDEF and ENDSTRUCT, and members are listed in the order they are
// defined. length also serves as the structure length stored in the image, so a wrong sum shows up
// as a warning in the batch text.
struct layout_case {
  const char* items;
  std::vector<member_expect> members;
  uint16_t length;  // what ENDSTRUCT closes at
};

TEST_F(bcf_reading, structdef_lays_out_members_bit_by_bit_and_byte_by_byte) {
  // In the first case 3 and 5 bits fill byte 0, so $C starts at offset 1 and the length is 2. A
  // count of 0 is taken as 1: 0 BITS makes one bit, 0 WORDS two bytes. A byte member never shares
  // a partly used byte, but starts at the next one. A partial byte at the end counts whole: 4 +
  // 155 bytes and one bit close at 160.
  const layout_case cases[] = {
      {"$A 3 BITS $B 5 BITS $C 1 BYTE",
       {{"A", 0, 1, 0, 3}, {"B", 0, 1, 3, 5}, {"C", 1, 1, 0, 0}},
       2},
      {"$A 0 BITS $B 0 BYTES $C 0 WORDS",
       {{"A", 0, 1, 0, 1}, {"B", 1, 1, 0, 0}, {"C", 2, 2, 0, 0}},
       4},
      // The partial byte stays open over a byte SKIP.
      {"$A 3 BITS SKIP 2 BYTES $B 5 BITS", {{"A", 0, 1, 0, 3}, {"B", 2, 1, 3, 5}}, 3},
      {"SKIP 29 BYTES $A 1 BYTE $B 1 WORD", {{"A", 29, 1, 0, 0}, {"B", 30, 2, 0, 0}}, 32},
      {"SKIP 3 BITS $A 2 BITS ALIGN $B 1 BYTE", {{"A", 0, 1, 3, 2}, {"B", 1, 1, 0, 0}}, 2},
      {"$A 8 BITS ALIGN ALIGN $B 2 WORDS", {{"A", 0, 1, 0, 8}, {"B", 1, 4, 0, 0}}, 5},
      {"SKIP 2 WORDS $A 155 BYTES SKIP 1 BIT", {{"A", 4, 155, 0, 0}}, 160},
      {"$\"Two words\" 1 BYTE $B 1 BIT", {{"Two words", 0, 1, 0, 0}, {"B", 1, 1, 0, 1}}, 2},
      {"$A 1 BIT IMAGESIZE BMSOFFSET",
       {{"A", 0, 1, 0, 1}, {"BIOSSIZE", 1, 4, 0, 0}, {"BIOSOFFSET", 5, 4, 0, 0}},
       9},
      {"BIOSSIZE $A 127 WORDS", {{"BIOSSIZE", 0, 4, 0, 0}, {"A", 4, 254, 0, 0}}, 258},
  };
  for (const layout_case& c : cases) {
    SCOPED_TRACE(c.items);
    test_run fresh(test_run::options{.batch = true});
    set_search_dir(dir.path());
    // The arguments are the image's size, the structure's offset in it, the structure version and
    // the structure length.
    use_image(0x8000, 0x100, 0x0102, c.length);
    ASSERT_EQ(read(std::string("STRUCTDEF ") + c.items + " ENDSTRUCT\n" + page_tail), -1)
        << fresh.batch_text();
    EXPECT_EQ(fresh.batch_text(), "");  // the length is the stored one
    member* mb = m().first_member;
    for (const member_expect& e : c.members) {
      // An ASSERT, because the lines after it read through mb: a member too few must end the test
      // here rather than follow a null pointer.
      ASSERT_NE(mb, nullptr) << e.name;
      EXPECT_STREQ(mb->memb_name, e.name);
      EXPECT_EQ(mb->memb_offset, e.offset) << e.name;
      EXPECT_EQ(mb->memb_size, e.size) << e.name;
      EXPECT_EQ(mb->memb_bitpos, e.bitpos) << e.name;
      EXPECT_EQ(mb->memb_bits, e.bits) << e.name;
      mb = mb->memb_next;
    }
    // The list must end with the last expected member. This also shows that SKIP and ALIGN move
    // the offset without making members.
    EXPECT_EQ(mb, nullptr);
  }
}

TEST_F(bcf_reading, members_take_their_values_from_the_structure) {
  // B5h is 10110 101 in binary: the low three bits give A = 5, the upper five B = 16h. 34h 12h is
  // the word 1234h, low byte first. Of FFh one bit is skipped and the next two give C = 3; ALIGN
  // leaves the rest of that byte, so D starts at offset 4.
  const uint8_t bytes[] = {0xB5, 0x34, 0x12, 0xFF, 0x78, 0x56, 0x34, 0x12};
  std::memcpy(structure(), bytes, sizeof bytes);
  the_image().structlen = 8;
  ASSERT_EQ(read("STRUCTDEF $A 3 BITS $B 5 BITS $W 1 WORD SKIP 1 BIT $C 2 BITS ALIGN\n"
                 "$D 2 WORDS ENDSTRUCT\n" +
                 page_tail),
            -1);
  EXPECT_EQ(get_member_value(lookup_member("A")), 5u);
  EXPECT_EQ(get_member_value(lookup_member("B")), 0x16u);
  EXPECT_EQ(get_member_value(lookup_member("W")), 0x1234u);
  EXPECT_EQ(get_member_value(lookup_member("C")), 3u);
  EXPECT_EQ(get_member_value(lookup_member("D")), 0x12345678u);
}

TEST_F(bcf_reading, structdef_errors_name_the_token_and_line) {
  struct error_case {
    const char* items;
    const char* token;
  };
  // Bits may not run over the end of a byte: 3 + 6, 6 + 3, 5 + 4 and 8 + 1 each make 9. The unit
  // is the token named, since the count is judged only once its unit is known. 128 WORDS are 256
  // bytes, one more than memb_size holds, while the layout test above takes 127 WORDS.
  const error_case cases[] = {
      {"$A 3 BITS\n$B 6 BITS", "BITS"},
      {"SKIP 6 BITS\n$A 3 BITS", "BITS"},
      {"SKIP 5 BITS\nSKIP 4 BITS", "BITS"},
      // A full byte has no room for the one bit of a 0-bit member either.
      {"$A 8 BITS\n$B 0 BITS", "BITS"},
      {"$A 1 BYTE\n$B 1 NIBBLE", "NIBBLE"},
      {"SKIP 1 BYTE\nSKIP 2 NIBBLES", "NIBBLES"},
      // memb_size has 8 bits.
      {"$A 1 BYTE\n$B 256 BYTES", "BYTES"},
      {"$A 1 BYTE\n$B 128 WORDS", "WORDS"},
      {"$A 1 BYTE\nFILLER 2 BYTES", "FILLER"},
      {"$A 1 BYTE\nPAGE", "PAGE"},
  };
  for (const error_case& c : cases) {
    SCOPED_TRACE(c.items);
    test_run fresh(test_run::options{.batch = true});
    set_search_dir(dir.path());
    use_image(0x8000, 0x100);
    EXPECT_EQ(read(std::string("STRUCTDEF\n") + c.items + "\nENDSTRUCT\n"), 3);
    std::string text = fresh.batch_text();
    // rfind from position 0 finds the text only at the very start, so this asks whether the output
    // begins with the error; whatever follows it is left open.
    EXPECT_EQ(text.rfind(syntax(c.token, 3, "@0102.BCF"), 0), 0u) << text;
  }
}

TEST_F(bcf_reading, an_unclosed_structdef_fails_at_the_end) {
  // The text runs out before ENDSTRUCT, so the error has no token to name and carries an empty
  // one. The line is still 1: the new line that ends the text does not begin another.
  EXPECT_EQ(read("STRUCTDEF $A 1 BYTE\n"), 3);
  EXPECT_EQ(messages().rfind(syntax("", 1, "@0102.BCF"), 0), 0u) << messages();
}

TEST_F(bcf_reading, a_length_that_differs_from_the_stored_one_is_a_warning) {
  the_image().structlen = 0x20;
  // 29 + 1 + 2 bytes make 20h, the stored length. The single bit of $C opens one more byte, which
  // gives the 21h of the warning.
  ASSERT_EQ(read("STRUCTDEF SKIP 29 BYTES $A 1 BYTE $B 1 WORD $C 1 BIT ENDSTRUCT\n" + page_tail),
            -1);
  EXPECT_EQ(messages(),
            "Warning: TZR structure is 0020h bytes long, BCF file describes 0021h bytes. ");
  // Reading went on: the page after it is there.
  ASSERT_NE(m().first_page, nullptr);
  EXPECT_STREQ(m().first_page->title, "Last");
}

TEST_F(bcf_reading, version_checks_the_structure_and_sets_the_title) {
  // static, so that the lambda can write to it without a capture. The value "(none)" set next
  // tells a hook that was never called from one called with an empty title.
  static std::string title;
  title = "(none)";
  set_title_hook([](const char* text) { title = text; });
  the_image().structver = 0x0120;
  ASSERT_EQ(read("VERSION 0120h \"Sample\" \"BIOS\"\n" + page_tail), -1);
  // A title is shown as it stands: joined pieces take a blank.
  EXPECT_EQ(title, "Sample BIOS");

  // The same VERSION line against a structure of version 0121h: a difference in version stops the
  // run, where a difference in length only warns.
  test_run fresh(test_run::options{.batch = true});
  set_search_dir(dir.path());
  use_image(0x8000, 0x100, 0x0121);
  EXPECT_EQ(read("VERSION 0120h Title\n" + page_tail), 3);
  EXPECT_EQ(fresh.batch_text(),
            "Fatal error: Bad VERSION: structure version is 0121, BCF file describes version "
            "0120.\n");
}

TEST_F(bcf_reading, a_version_above_16_bits_never_matches) {
  // The low 16 bits of 10120h are 0120h, the stored version. The two would agree if the number
  // were cut to 16 bits before the comparison, so it must be compared, and printed, whole.
  the_image().structver = 0x0120;
  EXPECT_EQ(read("VERSION 10120h Title\n" + page_tail), 3);
  EXPECT_NE(messages().find("BCF file describes version 10120."), std::string::npos);
}

TEST_F(bcf_reading, error_inside_a_condition_refuses_the_image) {
  const std::string text =
      "STRUCTDEF $Product 1 WORD ENDSTRUCT\n"
      "#IF $Product NE 4A21h\n"
      "ERROR \"This file is for product\" \"4A21h only.\"\n"
      "#ENDIF\n" +
      page_tail;
  the_image().structlen = 2;
  // 21h 4Ah is the word 4A21h, low byte first. The NE condition is then false, the ERROR inside it
  // is passed over and the page after #ENDIF is read.
  structure()[0] = 0x21;
  structure()[1] = 0x4A;
  EXPECT_EQ(read(text), -1);
  EXPECT_EQ(messages(), "");

  test_run fresh(test_run::options{.batch = true});
  set_search_dir(dir.path());
  use_image(0x8000, 0x100, 0x0102, 2);
  // Setting the high byte alone is enough: with 4Bh there the word differs from 4A21h whatever its
  // low byte is. The condition holds and the joined text of ERROR becomes the fatal message.
  structure()[1] = 0x4B;
  EXPECT_EQ(read(text), 3);
  EXPECT_EQ(fresh.batch_text(), "Fatal error: This file is for product 4A21h only.\n");

  // The text is the author's message: its escapes lay it out, a per cent sign is kept.
  test_run own(test_run::options{.batch = true});
  set_search_dir(dir.path());
  use_image(0x8000, 0x100, 0x0102, 2);
  // The description holds a backslash and an n, which the message shows as a new line. The %s must
  // come out as written, so the text may not be used as a format.
  EXPECT_EQ(read("ERROR \"100%s\\nfor 4A21h\" \"only.\"\n" + page_tail), 3);
  EXPECT_EQ(own.batch_text(), "Fatal error: 100%s\nfor 4A21h only.\n");
}

// The tables are sized by the file's length: a file of a terabyte, its
// rest a hole, still stops at its ERROR rather than running out of memory.
// (The word after the text ends the text before the hole.)
TEST_F(bcf_reading, a_huge_sparse_file_is_read_as_its_text) {
  dir.write("@0102.BCF", "ERROR \"Read from the start.\"\nPAGE\n");
  std::error_code ec;
  // resize_file lengthens the file to 2^40 bytes without writing them. A file system that cannot
  // hold such a length reports it through ec, and the test is then skipped rather than failed.
  std::filesystem::resize_file(dir / "@0102.BCF", uintmax_t(1) << 40, ec);
  if (ec) GTEST_SKIP() << "no sparse file of a terabyte here: " << ec.message();
  // read takes the text of a description, so this test makes the file by hand and calls
  // read_description on it directly.
  EXPECT_EQ(run.exit_code_of([] { read_description("@0102.BCF"); }), 3);
  EXPECT_EQ(messages(), "Fatal error: Read from the start. ");
}

TEST_F(bcf_reading, set_help_and_tzrloc_statements) {
  // $Loc holds offset E000h, then segment F000h, both low byte first. TZRLOC makes them a linear
  // address: F000h * 16 + E000h = FE000h. The fifth byte is $Delay = 7; $Copy has no byte here,
  // since SET gives it its value.
  const uint8_t bytes[] = {0x00, 0xE0, 0x00, 0xF0, 7};
  std::memcpy(structure(), bytes, sizeof bytes);
  the_image().structlen = 6;
  ASSERT_EQ(read("STRUCTDEF $Loc 2 WORDS $Delay 1 BYTE $Copy 1 BYTE ENDSTRUCT\n"
                 "TZRLOC $Loc\n"
                 "SET $Copy $Delay\n"
                 "SET $Delay 12h\n"
                 "HELP \"first\"\n"
                 "HELP \"General\" \"help.\"\n" +
                 page_tail),
            -1);
  EXPECT_EQ(m().tzr_loc, 0xFE000u);
  // The SET statements act in the order they stand: $Copy takes the 7 that $Delay held before the
  // next line made it 12h. Swapping the two would give 12h in both.
  EXPECT_EQ(get_member_value(lookup_member("Copy")), 7u);
  EXPECT_EQ(get_member_value(lookup_member("Delay")), 0x12u);
  // Of two HELP statements the last one holds. Its pieces are joined by the escape \s, where the
  // title of VERSION takes a plain blank.
  EXPECT_STREQ(m().general_help, "General\\shelp.");
  EXPECT_EQ(structure()[4], 7);  // nothing reaches the image while reading
}

TEST_F(bcf_reading, unknown_top_level_words_and_errors_in_included_files) {
  dir.write("COMMON.INC",
            "; shared\n"
            "PAGE Common\n"
            "  EDTI $A \"A\"\n"
            "ENDPAGE\n");
  the_image().structlen = 1;
  EXPECT_EQ(read("STRUCTDEF $A 1 BYTE ENDSTRUCT\n@COMMON\n"), 3);
  EXPECT_EQ(messages().rfind(syntax("EDTI", 3, "COMMON"), 0), 0u) << messages();

  test_run fresh(test_run::options{.batch = true});
  set_search_dir(dir.path());
  use_image(0x8000, 0x100, 0x0102, 1);
  dir.write("COMMON.INC", "LIST &OnOff SELECTION 0 Off SELECTION 1 On ENDLIST\n");
  // The includer goes on after the include name, on the same line.
  EXPECT_EQ(read("STRUCTDEF $A 1 BYTE ENDSTRUCT\n@COMMON PAGE P\n EDIT $A A &OnOff\n"
                 "\nENDPAG\n"),
            3);
  EXPECT_EQ(fresh.batch_text().rfind(syntax("ENDPAG", 5, "@0102.BCF"), 0), 0u)
      << fresh.batch_text();
}

TEST_F(bcf_reading, a_description_without_lines_defines_no_fields) {
  the_image().structlen = 1;
  // A list and a structure alone are not enough: with no page there is no field to show, and the
  // run stops after the text has been read to its end.
  EXPECT_EQ(read("STRUCTDEF $A 1 BYTE ENDSTRUCT\nLIST &L SELECTION 0 Zero ENDLIST\n"), 3);
  EXPECT_EQ(messages(), "Fatal error: No fields defined by the BCF file! ");
}

TEST_F(bcf_reading, a_page_only_inside_a_skipped_section_disappears) {
  the_image().structlen = 1;
  // The condition OVERRIDE does not hold in this run, so Hidden closes without a line and is
  // dropped.
  ASSERT_EQ(read("STRUCTDEF $A 1 BYTE ENDSTRUCT\n"
                 "PAGE Hidden\n#IF OVERRIDE\n EDIT $A \"A\"\n#ENDIF\nENDPAGE\n"
                 "PAGE Shown\n DISPLAY $A \"A\"\nENDPAGE\n"),
            -1);
  page* p = m().first_page;
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p->title, "Shown");
  // Hidden came first, so its removal has to move the head of the list as well. A prev still set
  // here would lead to the dropped page.
  EXPECT_EQ(p->prev, nullptr);
  EXPECT_EQ(p->next, nullptr);
  EXPECT_EQ(p->number, 2);  // the removed page still counts
  EXPECT_EQ(m().page_count, 2);

  test_run fresh(test_run::options{.batch = true});
  set_search_dir(dir.path());
  use_image(0x8000, 0x100, 0x0102, 1);
  // With its only page dropped, the description ends like one that has no pages at all, with the
  // same message.
  EXPECT_EQ(read("STRUCTDEF $A 1 BYTE ENDSTRUCT\n"
                 "PAGE Hidden\n#IF OVERRIDE\n EDIT $A \"A\"\n#ENDIF\nENDPAGE\n"),
            3);
  EXPECT_EQ(fresh.batch_text(), "Fatal error: No fields defined by the BCF file!\n");
}

TEST_F(bcf_reading, empty_pages_among_full_ones_are_dropped) {
  the_image().structlen = 1;
  std::string text = "STRUCTDEF $A 1 BYTE ENDSTRUCT\n";
  // Pages whose number divides by 3 get a BLANK and the others nothing, so 1000 of the 3000 stay.
  // A BLANK line holds no data, yet is enough to keep its page. In the result, entry k is page
  // P3k: entry 999 is P2997.
  for (int i = 0; i < 3000; ++i)
    text += "PAGE P" + std::to_string(i) + (i % 3 ? "\n" : "\n BLANK\n") + "ENDPAGE\n";
  ASSERT_EQ(read(text), -1) << messages();
  std::vector<std::string> titles;
  page* prev = nullptr;
  // The step sets prev before p moves on, so after the loop prev is the last page of the list. The
  // check further down needs it.
  for (page* p = m().first_page; p; prev = p, p = p->next) {
    EXPECT_EQ(p->prev, prev);
    titles.push_back(p->title);
  }
  ASSERT_EQ(titles.size(), 1000u);
  EXPECT_EQ(titles[1], "P3");
  EXPECT_EQ(titles[999], "P2997");
  // A new page goes after the last one read.
  EXPECT_EQ(create_new_page()->prev, prev);
  // The count takes in the dropped pages, and making a page by hand just above did not raise it.
  EXPECT_EQ(m().page_count, 3000);
}

TEST(page_status, names_the_page_and_the_file) {
  temp_dir dir;
  // Made without the batch option, since the status box is looked for on the console's screen.
  // This test has no fixture, so it also sets the search folder and bcfname and writes the file
  // itself.
  test_run run;
  set_search_dir(dir.path());
  the<bcf_state>().bcfname = "@0102.BCF";
  dir.write("@0102.BCF", "PAGE One\nBLANK\nENDPAGE\nPAGE Two\nBLANK\nENDPAGE\n");
  // Two pages, so that the text checked below shows that the number follows the reading and does
  // not stay at 1.
  EXPECT_EQ(run.exit_code_of([] { read_description("@0102.BCF"); }), -1);
  // The box of the last page is still up.
  std::string screen = run.con().screen_text();
  EXPECT_NE(screen.find("Reading page 2 of configuration file @0102.BCF"), std::string::npos)
      << screen;
}

TEST_F(bcf_reading, page_items_make_lines_in_order) {
  the_image().structlen = 3;
  structure()[0] = 1;
  ASSERT_EQ(read("STRUCTDEF $Flag 1 BIT ALIGN $Count 1 BYTE $Code 1 BYTE ENDSTRUCT\n"
                 "PAGE \"Main\" \"page\"\n"
                 " TITLE \"Heading\"\n"
                 " EDIT $Flag \"Enable\"\n"
                 " LOCK\n"
                 " BLANK\n"
                 " DISPLAY $Count \"Count\" DECIMAL HELP first HELP \"second\"\n"
                 " EDIT $Code DECIMAL\n"
                 " LOCK\n"
                 "ENDPAGE\n"
                 "PAGE Plain\n TITLE only\n BLANK\nENDPAGE\n"),
            -1);
  page* p = m().first_page;
  EXPECT_STREQ(p->title, "Main page");
  EXPECT_EQ(p->number, 1);
  // A flag and not a count: the page has three lines with data and still gives 1. The second page,
  // made of a TITLE and a BLANK, gives 0.
  EXPECT_EQ(p->selectable, 1);
  ASSERT_NE(p->next, nullptr);
  EXPECT_EQ(p->next->selectable, 0);
  EXPECT_EQ(p->next->number, 2);

  std::vector<line*> lines;
  for (line* l = p->first_line; l; l = l->next) lines.push_back(l);
  // TITLE, EDIT, BLANK, DISPLAY and EDIT each make a line; the two LOCK statements make none. The
  // second LOCK closes the page's items and covers the lines above it, which is why LN_LOCK is
  // expected on each of the five.
  ASSERT_EQ(lines.size(), 5u);

  EXPECT_EQ(lines[0]->type, LT_TITLE);
  EXPECT_EQ(lines[0]->flags, LN_NODATA | LN_LOCK);
  EXPECT_EQ(field_kind_of(lines[0]->fields), FK_LABEL);
  EXPECT_STREQ(lines[0]->fields->fld_prompt->text, "Heading");
  EXPECT_EQ(lines[0]->fields->fld_color, colour(CLR_DISPLAY));

  EXPECT_EQ(lines[1]->type, LT_EDIT);
  EXPECT_EQ(lines[1]->flags, LN_LOCK);
  field* flag = lines[1]->fields;
  EXPECT_EQ(field_kind_of(flag), FK_LIST);  // a 1-bit member is yes/no
  // The width of "Yes", the longer of the two texts.
  EXPECT_EQ(flag->fld_width, 3);
  EXPECT_EQ(flag->fld_items, yes_no_items);
  EXPECT_EQ(flag->fld_nitems, 2);
  EXPECT_EQ(flag->fld_color, colour(CLR_NORMAL));
  // The field works on the member's own data, not on a copy, so an edit through the field is seen
  // by whatever reads the member.
  EXPECT_EQ(flag->fld_data, lookup_member("Flag")->memb_data);
  EXPECT_EQ(lines[1]->memb, lookup_member("Flag"));

  EXPECT_EQ(lines[2]->type, LT_BLANK);
  EXPECT_EQ(lines[2]->flags, LN_NODATA | LN_LOCK);
  EXPECT_EQ(lines[2]->field_count, 0);

  EXPECT_EQ(lines[3]->type, LT_DISPLAY);
  EXPECT_EQ(lines[3]->flags, LN_LOCK);
  // HELP first comes before HELP "second" on the same line, and the later one replaces it.
  EXPECT_STREQ(lines[3]->help, "second");
  EXPECT_EQ(lines[3]->fields->fld_color, colour(CLR_DISPLAY));
  EXPECT_EQ(field_kind_of(lines[3]->fields), FK_DECIMAL);

  // The prompt is required: the attribute became the prompt.
  field* code = lines[4]->fields;
  EXPECT_STREQ(code->fld_prompt->text, "DECIMAL");
  // With DECIMAL used up as the prompt no attribute is left, and a byte member shows as hex by
  // default, in two digits.
  EXPECT_EQ(field_kind_of(code), FK_HEX);
  EXPECT_EQ(code->fld_width, 2);
  EXPECT_EQ(lines[4]->help, nullptr);
  EXPECT_EQ(lines[4]->flags, LN_LOCK);
}

TEST_F(bcf_reading, lock_fixes_exactly_the_lines_above_it) {
  the_image().structlen = 1;
  ASSERT_EQ(read("STRUCTDEF $A 1 BYTE ENDSTRUCT\n"
                 "PAGE P\n EDIT $A a\n EDIT $A b\n LOCK\n EDIT $A c\n BLANK\nENDPAGE\n"),
            -1);
  line* l = first_line();
  EXPECT_TRUE(l->flags & LN_LOCK);
  EXPECT_TRUE(l->next->flags & LN_LOCK);
  EXPECT_FALSE(l->next->next->flags & LN_LOCK);
  // The BLANK after the LOCK stays without LN_LOCK, so a BLANK does not carry that flag of itself;
  // it comes only from a LOCK further down the page.
  EXPECT_FALSE(l->next->next->next->flags & LN_LOCK);
}

TEST_F(bcf_reading, attributes_set_kind_width_list_and_help) {
  // The sum of the members below: 1 + 1 + 2 + 20 + 8 + 6 + 4 = 42 bytes. Any other value would
  // bring up the length warning.
  the_image().structlen = 42;
  ASSERT_EQ(read("STRUCTDEF $Mode 1 BYTE $Flags 1 BYTE $Word 1 WORD $Name 20 BYTES $Short 8 BYTES\n"
                 "$Date 3 WORDS $Time 4 BYTES ENDSTRUCT\n"
                 "LIST &Modes SELECTION 0 Off SELECTION 1 On ENDLIST\n"
                 "PAGE P\n"
                 " EDIT $Mode \"Mode\" DECIMAL &Modes HELP \"Mode help\"\n"
                 " EDIT $Flags \"Flags\" DECIMAL HEX BINARY\n"
                 " EDIT $Word \"Word\" BOOLEAN\n"
                 " EDIT $Name \"Name\" STRING\n"
                 " EDIT $Short \"Short\" STRING LENGTH 5\n"
                 " DISPLAY $Date \"Date\" DATE\n"
                 " DISPLAY $Time \"Time\" TIME STRING HELP h LENGTH 6\n"
                 "ENDPAGE\n"),
            -1);
  field* mode = field_of("Mode");
  // Attributes that set the kind replace one another and the last one holds: &Modes over DECIMAL
  // here, BINARY over DECIMAL and HEX for $Flags, STRING over TIME for $Time.
  EXPECT_EQ(field_kind_of(mode), FK_LIST);
  EXPECT_EQ(mode->fld_items, lookup_list("Modes")->list_items);
  EXPECT_EQ(mode->fld_nitems, 2);
  EXPECT_EQ(mode->fld_width, 3);
  EXPECT_STREQ(first_line()->help, "Mode help");

  field* flags = field_of("Flags");
  EXPECT_EQ(field_kind_of(flags), FK_BINARY);
  EXPECT_EQ(flags->fld_width, 8);
  // The largest value of 8 bits; the width of 8 above is one binary digit for each bit.
  EXPECT_EQ(flags->fld_max, 255u);

  field* word = field_of("Word");
  EXPECT_EQ(field_kind_of(word), FK_LIST);
  EXPECT_EQ(word->fld_items, yes_no_items);
  // BOOLEAN gives the two-entry yes/no list to a whole word as well, and the field keeps the
  // member's size of 2 bytes.
  EXPECT_EQ(word->fld_size, 2);

  EXPECT_EQ(field_kind_of(field_of("Name")), FK_TEXT);
  // A STRING field is as wide as its member has bytes, unless LENGTH says otherwise: $Short has 8
  // bytes and shows 5, $Time has 4 bytes and shows 6.
  EXPECT_EQ(field_of("Name")->fld_width, 20);
  EXPECT_EQ(field_of("Short")->fld_width, 5);
  EXPECT_EQ(field_kind_of(field_of("Date")), FK_DATE);
  EXPECT_EQ(field_of("Date")->fld_width, 10);
  // STRING after TIME makes a text line, and LENGTH may close the attributes.
  EXPECT_EQ(field_kind_of(field_of("Time")), FK_TEXT);
  EXPECT_EQ(field_of("Time")->fld_width, 6);
}

// "$", the name, a blank and the longest value the field can hold must fit
// the 148 characters of a BMS line.
TEST_F(bcf_reading, an_entry_longer_than_a_bms_line_stops_the_run) {
  // A name of 50 and a list text of 99 characters make 1 + 50 + 1 + 99 = 151, three too many. The
  // same list on $L makes 102 and fits. $S just fits with 1 + 1 + 1 + 145 = 148, and $T with 146
  // bytes makes 149.
  const std::string name(50, 'N');
  const std::string text(99, 't');
  const std::string structure = "STRUCTDEF $S 145 BYTES $T 146 BYTES $" + name +
                                " 1 BYTE $L 1 BYTE ENDSTRUCT\n"
                                "LIST &Long SELECTION 0 \"" +
                                text + "\" ENDLIST\n";
  struct entry_case {
    std::string line;
    std::string message;  // empty: the page reads
  };
  // LENGTH 20 does not help $T: the member's 146 bytes count, not the width shown. As HEX the same
  // member passes, since the text of a number field is held to 99 characters.
  const entry_case cases[] = {
      {"EDIT $S \"s\" STRING", ""},
      {"EDIT $T \"t\" STRING LENGTH 20",
       "Entry of T can be 149 characters long; a BMS line holds at most 148."},
      {"DISPLAY $T \"t\" STRING",
       "Entry of T can be 149 characters long; a BMS line holds at most 148."},
      {"EDIT $T \"t\" HEX", ""},
      {"EDIT $L \"l\" &Long", ""},
      {"EDIT $" + name + " \"n\" &Long",
       "Entry of " + name + " can be 151 characters long; a BMS line holds at most 148."},
      {"EDIT $" + name + " \"n\" DECIMAL", ""},
  };
  for (const entry_case& c : cases) {
    SCOPED_TRACE(c.line);
    test_run fresh(test_run::options{.batch = true});
    set_search_dir(dir.path());
    // 145 + 146 + 1 + 1 = 293 bytes, the four members of the structure.
    use_image(0x8000, 0x100, 0x0102, 293);
    int code = read(structure + "PAGE P\n " + c.line + "\nENDPAGE\n");
    std::string out = fresh.batch_text();
    // New lines become blanks, so that the comparison does not depend on where the message is
    // broken.
    std::replace(out.begin(), out.end(), '\n', ' ');
    if (c.message.empty()) {
      EXPECT_EQ(code, -1) << out;
    } else {
      EXPECT_EQ(code, 3);
      EXPECT_EQ(out, "Fatal error: " + c.message + " ");
    }
  }
}

TEST_F(bcf_reading, a_time_field_is_eight_wide) {
  the_image().structlen = 9;
  ASSERT_EQ(read("STRUCTDEF $Time 9 BYTES ENDSTRUCT\nPAGE P\n DISPLAY $Time T TIME\nENDPAGE\n"),
            -1);
  EXPECT_EQ(field_kind_of(field_of("Time")), FK_TIME);
  // The width belongs to the kind: the member has 9 bytes and the field still takes 8 places, as
  // many as hh:mm:ss needs.
  EXPECT_EQ(field_of("Time")->fld_width, 8);
}

TEST_F(bcf_reading, page_errors_name_the_token) {
  struct error_case {
    const char* page;
    const char* token;
    const char* module;
  };
  // The module named is the one that gave up: a member or list that does not exist fails in the
  // lookup in bcffile, a word that does not fit the grammar in bcf. A looked-up name is reported
  // without its $ or &. EDIT A fails in the grammar, though a member A exists, because the $ is
  // missing.
  const error_case cases[] = {
      {"EDIT $Nothing x", "Nothing", "bcffile"},
      {"EDIT $A a &Nolist", "Nolist", "bcffile"},
      {"EDIT A a", "A", "bcf"},
      {"BOGUS", "BOGUS", "bcf"},
      {"EDIT SPECIAL TABLE", "TABLE", "bcf"},
  };
  for (const error_case& c : cases) {
    SCOPED_TRACE(c.page);
    test_run fresh(test_run::options{.batch = true});
    set_search_dir(dir.path());
    use_image(0x8000, 0x100, 0x0102, 1);
    EXPECT_EQ(read(std::string("STRUCTDEF $A 1 BYTE ENDSTRUCT\nPAGE P\n") + c.page + "\n"), 3);
    std::string text = fresh.batch_text();
    EXPECT_EQ(text.rfind(syntax(c.token, 3, "@0102.BCF", c.module), 0), 0u) << text;
  }

  test_run fresh(test_run::options{.batch = true});
  set_search_dir(dir.path());
  use_image(0x8000, 0x100, 0x0102, 1);
  // The page is never closed, so the token is empty and the line is the last one with text, as for
  // an unclosed STRUCTDEF.
  EXPECT_EQ(read("STRUCTDEF $A 1 BYTE ENDSTRUCT\nPAGE P\n EDIT $A a\n"), 3);
  EXPECT_EQ(fresh.batch_text().rfind(syntax("", 3, "@0102.BCF"), 0), 0u) << fresh.batch_text();
}

TEST_F(bcf_reading, link_joins_and_splits_rings_of_equal_members) {
  the_image().structlen = 3;
  // A member starts linked to itself, and LINK acts as if it swapped the memb_link of its two
  // members. LINK $A $B gives A -> B -> A. LINK $A $C then hands A's link to B over to C and
  // points A at C, which joins C to the ring.
  ASSERT_EQ(read("STRUCTDEF $A 1 BYTE $B 1 BYTE $C 1 BYTE ENDSTRUCT\n"
                 "PAGE P\n LINK $A $B\n LINK $A $C\n BLANK\nENDPAGE\n"),
            -1);
  member* a = lookup_member("A");
  member* b = lookup_member("B");
  member* c = lookup_member("C");
  // A -> C -> B -> A
  EXPECT_EQ(a->memb_link, c);
  EXPECT_EQ(c->memb_link, b);
  EXPECT_EQ(b->memb_link, a);

  test_run fresh(test_run::options{.batch = true});
  set_search_dir(dir.path());
  use_image(0x8000, 0x100, 0x0102, 2);
  ASSERT_EQ(read("STRUCTDEF $A 1 BYTE $B 1 BYTE ENDSTRUCT\n"
                 "PAGE P\n LINK $A $B\n LINK $B $A\n BLANK\nENDPAGE\n"),
            -1);
  // Linking a ring's members again splits it.
  EXPECT_EQ(lookup_member("A")->memb_link, lookup_member("A"));
  EXPECT_EQ(lookup_member("B")->memb_link, lookup_member("B"));
}

TEST_F(bcf_reading, link_of_unequal_members_explains_itself) {
  struct link_case {
    const char* members;
    uint16_t length;
    const char* explanation;
  };
  // Size is compared before bit width. Two bit fields in one byte both have size 1, so 2 against 3
  // bits is found by the width alone, as is a whole byte, whose memb_bits is 0, against a single
  // bit.
  const link_case cases[] = {
      {"$A 1 WORD $B 1 BYTE", 3, "LINK field size must be identical."},
      {"$A 2 BITS $B 3 BITS", 1, "LINK field bit width must be identical."},
      {"$A 1 BYTE $B 1 BIT", 2, "LINK field bit width must be identical."},
  };
  for (const link_case& c : cases) {
    SCOPED_TRACE(c.members);
    test_run fresh(test_run::options{.batch = true});
    set_search_dir(dir.path());
    use_image(0x8000, 0x100, 0x0102, c.length);
    EXPECT_EQ(read(std::string("STRUCTDEF ") + c.members + " ENDSTRUCT\nPAGE P\n\n LINK $A $B\n"),
              3);
    // The explanation, a new line, then the syntax error.
    std::string text = fresh.batch_text();
    std::string expected = std::string("Fatal error: ") + c.explanation + "\n" +
                           syntax("B", 4, "@0102.BCF").substr(std::strlen("Fatal error: "));
    EXPECT_EQ(text.rfind(expected, 0), 0u) << text;
  }
}

// A kind and a number of bits, with the width in characters and the largest value they must give.
// max stays at 0xFFFFFFFF from 32 bits up, and is 0 for a date or time, which has no such limit.
struct width_case {
  int kind;
  unsigned bits;
  uint8_t width;
  uint32_t max;
};

TEST(field_widths, set_field_width_sets_width_and_largest_value_by_kind) {
  test_run run(test_run::options{.batch = true});
  // Hex takes one digit for each 4 bits begun: 1 bit gives 1 digit, 12 bits 3. Decimal takes the
  // digits of the largest value: 9 bits reach 511 and need 3, 10 bits reach 1023 and need 4, and
  // from 30 bits up it stays at 10. 2040 bits are the 255 bytes of the largest member; 510 hex
  // digits are held to 99.
  const width_case cases[] = {
      {FK_HEX, 8, 2, 255},
      {FK_DECIMAL, 8, 3, 255},
      {FK_BINARY, 8, 8, 255},
      {FK_DECIMAL, 12, 4, 4095},
      {FK_DECIMAL, 16, 5, 65535},
      {FK_DECIMAL, 4, 2, 15},
      {FK_DECIMAL, 3, 1, 7},
      {FK_DECIMAL, 6, 2, 63},
      {FK_DECIMAL, 7, 3, 127},
      {FK_DECIMAL, 9, 3, 511},
      {FK_DECIMAL, 10, 4, 1023},
      {FK_DECIMAL, 13, 4, 8191},
      {FK_DECIMAL, 14, 5, 16383},
      // Every value of the member fits: 2^16 - 1 in 5 digits, 2^17 - 1 in 6, ...
      {FK_DECIMAL, 17, 6, 131071},
      {FK_DECIMAL, 19, 6, 524287},
      {FK_DECIMAL, 20, 7, 1048575},
      {FK_DECIMAL, 23, 7, 8388607},
      {FK_DECIMAL, 24, 8, 16777215},
      {FK_DECIMAL, 26, 8, 67108863},
      {FK_DECIMAL, 27, 9, 134217727},
      {FK_DECIMAL, 29, 9, 536870911},
      {FK_DECIMAL, 30, 10, 1073741823},
      {FK_DECIMAL, 31, 10, 2147483647},
      {FK_DECIMAL, 32, 10, 0xFFFFFFFF},
      {FK_DECIMAL, 40, 10, 0xFFFFFFFF},
      {FK_HEX, 1, 1, 1},
      {FK_HEX, 12, 3, 0xFFF},
      {FK_HEX, 24, 6, 0xFFFFFF},
      {FK_HEX, 32, 8, 0xFFFFFFFF},
      {FK_HEX, 40, 10, 0xFFFFFFFF},
      {FK_BINARY, 3, 3, 7},
      {FK_BINARY, 32, 32, 0xFFFFFFFF},
      // A member of 13 bytes or more would pass the widest text a field shows.
      {FK_BINARY, 99, 99, 0xFFFFFFFF},
      {FK_BINARY, 100, 99, 0xFFFFFFFF},
      {FK_BINARY, 2040, 99, 0xFFFFFFFF},
      {FK_HEX, 2040, 99, 0xFFFFFFFF},
      {FK_DATE, 48, 10, 0},
      {FK_TIME, 72, 8, 0},
  };
  for (const width_case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "kind " << c.kind << ", " << c.bits << " bits");
    field f{};
    // The kind goes first, because set_field_width reads it to choose between digits, bits and the
    // fixed widths of date and time.
    set_field_kind(&f, c.kind);
    set_field_width(&f, c.bits);
    EXPECT_EQ(f.fld_width, c.width);
    EXPECT_EQ(f.fld_max, c.max);
    EXPECT_EQ(field_kind_of(&f), c.kind);
  }

  field f{};
  uint8_t value = 1;
  f.fld_data = &value;
  f.fld_size = 1;
  set_field_kind(&f, FK_YESNO);
  // The flag shares fld_kind with the kind itself. set_field_width turns FK_YESNO into FK_LIST
  // over yes_no_items, and must change the kind alone, so that the flag is still set afterwards.
  f.fld_kind |= FLD_BLANK_PAD;
  set_field_width(&f, 1);
  EXPECT_EQ(field_kind_of(&f), FK_LIST);
  EXPECT_TRUE(f.fld_kind & FLD_BLANK_PAD);
  EXPECT_EQ(f.fld_width, 3);
  EXPECT_EQ(f.fld_items, yes_no_items);
  EXPECT_EQ(f.fld_nitems, 2);
}

// Calls fix_list on lists and fields built by hand, with no description read. The run has to exist
// before a list is made, since the memory of lists and texts is held in the run's state.
class fixing_lists : public ::testing::Test {
 protected:
  fixing_lists() : run(test_run::options{.batch = true}) {}

  // A list whose texts are stores of their own, as LIST makes them.
  list* make_list(const char* name, std::vector<std::pair<uint16_t, const char*>> entries) {
    list* l = create_new_list(name);
    // Room for one entry more than the list holds, so that an empty list too gets an array and not
    // an allocation of zero bytes.
    l->list_count = uint16_t(entries.size());
    l->list_items = static_cast<selection*>(
        alloc_zeroed(sizeof(selection) * (entries.size() + 1), CAT_DATA_LIST));
    for (size_t i = 0; i < entries.size(); ++i)
      l->list_items[i] = {entries[i].first, allocstr(entries[i].second)};
    return l;
  }
  // The field borrows the list's array and points at the caller's bytes, so both must outlive it.
  // size tells how many bytes of data make up the value, low byte first. The number of entries is
  // cut to 8 bits, which sets the limit of 255.
  field list_field(const list* l, uint8_t* data, uint8_t size) {
    field f{};
    set_field_kind(&f, FK_LIST);
    f.fld_items = l->list_items;
    f.fld_nitems = uint8_t(l->list_count);
    f.fld_data = data;
    f.fld_size = size;
    return f;
  }
  // Copies of the texts the field would show, in order, so that a whole list is compared at once,
  // padding included.
  static std::vector<std::string> texts(const field& f) {
    std::vector<std::string> out;
    for (int i = 0; i < f.fld_nitems; ++i) out.push_back(f.fld_items[i].sel_text);
    return out;
  }

  test_run run;
};

TEST_F(fixing_lists, a_known_value_pads_the_list_itself) {
  list* l = make_list("OnOff", {{0, "Off"}, {1, "On"}});
  uint8_t one = 1;
  field f = list_field(l, &one, 1);
  // The value 1 is in the list, so nothing has to be added. The longest text, "Off", sets the
  // width of 3, and "On" gets one blank in front to match it.
  fix_list(&f);
  EXPECT_EQ(f.fld_items, l->list_items);
  EXPECT_EQ(f.fld_nitems, 2);
  EXPECT_EQ(f.fld_width, 3);
  EXPECT_EQ(texts(f), (std::vector<std::string>{"Off", " On"}));
  EXPECT_STREQ(l->list_items[1].sel_text, " On");
}

TEST_F(fixing_lists, an_unknown_value_gets_an_entry_in_the_fields_own_array) {
  list* l = make_list("OnOff", {{0, "Off"}, {1, "On"}});
  uint8_t one = 1;
  // This field is fixed first and shares the list's array. It is there to show that the second
  // field's wider texts do not reach it.
  field first = list_field(l, &one, 1);
  fix_list(&first);

  uint8_t seven[2] = {7, 0};
  field second = list_field(l, seven, 2);
  fix_list(&second);
  EXPECT_NE(second.fld_items, l->list_items);
  EXPECT_EQ(second.fld_nitems, 3);
  // "Unknown (0007)" has 14 characters and now sets the width: "Off" takes 11 blanks in front and
  // "On" 12. Texts of that width in the shared array would not fit the first field, which stays 3
  // wide, so the second field gets texts of its own.
  EXPECT_EQ(second.fld_width, 14);
  EXPECT_EQ(texts(second),
            (std::vector<std::string>{std::string(11, ' ') + "Off", std::string(12, ' ') + "On",
                                      "Unknown (0007)"}));
  EXPECT_EQ(second.fld_items[2].sel_value, 7);

  // The list and the earlier field keep their array and its texts.
  EXPECT_EQ(l->list_count, 2);
  EXPECT_EQ(first.fld_items, l->list_items);
  EXPECT_EQ(texts(first), (std::vector<std::string>{"Off", " On"}));
  EXPECT_EQ(first.fld_width, 3);
}

TEST_F(fixing_lists, trailing_blanks_do_not_count) {
  // "Yes   " counts as 3 characters, not 6, and loses its blanks at the end; "No" is padded to 3.
  // The text of blanks counts as none and is filled up to 3 again.
  list* l = make_list("YesNo", {{0, "No"}, {1, "Yes   "}, {2, "   "}});
  uint8_t zero = 0;
  field f = list_field(l, &zero, 1);
  fix_list(&f);
  EXPECT_EQ(f.fld_width, 3);
  EXPECT_EQ(texts(f), (std::vector<std::string>{" No", "Yes", "   "}));
}

TEST_F(fixing_lists, values_are_matched_on_their_low_16_bits) {
  list* l = make_list("Big", {{0x0001, "One"}, {0xFFFF, "All"}});
  // Bytes 01 00 01 00 make 10001h, and its low 16 bits are 1. That finds "One", so the list keeps
  // its two entries although the whole value is not in it.
  uint8_t wide[4] = {0x01, 0x00, 0x01, 0x00};  // 0x10001
  field f = list_field(l, wide, 4);
  fix_list(&f);
  EXPECT_EQ(f.fld_nitems, 2);

  // 1234h matches neither entry in its low 16 bits, so an entry is added with that value, in the
  // order the bytes are read: 34h is the low one.
  uint8_t word[2] = {0x34, 0x12};
  field g = list_field(l, word, 2);
  fix_list(&g);
  ASSERT_EQ(g.fld_nitems, 3);
  EXPECT_EQ(g.fld_items[2].sel_value, 0x1234);
  EXPECT_STREQ(g.fld_items[2].sel_text, "Unknown (1234)");
}

TEST_F(fixing_lists, an_empty_list_shows_only_the_value) {
  // No entry can match, so the unknown value becomes the only one. Its number has four hex digits
  // even for a member of one byte, which keeps the width at 14.
  list* l = make_list("Empty", {});
  uint8_t value = 0xAB;
  field f = list_field(l, &value, 1);
  fix_list(&f);
  ASSERT_EQ(f.fld_nitems, 1);
  EXPECT_EQ(f.fld_items[0].sel_value, 0xAB);
  EXPECT_STREQ(f.fld_items[0].sel_text, "Unknown (00AB)");
  EXPECT_EQ(f.fld_width, 14);
}

TEST_F(bcf_reading, lists_are_read_and_shared_by_their_fields) {
  the_image().structlen = 2;
  structure()[0] = 1;
  // 1 is in the list and 7 is not, so $A and $B, which name the same list, end up with different
  // arrays. $A appears a second time with the empty list, where its value 1 is unknown.
  structure()[1] = 7;
  ASSERT_EQ(read("STRUCTDEF $A 1 BYTE $B 1 BYTE ENDSTRUCT\n"
                 "LIST &OnOff\n SELECTION 0 Off\n SELECTION 1 \"On\"\nENDLIST\n"
                 "LIST &Empty ENDLIST\n"
                 "PAGE P\n EDIT $A a &onoff\n EDIT $B b &OnOff\n EDIT $A c &Empty\nENDPAGE\n"),
            -1);
  list* l = lookup_list("OnOff");
  // Still 2 after the field of $B added an entry: the addition is in that field's array. The list
  // is found as &onoff too, since its name is compared without regard to case.
  ASSERT_EQ(l->list_count, 2);
  EXPECT_STREQ(l->list_items[1].sel_text, " On");
  field* a = first_line()->fields;
  field* b = first_line()->next->fields;
  field* c = first_line()->next->next->fields;
  EXPECT_EQ(a->fld_items, l->list_items);
  EXPECT_EQ(b->fld_nitems, 3);
  EXPECT_STREQ(b->fld_items[2].sel_text, "Unknown (0007)");
  EXPECT_EQ(c->fld_nitems, 1);
  EXPECT_STREQ(c->fld_items[0].sel_text, "Unknown (0001)");
}

TEST_F(bcf_reading, list_errors) {
  struct error_case {
    const char* text;
    std::string message;
  };
  // The first list lacks the & before its name. The second pair differs only in case, which makes
  // it one name; the message spells it as the later definition does.
  const error_case cases[] = {
      {"LIST OnOff SELECTION 0 Off ENDLIST", syntax("OnOff", 2, "@0102.BCF")},
      {"LIST &A ENDLIST\nLIST &a ENDLIST", "Fatal error: List a redefined"},
  };
  for (const error_case& c : cases) {
    SCOPED_TRACE(c.text);
    test_run fresh(test_run::options{.batch = true});
    set_search_dir(dir.path());
    use_image(0x8000, 0x100);
    EXPECT_EQ(read(std::string("\n") + c.text + "\n"), 3);
    std::string text = fresh.batch_text();
    EXPECT_EQ(text.rfind(c.message, 0), 0u) << text;
  }
}

TEST_F(bcf_reading, a_full_list_has_no_room_for_an_unknown_value) {
  std::string text = "STRUCTDEF $A 1 WORD ENDSTRUCT\nLIST &Full\n";
  // 255 entries with the values 0 to 254 are as many as an 8-bit count holds. The member's value
  // below is 01FFh, or 511, so it is not among them and would need entry 256.
  for (int i = 0; i < 255; ++i) text += "SELECTION " + std::to_string(i) + " v\n";
  text += "ENDLIST\nPAGE P\n EDIT $A a &Full\nBLANK\nENDPAGE\n";
  the_image().structlen = 2;
  structure()[0] = 0xFF;
  structure()[1] = 0x01;
  EXPECT_EQ(read(text), 3);
  // The SELECTION lines are 3 to 257, ENDLIST 258, PAGE 259, EDIT 260 and BLANK 261. The field is
  // completed only when the word after its attributes has been read, so the error names BLANK and
  // not the list.
  EXPECT_EQ(messages().rfind(syntax("BLANK", 261, "@0102.BCF"), 0), 0u) << messages();
}

// statement is what follows CHECKSUM IMAGE. start and end are image offsets with end included, and
// at is where the sum is stored, in one or two bytes according to size.
struct checksum_case {
  const char* statement;
  uint32_t start, end, at;
  uint16_t mode, size;
};

TEST_F(bcf_reading, checksum_image_rules) {
  // START is 0 and END the last byte, 7FFFh in an image of 8000h. Without EVEN or ODD the mode is
  // CK_ALL. A word at 7FFEh just fits, as it takes the image's last two bytes. The words of a
  // statement are matched in either case.
  const checksum_case cases[] = {
      {"START THRU END TO BYTE AT END", 0, 0x7FFF, 0x7FFF, CK_ALL, CK_BYTE},
      {"100h THRU 1FFh EVEN TO WORD AT 200h", 0x100, 0x1FF, 0x200, CK_EVEN, CK_WORD},
      {"100h THRU 1FFh odd to word at 7FFEh", 0x100, 0x1FF, 0x7FFE, CK_ODD, CK_WORD},
      {"$Lo THRU $Hi TO BYTE AT 0", 0x10, 0x3FFF, 0, CK_ALL, CK_BYTE},
  };
  for (const checksum_case& c : cases) {
    SCOPED_TRACE(c.statement);
    test_run fresh(test_run::options{.batch = true});
    set_search_dir(dir.path());
    use_image(0x8000, 0x100, 0x0102, 4);
    // The bounds $Lo and $Hi are read from the structure: 10h 00h is 0010h and FFh 3Fh is 3FFFh.
    // They must be in place before the read, where the rule is made.
    const uint8_t bytes[] = {0x10, 0x00, 0xFF, 0x3F};
    std::memcpy(structure(), bytes, sizeof bytes);
    ASSERT_EQ(read(std::string("STRUCTDEF $Lo 1 WORD $Hi 1 WORD ENDSTRUCT\nCHECKSUM IMAGE ") +
                   c.statement + "\n" + page_tail),
              -1)
        << fresh.batch_text();
    checksum_record* r = m().first_checksum;
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->start, c.start);
    EXPECT_EQ(r->end, c.end);
    EXPECT_EQ(r->at, c.at);
    EXPECT_EQ(r->mode, c.mode);
    EXPECT_EQ(r->size, c.size);
    EXPECT_EQ(r->next, nullptr);
  }
}

TEST_F(bcf_reading, checksum_errors) {
  struct error_case {
    const char* statement;
    std::string message;
  };
  // The first five statements are well formed and fail on their numbers: the end must lie above
  // the start, and both the end and the stored bytes within the 8000h bytes of the image. The
  // other six stop at the first word that is not the one expected there.
  const error_case cases[] = {
      {"CHECKSUM IMAGE 0 THRU 0 TO BYTE AT 1",
       "Fatal error: Can't checksum 00000000 to 00000000 and store at 00000001.\n"},
      {"CHECKSUM IMAGE 10h THRU 8h TO BYTE AT 1",
       "Fatal error: Can't checksum 00000010 to 00000008 and store at 00000001.\n"},
      {"CHECKSUM IMAGE 0 THRU 8000h TO BYTE AT 1",
       "Fatal error: Can't checksum 00000000 to 00008000 and store at 00000001.\n"},
      {"CHECKSUM IMAGE 0 THRU 10h TO BYTE AT 8000h",
       "Fatal error: Can't checksum 00000000 to 00000010 and store at 00008000.\n"},
      // A word there would reach one byte past the image.
      {"CHECKSUM IMAGE START THRU END TO WORD AT END",
       "Fatal error: Can't checksum 00000000 to 00007fff and store at 00007fff.\n"},
      {"CHECKSUM IMAGE 0 TO 10h TO BYTE AT 20h", syntax("TO", 2, "@0102.BCF")},
      {"CHECKSUM IMAGE 0 THRU 10h EVERY TO BYTE AT 20h", syntax("EVERY", 2, "@0102.BCF")},
      {"CHECKSUM IMAGE 0 THRU 10h EVEN BYTE AT 20h", syntax("BYTE", 2, "@0102.BCF")},
      {"CHECKSUM IMAGE 0 THRU 10h TO DWORD AT 20h", syntax("DWORD", 2, "@0102.BCF")},
      {"CHECKSUM IMAGE 0 THRU 10h TO BYTE 20h", syntax("20h", 2, "@0102.BCF")},
      {"CHECKSUM BIOS $A", syntax("BIOS", 2, "@0102.BCF")},
  };
  for (const error_case& c : cases) {
    SCOPED_TRACE(c.statement);
    test_run fresh(test_run::options{.batch = true});
    set_search_dir(dir.path());
    use_image(0x8000, 0x100, 0x0102, 1);
    EXPECT_EQ(read(std::string("STRUCTDEF $A 1 BYTE ENDSTRUCT\n") + c.statement + "\n" + page_tail),
              3);
    std::string text = fresh.batch_text();
    EXPECT_EQ(text.rfind(c.message, 0), 0u) << text;
  }
}

TEST_F(bcf_reading, structure_checksum_and_stamp_members) {
  struct sign_case {
    const char* statements;
    bool negated;
  };
  // CHECKSUM TZR makes the sum negated, VKR leaves it plain. Where both name the member the result
  // is negated in either order, so a VKR that comes second does not take the sign back.
  const sign_case cases[] = {
      {"CHECKSUM TZR $Sum", true},
      {"CHECKSUM VKR $Sum", false},
      {"CHECKSUM TZR $Sum\nCHECKSUM VKR $Sum", true},
      {"CHECKSUM VKR $Sum\nCHECKSUM TZR $Sum", true},
  };
  for (const sign_case& c : cases) {
    SCOPED_TRACE(c.statements);
    test_run fresh(test_run::options{.batch = true});
    set_search_dir(dir.path());
    use_image(0x8000, 0x100, 0x0102, 13);
    ASSERT_EQ(read(std::string("STRUCTDEF SKIP 1 BYTE $Sum 1 BYTE $D 4 BYTES $T 3 BYTES\n"
                               "$C 1 WORD $V 1 WORD ENDSTRUCT\n") +
                   c.statements + "\n" + page_tail),
              -1);
    // The offset of $Sum within the structure, after one skipped byte. This sum is kept apart from
    // the image rules, so the list of checksum records stays empty.
    EXPECT_EQ(m().checksum_offset, 1);
    EXPECT_EQ(m().checksum_negated, c.negated);
    EXPECT_EQ(m().ppdate_offset, NOT_GIVEN);
    EXPECT_EQ(m().first_checksum, nullptr);
  }

  // The runs of the loop have ended, so this reads in the fixture's own run. That one has seen no
  // CHECKSUM, and checksum_offset is therefore NOT_GIVEN.
  use_image(0x8000, 0x100, 0x0102, 13);
  ASSERT_EQ(read("STRUCTDEF SKIP 1 BYTE $Sum 1 BYTE $D 4 BYTES $T 3 BYTES\n"
                 "$C 1 WORD $V 1 WORD ENDSTRUCT\n"
                 "PPDATE $D\nPPTIME $T\nPPCODE $C\nPPVER $V\n" +
                 page_tail),
            -1);
  EXPECT_EQ(m().checksum_offset, NOT_GIVEN);
  // The members follow one another from offset 1: 1 byte of $Sum, 4 of $D, 3 of $T and 2 of $C put
  // the four stamps at 2, 6, 9 and 11.
  EXPECT_EQ(m().ppdate_offset, 2);
  EXPECT_EQ(m().pptime_offset, 6);
  EXPECT_EQ(m().ppcode_offset, 9);
  EXPECT_EQ(m().ppver_offset, 11);
}

TEST_F(bcf_reading, the_bios_members_add_the_bios_rule) {
  struct bios_case {
    const char* items;
    uint32_t offset_value, size_value;
    std::string message;  // empty: the rule 80h to 807Fh
  };
  // The rule starts at the structure's place less BIOSOffset and covers BIOSSize bytes: 180h -
  // 100h = 80h, and 80h + 8000h - 1 = 807Fh, where the sum is also stored. With an offset of 200h
  // the start falls below 0 and prints as ffffff80. An offset equal to the image's length is
  // refused, as is a size above it.
  const bios_case cases[] = {
      {"BIOSOFFSET IMAGESIZE", 0x100, 0x8000, ""},
      {"$biossize 2 WORDS $BiosOffset 1 WORD", 0x100, 0x8000, ""},
      {"BMSOFFSET BIOSSIZE", 0x200, 0x8000,
       "Fatal error: Can't checksum ffffff80 to 00007f7f and store at 00007f7f.\n"},
      {"BMSOFFSET BIOSSIZE", 0x100, 0x10001,
       "Fatal error: $BIOSSize (00010001) exceeds image length (00010000).\n"},
      {"BMSOFFSET BIOSSIZE", 0x10000, 0x8000,
       "Fatal error: $BIOSOffset (00010000) exceeds image length (00010000).\n"},
  };
  for (const bios_case& c : cases) {
    SCOPED_TRACE(c.items);
    test_run fresh(test_run::options{.batch = true});
    set_search_dir(dir.path());
    use_image(0x10000, 0x180, 0x0102, 0);
    // The second case puts the size before the offset, so the two values are written the other way
    // round. Its offset is a single word, which makes the structure 6 bytes long instead of 8.
    bool size_first = std::strncmp(c.items, "$bios", 5) == 0;
    uint32_t first = size_first ? c.size_value : c.offset_value;
    uint32_t second = size_first ? c.offset_value : c.size_value;
    for (int i = 0; i < 4; ++i) {
      // Low byte first; the shift is by 8 * i, since * binds tighter than >>. In the 6-byte case
      // the last two bytes written lie past the structure.
      structure()[i] = uint8_t(first >> 8 * i);
      structure()[4 + i] = uint8_t(second >> 8 * i);
    }
    the_image().structlen = size_first ? 6 : 8;
    int code = read(std::string("STRUCTDEF ") + c.items + " ENDSTRUCT\n" + page_tail);
    if (c.message.empty()) {
      ASSERT_EQ(code, -1) << fresh.batch_text();
      EXPECT_EQ(m().bios_offset, 0x100u);
      EXPECT_EQ(m().bios_size, 0x8000u);
      checksum_record* r = m().first_checksum;
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(r->start, 0x80u);
      EXPECT_EQ(r->end, 0x807Fu);
      EXPECT_EQ(r->at, 0x807Fu);
      EXPECT_EQ(r->mode, CK_ALL);
      EXPECT_EQ(r->size, CK_BYTE);
      EXPECT_EQ(r->next, nullptr);
    } else {
      EXPECT_EQ(code, 3);
      EXPECT_EQ(fresh.batch_text(), c.message);
    }
  }
}

TEST_F(bcf_reading, no_bios_rule_without_both_values) {
  use_image(0x10000, 0x180, 0x0102, 8);
  // A size of 0 counts as not given, and no rule is made from the offset alone. The offset is
  // still recorded.
  structure()[0] = 0x80;  // BIOSOffset 80h, BIOSSize 0
  ASSERT_EQ(read("STRUCTDEF BIOSOFFSET BIOSSIZE ENDSTRUCT\n" + page_tail), -1);
  EXPECT_EQ(m().first_checksum, nullptr);
  EXPECT_EQ(m().bios_offset, 0x80u);
}

// Binding records every token; the end of the description closes the copy.
TEST_F(bcf_reading, binding_ends_the_copy_with_the_end_record) {
  // Keeps the type of each record and drops its contents, since the order and number of the
  // records are what is checked.
  struct recorder : record_sink {
    std::vector<uint16_t> types;
    void write_record(uint16_t type, const void*, uint16_t) override { types.push_back(type); }
  } sink;
  the<bcf_state>().binding = &sink;
  ASSERT_EQ(read(page_tail), -1);
  ASSERT_FALSE(sink.types.empty());
  EXPECT_EQ(sink.types.back(), REC_END);
  // back() alone would let an earlier end record pass; the count shows that there is exactly one.
  EXPECT_EQ(std::count(sink.types.begin(), sink.types.end(), REC_END), 1);
}

// The sample description against the sample image that mksample makes.
TEST(sample_description, reads_the_sample_image_and_its_checksums_are_right) {
  namespace fs = std::filesystem;
  temp_dir dir;
  // A failed ASSERT in make_sample only returns from that function. This macro ends the test as
  // well, before it looks for files that were not made.
  ASSERT_NO_FATAL_FAILURE(testing::make_sample(dir.path()));

  test_run run(test_run::options{.batch = true});
  set_search_dir(dir.path());
  read_image(dir / "SAMPLE.DAT");
  loaded_image& img = the_image();
  // The steps build on one another: the search fills found, found[0] becomes the structure's
  // place, decode_header reads the header there, and the description is then read against that
  // structure.
  ASSERT_EQ(find_structures(img.found), 1);
  img.tzr_buf = img.found[0];
  decode_header(img.tzr_buf);
  EXPECT_EQ(run.exit_code_of([] { read_description("@0102.BCF"); }), -1);
  EXPECT_EQ(run.batch_text(), "");

  description& m = the_description();
  int pages = 0;
  for (page* p = m.first_page; p; p = p->next) ++pages;
  EXPECT_EQ(pages, 10);  // the wide-mode page is empty, the factory page needs /O
  EXPECT_EQ(m.tzr_loc, 0xFE000u);
  EXPECT_EQ(get_member_value(lookup_member("BootDelayCopy")), 3u);

  // The tables hold the image's data; only the line of a register the table
  // lacks starts disabled.
  ASSERT_NE(m.first_idaux, nullptr);
  EXPECT_EQ(m.first_idaux->register_values[0x51], 0x3F);
  // Counted over the lines of the pages that stayed; flags gathers the flags of them all, so that
  // one test afterwards can show which occurred at least once.
  int disabled = 0, rows = 0;
  uint16_t flags = 0;
  for (page* p = m.first_page; p; p = p->next)
    for (line* l = p->first_line; l; l = l->next) {
      if (l->type == LT_DISABLED) ++disabled;
      if (l->flags & LN_SPECIAL) ++rows;
      flags |= l->flags;
    }
  EXPECT_EQ(disabled, 1);
  // 9 FORMAT, 16 RAW, 3 text, 47 disk, 8 + 4 video, 4 + 2 + 1 + 4 byte-table rows
  EXPECT_EQ(rows, 98);
  EXPECT_EQ(flags & 0x01FF, 0x01FF);  // every kind of table

  // Every rule, applied as saving applies it, leaves the image as it is.
  const uint8_t* image = img.image_buf;
  // The sum is kept to 8 bits and takes in the checksum byte itself. A negated checksum is the
  // value that brings this total to 0.
  uint8_t sum = 0;
  for (uint32_t i = 0; i < img.structlen; ++i) sum = uint8_t(sum + image[img.tzr_buf + i]);
  EXPECT_EQ(sum, 0);
  EXPECT_TRUE(m.checksum_negated);
  int rules = 0;
  for (checksum_record* r = m.first_checksum; r; r = r->next, ++rules) {
    uint16_t total = 0;
    // For EVEN and ODD every second byte counts, and the start is moved onto the right kind of
    // offset: from 101h EVEN goes back to 100h, from 100h ODD goes on to 101h.
    uint32_t step = r->mode == CK_ALL ? 1 : 2;
    uint32_t start = r->mode == CK_EVEN  ? r->start & ~1u
                     : r->mode == CK_ODD ? r->start | 1
                                         : r->start;
    // end is included. The bytes that hold the sum are left out, one or two according to size,
    // since they may lie inside the range they cover.
    for (uint32_t i = start; i <= r->end; i += step)
      if (!(i == r->at || (r->size == CK_WORD && i == r->at + 1)))
        total = uint16_t(total + image[i]);
    uint16_t stored =
        r->size == CK_WORD ? uint16_t(image[r->at] | image[r->at + 1] << 8) : image[r->at];
    // The stored value is the negative of the total, cut to its size. A total of 1234h gives CCh
    // as a byte, since 34h + CCh = 100h, and EDCCh as a word.
    uint16_t expected = r->size == CK_WORD ? uint16_t(-total) : uint8_t(-total);
    EXPECT_EQ(stored, expected) << "rule " << rules;
  }
  EXPECT_EQ(rules, 4);  // the BIOS and the three of the option ROM
}

// The sample's conditional sections read the image they are read on: its
// option ROM's header, the program that saved it, its header version and
// its power-saving times.
TEST(sample_description, its_conditional_sections_follow_the_image) {
  // One byte of the image to change before the header is decoded. An offset counts from the
  // structure or from the start of the image, so a case need not know where the structure lies.
  struct poke {
    bool in_structure;  // else an image offset
    uint32_t offset;
    uint8_t value;
  };
  // Each case changes the sample by its pokes and names lines that must or must not be there,
  // written as a letter for the line's type, a blank and the prompt. The standby cases test the
  // edge: 9 brings the warning and 10, the same time as doze, does not. With power saving off the
  // 9 brings none either.
  const struct {
    const char* what;
    std::vector<poke> pokes;
    std::vector<std::string> shown, not_shown;
    bool negated = true;
  } cases[] = {
      // An option ROM of 40h blocks of 512 bytes, the most that wakes.
      {"as made",
       {},
       {"E Wake on LAN", "T Last saved by this program."},
       {"D Wake on LAN (no network ROM)", "T Standby comes before doze: check the times."}},
      {"no option ROM", {{false, 0, 0}}, {"D Wake on LAN (no network ROM)"}, {"E Wake on LAN"}},
      {"an option ROM of more than 32 KB",
       {{false, 2, 0x41}},
       {"D Wake on LAN (no network ROM)"},
       {"E Wake on LAN"}},
      {"an option ROM of no size", {{false, 2, 0}}, {"D Wake on LAN (no network ROM)"}, {}},
      {"no option ROM and wake on LAN off",
       {{false, 1, 0}, {true, 0x175, 0xAC}},
       {"E Wake on modem ring"},
       {"E Wake on LAN", "D Wake on LAN (no network ROM)"}},
      {"saved by another program",
       {{true, 0x30, 0x34}, {true, 0x31, 0x12}},
       {"T Last saved by another program."},
       {"T Last saved by this program."}},
      {"never saved",
       {{true, 0x30, 0}, {true, 0x31, 0}},
       {"T Not saved since the BIOS was built."},
       {"T Last saved by another program."}},
      {"standby before doze",
       {{true, 0x172, 9}},
       {"T Standby comes before doze: check the times."},
       {}},
      {"standby at doze",
       {{true, 0x172, 10}},
       {},
       {"T Standby comes before doze: check the times."}},
      {"power saving off",
       {{true, 0x170, 0}, {true, 0x172, 9}},
       {"E Power management"},
       {"T Standby comes before doze: check the times."}},
      {"header version 2: a plain sum", {{true, 0x1E, 2}}, {}, {}, false},
  };
  temp_dir dir;
  ASSERT_NO_FATAL_FAILURE(testing::make_sample(dir.path()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case has its own run and reads the image anew, so that the changes of one do not reach
    // the next.
    test_run run(test_run::options{.batch = true});
    ASSERT_EQ(run.exit_code_of([&] {
      set_search_dir(dir.path());
      read_image(dir / "SAMPLE.DAT");
      loaded_image& img = the_image();
      ASSERT_EQ(find_structures(img.found), 1);
      img.tzr_buf = img.found[0];
      // After the structure has been found, since tzr_buf is needed for the offsets within it, and
      // before decode_header, so that a changed header byte such as the version at 1Eh takes
      // effect.
      for (const poke& k : c.pokes)
        img.image_buf[(k.in_structure ? img.tzr_buf : 0) + k.offset] = k.value;
      decode_header(img.tzr_buf);
      read_description("@0102.BCF");
    }),
              -1)
        << run.batch_text();
    EXPECT_EQ(run.batch_text(), "");

    // Lines from the pages that stayed, gathered without regard to page or order. The letter is
    // picked from "BEXDT" by the number of the line's type, so it depends on the order of those
    // types; a type of 5 or above gives a question mark. Lines without a field or a prompt are
    // passed over.
    std::set<std::string> lines;
    for (page* p = the_description().first_page; p; p = p->next)
      for (line* l = p->first_line; l; l = l->next)
        if (l->field_count && l->fields[0].fld_prompt && l->fields[0].fld_prompt->text)
          lines.insert(std::string(1, l->type < 5 ? "BEXDT"[l->type] : '?') + " " +
                       l->fields[0].fld_prompt->text);
    for (const std::string& text : c.shown) EXPECT_TRUE(lines.count(text)) << text;
    for (const std::string& text : c.not_shown) EXPECT_FALSE(lines.count(text)) << text;
    EXPECT_EQ(the_description().checksum_negated, c.negated);
  }
}

}  // namespace
}  // namespace pv
