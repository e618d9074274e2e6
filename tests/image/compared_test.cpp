// The compared image's values, read through this image's layout into the
// working values, and the image's own put back whole.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "image/file.h"
#include "image/members.h"
#include "image/state.h"
#include "image/table_copies.h"
#include "screen/field.h"
#include "testlib/harness.h"

namespace pv {
namespace {

using testing::test_run;

// This image and the compared one, each over a vector sized exactly, so
// that the sanitizer sees a read past either; every byte tells its image
// and position apart.
class compared : public ::testing::Test {
 protected:
  compared() : run(test_run::options{.batch = true}) { create_new_page(); }
  ~compared() override {
    image_state& img = the<image_state>();
    img.image_buf = nullptr;
    img.compared.image_buf = nullptr;
  }

  void set_images(uint32_t length, uint32_t tzr, uint32_t other_length, uint32_t other_tzr) {
    mine.resize(length);
    theirs.resize(other_length);
    for (size_t i = 0; i < mine.size(); ++i) mine[i] = uint8_t(i * 7);
    for (size_t i = 0; i < theirs.size(); ++i) theirs[i] = uint8_t(i * 13 + 1);
    image_state& img = the<image_state>();
    img.image_buf = mine.data();
    img.image_length = length;
    img.image_path = "THIS.DAT";
    img.tzr_buf = tzr;
    img.compared.image_buf = theirs.data();
    img.compared.image_length = other_length;
    img.compared.image_path = "OTHER.DAT";
    img.compared.tzr_buf = other_tzr;
    img.has_compared = true;
  }
  member* declare(const char* name, uint16_t offset, unsigned size, uint8_t bitpos = 0,
                  uint16_t bits = 0) {
    member* m = create_new_member(name, size);
    m->memb_offset = offset;
    m->memb_bitpos = bitpos;
    m->memb_bits = bits;
    return m;
  }
  // A byte table of count bytes at an image position of this image.
  bytetable_desc* byte_table(const char* name, uint32_t position, uint16_t count) {
    auto* d = new bytetable_desc{mine.data() + position, nullptr, count, count, 1};
    copies.emplace_back(count);
    d->copy = copies.back().data();
    tables.emplace_back(d);
    line* l = create_new_line(LT_EDIT);
    l->flags = LN_SPECIAL | LN_BYTETABLE | LN_FIRST;
    l->special = d;
    l->memb = create_new_member(name, 0);
    return d;
  }
  // A register table of n pairs at an image position of this image.
  idaux* pair_table(uint32_t position, uint16_t n) {
    idaux* aux = create_new_idaux();
    aux->memb = create_new_member("Pairs", 0);
    aux->index_bytes = mine.data() + position;
    aux->data_bytes = aux->index_bytes + n;
    arrays.emplace_back(n);
    aux->index_array = arrays.back().data();
    arrays.emplace_back(n);
    aux->data_array = arrays.back().data();
    aux->pair_count = n;
    pairs.push_back(raw_pair{aux, 0, 0});
    line* l = create_new_line(LT_EDIT);
    l->flags = LN_SPECIAL | LN_RAW | LN_FIRST;
    l->special = &pairs.back();
    l->memb = aux->memb;
    return aux;
  }
  std::vector<uint8_t> bytes_of(const uint8_t* at, size_t n) { return {at, at + n}; }
  bool said(const std::string& text) { return run.batch_text().find(text) != std::string::npos; }

