#include "image/table_copies.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "image/members.h"
#include "image/state.h"
#include "screen/field.h"
#include "testlib/harness.h"

namespace pv {
namespace {

using testing::test_run;

// Tables sit at the very end of the image, so that the sanitizer sees any
// byte read or written past them.
class tables : public ::testing::Test {
 protected:
  tables() : run(test_run::options{.batch = true}) {
    set_image(0x100);
    create_new_page();
  }
  ~tables() override { the<image_state>().image_buf = nullptr; }

  void set_image(uint32_t length) {
    image.assign(length, 0);
    image_state& img = the<image_state>();
    img.image_buf = image.data();
    img.image_length = length;
    img.tzr_buf = 0;
  }
  uint8_t* tail(size_t length) { return image.data() + image.size() - length; }
  std::vector<uint8_t> tail_bytes(size_t length) {
    return std::vector<uint8_t>(image.end() - static_cast<long>(length), image.end());
  }
  line* special_line(uint16_t flags, void* data) {
    line* l = create_new_line(LT_EDIT);
    l->flags = LN_SPECIAL | flags;
    l->special = data;
    return l;
  }
  bool said(const std::string& text) { return run.batch_text().find(text) != std::string::npos; }

  std::vector<uint8_t> image;  // outlives the run, which points at it
  test_run run;
};

// A register table of n pairs at the end of the image.
struct pair_table {
  idaux aux{};
  std::vector<uint16_t> index, data;
  pair_table(uint8_t* at, unsigned n) : index(n), data(n) {
    aux.index_bytes = at;
    aux.data_bytes = at + n;
    aux.index_array = index.data();
    aux.data_array = data.data();
    aux.pair_count = static_cast<uint16_t>(n);
  }
};

TEST_F(tables, register_pairs_load_with_the_last_pair_winning_and_store_low_bytes) {
  const std::vector<uint8_t> bytes = {0x10, 0x11, 0xFD, 0x10, 1, 2, 3, 4};
  std::copy(bytes.begin(), bytes.end(), tail(8));
  pair_table t(tail(8), 4);
  t.aux.register_values[0x20] = 9;  // left over from before: cleared
  load_idaux(&t.aux);
  EXPECT_EQ(t.index, (std::vector<uint16_t>{0x10, 0x11, 0xFD, 0x10}));
  EXPECT_EQ(t.data, (std::vector<uint16_t>{1, 2, 3, 4}));
  EXPECT_EQ(t.aux.register_values[0x10], 4);
  EXPECT_EQ(t.aux.register_values[0x11], 2);
  EXPECT_EQ(t.aux.register_values[0xFD], 0);
  EXPECT_EQ(t.aux.register_values[0x20], 0);

  t.index = {0x120, 0x11, 0xFE, 0x33};
  t.data = {0x1AB, 5, 6, 7};
  t.aux.register_values[0x33] = 0x55;  // not written: the data array is what counts
  store_idaux(&t.aux);
  EXPECT_EQ(tail_bytes(8), (std::vector<uint8_t>{0x20, 0x11, 0xFE, 0x33, 0xAB, 5, 6, 7}));
}

TEST_F(tables, raw_and_formatted_lines_load_their_table_and_the_bit_field) {
  // Pairs: 12h = 0x6C, 13h = 0xA5, FFh = 0x0F.
  const std::vector<uint8_t> bytes = {0x12, 0x13, 0xFF, 0x6C, 0xA5, 0x0F};
  std::copy(bytes.begin(), bytes.end(), tail(6));
  pair_table t(tail(6), 3);
  raw_pair raw{&t.aux, 0, 0};
  special_line(LN_RAW | LN_FIRST, &raw);

  struct {
    format_item item;
    uint8_t value;
  } cases[] = {
      {{&t.aux, 0x12, 0x0C, 0, 0, 2}, 3},    // INDEX 12h BITS 2 THRU 3
      {{&t.aux, 0x13, 0xF0, 0, 0, 4}, 0xA},  // INDEX 13h BITS 4 THRU 7
      {{&t.aux, 0x20, 0xFF, 0, 0, 0}, 0},    // INDEX 20h: no pair has it
      {{&t.aux, 0xFF, 0xFF, 0, 0, 0}, 0},    // FFh is not a register
      {{&t.aux, 0, 0x07, 1, 2, 0}, 7},       // OFFSET 2 BITS 0 THRU 2
      {{&t.aux, 0x12, 0x01, 1, 1, 0}, 1},    // OFFSET 1 BIT 0, whatever the index
      {{&t.aux, 0, 0xFF, 1, 3, 0}, 0},       // OFFSET 3: beyond the three pairs
  };
  std::vector<uint8_t> values(std::size(cases), 0xEE);
  for (size_t i = 0; i < std::size(cases); ++i) {
    line* l = special_line(LN_FORMATTED, &cases[i].item);
    field* f = create_new_field("Bits", l, 1);
    f->fld_data = &values[i];
    f->fld_size = 1;
  }
  load_tables();
  EXPECT_EQ(t.index, (std::vector<uint16_t>{0x12, 0x13, 0xFF}));
  EXPECT_EQ(t.aux.register_values[0x13], 0xA5);
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(values[i], cases[i].value) << i;

  // Both views store the same pairs.
  t.index[1] = 0x14;
  t.data[2] = 0x99;
  store_tables();
  EXPECT_EQ(tail_bytes(6), (std::vector<uint8_t>{0x12, 0x14, 0xFF, 0x6C, 0xA5, 0x99}));
}

struct vid_table {
  std::vector<uint16_t> index;
  std::vector<uint8_t> data, mask;
  vidtable_desc two{};
  vid3table_desc three{};
  vid_table(uint8_t* at, unsigned rows, uint16_t size_value, member* size)
      : index(rows), data(rows), mask(rows) {
    two = {at, index.data(), data.data(), size_value, static_cast<uint16_t>(rows), size};
    three = {at, index.data(), data.data(), mask.data(), size_value, uint16_t(rows), size};
  }
};

TEST_F(tables, vidtable_loads_the_used_rows_and_stores_them_packed) {
  for (int r = 0; r < 8; ++r) {
    tail(16)[2 * r] = uint8_t(0x20 + r);
    tail(16)[2 * r + 1] = uint8_t(0xA0 + r);
  }
  member* size = create_new_member("Vid_Size", 1);
  put_member_value(size, 3);
  // The recorded size value is stale: the member's current value decides.
  vid_table t(tail(16), 8, 5, size);
  special_line(LN_VIDTABLE | LN_FIRST, &t.two);
  for (int r = 1; r < 8; ++r) special_line(LN_VIDTABLE, &t.two);
  load_tables();
  EXPECT_EQ(t.index, (std::vector<uint16_t>{0x20, 0x21, 0x22, 0x100, 0x100, 0x100, 0x100, 0x100}));
  EXPECT_EQ(std::vector<uint8_t>(t.data.begin(), t.data.begin() + 3),
            (std::vector<uint8_t>{0xA0, 0xA1, 0xA2}));

  t.index[1] = 0x100;
  store_members();
  EXPECT_EQ(tail_bytes(16), (std::vector<uint8_t>{0x20, 0xA0, 0x22, 0xA2, 0, 0xA2, 0, 0xA3, 0, 0xA4,
                                                  0, 0xA5, 0, 0xA6, 0, 0xA7}));
  EXPECT_EQ(get_member_value(size), 2u);
  EXPECT_EQ(image[0], 2);  // the size member went on into the structure

  // A size beyond the row count fills every row and no more.
  put_member_value(size, 20);
  load_tables();
  EXPECT_EQ(t.index[7], 0);
  EXPECT_EQ(t.index[1], 0x22);

  // Without a size member the descriptor's size value counts, and nothing
  // records the number of rows stored.
  t.two.size_member = nullptr;
  t.two.size_value = 1;
  load_tables();
  EXPECT_EQ(t.index,
            (std::vector<uint16_t>{0x20, 0x100, 0x100, 0x100, 0x100, 0x100, 0x100, 0x100}));
  put_member_value(size, 7);
  t.index[5] = 0x31;
  t.data[5] = 0x32;
  store_tables();
  EXPECT_EQ(tail_bytes(4), (std::vector<uint8_t>{0, 0xA6, 0, 0xA7}));
  EXPECT_EQ(std::vector<uint8_t>(image.end() - 16, image.end() - 12),
            (std::vector<uint8_t>{0x20, 0xA0, 0x31, 0x32}));
  EXPECT_EQ(get_member_value(size), 7u);
}

TEST_F(tables, vid3table_moves_triples) {
  const std::vector<uint8_t> bytes = {1, 0x11, 0xF1, 2, 0x12, 0xF2, 3, 0x13, 0xF3, 4, 0x14, 0xF4};
  std::copy(bytes.begin(), bytes.end(), tail(12));
  member* size = create_new_member("Vid3_Size", 2);
  put_member_value(size, 2);
  vid_table t(tail(12), 4, 2, nullptr);
  special_line(LN_VID3TABLE | LN_FIRST, &t.three);
  load_tables();
  EXPECT_EQ(t.index, (std::vector<uint16_t>{1, 2, 0x100, 0x100}));
  EXPECT_EQ(t.data[1], 0x12);
  EXPECT_EQ(t.mask[1], 0xF2);

  t.index[0] = 0x100;
  t.index[3] = 0x44;
  t.data[3] = 0x55;
  t.mask[3] = 0x66;
  store_tables();
  EXPECT_EQ(tail_bytes(12),
            (std::vector<uint8_t>{2, 0x12, 0xF2, 0x44, 0x55, 0x66, 0, 0x13, 0xF3, 0, 0x14, 0xF4}));

  t.three.size_member = size;
  t.index = {0x100, 0x100, 0x100, 7};
  store_tables();
  EXPECT_EQ(get_member_value(size), 1u);
  EXPECT_EQ(tail_bytes(12),
            (std::vector<uint8_t>{7, 0x55, 0x66, 0, 0x55, 0x66, 0, 0x13, 0xF3, 0, 0x14, 0xF4}));
}

TEST_F(tables, disk_and_byte_tables_copy_their_bytes) {
  struct {
    uint16_t flag;
    uint16_t length;
  } cases[] = {
      {LN_FDISK, 32},
      {LN_BYTETABLE, 100},
      {LN_DIRECTTABLE, 16},
      {LN_INDEXEDTABLE, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flag);
    set_image(0x100);
    run_context fresh_model;
    start_model(fresh_model);
    create_new_page();
    for (unsigned i = 0; i < c.length; ++i) tail(c.length)[i] = uint8_t(i + 1);
    image[image.size() - c.length - 1] = 0x77;
    std::vector<uint8_t> copy(c.length);
    fdisk_desc disk{tail(c.length), copy.data(), uint16_t(c.length / 16), c.length};
    bytetable_desc bytes{tail(c.length), copy.data(), c.length, 8, uint16_t((c.length + 7) / 8)};
    void* desc = c.flag == LN_FDISK ? static_cast<void*>(&disk) : &bytes;
    special_line(c.flag | LN_FIRST, desc);
    special_line(c.flag, desc);
    load_tables();
    EXPECT_EQ(copy, tail_bytes(c.length));

    copy.front() = 0xC0;
    copy.back() = 0xDE;
    store_tables();
    EXPECT_EQ(tail_bytes(c.length), copy);
    EXPECT_EQ(image[image.size() - c.length - 1], 0x77);
  }
}

TEST_F(tables, lines_that_are_not_special_are_passed_over) {
  tail(16)[0] = 0x42;
  std::vector<uint8_t> copy(16);
  fdisk_desc disk{tail(16), copy.data(), 1, 16};
  line* l = create_new_line(LT_EDIT);
  l->flags = LN_FDISK | LN_FIRST;
  l->special = &disk;
  load_tables();
  EXPECT_EQ(copy[0], 0);
  copy[0] = 0x43;
  store_tables();
  EXPECT_EQ(tail(16)[0], 0x42);
}

TEST_F(tables, a_special_line_without_a_table_flag_is_an_assertion_failure) {
  special_line(LN_FIRST, nullptr);
  EXPECT_EQ(run.exit_code_of([] { load_tables(); }), 3);
  EXPECT_TRUE(said("Assertion failure: FALSE, file table_copies.cpp, line")) << run.batch_text();
  std::string first = run.batch_text();
  EXPECT_EQ(run.exit_code_of([] { store_members(); }), 3);
  EXPECT_NE(run.batch_text().substr(first.size()).find("Assertion failure: FALSE"),
            std::string::npos);
}

// One TEXTLINES table: its member, text buffer, one descriptor and line per row.
struct text_block {
  member* m;
  unsigned length;
  std::vector<char> text;
  std::vector<textlines_desc> rows;
  std::vector<line*> lines;

