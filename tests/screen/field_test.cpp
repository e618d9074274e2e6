#include "screen/field.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "screen/cfl.h"
#include "screen/state.h"
#include "support/alloc.h"
#include "support/base.h"
#include "testlib/harness.h"

namespace pv {
namespace {

class fields : public ::testing::Test {
 protected:
  fields() { attach_console(&con); }
  ~fields() override { set_field_assert_hook(nullptr); }

  testing::started_run<layer::screen> run_;
  memory_console con;
};

const selection numbered[] = {{1, "First"}, {2, "Second"}};
const selection yes_no[] = {{0, " No"}, {1, "Yes"}};

// The rows below fill this by position, so a new member means touching each row. Storage is filled
// from text if it is set, else from date if it is not empty, else from value.
struct format_case {
  const char* what;
  uint8_t kind;  // the whole fld_kind byte
  uint8_t size;
  uint8_t width;
  uint32_t value;    // little-endian into the storage
  const char* text;  // or text storage (kinds 9, 12)
  const selection* items;
  uint8_t nitems;
  uint16_t list_names;
  uint8_t day_first;
  std::vector<uint16_t> date;  // month, day, year
  std::string expected;
};

std::string zeros(int n) {
  return std::string(n, '0');
}

// Numbers keep their rightmost digits: 12345 at width 3 gives 345. Text and list names keep their
// left end, so Second at width 5 gives Secon. A day above 31 or a month above 12 shows as 00, and
// a year past 2083 shows as 2083. A list compares the low 16 bits, so 0x70001 finds item 1. Width
// 40 in base 2 puts 8 zeros before the 32 digits of 0x80000001.
TEST_F(fields, format_field_shows_every_kind) {
  const format_case cases[] = {
      {"decimal zero-padded", FK_DECIMAL, 1, 3, 7, nullptr, nullptr, 0, 1, 0, {}, "007"},
      {"decimal blank-padded",
       FK_DECIMAL | FLD_BLANK_PAD,
       1,
       3,
       7,
       nullptr,
       nullptr,
       0,
       1,
       0,
       {},
       "  7"},
      {"decimal cut from the left", FK_DECIMAL, 2, 3, 12345, nullptr, nullptr, 0, 1, 0, {}, "345"},
      {"decimal zero", FK_DECIMAL | FLD_BLANK_PAD, 1, 3, 0, nullptr, nullptr, 0, 1, 0, {}, "  0"},
      {"decimal width 0", FK_DECIMAL, 1, 0, 5, nullptr, nullptr, 0, 1, 0, {}, ""},
      {"decimal 32 bits",
       FK_DECIMAL,
       4,
       10,
       0xFFFFFFFF,
       nullptr,
       nullptr,
       0,
       1,
       0,
       {},
       "4294967295"},
      {"hex", FK_HEX, 2, 4, 0xBEEF, nullptr, nullptr, 0, 1, 0, {}, "BEEF"},
      {"hex blank-padded",
       FK_HEX | FLD_BLANK_PAD,
       1,
       4,
       0x1F,
       nullptr,
       nullptr,
       0,
       1,
       0,
       {},
       "  1F"},
      {"hex zero-padded", FK_HEX, 2, 4, 0x1F, nullptr, nullptr, 0, 1, 0, {}, "001F"},
      {"hex 3 bytes", FK_HEX, 3, 6, 0xABCDEF, nullptr, nullptr, 0, 1, 0, {}, "ABCDEF"},
      {"hex ignores the upper flags",
       FK_HEX | FLD_CHANGED | FLD_TEXTLINES,
       1,
       2,
       0xA,
       nullptr,
       nullptr,
       0,
       1,
       0,
       {},
       "0A"},
      {"base 2", FK_BINARY, 1, 4, 5, nullptr, nullptr, 0, 1, 0, {}, "0101"},
      {"base 2 cut", FK_BINARY, 1, 3, 0xFD, nullptr, nullptr, 0, 1, 0, {}, "101"},
      {"base 2 wider than 32 bits",
       FK_BINARY,
       4,
       40,
       0x80000001,
       nullptr,
       nullptr,
       0,
       1,
       0,
       {},
       zeros(8) + "1" + zeros(30) + "1"},
      {"date", FK_DATE, 6, 10, 0, nullptr, nullptr, 0, 1, 0, {7, 4, 1999}, "07/04/1999"},
      {"date day first", FK_DATE, 6, 10, 0, nullptr, nullptr, 0, 1, 1, {7, 4, 1999}, "04-07-1999"},
      {"date clamped", FK_DATE, 6, 10, 0, nullptr, nullptr, 0, 1, 0, {13, 45, 2100}, "00/00/2083"},
      {"date clamped day first",
       FK_DATE,
       6,
       10,
       0,
       nullptr,
       nullptr,
       0,
       1,
       1,
       {13, 45, 2100},
       "00-00-2083"},
      {"date day 32", FK_DATE, 6, 10, 0, nullptr, nullptr, 0, 1, 0, {1, 32, 2000}, "01/00/2000"},
      {"date at the limits",
       FK_DATE,
       6,
       10,
       0,
       nullptr,
       nullptr,
       0,
       1,
       0,
       {12, 31, 2083},
       "12/31/2083"},
      {"list found", FK_LIST, 1, 5, 1, nullptr, yes_no, 2, 1, 0, {}, "Yes  "},
      {"list text cut", FK_LIST, 1, 2, 1, nullptr, yes_no, 2, 1, 0, {}, "Ye"},
      {"list not found", FK_LIST, 1, 5, 7, nullptr, yes_no, 2, 1, 0, {}, "?????"},
      {"list without selections", FK_LIST, 1, 3, 0, nullptr, nullptr, 0, 1, 0, {}, "???"},
      {"list shows names regardless", FK_LIST, 2, 3, 0, nullptr, yes_no, 2, 0, 0, {}, " No"},
      {"list matches the low 16 bits", FK_LIST, 4, 3, 0x70001, nullptr, yes_no, 2, 1, 0, {}, "Yes"},
      {"decimal with names", FK_DECIMAL, 2, 5, 2, nullptr, numbered, 2, 1, 0, {}, "Secon"},
      {"decimal name padded", FK_DECIMAL, 2, 8, 2, nullptr, numbered, 2, 1, 0, {}, "Second  "},
      {"decimal no matching name", FK_DECIMAL, 2, 5, 3, nullptr, numbered, 2, 1, 0, {}, "00003"},
      {"names switched off", FK_DECIMAL, 2, 5, 2, nullptr, numbered, 2, 0, 0, {}, "00002"},
      {"no names beyond 2 bytes", FK_HEX, 3, 4, 1, nullptr, numbered, 2, 1, 0, {}, "0001"},
      {"base 2 with names", FK_BINARY, 1, 6, 1, nullptr, numbered, 2, 1, 0, {}, "First "},
      {"names counted by fld_nitems", FK_DECIMAL, 1, 3, 2, nullptr, numbered, 1, 1, 0, {}, "002"},
      {"label", FK_LABEL, 0, 10, 0, nullptr, nullptr, 0, 1, 0, {}, ""},
      {"time", FK_TIME, 9, 8, 0, "12:34:56", nullptr, 0, 1, 0, {}, "12:34:56"},
      {"text padded", FK_TEXT, 20, 8, 0, "HELLO", nullptr, 0, 1, 0, {}, "HELLO   "},
      {"text cut", FK_TEXT, 20, 3, 0, "HELLO", nullptr, 0, 1, 0, {}, "HEL"},
      {"unused kind shows text", 5, 20, 4, 0, "AB", nullptr, 0, 1, 0, {}, "AB  "},
      // A kind's storage may be larger than the member it shows: nothing
      // past fld_size is read.
      {"text wider than its storage",
       FK_TEXT,
       4,
       8,
       0,
       "ABCDEFGH",
       nullptr,
       0,
       1,
       0,
       {},
       "ABCD    "},
      {"date on a two-byte member",
       FK_DATE,
       2,
       10,
       0,
       nullptr,
       nullptr,
       0,
       1,
       0,
       {7, 4, 1999},
       "07/00/0000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    uint8_t data[64] = {};
    if (c.text) {
      // The storage is deliberately allowed to hold more than fld_size: ABCDEFGH with size 4 must
      // still show just ABCD.
      std::strcpy(reinterpret_cast<char*>(data), c.text);
    } else if (!c.date.empty()) {
      // Each date part takes two bytes, low byte first: 1999 is 0x07CF, stored as CF 07 at offsets
      // 4 and 5. With fld_size 2 just the month is inside the member, which is why that case
      // expects zeros for day and year.
      for (int i = 0; i < 3; ++i) {
        data[2 * i] = uint8_t(c.date[i]);
        data[2 * i + 1] = uint8_t(c.date[i] >> 8);
      }
    } else {
      // The shift count is 8 * i, since multiplication binds tighter than the shift. 0xBEEF
      // becomes EF BE 00 00, and four bytes are written whatever fld_size says.
      for (int i = 0; i < 4; ++i) data[i] = uint8_t(c.value >> 8 * i);
    }
    field f{};
    f.fld_kind = c.kind;
    f.fld_size = c.size;
    f.fld_width = c.width;
    f.fld_data = data;
    f.fld_items = c.items;
    f.fld_nitems = c.nitems;
    // The call yields a reference to the global switch, so this assignment changes what
    // format_field does with names. Both switches are set for each case, so none depends on the
    // one before.
    show_list_names() = c.list_names;
    the<cfl_state>().day_first = c.day_first;
    char text[FIELD_TEXT_SIZE];
    // The filler makes a missing terminator visible: the string read back would then carry
    // trailing X characters and differ from the expected text.
    std::memset(text, 'X', sizeof text);
    format_field(&f, text);
    EXPECT_EQ(std::string(text), c.expected);
  }
}

// Covers the text, numeric and list paths separately, with a width of 200 that is twice what the
// buffer can take.
TEST_F(fields, format_field_stays_within_its_buffer) {
  // fld_width has room for 255; the text buffer holds 99 characters.
  std::string long_text(150, 'a');
  uint8_t value[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  struct {
    uint8_t kind;
    uint8_t size;
    uint8_t* data;
  } cases[] = {
      {FK_TEXT, 151, reinterpret_cast<uint8_t*>(long_text.data())},
      {FK_DECIMAL, 4, value},
      {FK_HEX, 4, value},
      {FK_BINARY, 4, value},
      {FK_LIST, 4, value},
  };
  for (const auto& c : cases) {
    field f{};
    f.fld_kind = c.kind;
    f.fld_size = c.size;
    f.fld_width = 200;
    f.fld_data = c.data;
    // A heap block of exactly the buffer size lets a memory checker such as AddressSanitizer
    // report a write even one byte past the end.
    auto* text = new char[FIELD_TEXT_SIZE];
    format_field(&f, text);
    // The exact length shows two things at once: the text is cut to the buffer rather than to
    // fld_width, and the terminator sits in the last byte.
    EXPECT_EQ(std::strlen(text), size_t(FIELD_TEXT_SIZE - 1)) << int(c.kind);
    delete[] text;
  }
}

// Sizes 1 to 4 are little-endian integers. Storing 0x12345678 in three bytes writes 78 56 34 and
// reads back as 0x345678, with the fourth byte untouched. Larger sizes are not numbers here: they
// read as 0 and a store leaves the bytes alone.
TEST_F(fields, values_read_and_store_by_size) {
  struct {
    uint8_t size;
    uint32_t read;
    std::vector<uint8_t> after;  // the storage after storing 0x12345678
    uint32_t reread;
  } cases[] = {
      {1, 0x01, {0x78, 0x02, 0x03, 0x04, 0x05}, 0x78},
      {2, 0x0201, {0x78, 0x56, 0x03, 0x04, 0x05}, 0x5678},
      {3, 0x030201, {0x78, 0x56, 0x34, 0x04, 0x05}, 0x345678},
      {4, 0x04030201, {0x78, 0x56, 0x34, 0x12, 0x05}, 0x12345678},
      {5, 0, {0x01, 0x02, 0x03, 0x04, 0x05}, 0},
      {12, 0, {0x01, 0x02, 0x03, 0x04, 0x05}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.size));
    std::vector<uint8_t> data = {0x01, 0x02, 0x03, 0x04, 0x05};
    // Sixteen bytes keep the size 12 case inside the vector, even if the code under test were to
    // touch the whole member.
    data.resize(16, 0x05);
    field f{};
    f.fld_size = c.size;
    f.fld_data = data.data();
    EXPECT_EQ(get_field_value(&f), c.read);
    put_field_value(&f, 0x12345678);
    EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.begin() + 5), c.after);
    EXPECT_EQ(get_field_value(&f), c.reread);
  }
}

// The hook is a plain function without a context argument, so what it saw has to be left in a
// global for the test to read.
struct assertion_seen {
  std::string expression, module;
  int line;
};
assertion_seen last_assertion;

// The arguments are saved first, because leave_program throws program_exit and nothing after it
// would run.
void record_assertion(const char* expression, const char* module, int line) {
  last_assertion = {expression, module, line};
  leave_program(3);
}

// fld_size stays 0 from the value initialisation. The reported expression, module and line are
// part of what callers see, so 74 for reading and 49 for storing are fixed values that do not
// follow the source when it moves.
TEST_F(fields, size_zero_is_an_assertion_failure) {
  set_field_assert_hook(record_assertion);
  uint8_t data[4] = {1, 2, 3, 4};
  field f{};
  f.fld_data = data;
  f.fld_kind = FK_DECIMAL;
  f.fld_width = 3;

  last_assertion = {};
  EXPECT_THROW(get_field_value(&f), program_exit);
  EXPECT_EQ(last_assertion.expression, "field->fld_size");
  EXPECT_EQ(last_assertion.module, "cfl17");
  EXPECT_EQ(last_assertion.line, 74);

  // Cleared before the next call, so that a result left over from the previous one cannot satisfy
  // the checks.
  last_assertion = {};
  EXPECT_THROW(put_field_value(&f, 9), program_exit);
  EXPECT_EQ(last_assertion.line, 49);
  // The first byte is unchanged, so the size is checked before anything is stored.
  EXPECT_EQ(data[0], 1);

  last_assertion = {};
  char text[FIELD_TEXT_SIZE];
  // Formatting a number reports the same line as get_field_value, 74.
  EXPECT_THROW(format_field(&f, text), program_exit);
  EXPECT_EQ(last_assertion.line, 74);
}

TEST_F(fields, size_zero_without_a_hook_still_ends_the_run) {
  set_field_assert_hook(nullptr);
  field f{};
  try {
    get_field_value(&f);
    // Reached just when the call returns normally, which would otherwise let the test pass without
    // any check.
    ADD_FAILURE() << "returned";
  } catch (const program_exit& e) {
    EXPECT_EQ(e.code, 3);
  }
}

// The new kind replaces FK_HEX instead of being merged with it, and the two flags set beforehand
// survive.
TEST_F(fields, set_field_kind_keeps_the_upper_bits) {
  field f{};
  f.fld_kind = FLD_TEXTLINES | FLD_BLANK_PAD | FK_HEX;
  set_field_kind(&f, 0x1C);
  EXPECT_EQ(f.fld_kind, FLD_TEXTLINES | FLD_BLANK_PAD | FK_TEXT);
}

// Two items have the value 9 and the lower index wins. The search stops at fld_nitems, so with a
// count of 1 the 9 at index 1 is no longer found, and a null list gives -1 whatever the count.
TEST_F(fields, find_list_item_takes_the_first_match) {
  const selection items[] = {{4, "a"}, {9, "b"}, {9, "c"}};
  field f{};
  f.fld_items = items;
  f.fld_nitems = 3;
  EXPECT_EQ(find_list_item(9, &f), 1);
  EXPECT_EQ(find_list_item(5, &f), -1);
  f.fld_nitems = 1;
  EXPECT_EQ(find_list_item(9, &f), -1);
  f.fld_items = nullptr;
  f.fld_nitems = 3;
  EXPECT_EQ(find_list_item(4, &f), -1);
}

// Adds a borderless window and a hex field with a prompt. Rows and columns in the tests are
// relative to the window, and the two helpers add TOP and LEFT to get screen positions.
class drawing : public fields {
 protected:
  static constexpr int TOP = 5, LEFT = 10;
  static constexpr uint8_t FILL = 0x07;

