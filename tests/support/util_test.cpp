#include "support/util.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <vector>

#include "support/base.h"
#include "support/state.h"
#include "testlib/temp_dir.h"

namespace pv {
namespace {

using pv::testing::temp_dir;

TEST(case_fold_test, only_ascii_letters_fold) {
  for (int c = 0; c < 256; ++c) {
    char ch = char(c);
    // The ranges are tested on the int, because codes from 128 up turn negative where char is
    // signed.
    bool lower = c >= 'a' && c <= 'z', upper = c >= 'A' && c <= 'Z';
    EXPECT_EQ(ascii_upper(ch), lower ? char(c - 32) : ch) << c;
    EXPECT_EQ(ascii_lower(ch), upper ? char(c + 32) : ch) << c;
  }
  // '[' and '{', like '@' and '`', lie 32 apart just as a letter's two cases do, so folding by
  // that bit alone would wrongly match them.
  struct {
    const char *a, *b;
    bool equal;
  } cases[] = {
      {"Boot_Delay", "bOOT_dELAY", true},
      {"ROM.DAT", "rom.dat", true},
      {"x\xC4", "X\xC4", true},
      {"\xC4", "\xE4", false},
      {"ab", "abc", false},
      {"", "", true},
      {"a[", "A{", false},
      {"@", "`", false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " " + c.b);
    EXPECT_EQ(equal_nocase(c.a, c.b), c.equal);
    EXPECT_EQ(equal_nocase(c.b, c.a), c.equal);
    // Equal names must hash alike, or a hashed lookup would miss them; unequal names may collide,
    // so they are not checked here.
    if (c.equal) {
      EXPECT_EQ(hash_nocase(c.a), hash_nocase(c.b));
    }
  }
  EXPECT_NE(hash_nocase("\xC4"), hash_nocase("\xE4"));
}

TEST(file_name_test, split_into_four_parts) {
  struct {
    const char* name;
    name_parts want;
  } cases[] = {
      {"C:\\WORK\\ROM.DAT", {"C:", "\\WORK\\", "ROM", ".DAT"}},
      {"a.b.c", {"", "", "a.b", ".c"}},
      {"sub.d/x\\rom", {"", "sub.d/x\\", "rom", ""}},
      {"D:rom.", {"D:", "", "rom", "."}},
      {"dir\\", {"", "dir\\", "", ""}},
      {"C", {"", "", "C", ""}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    name_parts p = split_name(c.name);
    EXPECT_EQ(p.drive, c.want.drive);
    EXPECT_EQ(p.dir, c.want.dir);
    EXPECT_EQ(p.base, c.want.base);
    EXPECT_EQ(p.ext, c.want.ext);
    // Joining the parts must give back the name, so separators and dots belong to a part: "D:rom."
    // keeps its lone dot in ext.
    EXPECT_EQ(p.drive + p.dir + p.base + p.ext, c.name);
  }
}

TEST(file_name_test, extensions) {
  // Both calls upper-case the name and drop trailing blanks. They differ when an extension is
  // present: "name.txt" with DAT becomes NAME.DAT when set but stays NAME.TXT when added. A bare
  // dot counts as no extension, and a dot in a directory is ignored.
  struct {
    const char *name, *ext, *set, *added;
  } cases[] = {
      {"a.b.c", "BMS", "A.B.BMS", "A.B.C"},
      {"C:\\WORK\\ROM", "BMS", "C:\\WORK\\ROM.BMS", "C:\\WORK\\ROM.BMS"},
      {"C:\\WORK\\", "BMS", "C:\\WORK\\.BMS", "C:\\WORK\\.BMS"},
      {"name", "DAT", "NAME.DAT", "NAME.DAT"},
      {"name.txt", "DAT", "NAME.DAT", "NAME.TXT"},
      {"NAME. ", "DAT", "NAME.DAT", "NAME.DAT"},
      {"name", ".BMS", "NAME.BMS", "NAME.BMS"},
      {"sub.dir/rom ", "bms", "SUB.DIR/ROM.BMS", "SUB.DIR/ROM.BMS"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.ext);
    std::string set = c.name, added = c.name;
    set_extension(set, c.ext);
    add_default_extension(added, c.ext);
    EXPECT_EQ(set, c.set);
    EXPECT_EQ(added, c.added);
  }
}

TEST(file_name_test, trailing_blanks) {
  std::string a = "ROM  ", b = "   ", c = "a b", e;
  EXPECT_EQ(trim_trailing_blanks(a), 3u);
  EXPECT_EQ(a, "ROM");
  EXPECT_EQ(trim_trailing_blanks(b), 0u);
  EXPECT_EQ(b, "");
  EXPECT_EQ(trim_trailing_blanks(c), 3u);
  EXPECT_EQ(trim_trailing_blanks(e), 0u);
}

std::vector<std::string> attempts(const std::string& name, const std::string& ext) {
  std::vector<std::string> names;
  // Odd steps keep the name's own extension and even steps use ext; the pairs try the name as
  // given, then without drive and directory, then under search_dir.
  for (int step = 1; step <= 6; ++step) names.push_back(search_attempt(name, ext, step));
  return names;
}

TEST(search_test, attempts_in_order) {
  installed<file_name_state> names;
  names->search_dir = "D:\\IMAGES";
  EXPECT_EQ(attempts("ROM", "DAT"),
            (std::vector<std::string>{"ROM", "ROM.DAT", "ROM", "ROM.DAT", "D:\\IMAGES/ROM",
                                      "D:\\IMAGES/ROM.DAT"}));
  EXPECT_EQ(attempts("SUB\\ROM.BIN", "DAT"),
            (std::vector<std::string>{"SUB\\ROM.BIN", "SUB\\ROM.DAT", "ROM.BIN", "ROM.DAT",
                                      "D:\\IMAGES/ROM.BIN", "D:\\IMAGES/ROM.DAT"}));
  names->search_dir.clear();
  EXPECT_EQ(
      attempts("C:rom.x", "BCF"),
      (std::vector<std::string>{"C:rom.x", "C:rom.BCF", "rom.x", "rom.BCF", "/rom.x", "/rom.BCF"}));
}

// Each file holds its own name, so a test sees which one opened.
class search_open_test : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(getcwd(old_cwd_, sizeof old_cwd_));
    ASSERT_EQ(chdir(d.path().c_str()), 0);
    d.make_dir("images");
    names_->search_dir = d / "images";
  }
  // Runs before the members are destroyed, so the process has left the directory by the time d
  // goes.
  void TearDown() override { ASSERT_EQ(chdir(old_cwd_), 0); }
  void put(const std::string& name) { d.write(name, name); }
  std::string opened(std::unique_ptr<in_file>& f) {
    std::string text;
    for (int c; (c = f->get_char()) >= 0;) text += char(c);
    return text;
  }
  temp_dir d;
  installed<file_name_state> names_;
  char old_cwd_[4096];
};

TEST_F(search_open_test, the_first_attempt_that_opens_wins) {
  std::string found;
  // Only attempt 6 can open this file. found reports the name as tried, in upper case, though the
  // file on disk is lower case.
  put("images/rom.dat");
  auto f = open_search("ROM", "DAT", found);
  ASSERT_TRUE(f);
  EXPECT_EQ(found, d / "images/ROM.DAT");
  EXPECT_EQ(opened(f), "images/rom.dat");

  // Now attempt 2 succeeds in the working directory, ahead of search_dir.
  put("rom.dat");
  f = open_search("ROM", "DAT", found);
  ASSERT_TRUE(f);
  EXPECT_EQ(found, "ROM.DAT");
  EXPECT_EQ(opened(f), "rom.dat");

  // A directory of the name does not open; the search goes on.
  d.make_dir("rom");
  f = fopen_search("ROM", "DAT", found, "rb");
  ASSERT_TRUE(f);
  EXPECT_EQ(found, "ROM.DAT");

  d.make_dir("sub");
  put("sub/rom.bin");
  f = open_search("SUB\\ROM.BIN", "DAT", found);
  ASSERT_TRUE(f);
  EXPECT_EQ(found, "SUB\\ROM.BIN");
  EXPECT_EQ(opened(f), "sub/rom.bin");

  // There is no OTHER directory, so attempts 1 and 2 fail and attempt 3, the bare name, opens.
  put("rom.bin");
  f = fopen_search("OTHER\\ROM.BIN", "DAT", found, "r");
  ASSERT_TRUE(f);
  EXPECT_EQ(found, "ROM.BIN");
  EXPECT_EQ(opened(f), "rom.bin");
}

TEST_F(search_open_test, a_failed_search_names_the_last_attempt) {
  std::string found;
  EXPECT_FALSE(open_search("MISSING.BIN", "DAT", found));
  EXPECT_EQ(found, d / "images/MISSING.DAT");
}

TEST_F(search_open_test, create_file_replaces_what_the_name_resolves_to) {
  put("out.bms");
  auto out = create_file("OUT.BMS");
  ASSERT_TRUE(out);
  out->put_text("new");
  ASSERT_TRUE(out->commit());
  EXPECT_EQ(d.read("out.bms"), "new");
  // No separate OUT.BMS and no leftover temporary file may remain beside the replaced one.
  EXPECT_EQ(d.entries(), (std::set<std::string>{"images", "out.bms"}));
}

}  // namespace
}  // namespace pv