  std::string row(unsigned r) const { return &text[r * (length + 1)]; }
  void set_rows(const std::vector<std::string>& texts) {
    std::fill(text.begin(), text.end(), 0);
    for (size_t r = 0; r < texts.size(); ++r)
      std::copy(texts[r].begin(), texts[r].end(), &text[r * (length + 1)]);
  }
  void set_value(const std::string& bytes) {
    std::fill(m->memb_data, m->memb_data + m->memb_size, 0);
    std::copy(bytes.begin(), bytes.end(), m->memb_data);
  }
  std::string value() const {
    return std::string(reinterpret_cast<const char*>(m->memb_data), m->memb_size);
  }
};

std::unique_ptr<text_block> make_text_block(uint16_t offset, unsigned size, unsigned rows,
                                            unsigned length) {
  static int serial = 0;
  auto b = std::make_unique<text_block>();
  b->m = create_new_member(allocstr(("Text_" + std::to_string(serial++)).c_str()), size);
  b->m->memb_offset = offset;
  b->length = length;
  b->text.assign(rows * (length + 1), '#');
  b->rows.resize(rows);
  for (unsigned r = 0; r < rows; ++r) {
    line* l = create_new_line(LT_EDIT);
    l->flags = LN_SPECIAL | LN_TEXTLINES | (r == 0 ? LN_FIRST : 0);
    l->memb = b->m;
    l->special = &b->rows[r];
    b->lines.push_back(l);
  }
  for (unsigned r = 0; r < rows; ++r)
    b->rows[r] = {uint16_t(r),    uint16_t(rows), uint16_t(length),
                  uint16_t(size), b->text.data(), b->lines[0]};
  return b;
}

TEST_F(tables, textlines_load_splits_the_member_into_rows) {
  using namespace std::string_literals;
  struct {
    unsigned size, rows, length;
    std::string bytes;
    std::vector<std::string> expected;
  } cases[] = {
      {16, 4, 5, "AB\r\nCD\r\n", {"AB", "CD", "", ""}},
      // Longer than a row: the rest goes on in the next row.
      {12, 3, 5, "ABCDEFG\r\n", {"ABCDE", "FG", ""}},
      // A full row ends by itself, and the line end right after it is its own;
      // one more line end is an empty row.
      {12, 3, 5, "ABCDE\r\nX\r\n", {"ABCDE", "X", ""}},
      {14, 3, 5, "ABCDE\nX\r\n\r\nY", {"ABCDE", "X", ""}},
      {16, 3, 5, "ABCDE\r\n\r\nX\r\n", {"ABCDE", "", "X"}},
      {12, 3, 5, "ABCDEF\r\nX", {"ABCDE", "F", "X"}},
      // Only line feeds end rows; carriage returns are dropped wherever they are.
      {6, 2, 3, "A\rB\nC\r", {"AB", "C"}},
      // More lines than rows: the walk stops at the last row.
      {12, 2, 4, "1\r\n2\r\n3\r\n4\r\n", {"1", "2"}},
      // A member filled to its end without line ends or zeros.
      {6, 2, 3, "ABCDEF", {"ABC", "DEF"}},
      {4, 2, 0, "AB\r\n", {"", ""}},
  };
  uint16_t offset = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    auto b = make_text_block(offset, c.size, c.rows, c.length);
    offset = uint16_t(offset + c.size);
    b->set_value(c.bytes);
    load_textlines(b->lines[0]);
    std::vector<std::string> got;
    for (unsigned r = 0; r < c.rows; ++r) got.push_back(b->row(r));
    EXPECT_EQ(got, c.expected);
  }
}

TEST_F(tables, textlines_store_writes_the_rows_with_line_ends_inside_the_member) {
  using namespace std::string_literals;
  struct {
    unsigned size, length;
    std::vector<std::string> rows;
    std::string expected;
  } cases[] = {
      {10, 5, {"AB", "CD"}, "AB\r\nCD\r\n\0\0"s},
      // Empty rows at the end are not stored; inside the text they are empty lines.
      {8, 5, {"X", "", ""}, "X\r\n\0\0\0\0\0"s},
      {10, 5, {"A", "", "B"}, "A\r\n\r\nB\r\n\0\0"s},
      {4, 5, {"", "", ""}, "\0\0\0\0"s},
      // Rows that do not fit are cut before their line end; the last byte stays zero.
      {8, 7, {"ABCDEFG", "XY"}, "ABCDE\r\n\0"s},
      {5, 5, {"AB", "CD"}, "AB\r\n\0"s},
      {6, 5, {"AB", "CD"}, "AB\r\n\0\0"s},
      {3, 5, {"AB"}, "\r\n\0"s},
      {1, 5, {"AB"}, "\0"s},
      // Rows of exactly L characters.
      {12, 3, {"ABC", "DEF"}, "ABC\r\nDEF\r\n\0\0"s},
  };
  uint16_t offset = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    auto b = make_text_block(offset, c.size, unsigned(c.rows.size()), c.length);
    offset = uint16_t(offset + c.size);
    b->set_value(std::string(c.size, '\xEE'));
    b->set_rows(c.rows);
    store_textlines(b->lines[0]);
    EXPECT_EQ(b->value(), c.expected);
  }
}