  drawing() {
    // Ten entries are the header, the 8 slots of the capacity and the end mark. The registry keeps
    // a pointer into this vector, so it must not be resized afterwards.
    entries.assign(10, registry_entry{0, nullptr});
    entries[0] = {REG_HEADER, nullptr};
    entries[1] = {REG_END, nullptr};
    reg = {entries.data(), 8, 0x00};
    win = open_window(TOP, LEFT, TOP + 5, LEFT + 50, FILL, 0, 0, 0, nullptr, &reg);
    // Low byte first, so the field reads 0xBEEF and shows BEEF at width 4.
    data[0] = 0xEF;
    data[1] = 0xBE;
    // The prompt has its own column, 2, and its own colour, but takes its row from the field.
    pr = {2, 0x17, "Boot delay"};
    f.fld_kind = FK_HEX;
    f.fld_size = 2;
    f.fld_width = 4;
    f.fld_row = 2;
    f.fld_col = 20;
    f.fld_color = 0x1F;
    f.fld_data = data;
    f.fld_prompt = &pr;
  }

  std::string screen_at(int row, int col, int n) {
    // row_text turns box characters into several bytes, so taking a substring by column works here
    // because the cells to the left are plain ASCII.
    return con.row_text(TOP + row).substr(LEFT + col, n);
  }
  void expect_attrs(int row, int col, int n, uint8_t attr) {
    for (int i = 0; i < n; ++i) EXPECT_EQ(con.attr_at(TOP + row, LEFT + col + i), attr) << i;
  }

