#include "support/name_table.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>

namespace pv {
namespace {

struct record {
  const char* name;
};

template <class Compare>
struct record_names : Compare {
  static const char* name_of(const record* r) { return r->name; }
};

// Every name hashes alike: each lookup walks the probe sequence, and for
// some of the hashes round the end of the array.
struct colliding_names : exact_names {
  static inline size_t value = 7;
  static size_t hash(std::string_view) { return value; }
  static const char* name_of(const record* r) { return r->name; }
};

// Records that keep their names where the table can point at them.
class records {
 public:
  record* add(std::string name) {
    const char* text = names_.emplace_back(std::move(name)).c_str();
    return &records_.emplace_back(record{text});
  }

 private:
  std::deque<std::string> names_;
  std::deque<record> records_;
};

TEST(name_table, finds_every_name_as_the_table_grows) {
  records rs;
  name_table<record*, record_names<exact_names>> table;
  EXPECT_EQ(table.find("none"), nullptr) << "an empty table";
  std::vector<record*> added;
  for (int i = 0; i < 20000; ++i) {
    added.push_back(rs.add("text " + std::to_string(i)));
    table.insert(added.back());
  }
  EXPECT_EQ(table.size(), 20000u);
  for (int i = 0; i < 20000; ++i) ASSERT_EQ(table.find("text " + std::to_string(i)), added[i]) << i;
  EXPECT_EQ(table.find("text 20000"), nullptr);
  EXPECT_EQ(table.find("Text 1"), nullptr) << "letter case counts";
}

TEST(name_table, nocase_names_meet_in_any_letter_case) {
  records rs;
  name_table<record*, record_names<nocase_names>> table;
  record* boot = rs.add("Boot_Delay");
  table.insert(boot);
  EXPECT_EQ(table.find("boot_delay"), boot);
  EXPECT_EQ(table.find("BOOT_DELAY"), boot);
  EXPECT_EQ(table.find("Boot_Dela"), nullptr);
}

// Only the whole name matches: neither a part of it nor more, nor a key
// that runs on past a NUL.
TEST(name_table, a_key_matches_the_whole_name_only) {
  records rs;
  name_table<record*, colliding_names> table;
  record* ab = rs.add("ab");
  table.insert(ab);
  table.insert(rs.add("abc"));
  for (std::string_view key :
       {std::string_view("a"), std::string_view("abcd"), std::string_view("ab\0", 3),
        std::string_view("ab\0c", 4), std::string_view("")})
    EXPECT_EQ(table.find(key), nullptr) << key.size();
  EXPECT_EQ(table.find("ab"), ab);
  EXPECT_STREQ(table.find("abc")->name, "abc");
}

TEST(name_table, names_of_one_hash_all_stay_found) {
  for (size_t value : {size_t(0), size_t(1) << 63, ~size_t(0), size_t(0x5555555555555555)}) {
    SCOPED_TRACE(value);
    colliding_names::value = value;
    records rs;
    name_table<record*, colliding_names> table;
    table.reserve(10);
    for (int i = 0; i < 300; ++i) table.insert(rs.add("n" + std::to_string(i)));
    for (int i = 0; i < 300; ++i) {
      const record* r = table.find("n" + std::to_string(i));
      ASSERT_NE(r, nullptr) << i;
      EXPECT_EQ(r->name, "n" + std::to_string(i));
    }
    EXPECT_EQ(table.find("n300"), nullptr);
  }
  colliding_names::value = 7;
}

// Reserved room past a huge page is a mapping of its own.
TEST(name_table, reserved_room_keeps_what_was_there) {
  records rs;
  name_table<record*, record_names<exact_names>> table;
  for (int i = 0; i < 100; ++i) table.insert(rs.add(std::to_string(i)));
  table.reserve(300000);
  table.reserve(3);
  for (int i = 0; i < 5000; ++i) {
    if (i >= 100) table.insert(rs.add(std::to_string(i)));
    table.prefetch(std::to_string(i));
  }
  for (int i = 0; i < 5000; i += 37) ASSERT_NE(table.find(std::to_string(i)), nullptr) << i;
  EXPECT_EQ(table.size(), 5000u);
}

}  // namespace
}  // namespace pv