  std::vector<uint8_t> mine, theirs;  // outlive the run, which points at them
  std::vector<std::vector<uint8_t>> copies;
  std::vector<std::vector<uint16_t>> arrays;
  std::deque<raw_pair> pairs;
  std::vector<std::unique_ptr<bytetable_desc>> tables;
  test_run run;
};

// With TZRLOC, pointers count from the structure: a table moves with it.
TEST_F(compared, values_come_from_the_same_places_of_the_compared_structure_and_go_back_whole) {
  set_images(0x200, 0x40, 0x300, 0x140);
  the_description().tzr_loc = 0xF0000;
  member* a = declare("A", 0, 1);
  member* text = declare("Text", 1, 4);
  member* bits = declare("Bits", 5, 1, 2, 2);
  bytetable_desc* table = byte_table("Table", 0x40 + 0x20, 8);
  idaux* aux = pair_table(0x40 + 0x30, 2);
  load_members();
  load_tables();
  const std::vector<uint8_t> own = take_working_values();

  load_compared_values();
  EXPECT_EQ(get_member_value(a), theirs[0x140]);
  EXPECT_EQ(bytes_of(text->memb_data, 4), bytes_of(&theirs[0x141], 4));
  EXPECT_EQ(get_member_value(bits), (theirs[0x145] >> 2) & 3u);
  EXPECT_EQ(bytes_of(table->copy, 8), bytes_of(&theirs[0x160], 8));
  EXPECT_EQ(aux->index_array[1], theirs[0x171]);
  EXPECT_EQ(aux->data_array[0], theirs[0x172]);
  EXPECT_EQ(aux->register_values[theirs[0x171]], theirs[0x173]);
  // The image is in its own place again.
  EXPECT_EQ(the_image().image_buf, mine.data());
  EXPECT_EQ(the_image().tzr_buf, 0x40u);
  EXPECT_EQ(image_named_in_messages(), std::string("the image"));

  put_working_values(own);
  EXPECT_EQ(take_working_values(), own);
  EXPECT_EQ(get_member_value(a), mine[0x40]);
  EXPECT_EQ(bytes_of(text->memb_data, 4), bytes_of(&mine[0x41], 4));
  EXPECT_EQ(bytes_of(table->copy, 8), bytes_of(&mine[0x60], 8));
  EXPECT_EQ(aux->index_array[1], mine[0x71]);
  EXPECT_EQ(aux->register_values[theirs[0x171]], 0);
  EXPECT_EQ(aux->register_values[mine[0x71]], mine[0x73]);
  EXPECT_EQ(run.batch_text(), "");
}

// Without TZRLOC an address lies as far from the end of either image: the
// BIOS ends where the image does.
TEST_F(compared, without_tzrloc_tables_lie_as_far_from_the_end) {
  const struct {
    uint32_t length, other_length, position, read_at;
  } cases[] = {
      {0x10000, 0x20000, 0x8000, 0x18000},
      {0x8000, 0x10000, 0x100, 0x8100},
      {0x20000, 0x10000, 0x1F000, 0xF000},
      {0x20000, 0x20000, 0x1000, 0x1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.position);
    run_context fresh_model;
    start_model(fresh_model);
    create_new_page();
    set_images(c.length, 0, c.other_length, 0x10);
    bytetable_desc* table = byte_table("Table", c.position, 16);
    load_compared_values();
    EXPECT_EQ(bytes_of(table->copy, 16), bytes_of(&theirs[c.read_at], 16));
  }
}

// A structure or a table that the compared image is too short for stops the
// run naming that image, and leaves the image in its place.
TEST_F(compared, what_lies_outside_the_compared_image_is_never_read) {
  const struct {
    bool table;
    const char* message;
  } cases[] = {
      {false, "Member Tail lies outside OTHER.DAT (position 000000ff, 2 bytes)."},
      {true, "Table for Far lies outside OTHER.DAT (position 000000f8, 16 bytes)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    run_context fresh_model;
    start_model(fresh_model);
    create_new_page();
    set_images(0x200, 0x40, 0x100, 0x20);
    the_description().tzr_loc = 0xF0000;
    if (c.table)
      byte_table("Far", 0x40 + 0xD8, 16);
    else
      declare("Tail", 0xDF, 2);
    EXPECT_EQ(run.exit_code_of([] { load_compared_values(); }), 3);
    EXPECT_TRUE(said(c.message)) << run.batch_text();
    EXPECT_EQ(the_image().image_buf, mine.data());
    EXPECT_EQ(the_image().image_path, "THIS.DAT");
    EXPECT_EQ(the_compared_image()->image_path, "OTHER.DAT");
  }
}

}  // namespace
}  // namespace pv