  std::vector<registry_entry> entries;
  registry_record reg{};
  window* win = nullptr;
  uint8_t data[4] = {};
  prompt pr{};
  field f{};
};

// The prompt fills columns 2 to 11 and the value 20 to 23. Column 24 must keep the window's fill,
// which shows that the value stops at its width.
TEST_F(drawing, prompt_and_value_each_in_their_colour) {
  ASSERT_NE(win, nullptr);
  EXPECT_EQ(draw_field(win, &f), 0);
  EXPECT_EQ(screen_at(2, 0, 24), "  Boot delay        BEEF");
  expect_attrs(2, 2, 10, 0x17);
  expect_attrs(2, 20, 4, 0x1F);
  expect_attrs(2, 24, 1, FILL);
}

// The prompt's own 0x17 is ignored for a label, and the columns where the value would stand stay
// blank.
TEST_F(drawing, a_label_shows_its_prompt_in_the_field_colour) {
  ASSERT_NE(win, nullptr);
  set_field_kind(&f, FK_LABEL);
  EXPECT_EQ(draw_field(win, &f), 0);
  EXPECT_EQ(screen_at(2, 0, 24), "  Boot delay            ");
  expect_attrs(2, 2, 10, 0x1F);
}

TEST_F(drawing, a_field_without_prompt_draws_only_its_value) {
  ASSERT_NE(win, nullptr);
  f.fld_prompt = nullptr;
  EXPECT_EQ(draw_field(win, &f), 0);
  EXPECT_EQ(screen_at(2, 0, 24), std::string(20, ' ') + "BEEF");
  expect_attrs(2, 2, 10, FILL);
}

// The colour passed in wins over fld_color, and the prompt is left undrawn, as the untouched fill
// at column 2 shows.
TEST_F(drawing, show_field_value_uses_the_given_colour) {
  ASSERT_NE(win, nullptr);
  EXPECT_EQ(show_field_value(win, &f, 0x4E), 0);
  EXPECT_EQ(screen_at(2, 20, 4), "BEEF");
  expect_attrs(2, 20, 4, 0x4E);
  expect_attrs(2, 2, 10, FILL);
}

TEST_F(drawing, an_invalid_window_draws_nothing) {
  ASSERT_NE(win, nullptr);
  std::string before = con.screen_text();
  EXPECT_EQ(draw_field(nullptr, &f), -1);
  EXPECT_EQ(show_field_value(nullptr, &f, 0x1F), -1);
  // A copy of an open window without its registry is refused just like a null pointer.
  window stranger = *win;
  stranger.registry = nullptr;
  EXPECT_EQ(draw_field(&stranger, &f), -1);
  EXPECT_EQ(con.screen_text(), before);
}

}  // namespace
}  // namespace pv
