#include "model/model.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "model/state.h"
#include "screen/field.h"
#include "testlib/harness.h"

namespace pv {
namespace {

using testing::test_run;

class model : public ::testing::Test {
 protected:
  model() : run(test_run::options{.batch = true}) {}
  model_state& m() { return the<model_state>(); }
  uint32_t total(int category) { return allocated_total(category); }

  test_run run;
};

TEST_F(model, members_are_appended_with_their_value_behind_them) {
  // Totals are compared as differences, so that memory already counted in the category does not
  // matter.
  uint32_t before = total(CAT_MEMBER);
  member* a = create_new_member("boot_delay", 1);
  member* b = create_new_member("Sign_On", 155);
  EXPECT_EQ(total(CAT_MEMBER) - before, 2 * sizeof(member) + 1 + 155);

  EXPECT_EQ(m().first_member, a);
  EXPECT_EQ(a->memb_next, b);
  EXPECT_EQ(b->memb_next, nullptr);
  EXPECT_EQ(b->memb_size, 155);
  // The value lies directly behind the record in one block, which is why the total above grew by
  // the record's size plus 1 and 155 bytes.
  EXPECT_EQ(b->memb_data, reinterpret_cast<uint8_t*>(b + 1));
  // A new member links to itself, not to null.
  EXPECT_EQ(b->memb_link, b);
  for (int i = 0; i < 155; ++i) ASSERT_EQ(b->memb_data[i], 0) << i;
  EXPECT_EQ(b->memb_offset, 0);
  EXPECT_EQ(b->memb_bits, 0);
}

TEST_F(model, members_and_lists_are_found_without_regard_to_case) {
  member* a = create_new_member("boot_delay", 2);
  list* l = create_new_list("Speeds");
  EXPECT_EQ(lookup_member("Boot_Delay"), a);
  EXPECT_EQ(lookup_member("BOOT_DELAY"), a);
  EXPECT_EQ(lookup_member("boot_dela"), nullptr);
  EXPECT_EQ(lookup_member("Speeds"), nullptr);
  EXPECT_EQ(lookup_list("sPEEDS"), l);
  EXPECT_EQ(lookup_list("boot_delay"), nullptr);

  // Bytes above 7Fh stay as they are, in every locale.
  member* accented = create_new_member("gr\xF6\xDF\x65", 1);
  // Folding covers the ASCII letters: E finds e, but D6 does not find F6. The last letter is
  // written as a hexadecimal escape because a plain e or E would be read as a further digit of the
  // one before it.
  EXPECT_EQ(lookup_member("GR\xF6\xDF\x45"), accented);
  EXPECT_EQ(lookup_member("GR\xD6\xDF\x45"), nullptr);
}

TEST_F(model, many_members_stay_found) {
  // A deque leaves its earlier strings in place as it grows, so the name pointers handed to
  // create_new_member stay valid. A vector would move them.
  std::deque<std::string> names;
  for (int i = 0; i < 5000; ++i)
    create_new_member(names.emplace_back("m" + std::to_string(i)).c_str(), 1);
  // Samples the names from m0 to m4990 in steps of 499, asking with a capital M so that the case
  // is folded here too.
  for (int i = 0; i < 5000; i += 499) {
    member* found = lookup_member("M" + std::to_string(i));
    ASSERT_NE(found, nullptr) << i;
    EXPECT_EQ(std::string(found->memb_name), "m" + std::to_string(i));
  }
  EXPECT_EQ(m().last_member, lookup_member("m4999"));
}

TEST_F(model, a_name_defined_twice_stops_the_run) {
  create_new_member("boot_delay", 1);
  EXPECT_EQ(run.exit_code_of([] { create_new_member("Boot_Delay", 2); }), 3);
  // The message shows the name as spelt in the second definition.
  EXPECT_NE(run.batch_text().find("Member Boot_Delay redefined"), std::string::npos)
      << run.batch_text();
}

TEST_F(model, a_list_defined_twice_stops_the_run) {
  create_new_list("speeds");
  list* other = create_new_list("Rates");
  EXPECT_EQ(m().first_list->list_next, other);
  EXPECT_EQ(run.exit_code_of([] { create_new_list("SPEEDS"); }), 3);
  EXPECT_NE(run.batch_text().find("List SPEEDS redefined"), std::string::npos) << run.batch_text();
}

TEST_F(model, a_member_over_255_bytes_is_refused) {
  EXPECT_EQ(run.exit_code_of([] { create_new_member("big", 256); }), 3);
  EXPECT_NE(run.batch_text().find("Assertion failure"), std::string::npos) << run.batch_text();
  // The size is checked before the member is linked, so a refused one leaves the list empty. 255
  // is the largest size accepted.
  EXPECT_EQ(m().first_member, nullptr);
}

TEST_F(model, removing_pages_relinks_their_neighbours) {
  page* p1 = create_new_page();
  page* p2 = create_new_page();
  page* p3 = create_new_page();
  EXPECT_EQ(m().first_page, p1);
  EXPECT_EQ(p1->next, p2);
  EXPECT_EQ(p3->prev, p2);

  uint32_t before = total(CAT_PAGE);
  remove_page(p1);
  EXPECT_EQ(total(CAT_PAGE), before - sizeof(page));
  EXPECT_EQ(m().first_page, p2);
  EXPECT_EQ(p2->prev, nullptr);

  remove_page(p3);
  EXPECT_EQ(p2->next, nullptr);
  EXPECT_EQ(m().last_page, p2);
  page* p4 = create_new_page();
  EXPECT_EQ(p2->next, p4);
  EXPECT_EQ(p4->prev, p2);

  remove_page(p2);
  remove_page(p4);
  EXPECT_EQ(m().first_page, nullptr);
  page* p5 = create_new_page();
  EXPECT_EQ(m().first_page, p5);
  EXPECT_EQ(p5->prev, nullptr);
}

TEST_F(model, removing_a_page_that_is_not_listed_is_an_assertion) {
  page* listed = create_new_page();
  create_new_page();
  // The stranger looks like a first page with a null prev and like a second one with listed. Its
  // own pointers prove nothing; the list has to point back to it. The cast gives both values one
  // type for the loop.
  for (page* prev : {static_cast<page*>(nullptr), listed}) {
    page stranger{};
    stranger.prev = prev;
    EXPECT_EQ(run.exit_code_of([&] { remove_page(&stranger); }), 3);
    EXPECT_NE(run.batch_text().find("Assertion failure"), std::string::npos);
  }
  EXPECT_EQ(m().first_page, listed);
}

TEST_F(model, pages_removed_between_others_leave_the_list_whole) {
  // Every other page goes, as empty pages among full ones do.
  std::vector<page*> kept;
  // Odd pages go at once, so 1000 stay, and 999 after one more is taken from the middle. The very
  // last page created is among those removed, so last_page must end at the one before it.
  for (int i = 0; i < 2000; ++i) {
    page* p = create_new_page();
    if (i % 2)
      remove_page(p);
    else
      kept.push_back(p);
  }
  remove_page(kept[500]);
  kept.erase(kept.begin() + 500);
  std::vector<page*> listed;
  for (page* p = m().first_page; p; p = p->next) {
    EXPECT_EQ(p->prev, listed.empty() ? nullptr : listed.back());
    listed.push_back(p);
  }
  EXPECT_EQ(listed, kept);
  EXPECT_EQ(m().last_page, kept.back());
}

// Lines go to the page being read: the last one made.
TEST_F(model, lines_belong_to_the_last_page_made) {
  EXPECT_EQ(run.exit_code_of([] { create_new_line(LT_EDIT); }), 3);
  EXPECT_NE(run.batch_text().find("Assertion failure"), std::string::npos);

  page* p1 = create_new_page();
  line* a = create_new_line(LT_EDIT);
  line* b = create_new_line(LT_TITLE);
  line* d = create_new_line(LT_DISPLAY);
  page* p2 = create_new_page();
  line* c = create_new_line(LT_BLANK);

  EXPECT_EQ(p1->first_line, a);
  EXPECT_EQ(a->next, b);
  EXPECT_EQ(b->next, d);
  EXPECT_EQ(d->prev, b);
  EXPECT_EQ(a->prev, nullptr);
  EXPECT_EQ(d->next, nullptr);
  EXPECT_EQ(b->type, LT_TITLE);
  EXPECT_EQ(d->pg, p1);
  EXPECT_EQ(p2->first_line, c);
  EXPECT_EQ(c->pg, p2);
  EXPECT_EQ(c->next, nullptr);
}

class fields_of_lines : public model {
 protected:
  fields_of_lines() {
    set_colour(CLR_NORMAL, 0x1E);
    set_colour(CLR_DISPLAY, 0x13);
    m().default_class = &cls;
    create_new_page();
  }
  field_class cls{};
};

TEST_F(fields_of_lines, a_new_field_starts_hexadecimal_in_the_default_class) {
  line* l = create_new_line(LT_DISPLAY);
  field* f = create_new_field("Boot delay", l, 0x4F);
  EXPECT_EQ(l->fields, f);
  EXPECT_EQ(l->field_count, 1);
  EXPECT_EQ(l->prompt_length, 10);
  EXPECT_EQ(f->fld_kind, FK_HEX);
  EXPECT_EQ(f->fld_color, 0x4F);
  EXPECT_EQ(f->fld_class, &cls);
  EXPECT_EQ(f->fld_data, nullptr);
  EXPECT_EQ(f->fld_size, 0);
  EXPECT_EQ(f->fld_width, 0);
  EXPECT_EQ(f->fld_max, 0u);
  ASSERT_NE(f->fld_prompt, nullptr);
  EXPECT_EQ(f->fld_prompt->column, 2);
  // The prompt takes the normal colour from the table, not the 0x4F given for the field.
  EXPECT_EQ(f->fld_prompt->colour, 0x1E);
  EXPECT_STREQ(f->fld_prompt->text, "Boot delay");

  line* bare = create_new_line(LT_EDIT);
  // A null text creates no prompt, and the line's prompt length stays 0.
  field* g = create_new_field(nullptr, bare, 0x1E);
  EXPECT_EQ(g->fld_prompt, nullptr);
  EXPECT_EQ(bare->prompt_length, 0);
}

TEST_F(fields_of_lines, multiple_fields_take_the_colour_of_their_line_type) {
  struct {
    uint16_t type;
    uint8_t colour;
  } cases[] = {{LT_EDIT, 0x1E}, {LT_DISPLAY, 0x13}, {LT_DISABLED, 0x13}};
  for (const auto& c : cases) {
    line* l = create_new_line(c.type);
    uint32_t before = total(CAT_FIELDS);
    field* f = create_multiple_fields("Row 1", l, 3, c.type);
    // The fields are counted under CAT_FIELDS and can be indexed from the returned pointer as one
    // array.
    EXPECT_EQ(total(CAT_FIELDS) - before, 3 * sizeof(field));
    EXPECT_EQ(l->fields, f);
    EXPECT_EQ(l->field_count, 3);
    EXPECT_EQ(l->prompt_length, 5);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(f[i].fld_color, c.colour) << c.type;
      EXPECT_EQ(f[i].fld_kind, FK_HEX);
      EXPECT_EQ(f[i].fld_class, &cls);
    }
    ASSERT_NE(f[0].fld_prompt, nullptr);
    // The prompt has the display colour even on an edit line, whose fields are 0x1E. It hangs on
    // the first field and the others have none.
    EXPECT_EQ(f[0].fld_prompt->colour, 0x13);
    EXPECT_EQ(f[1].fld_prompt, nullptr);
  }
}

TEST_F(model, each_record_is_counted_in_its_category) {
  struct {
    int category;
    size_t size;
    void (*make)();
  } cases[] = {
      {CAT_LIST, sizeof(list), [] { create_new_list("l"); }},
      {CAT_PAGE, sizeof(page), [] { create_new_page(); }},
      {CAT_LINE, sizeof(line), [] { create_new_line(LT_BLANK); }},
      {CAT_FIELD, sizeof(field), [] { create_new_field(nullptr, create_new_line(LT_EDIT), 1); }},
      {CAT_PROMPT, sizeof(prompt), [] { create_new_field("p", create_new_line(LT_EDIT), 1); }},
      {CAT_CHECKSUM, sizeof(checksum_record), [] { append_checksum_record(0, 1, 2, 0, 0); }},
      {CAT_IDAUX, sizeof(idaux), [] { create_new_idaux(); }},
  };
  for (const auto& c : cases) {
    uint32_t before = total(c.category);
    c.make();
    EXPECT_EQ(total(c.category) - before, c.size) << c.category;
  }
}

TEST_F(model, a_prompt_needs_a_field_to_hang_on) {
  create_new_page();
  line* l = create_new_line(LT_EDIT);
  uint32_t before = total(CAT_PROMPT);
  alloc_prompt(l, "Lonely", 1);
  EXPECT_EQ(l->prompt_length, 6);
  EXPECT_EQ(total(CAT_PROMPT), before);
}

TEST_F(model, checksum_rules_and_register_tables_keep_their_order) {
  // The arguments are start, end, the place of the sum, mode and size, as the checks below read
  // them back.
  checksum_record* a = append_checksum_record(0x10, 0x20, 0x21, CK_ODD, CK_WORD);
  checksum_record* b = append_checksum_record(0, 0x7FFE, 0x7FFF, CK_ALL, CK_BYTE);
  EXPECT_EQ(m().first_checksum, a);
  EXPECT_EQ(a->next, b);
  EXPECT_EQ(a->start, 0x10u);
  EXPECT_EQ(a->end, 0x20u);
  EXPECT_EQ(a->at, 0x21u);
  EXPECT_EQ(a->mode, CK_ODD);
  EXPECT_EQ(a->size, CK_WORD);

  idaux* x = create_new_idaux();
  idaux* y = create_new_idaux();
  EXPECT_EQ(m().first_idaux, x);
  EXPECT_EQ(x->next, y);
  EXPECT_EQ(y->next, nullptr);
}

}  // namespace
}  // namespace pv
