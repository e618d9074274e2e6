#include "support/run_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "support/base.h"
#include "support/state.h"
#include "testlib/temp_dir.h"

namespace pv {
namespace {

using pv::testing::temp_dir;

file_identity identity_of(const std::string& name) {
  std::unique_ptr<in_file> f = in_file::open(name);
  return f ? f->identity() : file_identity{};
}

// A save of new content in the place of name, as every save makes it.
file_identity save_over(const std::string& name) {
  std::unique_ptr<out_file> out = out_file::create(name);
  if (!out || !out->put_text("new") || !out->commit()) return {};
  return out->identity();
}

TEST(run_files_test, a_name_finds_its_file_by_any_name_with_the_weightiest_role) {
  installed<run_files_state> files;
  temp_dir d;
  d.write("board.bcf", "description");
  d.make_dir("sub");
  ASSERT_EQ(::symlink("board.bcf", (d / "link").c_str()), 0);
  ASSERT_EQ(::link((d / "board.bcf").c_str(), (d / "hard").c_str()), 0);
  // Read as a BMS file, and then found to be the description as well.
  note_run_file(ROLE_BMS_READ, "BOARD.BCF", identity_of(d / "board.bcf"));
  note_run_file(ROLE_DESCRIPTION, "board.bcf", identity_of(d / "board.bcf"));
  note_run_file(ROLE_DESCRIPTION, "again", identity_of(d / "board.bcf"));
  EXPECT_EQ(files->files.size(), 2u);
  for (std::string name : {d / "BOARD.BCF", d / "link", d / "hard", d / "sub/../Board.bcf",
                           d.path() + "\\SUB\\..\\board.BCF"}) {
    SCOPED_TRACE(name);
    const run_file* f = run_file_named(name);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->role, ROLE_DESCRIPTION);
    EXPECT_EQ(f->name, "board.bcf");
  }
  d.write("other", "x");
  for (std::string name : {d / "other", d / "missing", d / "sub", std::string()})
    EXPECT_EQ(run_file_named(name), nullptr) << name;
}

// The new file is what the run knew the old one as. The old one, gone, no
// longer counts (its inode number may come back as an unrelated file);
// still named by a hard link, it keeps its roles too.
TEST(run_files_test, a_save_carries_the_roles_to_the_new_file) {
  for (bool hard_link : {false, true}) {
    SCOPED_TRACE(hard_link ? "with a hard link" : "alone");
    installed<run_files_state> files;
    temp_dir d;
    d.write("board.dat", "old");
    if (hard_link) {
      ASSERT_EQ(::link((d / "board.dat").c_str(), (d / "copy").c_str()), 0);
    }
    const file_identity old_file = identity_of(d / "board.dat");
    note_run_file(ROLE_IMAGE, "board.dat", old_file);
    const file_identity new_file = save_over(d / "BOARD.DAT");
    ASSERT_FALSE(new_file == file_identity{});
    EXPECT_FALSE(new_file == old_file);
    EXPECT_TRUE(identity_of(d / "board.dat") == new_file);
    EXPECT_EQ(d.read("board.dat"), "new");
    const run_file* f = run_file_named(d / "board.dat");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->role, ROLE_IMAGE);
    EXPECT_EQ(f->name, "board.dat");
    EXPECT_EQ(run_file_with(old_file) != nullptr, hard_link);
    if (hard_link) {
      EXPECT_EQ(run_file_named(d / "copy"), run_file_with(old_file));
    }
  }
}

}  // namespace
}  // namespace pv
