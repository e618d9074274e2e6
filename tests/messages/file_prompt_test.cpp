#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "messages/lay_out.h"
#include "messages/messages.h"
#include "testlib/harness.h"
#include "testlib/temp_dir.h"

namespace pv {
namespace {

using testing::test_run;

// A buffer of exactly largest bytes holding text, so that a write past it is caught.
std::unique_ptr<char[]> buffer_of(const std::string& text, int largest) {
  // The trailing parentheses zero the bytes, which supplies the NUL for text shorter than largest.
  // A size of 0 still gets one byte, so the prompt is handed a real address.
  std::unique_ptr<char[]> b(new char[largest > 0 ? largest : 1]());
  std::memcpy(b.get(), text.data(), std::min<size_t>(text.size(), size_t(largest)));
  return b;
}

void type(memory_console& con, const std::string& text) {
  con.push_text(text);
}

TEST(FilePrompt, WindowOnTheScreenWhileTyping) {
  test_run run;
  clear_screen(colour(CLR_BACKGROUND));
  auto name = buffer_of("BOARD.BMS", 60);
  // The script runs dry inside the prompt, which is then still on the screen.
  type(run.con(), "X");
  run.con().push_key(KC_END);
  EXPECT_THROW(prompt_filename(" Save to BMS file ", "Filename:", name.get(), 60), key_queue_empty);
  testing::expect_window_golden("file_prompt.txt", run.con(), 10);

  memory_console& con = run.con();
  EXPECT_EQ(con.attr_at(10, 5), 0x03);   // border: colour 4
  EXPECT_EQ(con.attr_at(10, 8), 0x0E);   // title: colour 1
  EXPECT_EQ(con.attr_at(11, 6), 0x0E);   // label: colour 1
  EXPECT_EQ(con.attr_at(11, 15), 0x0E);  // the blank after the label
  // The field, 57 wide, in the editing colour; the last interior column stays plain.
  for (int c = 16; c < 16 + 57; ++c) EXPECT_EQ(con.attr_at(11, c), 0x74) << c;
  EXPECT_EQ(con.attr_at(11, 73), 0x0E);
  // The cursor after the text, shown.
  EXPECT_EQ(con.cursor_row(), 11);
  EXPECT_EQ(con.cursor_col(), 16 + 9);
  EXPECT_TRUE(con.cursor_visible());
  EXPECT_EQ(std::string(name.get()), "BOARD.BMS");
}

TEST(FilePrompt, EnterKeepsTheTextAndTheWindowCloses) {
  test_run run;
  clear_screen(colour(CLR_BACKGROUND));
  const std::string before = run.con().screen_text();
  auto name = buffer_of("BOARD.DAT", 60);
  // Clears the offered name first. Without it the seven typed characters would overwrite the start
  // of BOARD.DAT and leave its tail, as in new.datAT.
  run.con().push_key(KC_CTRL_END);
  type(run.con(), "new.dat\r");
  EXPECT_EQ(prompt_filename(" Save to DAT file ", "Filename:", name.get(), 60), 13);
  EXPECT_EQ(std::string(name.get()), "new.dat");
  EXPECT_EQ(run.con().screen_text(), before);
  EXPECT_FALSE(run.con().cursor_visible());
}

TEST(FilePrompt, EscLeavesTheBufferAsItWas) {
  test_run run;
  auto name = buffer_of("BOARD.BMS", 60);
  type(run.con(), "zzz");
  run.con().push_key(KC_ESC);
  EXPECT_EQ(prompt_filename(" Load from BMS file ", "Filename:", name.get(), 60), 27);
  EXPECT_EQ(std::string(name.get()), "BOARD.BMS");
}

TEST(FilePrompt, NamesAreBoundedByTheBufferAlone) {
  struct {
    const char* what;
    int largest;
    size_t longest;  // bytes the prompt takes
  } cases[] = {
      {"60 bytes give 59", 60, 59},
      {"a small buffer keeps room for its NUL", 6, 5},
      // Too small a buffer leaves the field no cell, and what cannot show is not taken.
      {"a buffer of 3 takes nothing", 3, 0},
      {"a buffer of 1", 1, 0},
      {"no buffer room at all", 0, 0},
      {"the longest name Linux takes", PATH_MAX, PATH_MAX - 1},
      {"a larger buffer takes no more", PATH_MAX + 1000, PATH_MAX - 1},
  };
  const size_t typed = PATH_MAX + 10;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test_run run;
    auto name = buffer_of("", c.largest);
    type(run.con(), std::string(typed, 'n') + "\r");
    EXPECT_EQ(prompt_filename(" Save ", "Filename:", name.get(), c.largest), 13);
    if (c.largest > 0) {
      EXPECT_EQ(strnlen(name.get(), size_t(c.largest)), c.longest);
    }
    // Each byte past the limit beeps and is not taken.
    EXPECT_EQ(size_t(run.con().bells()), typed - c.longest);
    EXPECT_EQ(size_t(prompt_filename_room("Filename:", c.largest)), c.longest);
  }
}

// The field stays 57 cells wide at screen column 16; a longer name scrolls
// so that the cursor stays in it, and the end of the field never wraps the
// window.
TEST(FilePrompt, ALongNameScrollsInsideTheField) {
  std::string text;
  for (int i = 0; i < 100; ++i) text += char('!' + i % 90);
  struct step {
    const char* what;
    std::vector<uint16_t> keys;
    size_t first;  // the byte of the text in the field's first cell
    int cursor;    // the cursor's cell in the field
    int bells;
  };
  const step steps[] = {
      {"typed past the field, the cursor stays in its last cell", {}, 44, 56, 0},
      {"Home shows the start", {KC_HOME}, 0, 0, 0},
      {"Left at the start beeps", {KC_LEFT}, 0, 0, 1},
      {"Right up to the last cell moves only the cursor", std::vector<uint16_t>(56, KC_RIGHT), 0,
       56, 1},
      {"one more scrolls one byte", {KC_RIGHT}, 1, 56, 1},
      {"End shows the end", {KC_END}, 44, 56, 1},
      {"Left back to the first cell moves only the cursor", std::vector<uint16_t>(56, KC_LEFT), 44,
       0, 1},
      {"one more scrolls back one byte", {KC_LEFT}, 43, 0, 1},
      {"Right at the end beeps", {KC_END, KC_RIGHT}, 44, 56, 2},
  };
  // Each step is seen at the point where the script runs dry, inside the
  // prompt: the keys of the steps before it come first.
  std::vector<uint16_t> keys;
  for (const step& s : steps) {
    SCOPED_TRACE(s.what);
    keys.insert(keys.end(), s.keys.begin(), s.keys.end());
    test_run run;
    memory_console& con = run.con();
    clear_screen(colour(CLR_BACKGROUND));
    auto name = buffer_of("", PATH_MAX);
    type(con, text);
    for (uint16_t k : keys) con.push_key(k);
    EXPECT_THROW(prompt_filename(" Save ", "Filename:", name.get(), PATH_MAX), key_queue_empty);
    std::string shown = text.substr(s.first, 57);
    EXPECT_EQ(con.row_text(11),
              "     │Filename: " + shown + std::string(57 - shown.size(), ' ') + " │     ");
    EXPECT_TRUE(con.cursor_visible());
    EXPECT_EQ(con.cursor_row(), 11);
    EXPECT_EQ(con.cursor_col(), 16 + s.cursor);
    EXPECT_EQ(con.bells(), s.bells);
  }
}

// Deleting pulls the hidden start back in rather than leave the field
// half empty; what was typed is what comes back.
TEST(FilePrompt, DeletingInALongNameKeepsTheFieldFull) {
  std::string text;
  for (int i = 0; i < 100; ++i) text += char('!' + i % 90);
  struct {
    const char* what;
    std::vector<uint16_t> keys;
    std::string result;
    std::string shown;  // the field's cells at the end
  } cases[] = {
      {"Backspace at the end", {KC_BACKSPACE}, text.substr(0, 99), text.substr(43, 56) + " "},
      {"Backspace ten times", std::vector<uint16_t>(10, KC_BACKSPACE), text.substr(0, 90),
       text.substr(34, 56) + " "},
      {"Del at the start", {KC_HOME, KC_DEL}, text.substr(1), text.substr(1, 57)},
      {"Ctrl-End in the middle",
       {KC_HOME, KC_RIGHT, KC_RIGHT, KC_CTRL_END},
       text.substr(0, 2),
       text.substr(0, 2) + std::string(55, ' ')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool enter : {false, true}) {
      test_run run;
      memory_console& con = run.con();
      auto name = buffer_of("", PATH_MAX);
      type(con, text);
      for (uint16_t k : c.keys) con.push_key(k);
      if (!enter) {
        EXPECT_THROW(prompt_filename(" Save ", "Filename:", name.get(), PATH_MAX), key_queue_empty);
        EXPECT_EQ(con.row_text(11), "     │Filename: " + c.shown + " │     ");
        continue;
      }
      con.push_key(KC_ENTER);
      EXPECT_EQ(prompt_filename(" Save ", "Filename:", name.get(), PATH_MAX), 13);
      EXPECT_EQ(std::string(name.get()), c.result);
    }
  }
}

TEST(FilePrompt, ALongOfferedNameIsCutToWhatThePromptTakes) {
  struct {
    const char* what;
    std::string offered;  // in a buffer of 60 bytes
    uint16_t key;
    std::string result;
  } cases[] = {
      {"one that fits is kept whole, though the field shows 57", std::string(59, 'a'), KC_ENTER,
       std::string(59, 'a')},
      {"one that fills the buffer loses its last byte", std::string(60, 'a'), KC_ENTER,
       std::string(59, 'a')},
      {"ESC leaves it whole", std::string(60, 'a'), KC_ESC, std::string(60, 'a')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test_run run;
    auto name = buffer_of(c.offered, 60);
    run.con().push_key(c.key);
    prompt_filename(" Save ", "Filename:", name.get(), 60);
    EXPECT_EQ(std::string(name.get(), strnlen(name.get(), 60)), c.result);
  }
}

TEST(FilePrompt, ALongTitleIsCutOnTheBorder) {
  test_run run;
  auto name = buffer_of("", 60);
  std::string title(80, 'T');
  EXPECT_THROW(prompt_filename(title.c_str(), "Filename:", name.get(), 60), key_queue_empty);
  // 68 interior columns hold 64 title characters from column 7.
  EXPECT_EQ(run.con().char_at(10, 6), 0xC4);
  for (int c = 7; c < 7 + 64; ++c) EXPECT_EQ(run.con().char_at(10, c), 'T');
  EXPECT_EQ(run.con().char_at(10, 7 + 64), 0xC4);
}

// Keys the prompt has no use for beep and change nothing; only Enter
// accepts.
TEST(FilePrompt, OnlyEnterAcceptsAndEscCancels) {
  struct {
    uint16_t key;
    int bells;
  } cases[] = {
      {KC_SHIFT_TAB, 1}, {KC_UP, 1},  {KC_DOWN, 1},   {KC_F2, 1},   {KC_F5, 1},    {KC_F10, 1},
      {KC_F11, 1},       {KC_F12, 1}, {KC_CTRL_F, 1}, {KC_PGUP, 1}, {KC_MOUSE, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    test_run run;
    auto name = buffer_of("", PATH_MAX);
    type(run.con(), "ab");
    run.con().push_keys({c.key, 'c', KC_ENTER});
    EXPECT_EQ(prompt_filename(" Save ", "Filename:", name.get(), PATH_MAX), 13);
    EXPECT_EQ(std::string(name.get()), "abc");
    EXPECT_EQ(run.con().bells(), c.bells);
  }
}

// ---- completion

using testing::temp_dir;

// The current folder for the scope of a test.
class in_folder {
 public:
  explicit in_folder(const std::string& dir) {
    if (!::getcwd(old_, sizeof old_) || ::chdir(dir.c_str()) != 0) std::abort();
  }
  ~in_folder() {
    if (::chdir(old_) != 0) std::abort();
  }

 private:
  char old_[PATH_MAX] = {};
};

// The key codes that type these bytes, non-ASCII ones as the console gives them.
std::vector<uint16_t> keys_of(const std::string& bytes) {
  std::vector<uint16_t> out;
  for (char c : bytes) out.push_back(key_for_char(uint8_t(c)));
  return out;
}

// A folder with files, folders, hidden ones, a FIFO and a link to a folder.
void fill_folder(const temp_dir& d) {
  for (const char* f :
       {"alpha.txt", "gamma1.bms", "gamma2.bms", "with blank.bms", "draft ", "n\xC3\xA9.txt",
        ".hidden", "~/inner.txt", "beta/inner.txt", "beta/.secret", ".hdir/x"}) {
    std::string name = f;
    if (size_t slash = name.find('/'); slash != std::string::npos)
      d.make_dir(name.substr(0, slash));
    d.write(name, "");
  }
  d.make_dir("gammadir");
  ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("beta", (d / "link").c_str()), 0);
}

TEST(FilePrompt, TabCompletesTheNameBeforeTheCursor) {
  temp_dir d;
  ASSERT_NO_FATAL_FAILURE(fill_folder(d));
  in_folder here(d.path());
  struct {
    const char* what;
    std::string typed;
    std::vector<uint16_t> keys;  // after the typed bytes
    std::string result;
    int bells;
  } cases[] = {
      {"a single file whole", "al", {KC_TAB}, "alpha.txt", 0},
      {"a single folder with its slash", "be", {KC_TAB}, "beta/", 0},
      {"a link to a folder is a folder", "li", {KC_TAB}, "link/", 0},
      {"then on in the folder, its hidden entry left out",
       "be",
       {KC_TAB, KC_TAB},
       "beta/inner.txt",
       0},
      {"a hidden entry after its dot", "beta/.", {KC_TAB}, "beta/.", 1},
      {"a hidden entry whole", "beta/.s", {KC_TAB}, "beta/.secret", 0},
      {"several: what they share", "g", {KC_TAB}, "gamma", 0},
      {"several with nothing to add beep", "gamma", {KC_TAB}, "gamma", 1},
      {"no match beeps", "zz", {KC_TAB}, "zz", 1},
      {"everything in the folder, nothing shared", "", {KC_TAB}, "", 1},
      {"a FIFO is completed, never opened", "fi", {KC_TAB}, "fifo", 0},
      {"a blank inside the name", "wi", {KC_TAB}, "with blank.bms", 0},
      {"a blank at its end", "dr", {KC_TAB}, "draft ", 0},
      {"UTF-8 bytes as they are", "n", {KC_TAB}, "n\xC3\xA9.txt", 0},
      // The console gives a typed letter beyond ASCII in code page 437 (82h
      // is e acute); the name keeps it in UTF-8, as the file system does.
      {"a typed non-ASCII letter matches", "n\x82", {KC_TAB}, "n\xC3\xA9.txt", 0},
      {"a typed non-ASCII letter is kept in UTF-8", "caf\x82", {}, "caf\xC3\xA9", 0},
      {"hidden entries only after a dot", ".hi", {KC_TAB}, ".hidden", 0},
      {"a dot alone matches ., .. and the hidden", ".", {KC_TAB}, ".", 1},
      {"a hidden folder", ".hd", {KC_TAB}, ".hdir/", 0},
      {"two dots: the folder above", "..", {KC_TAB}, "../", 0},
      {"~ is a folder of that name", "~/i", {KC_TAB}, "~/inner.txt", 0},
      {"the folder named before the slash", "beta/i", {KC_TAB}, "beta/inner.txt", 0},
      {"an absolute folder", d.path() + "/al", {KC_TAB}, d.path() + "/alpha.txt", 0},
      {"a missing folder beeps", "nowhere/a", {KC_TAB}, "nowhere/a", 1},
      {"a file as the folder beeps", "alpha.txt/a", {KC_TAB}, "alpha.txt/a", 1},
      {"letter case counts", "AL", {KC_TAB}, "AL", 1},
      {"what follows the cursor stays after the completion",
       "alXYZ",
       {KC_LEFT, KC_LEFT, KC_LEFT, KC_TAB},
       "alpha.txtXYZ",
       0},
      {"the cursor goes after the completion", "be", {KC_TAB, 'Q'}, "beta/Q", 0},
      {"a Tab after another key is a first Tab again",
       "gamma",
       {KC_TAB, 'x', KC_BACKSPACE, KC_TAB},
       "gamma",
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test_run run;
    auto name = buffer_of("", PATH_MAX);
    for (uint16_t k : keys_of(c.typed)) run.con().push_key(k);
    for (uint16_t k : c.keys) run.con().push_key(k);
    run.con().push_key(KC_ENTER);
    EXPECT_EQ(prompt_filename(" Load ", "Filename:", name.get(), PATH_MAX), 13);
    EXPECT_EQ(std::string(name.get()), c.result);
    EXPECT_EQ(run.con().bells(), c.bells);
  }
}

// Bytes the console has no character for show as the field shows any byte:
// each in one cell, as its code page 437 character.
TEST(FilePrompt, ACompletedUtf8NameShowsByteForByte) {
  temp_dir d;
  ASSERT_NO_FATAL_FAILURE(fill_folder(d));
  in_folder here(d.path());
  test_run run;
  auto name = buffer_of("", PATH_MAX);
  run.con().push_keys({key_for_char('n'), KC_TAB});
  EXPECT_THROW(prompt_filename(" Load ", "Filename:", name.get(), PATH_MAX), key_queue_empty);
  const std::string cells = "n\xC3\xA9.txt";
  for (size_t i = 0; i < cells.size(); ++i)
    EXPECT_EQ(run.con().char_at(11, 16 + int(i)), uint8_t(cells[i])) << i;
  EXPECT_EQ(run.con().cursor_col(), 16 + int(cells.size()));
}

// A completion the prompt has no room for beeps and changes nothing.
TEST(FilePrompt, ACompletionPastTheLimitIsNotMade) {
  temp_dir d;
  ASSERT_NO_FATAL_FAILURE(fill_folder(d));
  in_folder here(d.path());
  struct {
    int largest;
    std::string typed, result;
    int bells;
  } cases[] = {
      {10, "al", "alpha.txt", 0},  // 9 bytes: just fits
      {9, "al", "al", 1},
      {10, "alXYZ", "alXYZ", 1},  // what follows the cursor counts too
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.largest);
    test_run run;
    auto name = buffer_of("", c.largest);
    for (uint16_t k : keys_of(c.typed)) run.con().push_key(k);
    if (c.typed == "alXYZ") run.con().push_keys({KC_LEFT, KC_LEFT, KC_LEFT});
    run.con().push_keys({KC_TAB, KC_ENTER});
    EXPECT_EQ(prompt_filename(" Load ", "Filename:", name.get(), c.largest), 13);
    EXPECT_EQ(std::string(name.get()), c.result);
    EXPECT_EQ(run.con().bells(), c.bells);
  }
}

TEST(FilePrompt, ASecondTabListsTheMatchesUntilAKey) {
  temp_dir d;
  ASSERT_NO_FATAL_FAILURE(fill_folder(d));
  in_folder here(d.path());
  const std::vector<uint16_t> two_tabs{key_for_char('g'), KC_TAB, KC_TAB};
  {
    test_run run;
    clear_screen(colour(CLR_BACKGROUND));
    auto name = buffer_of("", PATH_MAX);
    for (uint16_t k : two_tabs) run.con().push_key(k);
    EXPECT_THROW(prompt_filename(" Load ", "Filename:", name.get(), PATH_MAX), key_queue_empty);
    testing::expect_window_golden("box_matching_names.txt", run.con(), 10);
    EXPECT_EQ(run.con().attr_at(12, 4), colour(CLR_HELP));
    EXPECT_EQ(run.con().bells(), 0);
  }
  // Any key closes the box and is not typed; the prompt is as it was.
  for (bool enter : {false, true}) {
    test_run run;
    clear_screen(colour(CLR_BACKGROUND));
    auto name = buffer_of("", PATH_MAX);
    for (uint16_t k : two_tabs) run.con().push_key(k);
    run.con().push_key(key_for_char('x'));
    if (!enter) {
      EXPECT_THROW(prompt_filename(" Load ", "Filename:", name.get(), PATH_MAX), key_queue_empty);
      EXPECT_EQ(run.con().row_text(11), "     │Filename: gamma" + std::string(52, ' ') + " │     ");
      EXPECT_EQ(run.con().row_text(13), std::string(80, ' '));
      EXPECT_EQ(run.con().cursor_col(), 16 + 5);
      EXPECT_TRUE(run.con().cursor_visible());
      continue;
    }
    run.con().push_key(KC_ENTER);
    EXPECT_EQ(prompt_filename(" Load ", "Filename:", name.get(), PATH_MAX), 13);
    EXPECT_EQ(std::string(name.get()), "gamma");
  }
}

// The box holds 23 lines: as many names as fit, and when they do not all
// fit, a last line counting the rest.
TEST(FilePrompt, TheListShowsWhatFitsAndCountsTheRest) {
  for (int count : {23, 24, 300}) {
    SCOPED_TRACE(count);
    temp_dir d;
    // Made in reverse, so that the listing's order is not the folder's.
    for (int i = count - 1; i >= 0; --i) d.write("m" + std::to_string(1000 + i), "");
    in_folder here(d.path());
    test_run run;
    auto name = buffer_of("", PATH_MAX);
    run.con().push_keys({key_for_char('m'), KC_TAB, KC_TAB});
    EXPECT_THROW(prompt_filename(" Load ", "Filename:", name.get(), PATH_MAX), key_queue_empty);
    memory_console& con = run.con();
    EXPECT_NE(con.row_text(0).find("Matching names"), std::string::npos);
    EXPECT_NE(con.row_text(24).find("Press any key to continue"), std::string::npos);
    int names = count <= 23 ? count : 22;
    const std::string blank(72, ' ');
    auto line = [&](const std::string& text) {
      return "  │ " + text + blank.substr(text.size()) + " │  ";
    };
    for (int i = 0; i < names; ++i)
      EXPECT_EQ(con.row_text(1 + i), line("m" + std::to_string(1000 + i))) << i;
    if (count > 23) {
      EXPECT_EQ(con.row_text(23), line("and " + std::to_string(count - 22) + " more"));
    }
  }
}

TEST(FilePrompt, AnUnreadableFolderBeeps) {
  temp_dir d;
  d.make_dir("locked");
  d.write("locked/file.txt", "");
  ASSERT_EQ(::chmod((d / "locked").c_str(), 0), 0);
  testing::as_unprivileged user;
  if (!user.ok()) GTEST_SKIP() << "running as root and cannot take another user id";
  test_run run;
  auto name = buffer_of("", PATH_MAX);
  std::string typed = d / "locked/f";
  for (uint16_t k : keys_of(typed)) run.con().push_key(k);
  run.con().push_keys({KC_TAB, KC_TAB, KC_ENTER});
  EXPECT_EQ(prompt_filename(" Load ", "Filename:", name.get(), PATH_MAX), 13);
  EXPECT_EQ(std::string(name.get()), typed);
  EXPECT_EQ(run.con().bells(), 2);
}

}  // namespace
}  // namespace pv