TEST_F(tables, store_members_puts_the_text_into_the_structure) {
  set_image(0x40);
  the<image_state>().tzr_buf = 0x10;
  auto b = make_text_block(0x20, 0x10, 3, 6);
  load_member(b->m);
  b->set_rows({"Hello", "", "Wor"});
  store_members();
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&image[0x30]), 0x10),
            std::string("Hello\r\n\r\nWor\r\n\0\0", 0x10));

  // And the rows come back from what was stored.
  b->set_rows({});
  load_tables();
  EXPECT_EQ(b->row(0), "Hello");
  EXPECT_EQ(b->row(1), "");
  EXPECT_EQ(b->row(2), "Wor");
}

TEST_F(tables, table_location_refuses_a_table_past_the_image) {
  member* m = create_new_member("Vid", 4);
  EXPECT_EQ(table_location(m, 0xE0, 0x20), image.data() + 0xE0);
  EXPECT_EQ(table_location(m, 0x100, 0), image.data() + 0x100);
  EXPECT_EQ(run.batch_text(), "");

  struct {
    uint32_t position, length;
    const char* message;
  } cases[] = {
      {0xE1, 0x20, "Table for Vid lies outside the image (position 000000e1, 32 bytes)."},
      {0x101, 0, "Table for Vid lies outside the image (position 00000101, 0 bytes)."},
      // The end would wrap to a small position in 32 bits.
      {0xFFFFFFF0, 0x20, "Table for Vid lies outside the image (position fffffff0, 32 bytes)."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(run.exit_code_of([&] { table_location(m, c.position, c.length); }), 3);
    EXPECT_TRUE(said(std::string("Fatal error: ") + c.message)) << run.batch_text();
  }
}

}  // namespace
}  // namespace pv
