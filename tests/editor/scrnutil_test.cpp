#include "editor/scrnutil.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bcf/bcf.h"
#include "editor/changes.h"
#include "editor/screen.h"
#include "editor/state.h"
#include "image/file.h"
#include "image/members.h"
#include "image/write.h"
#include "screen/field.h"
#include "support/run_files.h"
#include "testlib/editor_session.h"
#include "testlib/fault_seam.h"
#include "testlib/golden.h"
#include "testlib/harness.h"
#include "testlib/sample.h"
#include "testlib/temp_dir.h"

namespace pv {
namespace {

using testing::temp_dir;
using testing::test_run;
using key_script = std::vector<uint16_t>;

// Chains scripts in the order the prompts will ask for them: ENTER + NO accepts the offered name
// and then answers the replace question. The left side is taken by value, so the constants below
// are never altered by it.
key_script operator+(key_script a, const key_script& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The keys that type text.
key_script typing(const std::string& text) {
  key_script keys;
  memory_console con;
  con.push_text(text);
  while (con.key_ready()) keys.push_back(con.read_key());
  return keys;
}

// Replaces the offered name with name and ends the prompt with Enter.
key_script typed(const std::string& name) {
  return key_script{KC_CTRL_END} + typing(name) + key_script{KC_ENTER};
}

// Accepts a prompt with the name it shows, since nothing is typed before it.
const key_script ENTER{KC_ENTER};
const key_script ESC{KC_ESC};
// The low byte is the ASCII letter: 0x59 is Y, and 0x4E in NO is N.
const key_script YES{0x1559};
const key_script NO{0x314E};
const key_script ANY_KEY{KC_ENTER};  // closes a message box
const key_script FAIL{0x2146};       // F at the critical-error prompt

// The sample image as board.dat in a directory of its own, which is the
// current directory while the editor shows its first page.
class editor_on_sample {
 public:
  // image_dir: a folder of dir to hold board.dat, read by its full name.
  void start(const std::string& image_dir = "") {
    ASSERT_NO_FATAL_FAILURE(testing::make_sample(dir.path()));
    image = image_dir.empty() ? "board.dat" : image_dir + "/board.dat";
    if (!image_dir.empty()) dir.make_dir(image_dir);
    std::filesystem::rename(dir / "SAMPLE.DAT", dir / image);
    original = dir.read(image);
    ASSERT_NE(::getcwd(old_cwd, sizeof old_cwd), nullptr);
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    moved = true;
    run = std::make_unique<test_run>(test_run::options{.editor_screen = true});
    set_local_time_source(testing::march_1995);
    read_image(image_dir.empty() ? image : dir / image);
    loaded_image& img = the_image();
    ASSERT_EQ(find_structures(img.found), 1);
    img.tzr_buf = img.found[0];
    decode_header(img.tzr_buf);
    ASSERT_EQ(run->exit_code_of([] { read_description("@0102.BCF"); }), -1);
    show_status();
    open_page_windows();
    layout_pages();
    activate_page(the_description().first_page);
  }
  ~editor_on_sample() {
    set_local_time_source(nullptr);
    run.reset();
    if (moved) {
      EXPECT_EQ(::chdir(old_cwd), 0);
    }
  }

  // Valid only after start() has created the run; the reference dies with it.
  memory_console& con() { return run->con(); }
  // Only queues the keys. They are taken when a command or a help window reads them, in this
  // order.
  void script(const key_script& keys) {
    for (uint16_t k : keys) con().push_key(k);
  }
  // A reference to the live flag, so tests both preset it and read it back through this.
  uint16_t& image_changed() { return the<editor_state>().image_changed; }

  // Runs the command; the whole script must be taken, no more and no less.
  void command(uint16_t key, const key_script& keys) {
    // A script that is too short fails as well: the console throws key_queue_empty out of
    // file_command() and the test ends there. A script that is too long is caught by the count of
    // keys left.
    script(keys);
    file_command(key);
    EXPECT_EQ(con().keys_left(), 0u) << "keys left over";
  }
  // The screen while the command waits for a key after the script.
  std::string screen_when_dry(uint16_t key, const key_script& keys) {
    // The exception leaves the command in the middle of its wait, so nothing is taken down and the
    // screen still shows the open prompt or box.
    script(keys);
    EXPECT_THROW(file_command(key), key_queue_empty);
    return con().screen_text();
  }

  static member* memb(const char* name) { return lookup_member(name); }
  static line* line_of(const char* name) {
    for (page* p = the_description().first_page; p; p = p->next)
      for (line* l = p->first_line; l; l = l->next)
        if (l->memb && std::strcmp(l->memb->memb_name, name) == 0) return l;
    return nullptr;
  }
  // What saving would write: every working value stored into a copy of the image.
  static std::string stored_image() {
    loaded_image& img = the_image();
    std::string keep(reinterpret_cast<char*>(img.image_buf), img.image_length);
    store_members();
    std::string stored(reinterpret_cast<char*>(img.image_buf), img.image_length);
    std::memcpy(img.image_buf, keep.data(), keep.size());
    return stored;
  }
  // A member's bytes in an image file as saved.
  std::string member_in_file(const std::string& name, const char* member_name) {
    std::string content = dir.read(name);
    const member* m = memb(member_name);
    return content.substr(the_image().tzr_buf + m->memb_offset, m->memb_size);
  }
  std::string member_now(const char* member_name) {
    const member* m = memb(member_name);
    return std::string(reinterpret_cast<const char*>(m->memb_data), m->memb_size);
  }

  // Lists the top level of dir, where a folder appears by its own name and its content does not.
  std::set<std::string> files() const { return dir.entries(); }

  // Declared first and therefore destroyed last, after the run that uses its files.
  temp_dir dir;
  std::string image;     // board.dat, where it lies in dir
  std::string original;  // its content
  std::unique_ptr<test_run> run;

 private:
  char old_cwd[PATH_MAX] = {};
  // Set only once chdir has succeeded, so a start() that failed earlier does not make the
  // destructor return to an empty path.
  bool moved = false;
};

// What the directory holds after start() without a folder. Tests compare against this set, so a
// leftover temporary file would show up as an extra entry.
const std::set<std::string> SAMPLE_FILES{"board.dat", "@0102.BCF", "COMMON.INC"};

// Works on its own copy of the set, so SAMPLE_FILES stays as it is. A name already present is
// simply not added again.
std::set<std::string> with(std::set<std::string> files, std::initializer_list<const char*> more) {
  for (const char* f : more) files.insert(f);
  return files;
}

// ---- help

using testing::rows_of;

TEST(Help, LineHelpOverThePageWithTheGeneralHelpFooter) {
  editor_on_sample e;
  ASSERT_NO_FATAL_FAILURE(e.start());
  EXPECT_THROW(show_help(e.line_of("BootDelay")), key_queue_empty);
  testing::expect_golden("editor/line_help.txt", e.con().screen_text());
  // Border, title, text and footer all in the help colour.
  for (auto [row, col] : {std::pair{11, 2}, {11, 4}, {12, 4}, {12, 60}, {13, 40}, {13, 77}})
    EXPECT_EQ(e.con().attr_at(row, col), colour(CLR_HELP)) << row << "," << col;
}

TEST(Help, TheWindowsByWhatTheDescriptionGives) {
  const std::string general_rows =
      "│ ┌─General Help─────────────────────────────────────────────────────────────┐ │\n"
      "│ │ Use the arrow keys to move between the fields of a page, and Tab and     │ │\n"
      "│ │ Shift-Tab to change pages.  F1 shows the help text of the field under    │ │\n"
      "│ │ the cursor. F3 finds a line by a word of its text, F7 lists the          │ │\n"
      "│ │ changes, Ctrl+Z takes back the last change and Ctrl+Y does it again.     │ │\n"
      "│ │ Started with /C and a second image, F7 lists the differences from it     │ │\n"
      "│ │ and F8 takes its value. A mouse click selects a field; the wheel moves   │ │\n"
      "│ │ up and down. F10 saves the image; ESC leaves the program.                │ │\n"
      "│ └───────────────────────────────────────────────Press any key to continue──┘ │\n";
  struct {
    const char* what;
    const char* line;
    bool general;  // the description has general help
    key_script keys;
    int first_row, last_row;
    std::string shown;
    bool without_line_help = false;
  } cases[] = {
      {"a line without help",
       "NumLock",
       true,
       {},
       11,
       13,
       "│ ┌─Help─────────────────────────────────────────────────────────────────────┐ │\n"
       "│ │ No help for this field                                                   │ │\n"
       "│ └───────────────────────Press any key to continue, or F1 for general help──┘ │\n",
       true},
      {"F1 in the help opens general help", "BootDelay", true, {KC_F1}, 8, 16, general_rows},
      {"without general help, the short footer",
       "BootDelay",
       false,
       {},
       11,
       13,
       "│ ┌─Help─────────────────────────────────────────────────────────────────────┐ │\n"
       "│ │ Seconds the BIOS waits for a key before it boots.                        │ │\n"
       "│ └───────────────────────────────────────────────Press any key to continue──┘ │\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    editor_on_sample e;
    ASSERT_NO_FATAL_FAILURE(e.start());
    if (!c.general) the_description().general_help = nullptr;
    if (c.without_line_help) e.line_of(c.line)->help = nullptr;
    e.script(c.keys);
    EXPECT_THROW(show_help(e.line_of(c.line)), key_queue_empty);
    EXPECT_EQ(rows_of(e.con(), c.first_row, c.last_row), c.shown);
  }
}

TEST(Help, TheClosingKeyComesBackAndThePageIsAsBefore) {
  struct {
    const char* what;
    bool general;
    key_script keys;
    uint16_t result;
  } cases[] = {
      {"any key closes the help", true, {KC_ENTER}, KC_ENTER},
      {"ESC too", true, {KC_ESC}, KC_ESC},
      {"F1 then a key in general help", true, {KC_F1, KC_DOWN}, KC_DOWN},
      {"F1 in general help closes it", true, {KC_F1, KC_F1}, KC_F1},
      {"without general help F1 only closes", false, {KC_F1}, KC_F1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    editor_on_sample e;
    ASSERT_NO_FATAL_FAILURE(e.start());
    if (!c.general) the_description().general_help = nullptr;
    const std::string before = e.con().screen_text();
    e.script(c.keys);
    EXPECT_EQ(show_help(e.line_of("BootDelay")), c.result);
    EXPECT_EQ(e.con().keys_left(), 0u);
    EXPECT_EQ(e.con().screen_text(), before);
  }
}

TEST(Help, WithoutALineNothingShows) {
  editor_on_sample e;
  ASSERT_NO_FATAL_FAILURE(e.start());
  const std::string before = e.con().screen_text();
  EXPECT_EQ(show_help(nullptr), 0);
  EXPECT_EQ(e.con().key_waits(), 0);
  EXPECT_EQ(e.con().screen_text(), before);
}

// A help text is the description's own text: its escapes lay it out, and a
// percent sign in it is only a character.
TEST(Help, AHelpTextIsShownAsWritten) {
  editor_on_sample e;
  ASSERT_NO_FATAL_FAILURE(e.start());
  line* l = e.line_of("BootDelay");
  l->help = "\\jc100% %s %n\\nsecond line";
  EXPECT_THROW(show_help(l), key_queue_empty);
  EXPECT_EQ(rows_of(e.con(), 10, 13),
            "│ ┌─Help─────────────────────────────────────────────────────────────────────┐ │\n"
            "│ │                                100% %s %n                                │ │\n"
            "│ │                               second line                                │ │\n"
            "│ └───────────────────────Press any key to continue, or F1 for general help──┘ │\n");
}

// The field editors reach the help through the field classes' help slot.
TEST(Help, F1InAFieldEditorShowsTheHelpOfItsLine) {
  editor_on_sample e;
  ASSERT_NO_FATAL_FAILURE(e.start());
  line* l = e.line_of("SignOn");
  ASSERT_TRUE(l);
  field* f = &l->fields[0];
  ASSERT_TRUE(f->fld_class && f->fld_class->on_help);
  EXPECT_THROW(f->fld_class->on_help(f, l), key_queue_empty);
  EXPECT_NE(e.con().screen_text().find("The line the BIOS shows at power-on."), std::string::npos);
}

// ---- the file commands

TEST(FileCommands, PromptsWithTheirOfferedNames) {
  struct {
    uint16_t key;
    std::string shown;
  } cases[] = {
      {KC_F5,
       "│    ┌─ Save to BMS file ─────────────────────────────────────────────────┐    │\n"
       "│  Me│Filename: BOARD.BMS                                                 │    │\n"
       "│  Ex└────────────────────────────────────────────────────────────────────┘    │\n"},
      {KC_F6,
       "│    ┌─ Load from BMS file ───────────────────────────────────────────────┐    │\n"
       "│  Me│Filename: BOARD.BMS                                                 │    │\n"
       "│  Ex└────────────────────────────────────────────────────────────────────┘    │\n"},
      // The image's own name, as it was given.
      {KC_F10,
       "│    ┌─ Save to DAT file ─────────────────────────────────────────────────┐    │\n"
       "│  Me│Filename: board.dat                                                 │    │\n"
       "│  Ex└────────────────────────────────────────────────────────────────────┘    │\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    editor_on_sample e;
    ASSERT_NO_FATAL_FAILURE(e.start());
    e.screen_when_dry(c.key, {});
    EXPECT_EQ(rows_of(e.con(), 10, 12), c.shown);
  }
}

// Which files each command leaves and what becomes of image_changed.
TEST(FileCommands, ImageChangedByEveryOutcome) {
  // Holds no member value, so loading it with F6 changes nothing in the editor; the F6 case relies
  // on that to show that the flag is set all the same.
  constexpr const char* OLD = "old content\r\n";
  // A completed save clears image_changed, a completed load sets it, and a command that is
  // cancelled, refused or failed leaves it alone. The names show two more rules: an existing file
  // is found whatever its letter case, so BOARD.BMS asks before replacing board.bms and keeps that
  // spelling, and F10 turns newname into NEWNAME.DAT while F5 writes values just as typed.
  struct {
    const char* what;
    // Chosen as the opposite of the expected result where the command should act, so that a flag
    // nobody touched fails the case.
    uint16_t changed_before;
    std::vector<const char*> existing;  // files there before, holding OLD
    uint16_t key;
    key_script keys;
    uint16_t changed_after;
    std::set<std::string> added;  // files the command made
    const char* rewritten;        // the one file it wrote over, if any
  } cases[] = {
      {"F5 completed", 1, {}, KC_F5, ENTER, 0, {"BOARD.BMS"}, nullptr},
      {"F5 cancelled at the prompt", 1, {}, KC_F5, ESC, 1, {}, nullptr},
      {"F5 refused at the replace question", 1, {"board.bms"}, KC_F5, ENTER + NO, 1, {}, nullptr},
      {"F5 replacing a file", 1, {"board.bms"}, KC_F5, ENTER + YES, 0, {}, "board.bms"},
      {"F5 writes a name without extension as typed",
       1,
       {},
       KC_F5,
       typed("values"),
       0,
       {"values"},
       nullptr},
      {"F5 that cannot create its file",
       1,
       {},
       KC_F5,
       typed("nodir/x.bms") + ANY_KEY,
       1,
       {},
       nullptr},
      {"F6 completed, even though the file changes nothing",
       0,
       {"board.bms"},
       KC_F6,
       ENTER,
       1,
       {},
       nullptr},
      {"F6 without the file", 0, {}, KC_F6, ENTER + ANY_KEY, 0, {}, nullptr},
      {"F6 cancelled at the prompt", 0, {"board.bms"}, KC_F6, ESC, 0, {}, nullptr},
      {"F10 over the image's own file", 1, {}, KC_F10, ENTER, 0, {}, "board.dat"},
      {"F10 with the own name in other letter case asks nothing",
       1,
       {},
       KC_F10,
       typed("BOARD.DAT"),
       0,
       {},
       "board.dat"},
      {"F10 to a new name adds DAT", 1, {}, KC_F10, typed("newname"), 0, {"NEWNAME.DAT"}, nullptr},
      {"F10 refused at the replace question",
       1,
       {"other.dat"},
       KC_F10,
       typed("other.dat") + NO,
       1,
       {},
       nullptr},
      {"F10 replacing another file",
       1,
       {"other.dat"},
       KC_F10,
       typed("other.dat") + YES,
       0,
       {},
       "other.dat"},
      {"F10 cancelled at the prompt", 1, {}, KC_F10, ESC, 1, {}, nullptr},
      {"another key does nothing", 1, {}, KC_F7, {}, 1, {}, nullptr},
      {"nor does Enter", 0, {}, KC_ENTER, {}, 0, {}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    editor_on_sample e;
    ASSERT_NO_FATAL_FAILURE(e.start());
    std::set<std::string> before = SAMPLE_FILES;
    for (const char* f : c.existing) {
      e.dir.write(f, OLD);
      before.insert(f);
    }
    // Set directly, without editing a value, because only the flag's handling is tested here.
    e.image_changed() = c.changed_before;
    e.command(c.key, c.keys);
    EXPECT_EQ(e.image_changed(), c.changed_after);
    std::set<std::string> after = before;
    after.insert(c.added.begin(), c.added.end());
    EXPECT_EQ(e.files(), after);
    const std::string rewritten = c.rewritten ? c.rewritten : "";
    for (const std::string f : c.existing) {
      if (f != rewritten) {
        EXPECT_EQ(e.dir.read(f), OLD) << f;
      }
    }
    // No value was edited, yet a save does alter board.dat, because F10 stamps the date and time
    // into it. Different bytes are therefore proof that the file was written, and equal bytes that
    // it was not.
    EXPECT_EQ(e.dir.read("board.dat") != e.original, rewritten == "board.dat");
    if (!rewritten.empty() && rewritten != "board.dat") {
      EXPECT_NE(e.dir.read(rewritten), OLD);
    }
  }
}

// Edits of every kind: simple members, a text, and a value in each kind of table.
void change_values() {
  put_member_value(editor_on_sample::memb("BootDelay"), 9);
  put_member_value(editor_on_sample::memb("BootOrder"), 3);
  std::memcpy(editor_on_sample::memb("SignOn")->memb_data, "Changed", 8);
  for (page* p = the_description().first_page; p; p = p->next) {
    for (line* l = p->first_line; l; l = l->next) {
      if (!(l->flags & LN_FIRST) || l->type != LT_EDIT) continue;
      field* last = &l->fields[l->field_count - 1];
      switch (table_kind_of(l)) {
        case TK_TEXTLINES:
          std::memcpy(l->fields[0].fld_data, "Other", 6);
          break;
        case TK_RAW:
          put_field_value(last, get_field_value(last) ^ 0x5A);
          raw_data_update(l);
          break;
        case TK_FDISK:
        case TK_VIDTABLE:
        case TK_VID3TABLE:
        case TK_ROWS:
          put_field_value(last, get_field_value(last) ^ 1);
          break;
        default:
          break;
      }
    }
  }
}

// A round trip: the values go out with F5, are all disturbed in memory, and come back with F6.
// Comparing stored images covers the values together, including those in tables.
TEST(FileCommands, F5ThenF6GivesBackEveryValue) {
  editor_on_sample e;
  ASSERT_NO_FATAL_FAILURE(e.start());
  const std::string saved = e.stored_image();
  e.image_changed() = 1;
  e.command(KC_F5, ENTER);
  ASSERT_EQ(e.files(), with(SAMPLE_FILES, {"BOARD.BMS"}));
  EXPECT_EQ(e.image_changed(), 0);

  change_values();
  ASSERT_NE(e.stored_image(), saved);
  const std::string changed = e.stored_image();
  int differing = 0;
  // Both strings have the image's length, and each unequal pair of bytes adds one.
  for (size_t i = 0; i < saved.size(); ++i) differing += saved[i] != changed[i];
  EXPECT_GE(differing, 9);  // each of the edits above reached the image
  // The edits went straight into the values, so the page still shows the old ones until it is
  // drawn again.
  redraw_pages();
  // The length is in bytes and not in columns: the border character takes three bytes in UTF-8, so
  // 35 bytes cover the first 33 columns, up to and including the digit.
  EXPECT_EQ(e.con().row_text(3).substr(0, 35), "│  Boot delay (seconds)         9");
  e.command(KC_F6, ENTER);
  EXPECT_EQ(e.stored_image(), saved);
  // Loading counts as a change even though the values are again those that F5 had saved.
  EXPECT_EQ(e.image_changed(), 1);
  // The page shows the values read back.
  EXPECT_EQ(e.con().row_text(3).substr(0, 35), "│  Boot delay (seconds)         3");
  // Nothing was written by loading.
  EXPECT_EQ(e.dir.read("board.dat"), e.original);
}

TEST(FileCommands, F10StampsTheImageAndTakesTheValuesBack) {
  editor_on_sample e;
  ASSERT_NO_FATAL_FAILURE(e.start());
  const std::string file = e.dir / "board.dat";
  // Access time first, modification time second. The nanoseconds are there to show that the time
  // is kept in full and not rounded to seconds.
  struct timespec old_time[2] = {{946684800, 0}, {946684800, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), old_time, 0), 0);
  put_member_value(e.memb("BootDelay"), 7);
  e.image_changed() = 1;
  e.command(KC_F10, ENTER);
  EXPECT_EQ(e.image_changed(), 0);
  EXPECT_EQ(e.files(), SAMPLE_FILES);
  EXPECT_EQ(e.member_in_file("board.dat", "BootDelay"), "\x07");
  // The stamp of 23 March 1995 in the file and, read back, in the member.
  EXPECT_EQ(e.member_in_file("board.dat", "PatchDate"), "\x03\x17\xCB\x07");
  // Month, day and year with the low byte first: 0x03 is 3, 0x17 is 23, and CB 07 reads as 0x07CB,
  // which is 1995. The working value must match the file, or the editor would go on with the stamp
  // from before the save.
  EXPECT_EQ(e.member_now("PatchDate"), "\x03\x17\xCB\x07");
  EXPECT_EQ(e.member_now("PatchTime").substr(0, 3), "\x0F\x07\x08");
  // The own file keeps its time; the page shows the saved value.
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 946684800);
  EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
  EXPECT_EQ(e.con().row_text(3).substr(0, 35), "│  Boot delay (seconds)         7");
  // The status box put up during the save must be gone again from the page.
  EXPECT_EQ(e.con().screen_text().find("Status"), std::string::npos);

  // Typed in other letter case it is still the own file, and keeps its time.
  put_member_value(e.memb("BootDelay"), 8);
  // The name differs from board.dat only in letter case, so no replace question is asked; a
  // question would find the script empty and throw.
  e.command(KC_F10, typed("BOARD.DAT"));
  EXPECT_EQ(e.member_in_file("board.dat", "BootDelay"), "\x08");
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 946684800);
  EXPECT_EQ(e.files(), SAMPLE_FILES);
}

// An offered name longer than the prompt shows: accepted as shown, it is the
// whole name, so the save goes where the image came from.
TEST(FileCommands, ALongOfferedNameStandsWholeWhenAccepted) {
  const std::string deep = "a-folder-with-a-long-name/and-another-one-below-it";
  editor_on_sample e;
  ASSERT_NO_FATAL_FAILURE(e.start(deep));
  ASSERT_GT(the_image().image_path.size(), 60u);
  put_member_value(e.memb("BootDelay"), 7);
  e.command(KC_F10, ENTER);
  EXPECT_EQ(e.member_in_file(e.image, "BootDelay"), "\x07");
  e.command(KC_F5, ENTER);
  EXPECT_EQ(e.dir.entries(deep), (std::set<std::string>{"board.dat", "BOARD.BMS"}));
  EXPECT_EQ(e.dir.entries(),
            (std::set<std::string>{"@0102.BCF", "COMMON.INC", "a-folder-with-a-long-name"}));
  // An edited name is the name typed.
  e.command(KC_F5, typed("short.bms"));
  EXPECT_EQ(e.dir.read("short.bms"), e.dir.read(deep + "/BOARD.BMS"));
}

// ---- failures keep the edits

// Replaces the system calls of file services for one scope: a call can
// fail with an errno, and the screen is kept as the first write sees it.
class io_seam {
 public:
  // The old table is kept before it is replaced. The static fields outlive a seam, so they are
  // reset here, or a test would begin with the errors and screens of the one before. fsync goes
  // straight to the system.
  explicit io_seam(memory_console& con) : saved_(io()) {
    watched = &con;
    write_error = read_error = 0;
    screen_at_write.clear();
    screen_at_read.clear();
    io() = {seam_read, seam_write, ::fsync};
  }
  // Puts the real calls back first and only then forgets the console, so that no hooked call can
  // meet a null pointer.
  ~io_seam() {
    io() = saved_;
    watched = nullptr;
  }
  // The hooks are static functions with no object to look at, so all they use is static too. That
  // allows one seam at a time, and the console must live as long as the seam.
  static inline memory_console* watched = nullptr;
  static inline int write_error = 0, read_error = 0;
  static inline std::string screen_at_write, screen_at_read;

 private:
  static ssize_t seam_write(int fd, const void* buf, size_t n) {
    // An empty string means no write has been seen yet, so later writes do not replace the first
    // picture.
    if (screen_at_write.empty()) screen_at_write = watched->screen_text();
    // Sets errno and returns -1, as a failed system call does, and writes nothing. The error stays
    // in force for each further write until write_error is set back to 0.
    if (write_error) return errno = write_error, -1;
    return ::write(fd, buf, n);
  }
  static ssize_t seam_read(int fd, void* buf, size_t n) {
    // The same scheme as for writing: the screen of the first read is kept, then the call fails or
    // goes through.
    if (screen_at_read.empty()) screen_at_read = watched->screen_text();
    if (read_error) return errno = read_error, -1;
    return ::read(fd, buf, n);
  }
  io_calls saved_;
};

// The box is gone by the time a command returns, so the screen is caught from inside the first
// read or write.
TEST(FileCommands, StatusBoxesWhileTheFilesAreWritten) {
  struct {
    uint16_t key;
    key_script keys;
    bool reading;
    std::string row;  // row 12, the box's only line
  } cases[] = {
      {KC_F5, ENTER, false,
       "│ │                         Saving to file BOARD.BMS                         │ │"},
      {KC_F6, ENTER, true,
       "│ │                       Loading from file BOARD.BMS                        │ │"},
      {KC_F10, ENTER, false,
       "│ │                        Saving DAT file board.dat                         │ │"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    editor_on_sample e;
    ASSERT_NO_FATAL_FAILURE(e.start());
    // F6 needs a file to load, or it would end in an error box without reading.
    if (c.reading) e.dir.write("board.bms", "$BootDelay 5\r\n");
    // Made after start(), whose own reads would otherwise be taken for the command's first one.
    io_seam seam(e.con());
    e.command(c.key, c.keys);
    std::string seen = c.reading ? seam.screen_at_read : seam.screen_at_write;
    ASSERT_FALSE(seen.empty());
    size_t row = 0;
    // Each turn moves to the start of the next row, so after twelve newlines row is the offset at
    // which screen row 12 begins.
    for (int r = 0; r < 12; ++r) row = seen.find('\n', row) + 1;
    EXPECT_EQ(seen.substr(row, seen.find('\n', row) - row), c.row);
    EXPECT_NE(seen.find("─Status─"), std::string::npos);
  }
}

// A save that fails leaves the old file, the edits and image_changed as they
// were; the same edits then go to a file of another name.
TEST(FileCommands, AFullDiskFailsF10AndAnotherNameSavesTheEdits) {
  editor_on_sample e;
  ASSERT_NO_FATAL_FAILURE(e.start());
  // Must come before the edits: it fixes the values that line_changed() compares with.
  take_change_reference();
  put_member_value(e.memb("BootDelay"), 7);
  // Seven bytes take in the terminating zero after the six letters of Edited.
  std::memcpy(e.memb("SignOn")->memb_data, "Edited", 7);
  redraw_pages();
  e.image_changed() = 1;
  const std::string edited = e.stored_image();
  {
    io_seam seam(e.con());
    seam.write_error = ENOSPC;
    // Enter accepts the name, F gives up at the critical-error prompt, and the last key closes the
    // error box that follows.
    e.command(KC_F10, ENTER + FAIL + ANY_KEY);
  }
  EXPECT_EQ(e.dir.read("board.dat"), e.original);
  EXPECT_EQ(e.files(), SAMPLE_FILES);
  EXPECT_EQ(e.image_changed(), 1);
  EXPECT_EQ(e.stored_image(), edited);
  EXPECT_EQ(e.con().row_text(3).substr(0, 35), "│  Boot delay (seconds)         7");
  // The failed save keeps what a change is measured from: the marks stay.
  EXPECT_TRUE(line_changed(e.line_of("BootDelay")));
  EXPECT_EQ(e.con().char_at(3, 78), CHANGE_MARK);

  // The seam's scope has ended, so this save writes through the real calls. No edit is repeated:
  // the values still in memory are what must arrive in the file.
  e.command(KC_F10, typed("saved"));
  EXPECT_EQ(e.files(), with(SAMPLE_FILES, {"SAVED.DAT"}));
  EXPECT_EQ(e.member_in_file("SAVED.DAT", "BootDelay"), "\x07");
  EXPECT_EQ(e.member_in_file("SAVED.DAT", "SignOn").substr(0, 7), std::string("Edited", 7));
  EXPECT_EQ(e.image_changed(), 0);
  // A completed save moves the reference for changes to the values just saved, even if they went
  // to another file, and so the mark leaves the page.
  EXPECT_FALSE(line_changed(e.line_of("BootDelay")));
  EXPECT_EQ(e.con().char_at(3, 78), ' ');
  EXPECT_EQ(e.dir.read("board.dat"), e.original);
  // A later F10 offers the image's own name again.
  e.screen_when_dry(KC_F10, {});
  EXPECT_NE(e.con().row_text(11).find("Filename: board.dat "), std::string::npos);
}

TEST(FileCommands, AReadOnlyFolderFailsF10AndAnotherFolderSaves) {
  editor_on_sample e;
  // The image lies in the folder that is closed to writing further down; this has to wait until
  // start() has placed the file there.
  ASSERT_NO_FATAL_FAILURE(e.start("ro"));
  e.dir.make_dir("w");
  ::chmod((e.dir / "w").c_str(), 0777);
  ::chmod((e.dir / "ro").c_str(), 0555);
  put_member_value(e.memb("BootDelay"), 7);
  e.image_changed() = 1;
  const std::string edited = e.stored_image();
  // Permission bits do not hold root back, so the save must run under another user id. Declared
  // after the editor, this object is also destroyed before it.
  testing::as_unprivileged user;
  if (!user.ok()) GTEST_SKIP() << "running as root and cannot take another user id";
  // There is no answer for a critical-error prompt in this script: a file that cannot be opened
  // leads straight to the error box, unlike a failed write.
  e.command(KC_F10, ENTER + ANY_KEY);
  EXPECT_EQ(e.dir.read("ro/board.dat"), e.original);
  EXPECT_EQ(e.dir.entries("ro"), std::set<std::string>{"board.dat"});
  EXPECT_EQ(e.image_changed(), 1);
  EXPECT_EQ(e.stored_image(), edited);

  // F10 puts the name in capitals, yet the save reaches the existing lower-case folder, so only
  // the new file gets the capital spelling.
  e.command(KC_F10, typed(e.dir / "w/saved.dat"));
  EXPECT_EQ(e.dir.entries("w"), std::set<std::string>{"SAVED.DAT"});
  EXPECT_EQ(e.member_in_file("w/SAVED.DAT", "BootDelay"), "\x07");
  EXPECT_EQ(e.image_changed(), 0);
}

// Names a careless or hostile user types, and files that break: each gets
// its message, and nothing changes on disk or in the editor.
TEST(FileCommands, EveryFailureSaysWhatWentWrongAndChangesNothing) {
  struct {
    const char* what;
    const char* folder;  // made before the command
    const char* fifo;    // made before the command
    const char* bms;     // board.bms with this content, if given
    int write_error, read_error;
    uint16_t key;
    key_script keys;  // up to the error box
    const char* message;
  } cases[] = {
      {"F5 into a missing folder named with backslashes", nullptr, nullptr, nullptr, 0, 0, KC_F5,
       typed("nodir\\x.bms"), "Unable to create file nodir\\x.bms: No such file or directory"},
      {"F5 to a folder", "sub", nullptr, nullptr, 0, 0, KC_F5, typed("sub"),
       "Unable to create file sub: Is a directory"},
      {"F5 over a FIFO", nullptr, "fifo", nullptr, 0, 0, KC_F5, typed("fifo") + YES,
       "Unable to create file fifo: it is not a regular file"},
      {"F5 with no name", nullptr, nullptr, nullptr, 0, 0, KC_F5, typed(""),
       "Unable to create file : No such file or directory"},
      {"F5 on a full disk", nullptr, nullptr, nullptr, ENOSPC, 0, KC_F5, ENTER + FAIL,
       "Unable to write to BOARD.BMS: No space left on device"},
      {"F5 over a file on a full disk", nullptr, nullptr, "$BootDelay 9\r\n", ENOSPC, 0, KC_F5,
       ENTER + YES + FAIL, "Unable to write to BOARD.BMS: No space left on device"},
      {"F6 of a missing file", nullptr, nullptr, nullptr, 0, 0, KC_F6, typed("missing.bms"),
       "Unable to open file missing.bms"},
      {"F6 of a folder", "sub", nullptr, nullptr, 0, 0, KC_F6, typed("sub"),
       "Unable to open file sub"},
      {"F6 of a FIFO", nullptr, "fifo", nullptr, 0, 0, KC_F6, typed("fifo"),
       "Unable to open file fifo"},
      {"F6 with a read error", nullptr, nullptr, "$BootDelay 9\r\n", 0, EIO, KC_F6, ENTER + FAIL,
       "Unable to read file BOARD.BMS"},
      {"F10 on a full disk", nullptr, nullptr, nullptr, ENOSPC, 0, KC_F10, ENTER + FAIL,
       "Unable to write to board.dat: No space left on device"},
      {"F10 to a folder", "sub.dat", nullptr, nullptr, 0, 0, KC_F10, typed("sub.dat"),
       "Unable to open SUB.DAT for saving: Is a directory"},
      {"F10 over a FIFO", nullptr, "pipe.dat", nullptr, 0, 0, KC_F10, typed("pipe.dat") + YES,
       "Unable to open PIPE.DAT for saving: it is not a regular file"},
      {"F10 into a missing folder named with backslashes", nullptr, nullptr, nullptr, 0, 0, KC_F10,
       typed("nodir\\new"), "Unable to open NODIR\\NEW.DAT for saving: No such file or directory"},
      {"F10 with no name", nullptr, nullptr, nullptr, 0, 0, KC_F10, typed(""),
       "Unable to open  for saving: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Once to the error box to read it, once to the end.
    for (bool to_the_end : {false, true}) {
      editor_on_sample e;
      ASSERT_NO_FATAL_FAILURE(e.start());
      std::set<std::string> before = SAMPLE_FILES;
      if (c.folder) {
        e.dir.make_dir(c.folder);
        before.insert(c.folder);
      }
      if (c.fifo) {
        ASSERT_EQ(::mkfifo((e.dir / c.fifo).c_str(), 0600), 0);
        before.insert(c.fifo);
      }
      if (c.bms) {
        e.dir.write("board.bms", c.bms);
        before.insert("board.bms");
      }
      put_member_value(e.memb("BootDelay"), 7);
      e.image_changed() = 1;
      const std::string edited = e.stored_image();
      io_seam seam(e.con());
      seam.write_error = c.write_error;
      seam.read_error = c.read_error;
      if (!to_the_end) {
        std::string screen = e.screen_when_dry(c.key, c.keys);
        EXPECT_NE(screen.find("─Error─"), std::string::npos);
        EXPECT_NE(screen.find(std::string("│ │ ") + c.message), std::string::npos) << screen;
        continue;
      }
      e.command(c.key, c.keys + ANY_KEY);
      seam.write_error = seam.read_error = 0;
      EXPECT_EQ(e.image_changed(), 1);
      EXPECT_EQ(e.stored_image(), edited);
      EXPECT_EQ(e.files(), before);
      EXPECT_EQ(e.dir.read("board.dat"), e.original);
      if (c.bms) {
        EXPECT_EQ(e.dir.read("board.bms"), c.bms);
      }
      if (c.fifo) {
        struct stat st;
        EXPECT_TRUE(::lstat((e.dir / c.fifo).c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
      }
    }
  }
}

// Only permission bits stand in the way: the folder lets anyone write.
TEST(FileCommands, AFileWithoutWritePermissionIsNotReplaced) {
  for (uint16_t key : {KC_F5, KC_F10}) {
    SCOPED_TRACE(key);
    editor_on_sample e;
    ASSERT_NO_FATAL_FAILURE(e.start());
    e.dir.make_dir("w");
    ::chmod((e.dir / "w").c_str(), 0777);
    // Written before its mode is set to 0444, which would stop a later write by an ordinary user.
    e.dir.write("w/locked.dat", "old");
    ::chmod((e.dir / "w/locked.dat").c_str(), 0444);
    e.image_changed() = 1;
    testing::as_unprivileged user;
    if (!user.ok()) GTEST_SKIP() << "running as root and cannot take another user id";
    // The replace question is still asked and answered with Y; the refusal comes afterwards, as an
    // error box. An open folder permits renaming another file over this one, so the file's own
    // mode has to be respected for the old content to survive.
    e.command(key, typed(e.dir / "w/locked.dat") + YES + ANY_KEY);
    EXPECT_EQ(e.dir.read("w/locked.dat"), "old");
    EXPECT_EQ(e.dir.entries("w"), std::set<std::string>{"locked.dat"});
    EXPECT_EQ(e.image_changed(), 1);
  }
}

// The prompt takes a name as long as Linux takes one, past what its field
// shows; a name Linux refuses gets the save's message with the reason.
TEST(FileCommands, ATypedNameIsTakenWhole) {
  editor_on_sample e;
  ASSERT_NO_FATAL_FAILURE(e.start());
  EXPECT_EQ(prompt_filename_room("Filename:", PATH_MAX), PATH_MAX - 1);
  const std::string sixty(60, 'n');
  e.command(KC_F5, typed(sixty));
  EXPECT_EQ(e.files(), with(SAMPLE_FILES, {sixty.c_str()}));

  // 4,095 bytes: folders, and a file name short enough that the new file
  // beside it has a name too.
  const size_t file_part = 150;
  std::string deep;
  while (size_t(PATH_MAX - 1) - deep.size() > 201 + file_part) deep += std::string(200, 'd') + "/";
  deep += std::string(size_t(PATH_MAX - 1) - deep.size() - file_part - 1, 'e') + "/";
  e.dir.make_dir(deep);
  const std::string longest = deep + std::string(file_part, 'f');
  ASSERT_EQ(longest.size(), size_t(PATH_MAX - 1));
  e.command(KC_F5, typed(longest));
  EXPECT_TRUE(std::filesystem::exists(longest));
  EXPECT_EQ(e.con().bells(), 0);

  std::string screen = e.screen_when_dry(KC_F5, typed(std::string(256, 'n')));
  EXPECT_NE(screen.find("│ │ Unable to create file "), std::string::npos) << screen;
  EXPECT_NE(screen.find(": File name too long"), std::string::npos) << screen;
  EXPECT_EQ(e.files(), with(SAMPLE_FILES, {sixty.c_str(), std::string(200, 'd').c_str()}));
}

// Tab in the prompt completes a folder's name, and a name completed is
// the name used, its blanks and all.
TEST(FileCommands, TabCompletesTheNameInThePrompt) {
  {
    editor_on_sample e;
    ASSERT_NO_FATAL_FAILURE(e.start());
    e.dir.make_dir("saves");
    e.screen_when_dry(KC_F10, key_script{KC_CTRL_END} + typing("sa") + key_script{KC_TAB});
    EXPECT_NE(e.con().row_text(11).find("│Filename: saves/" + std::string(51, ' ') + " │"),
              std::string::npos);
    EXPECT_EQ(e.con().cursor_col(), 16 + 6);
  }
  editor_on_sample e;
  ASSERT_NO_FATAL_FAILURE(e.start());
  e.dir.make_dir("saves");
  put_member_value(e.memb("BootDelay"), 7);
  e.command(KC_F10, key_script{KC_CTRL_END} + typing("sa") + key_script{KC_TAB} +
                        typing("new.dat") + ENTER);
  // A new name comes back in capitals, as F10 gives every new name.
  EXPECT_EQ(e.dir.entries("saves"), std::set<std::string>{"NEW.DAT"});
  EXPECT_EQ(e.member_in_file("saves/NEW.DAT", "BootDelay"), "\x07");
  // A trailing blank the completion gave stays part of the name.
  e.dir.write("values .bms", "$BootDelay 9\r\n");
  e.command(KC_F6, key_script{KC_CTRL_END} + typing("val") + key_script{KC_TAB} + ENTER);
  EXPECT_EQ(e.member_now("BootDelay"), "\x09");
  EXPECT_EQ(e.image_changed(), 1);
}

// ---- the files of the run

// Beside the sample: prog.exe standing for the executable, loaded.bms read
// with F6 and saved.bms written with F5, links and a folder for other names
// of the same files; then an edit not yet saved.
void with_files_of_the_run(editor_on_sample& e) {
  e.dir.write("prog.exe", "the program");
  note_run_file(ROLE_EXECUTABLE, "palvane", in_file::open("prog.exe")->identity());
  e.dir.write("loaded.bms", "$BootDelay 5\r\n");
  e.command(KC_F6, typed("loaded.bms"));
  e.command(KC_F5, typed("saved.bms"));
  e.dir.make_dir("sub");
  ASSERT_EQ(::symlink("board.dat", (e.dir / "link.bms").c_str()), 0);
  ASSERT_EQ(::link((e.dir / "board.dat").c_str(), (e.dir / "hard.bms").c_str()), 0);
  ASSERT_EQ(::symlink("@0102.BCF", (e.dir / "desc.lnk").c_str()), 0);
  put_member_value(e.memb("BootDelay"), 7);
  e.image_changed() = 1;
}

// The text of the error box the command shows after the name, its lines
// joined; with a question on the screen too, that question after it.
std::string error_of(editor_on_sample& e, uint16_t key, const std::string& name) {
  std::string screen = e.screen_when_dry(key, typed(name));
  std::string text;
  bool in_box = false;
  for (int r = 0; r < 25; ++r) {
    std::string row = e.con().row_text(r);
    if (row.find("─Error─") != std::string::npos) {
      in_box = true;
      continue;
    }
    if (!in_box) continue;
    size_t from = row.find("│ │ "), to = row.rfind(" │ │");
    if (from == std::string::npos || to == std::string::npos || to <= from) break;
    std::string line = row.substr(from + std::strlen("│ │ "), to - from - std::strlen("│ │ "));
    trim_trailing_blanks(line);
    text += (text.empty() ? "" : " ") + line;
  }
  if (!in_box) return "(no error box)\n" + screen;
  if (screen.find("Replace it?") != std::string::npos) text += " (and a question)";
  return text;
}

TEST(FilesOfTheRun, NeitherSaveWritesOverAFileTheRunReadsByAnyName) {
  struct {
    const char* what;
    uint16_t key;
    std::string name;    // as typed
    const char* target;  // the file it leads to, which keeps its bytes
    std::string message;
  } cases[] = {
      {"F5 over the image", KC_F5, "board.dat", "board.dat",
       "Can't write BMS file board.dat: it is the binary file being edited."},
      {"F5 over the image in other letter case", KC_F5, "BOARD.DAT", "board.dat",
       "Can't write BMS file BOARD.DAT: it is the binary file being edited."},
      {"F5 through a symbolic link to the image", KC_F5, "link.bms", "board.dat",
       "Can't write BMS file link.bms: it is the binary file being edited."},
      {"F5 through a hard link to the image", KC_F5, "hard.bms", "board.dat",
       "Can't write BMS file hard.bms: it is the binary file being edited."},
      {"F5 over the image by a path through a folder", KC_F5, "./sub/../Board.Dat", "board.dat",
       "Can't write BMS file ./sub/../Board.Dat: it is the binary file being edited."},
      {"F5 over the image by a path with backslashes", KC_F5, "sub\\..\\BOARD.DAT", "board.dat",
       "Can't write BMS file sub\\..\\BOARD.DAT: it is the binary file being edited."},
      {"F5 over the description", KC_F5, "@0102.bcf", "@0102.BCF",
       "Can't write BMS file @0102.bcf: it is the description file."},
      {"F5 over the included file", KC_F5, "common.inc", "COMMON.INC",
       "Can't write BMS file common.inc: it is a file the description includes."},
      {"F5 over the executable", KC_F5, "prog.exe", "prog.exe",
       "Can't write BMS file prog.exe: it is this program's own executable."},
      {"F10 over the description", KC_F10, "@0102.bcf", "@0102.BCF",
       "Can't write DAT file @0102.BCF: it is the description file."},
      {"F10 through a link to the description", KC_F10, "desc.lnk", "@0102.BCF",
       "Can't write DAT file DESC.LNK: it is the description file."},
      {"F10 over the included file", KC_F10, "common.inc", "COMMON.INC",
       "Can't write DAT file COMMON.INC: it is a file the description includes."},
      {"F10 over the executable", KC_F10, "prog.exe", "prog.exe",
       "Can't write DAT file PROG.EXE: it is this program's own executable."},
      {"F10 over the BMS file loaded", KC_F10, "loaded.bms", "loaded.bms",
       "Can't write DAT file LOADED.BMS: it is a BMS file loaded in this run."},
      {"F10 over the BMS file saved", KC_F10, "saved.bms", "saved.bms",
       "Can't write DAT file SAVED.BMS: it is a BMS file saved in this run."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool to_the_end : {false, true}) {
      editor_on_sample e;
      ASSERT_NO_FATAL_FAILURE(e.start());
      ASSERT_NO_FATAL_FAILURE(with_files_of_the_run(e));
      const std::set<std::string> before = e.files();
      const std::string content = e.dir.read(c.target);
      const std::string edited = e.stored_image();
      if (!to_the_end) {
        // The refusal comes first: no question about replacing the file.
        EXPECT_EQ(error_of(e, c.key, c.name), c.message);
        continue;
      }
      e.command(c.key, typed(c.name) + ANY_KEY);
      EXPECT_EQ(e.files(), before);
      EXPECT_EQ(e.dir.read(c.target), content);
      EXPECT_EQ(e.dir.read("board.dat"), e.original);
      EXPECT_EQ(e.image_changed(), 1);
      EXPECT_EQ(get_member_value(e.memb("BootDelay")), 7u);
      EXPECT_EQ(e.stored_image(), edited);
    }
  }
}

// F5 over an earlier BMS file and F10 over the image by any of its names are
// those commands' own work; what the run knows follows each new file.
TEST(FilesOfTheRun, EachSaveStillReplacesItsOwnFilesAndKnowsTheNewOnes) {
  editor_on_sample e;
  ASSERT_NO_FATAL_FAILURE(e.start());
  ASSERT_NO_FATAL_FAILURE(with_files_of_the_run(e));
  for (const char* bms : {"loaded.bms", "saved.bms"}) {
    SCOPED_TRACE(bms);
    e.image_changed() = 1;
    e.command(KC_F5, typed(bms) + YES);
    EXPECT_NE(e.dir.read(bms).find("$BootDelay 7\r\n"), std::string::npos);
    EXPECT_EQ(e.image_changed(), 0);
  }
  e.image_changed() = 1;
  e.command(KC_F10, typed("link.bms") + YES);
  EXPECT_EQ(e.member_in_file("board.dat", "BootDelay"), "\x07");
  EXPECT_TRUE(std::filesystem::is_symlink(e.dir / "link.bms"));
  EXPECT_EQ(e.image_changed(), 0);
  // The save broke the hard link: the old file is still the image by that name.
  put_member_value(e.memb("BootDelay"), 8);
  e.command(KC_F10, typed("hard.bms") + YES);
  EXPECT_EQ(e.member_in_file("hard.bms", "BootDelay"), "\x08");

  put_member_value(e.memb("BootDelay"), 9);
  e.image_changed() = 1;
  struct {
    uint16_t key;
    const char* name;
    std::string message;
  } still_refused[] = {
      {KC_F5, "board.dat", "Can't write BMS file board.dat: it is the binary file being edited."},
      {KC_F5, "hard.bms", "Can't write BMS file hard.bms: it is the binary file being edited."},
      {KC_F10, "loaded.bms",
       "Can't write DAT file LOADED.BMS: it is a BMS file loaded in this run."},
      {KC_F10, "saved.bms", "Can't write DAT file SAVED.BMS: it is a BMS file saved in this run."},
  };
  for (const auto& c : still_refused) {
    SCOPED_TRACE(c.name);
    const std::string content = e.dir.read(c.name);
    EXPECT_EQ(error_of(e, c.key, c.name), c.message);
    e.command(c.key, typed(c.name) + ANY_KEY);
    EXPECT_EQ(e.dir.read(c.name), content);
    EXPECT_EQ(e.image_changed(), 1);
  }
}

// ---- the failure sweep

// F10 over the image and F5 over an old BMS file, with a fault at every
// file call of the save in turn, once or from then on, answered Fail or
// Retry. A save either ends whole, or leaves the old file as it was (the same
// file, bytes and time) with the edits still unsaved, and a save under
// another name then writes them.
void sweep_save(uint16_t key) {
  using testing::fault_plan;
  using testing::fault_seam;
  // R at the critical-error prompt, the counterpart of FAIL.
  const key_script RETRY{0x1352};
  const struct timespec old_time = {1234567890, 987654321};
  const std::string old_bms = "$BootDelay 9\r\n";
  // Retry together with a lasting fault is left out: the call would fail again after each answer
  // and use up the script.
  struct {
    bool persistent, retry;
  } modes[] = {{false, false}, {false, true}, {true, false}};
  int cases = 0;
  {
    const bool dat = key == KC_F10;
    const std::string target = dat ? "board.dat" : "board.bms";
    // F5 meets an existing board.bms and must confirm the replacement; F10 over the image's own
    // file asks nothing.
    const key_script start = dat ? ENTER : ENTER + YES;
    // A save without a fault: what every whole save writes, and its calls.
    std::string saved, clean_dir;
    // The file calls of a save without faults, in order. Their number sets how many runs the sweep
    // makes, and the kind and path of each decide below which keys a run needs.
    std::vector<fault_seam::failure> calls;
    // Gives each run the same starting point, so that one saved result can serve as the reference
    // for all of them. The BMS file is written before its time is set, since writing would renew
    // the time.
    auto edit = [&](editor_on_sample& e) {
      put_member_value(e.memb("BootDelay"), 7);
      std::memcpy(e.memb("SignOn")->memb_data, "Edited", 7);
      e.image_changed() = 1;
      if (!dat) e.dir.write(target, old_bms);
      // UTIME_OMIT leaves the access time alone; only the modification time is set.
      struct timespec times[2] = {{0, UTIME_OMIT}, old_time};
      ASSERT_EQ(::utimensat(AT_FDCWD, (e.dir / target).c_str(), times, 0), 0);
    };
    {
      editor_on_sample e;
      ASSERT_NO_FATAL_FAILURE(e.start());
      ASSERT_NO_FATAL_FAILURE(edit(e));
      // A default plan lets the calls through and just records them.
      fault_seam seam(fault_plan{});
      e.command(key, start);
      saved = e.dir.read(target);
      calls = fault_seam::trace();
      // The recorded paths belong to this run's temporary directory, and later runs have their
      // own. The test for the directory's flush must therefore compare with this path and not with
      // that of the current editor.
      clean_dir = e.dir.path();
      ASSERT_EQ(e.image_changed(), 0);
    }
    for (int err : testing::DEVICE_ERRORS) {
      for (auto mode : modes) {
        for (size_t k = 1; k <= calls.size(); ++k, ++cases) {
          // Calls are numbered from 1 in the fault plan, while the vector starts at 0.
          const fault_seam::failure call = calls[k - 1];
          SCOPED_TRACE(::testing::Message()
                       << target << ", errno " << err << (mode.persistent ? " from" : " at")
                       << " call " << k << " (" << testing::kind_name(call.kind) << " " << call.path
                       << ")" << (mode.retry ? ", Retry" : ", Fail"));
          editor_on_sample e;
          ASSERT_NO_FATAL_FAILURE(e.start());
          ASSERT_NO_FATAL_FAILURE(edit(e));
          const std::string edited = e.stored_image();
          struct stat before;
          ASSERT_EQ(::stat((e.dir / target).c_str(), &before), 0);
          const std::string old_content = e.dir.read(target);
          // The directory's flush comes after the rename: the new file is in place.
          const bool after_rename = call.kind == testing::IO_FSYNC && call.path == clean_dir;
          // A failed open goes to the error box without a question, and a failed flush of the
          // directory is passed over in silence. The other calls raise the critical-error prompt.
          const bool asked = call.kind != testing::IO_OPEN && !after_rename;
          // A failed close is answered with Fail even in the Retry mode, so it belongs to the
          // saves that do not complete.
          const bool retried = mode.retry && !mode.persistent && call.kind != testing::IO_CLOSE;
          // With Retry, a single failed write gives asked and retried, so the save is whole and
          // the F10 script is Enter, R. A failed open gives neither, and the script is Enter and a
          // key for the error box.
          const bool whole = after_rename || (asked && retried);
          key_script keys = start;
          if (asked) keys = keys + (retried ? RETRY : FAIL);
          if (!whole) keys = keys + ANY_KEY;  // the error box
          {
            fault_seam seam(fault_plan{.at = int(k), .persistent = mode.persistent, .err = err});
            e.command(key, keys);
            // Confirms that the run reached the same kind of call as the recorded one; otherwise
            // the keys and expectations worked out above would belong to another case.
            ASSERT_EQ(fault_seam::first().kind, call.kind);
          }
          struct stat after;
          ASSERT_EQ(::stat((e.dir / target).c_str(), &after), 0);
          // Holds for whole and failed saves alike: no temporary file may stay behind.
          EXPECT_EQ(e.files(), dat ? SAMPLE_FILES : with(SAMPLE_FILES, {"board.bms"}));
          if (whole) {
            EXPECT_TRUE(e.dir.read(target) == saved);
            EXPECT_EQ(e.image_changed(), 0);
            continue;
          }
          EXPECT_TRUE(e.dir.read(target) == old_content);
          // An equal inode number shows that the old file itself is still there and was not
          // replaced by a copy with the same content.
          EXPECT_EQ(after.st_ino, before.st_ino);
          EXPECT_EQ(after.st_mtim.tv_sec, old_time.tv_sec);
          EXPECT_EQ(after.st_mtim.tv_nsec, old_time.tv_nsec);
          EXPECT_EQ(e.image_changed(), 1);
          EXPECT_TRUE(e.stored_image() == edited);
          // The same edits under another name.
          e.command(key, typed(dat ? "other" : "other.bms"));
          // The fixed clock gives both saves the same stamp, so the bytes must equal those of the
          // save without a fault.
          EXPECT_TRUE(e.dir.read(dat ? "OTHER.DAT" : "other.bms") == saved);
          EXPECT_EQ(e.image_changed(), 0);
        }
      }
    }
  }
  ::testing::Test::RecordProperty("faulted_runs", cases);
}

TEST(FileCommands, AFaultAtAnyCallOfF10KeepsTheOldImageAndTheEdits) {
  sweep_save(KC_F10);
}

TEST(FileCommands, AFaultAtAnyCallOfF5KeepsTheOldBmsFileAndTheEdits) {
  sweep_save(KC_F5);
}

}  // namespace
}  // namespace pv
