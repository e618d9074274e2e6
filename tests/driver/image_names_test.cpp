// Which file a run edits for the name it is given, and that every message
// names that file: the search may leave the folder the name gave, but never
// without a word before anything is written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "console/keys.h"
#include "driver/driver.h"
#include "driver/run_batch.h"
#include "testlib/sample.h"
#include "testlib/temp_dir.h"

namespace pv {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

// The sample's structure lies 2000h before the end of its 128 KiB.
constexpr size_t BOOT_DELAY = 0x20000 - 0x2000 + 0x80;

class image_names : public testing::in_sample_folder<> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(in_sample_folder::SetUp());
    original_ = read_file("SAMPLE.DAT");
    write_file("VALUES.BMS", "$BootDelay 9\r\n");
    fs::create_directory("sub");
    fs::create_directory("backup");
    fs::copy_file("SAMPLE.DAT", "sub/SAMPLE.DAT");
    fs::copy_file("SAMPLE.DAT", "sub/OTHER.DAT");
    fs::copy_file("SAMPLE.DAT", "PIPE.DAT");
    ASSERT_EQ(::mkfifo("sub/pipe.dat", 0600), 0);
  }
  // The images a run might write, and which of them took the value.
  static constexpr const char* IMAGES[] = {"SAMPLE.DAT", "PIPE.DAT", "sub/SAMPLE.DAT",
                                           "sub/OTHER.DAT"};
  std::vector<std::string> images_with_the_value() {
    std::vector<std::string> hit;
    for (const char* f : IMAGES)
      if (read_file(f) != original_) hit.push_back(f);
    for (const std::string& f : hit) EXPECT_EQ(read_file(f)[BOOT_DELAY], 9) << f;
    return hit;
  }
  void restore_images() {
    for (const char* f : IMAGES) write_file(f, original_);
  }
  std::string original_;
};

TEST_F(image_names, TheFileWrittenIsTheFileNamed) {
  const std::string absolute = (dir_ / "sub/SAMPLE.DAT").string();
  const std::string done = "Status: Done updating binary file ";
  struct {
    const char* what;
    std::vector<std::string> words;
    std::string written;
    std::string err;
  } cases[] = {
      {"a bare name", {"sample.dat"}, "SAMPLE.DAT", done + "SAMPLE.DAT\n"},
      {"the current folder named", {"./sample"}, "SAMPLE.DAT", done + "./SAMPLE.DAT\n"},
      {"a folder that holds it", {"SUB/sample.dat"}, "sub/SAMPLE.DAT", done + "sub/SAMPLE.DAT\n"},
      {"a folder that does not",
       {"backup/sample.dat"},
       "SAMPLE.DAT",
       "Warning: backup/sample.dat not found; editing SAMPLE.DAT\n" + done + "SAMPLE.DAT\n"},
      {"a folder that is not there",
       {"nodir\\sample.dat"},
       "SAMPLE.DAT",
       "Warning: nodir\\sample.dat not found; editing SAMPLE.DAT\n" + done + "SAMPLE.DAT\n"},
      {"a file there that does not open",
       {"sub/pipe.dat"},
       "PIPE.DAT",
       "Warning: sub/pipe.dat can't be opened; editing PIPE.DAT\n" + done + "PIPE.DAT\n"},
      {"an absolute path", {absolute}, "sub/SAMPLE.DAT", done + absolute + "\n"},
      {"found in the /S folder",
       {"other.dat", "/Ssub"},
       "sub/OTHER.DAT",
       "Warning: other.dat not found; editing sub/OTHER.DAT\n" + done + "sub/OTHER.DAT\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {"palvane"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    args.push_back("/AVALUES");
    testing::run_result r = testing::run_batch(args);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(images_with_the_value(), std::vector<std::string>{c.written});
    EXPECT_TRUE(fs::is_empty("backup"));
    restore_images();
  }
}

// Every other message about the image names the file that opened too.
TEST_F(image_names, MessagesNameTheFileThatOpened) {
  write_file("EMPTY.DAT", "");
  testing::run_result r = testing::run_batch({"palvane", "backup/empty"});
  EXPECT_EQ(r.code, 3);
  EXPECT_EQ(r.err,
            "Warning: backup/empty not found; editing EMPTY.DAT\n"
            "Fatal error: Editable structure not found in EMPTY.DAT\n");

  // The /I image box, and /E, which writes nothing over the image.
  r = testing::run_batch({"palvane", "backup/sample", "/I", "/Eout"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err.find("Status: progname: palvane\nbinname: backup/sample\n"), 0u) << r.err;
  EXPECT_NE(r.err.find("Warning: backup/sample not found; editing SAMPLE.DAT\n"), std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("structlen: 0180\nimage_path: SAMPLE.DAT\n"), std::string::npos) << r.err;
  EXPECT_TRUE(images_with_the_value().empty());
}

// In a terminal the warning waits for a key before the editor opens, and
// F10 offers the file that opened.
TEST_F(image_names, TheEditorSaysSoAndOffersTheFileThatOpened) {
  memory_console con;
  EXPECT_THROW(run_program({"palvane", "backup/sample.dat"}, con), key_queue_empty);
  EXPECT_NE(con.screen_text().find("backup/sample.dat not found; editing SAMPLE.DAT"),
            std::string::npos)
      << con.screen_text();

  memory_console editor;
  editor.push_keys({KC_ENTER, key_for_char('9'), KC_TAB, KC_F10});
  EXPECT_THROW(run_program({"palvane", "backup/sample.dat"}, editor), key_queue_empty);
  EXPECT_NE(editor.screen_text().find("Filename: SAMPLE.DAT"), std::string::npos)
      << editor.screen_text();

  memory_console saved;
  saved.push_keys({KC_ENTER, key_for_char('9'), KC_TAB, KC_F10, KC_ENTER, KC_ESC});
  EXPECT_EQ(run_program({"palvane", "backup/sample.dat"}, saved), 0);
  EXPECT_EQ(images_with_the_value(), std::vector<std::string>{"SAMPLE.DAT"});
  EXPECT_TRUE(fs::is_empty("backup"));
}

}  // namespace
}  // namespace pv
