/*
 * Checks what the user sees and answers: text windows, message boxes, the yes-or-no question, the
 * critical-error prompt, the out-of-memory report and the memory usage pages. A test_run stands in
 * for the screen and keyboard, or in batch mode collects the text that would have been shown. Keys
 * have to be pushed before the call that waits for them. When the queue runs dry the wait throws
 * key_queue_empty and leaves the box drawn, which is how several tests get to read its rows.
 */
#include "messages/messages.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "messages/lay_out.h"
#include "testlib/harness.h"
#include "testlib/temp_dir.h"

namespace pv {
namespace {

using testing::cols;
using testing::lay_out;
using testing::rep;
using testing::test_run;

// The text area is 72 columns wide and starts at column 4. Centring ABC leaves (72 - 3) / 2 = 34
// blanks before it, right-justifying 72 - 3 = 69.
TEST(TextWindow, CentresAndRightJustifies) {
  test_run run;
  window* w = open_text_window(nullptr, nullptr, "\\jcABC", CLR_HELP);
  EXPECT_EQ(cols(run.con(), 12, 4, 37), rep(' ', 34) + "ABC");
  close_window(w);
  w = open_text_window(nullptr, nullptr, "\\jrABC", CLR_HELP);
  EXPECT_EQ(cols(run.con(), 12, 4, 72), rep(' ', 69) + "ABC");
  close_window(w);
}

// The first text row is 12 less half the line count, rounded down: 13 lines give 12 - 6 = 6, so
// rows 6 to 18. Forty lines are cut to rows 1 to 23, which leaves rows 0 and 24 for the border.
// The break that ends each text adds no empty line.
TEST(TextWindow, PlacedAroundRowTwelve) {
  test_run run;
  struct {
    int lines, top, bottom;
  } cases[] = {{1, 12, 12}, {2, 11, 12}, {3, 11, 13}, {13, 6, 18}, {40, 1, 23}};
  for (const auto& c : cases) {
    std::string text;
    for (int i = 0; i < c.lines; ++i) text += "line\\n";
    window* w = open_text_window("T", "F", text.c_str(), CLR_HELP);
    EXPECT_EQ(w->top, c.top) << c.lines;
    EXPECT_EQ(w->bottom, c.bottom) << c.lines;
    EXPECT_EQ(w->left, 3);
    EXPECT_EQ(w->right, 76);
    close_window(w);
  }
}

// The single key queued at the start is still there for show_info, so opening a window by itself
// takes no key.
TEST(TextWindow, ShowsTitleFooterAndWaitsForAKey) {
  test_run run;
  run.con().push_key(KC_ENTER);
  window* w = open_text_window("Status", "Press a key to continue", "Hello", CLR_HELP);
  std::string top = run.con().row_text(11);
  std::string bottom = run.con().row_text(13);
  EXPECT_EQ(top.find("  ┌─Status──"), 0u);
  EXPECT_NE(bottom.find("─Press a key to continue──┘"), std::string::npos);
  EXPECT_EQ(run.con().row_text(12).find("  │ Hello   "), 0u);
  EXPECT_EQ(run.con().attr_at(12, 5), 0x17);
  close_window(w);
  uint16_t key = show_info("Hello");
  EXPECT_EQ(key, KC_ENTER);
  EXPECT_EQ(run.con().keys_left(), 0u);
}

// The exit comes only after the one key wait, so the user gets to read the box first.
TEST(Messages, FatalShowsItsBoxAndEndsWithThree) {
  test_run run;
  run.con().push_key(KC_ENTER);
  int code = run.exit_code_of([] { fatal("Binary file %s not found", "ROM"); });
  EXPECT_EQ(code, 3);
  EXPECT_EQ(run.con().key_waits(), 1);
}

// Without a screen nothing waits for a key: a status is dropped, a confirmation answers 0 and
// leaves no text, and the fatal kinds still exit with 3. Justification escapes vanish without
// moving the text, while typed leading blanks stay.
TEST(Messages, BatchModeWritesWaitingKindsToTheStream) {
  test_run run({.batch = true});
  EXPECT_EQ(run.exit_code_of([] { fatal("Binary file %s not found", "nosuch"); }), 3);
  show_warning("two\\nlines");
  show_status("\\jcnot written");
  EXPECT_EQ(confirm("Quit?"), 0);
  show_text_window("Usage", nullptr, "\\jccentred\\n\\jl  kept", CLR_HELP);
  EXPECT_EQ(run.exit_code_of([] { assertion_failed("x > 0", "bcf.cpp", 12); }), 3);
  EXPECT_EQ(run.batch_text(),
            "Fatal error: Binary file nosuch not found\n"
            "Warning: two\nlines\n"
            "Usage: centred\n  kept\n"
            "Assertion failure: x > 0, file bcf.cpp, line 12\n");
  EXPECT_EQ(run.con().key_waits(), 0);
}

// Arguments show as typed in every kind of message; only the format's own
// escapes lay the text out.
TEST(Messages, ArgumentsShowAsTyped) {
  test_run run({.batch = true});
  show_error("Bad option: %s", "/x\\jc\\p\\n\\");
  show_info("progname: %s\\nbinname: %s\\n", "pal\\vane", "sub\\Sample.Dat");
  show_warning("%s and %c and %-6.3s| %5s %%d", "\\\\", '\\', "a\\bcd", "\\t");
  // The last argument is itself %s and comes out unchanged, since arguments are not scanned for
  // conversions.
  show_warning("%*d|%.*s|%lu|%04X|%s", 4, 7, 2, "\\s\\s", 12ul, 0xABu, "%s");
  EXPECT_EQ(run.exit_code_of([] { assertion_failed("c != '\\\\'", "util.cpp", 9); }), 3);
  EXPECT_EQ(run.exit_code_of([] { fatal("Binary file %s not found", "C:\\NEW\\TEST.DAT"); }), 3);
  // fatal_text substitutes nothing, so its %s stays, but its escapes still break the line.
  EXPECT_EQ(run.exit_code_of([] { fatal_text("100%s\\nkept"); }), 3);
  EXPECT_EQ(run.batch_text(),
            "Error: Bad option: /x\\jc\\p\\n\\\n"
            "Status: progname: pal\\vane\nbinname: sub\\Sample.Dat\n"
            "Warning: \\\\ and \\ and a\\b   |    \\t %d\n"
            "Warning:    7|\\s|12|00AB|%s\n"
            "Assertion failure: c != '\\\\', file util.cpp, line 9\n"
            "Fatal error: Binary file C:\\NEW\\TEST.DAT not found\n"
            "Fatal error: 100%s\nkept\n");
}

TEST(Messages, ArgumentsShowAsTypedOnTheScreen) {
  test_run run;
  show_status("\\jcSaving binary file %s", "C:\\NEW\\TEST.DAT");
  std::string saving = "Saving binary file C:\\NEW\\TEST.DAT";
  // The saved name makes 34 characters, so the text starts at column 4 + (72 - 34) / 2 = 23. With
  // its backslashes counted double it would start further left.
  EXPECT_EQ(cols(run.con(), 12, 4 + (FORMAT_WIDTH - int(saving.size())) / 2, int(saving.size())),
            saving);
  show_status();
  EXPECT_THROW(confirm("File %s already exists.  Replace it?", "dir\\n\\ROM.DAT"), key_queue_empty);
  std::string asked = "File dir\\n\\ROM.DAT already exists.  Replace it?";
  EXPECT_EQ(cols(run.con(), 12, 4, int(asked.size())), asked);
}

TEST(Messages, OverlongTextsAreCut) {
  test_run run({.batch = true});
  std::string big(5000, 'x');
  show_error("%s", big.c_str());
  // The 1999 characters that fit, laid out in lines of 72.
  std::string out = run.batch_text();
  size_t xs = 0;
  for (char c : out) xs += c == 'x';
  EXPECT_EQ(xs, 1999u);

  // An argument's backslash that would only half fit is left out, not cut in
  // two; the format's own lone one at the cut shows as itself.
  test_run cut({.batch = true});
  // 1998 characters plus a doubled backslash need 2000 places, one more than the 1999 there are.
  show_error("%s", (std::string(1998, 'z') + "\\").c_str());
  show_error("%s\\\\", std::string(1998, 'y').c_str());
  out = cut.batch_text();
  EXPECT_EQ(std::count(out.begin(), out.end(), 'z'), 1998);
  EXPECT_NE(out.find("zz\nError: "), std::string::npos);
  EXPECT_EQ(std::count(out.begin(), out.end(), 'y'), 1998);
  EXPECT_EQ(out.substr(out.size() - 3), "y\\\n");
}

TEST(Confirm, OnlyItsKeysAnswer) {
  test_run run;
  // The first four keys must be passed over and only F10 answers. Had an earlier one been taken,
  // keys would be left in the queue.
  run.con().push_keys({KC_ENTER, 0x3920, 0x001B, 0x1E61, KC_F10});
  EXPECT_EQ(confirm("Quit without saving changes?"), 1);
  EXPECT_EQ(run.con().keys_left(), 0u);
  struct {
    uint16_t key;
    // The low byte is the typed character, so both cases of Y give 1, and Esc and both cases of N
    // give 0.
    int answer;
  } cases[] = {{0x1559, 1}, {0x1579, 1}, {KC_ESC, 0}, {0x314E, 0}, {0x316E, 0}};
  for (const auto& c : cases) {
    run.con().push_key(c.key);
    EXPECT_EQ(confirm("Sure?"), c.answer) << std::hex << c.key;
  }
}

TEST(CriticalError, PromptNamesTheAllowedAnswers) {
  test_run run({.editor_screen = true});
  struct {
    uint16_t word, code;
    std::vector<uint16_t> keys;
    const char *line0, *line1;
    int action;
  } cases[] = {
      {DEV_CHAR_DEVICE | DEV_WRITING | DEV_RETRY_OK | DEV_FAIL_OK,
       10,
       {0x1769, 0x2166},
       "Write fault",
       "Abort, Retry, Fail?",
       CE_FAIL},
      {DEV_CHAR_DEVICE | DEV_RETRY_OK,
       11,
       {0x1769, 0x2166, 0x1372},
       "Read fault",
       "Abort, Retry?",
       CE_RETRY},
      {DEV_WRITING | DEV_RETRY_OK | DEV_IGNORE_OK | DEV_FAIL_OK | 2,
       0,
       {0x1769},
       "Write protect error writing drive C",
       "Abort, Retry, Ignore, Fail?",
       CE_IGNORE},
      {DEV_RETRY_OK | 0, 2, {0x1E41}, "Not ready error reading drive A", "Abort, Retry?", CE_ABORT},
  };
  // A key for an answer the word does not allow is read and ignored: in the second case i and f
  // pass before r is taken. Abort needs no flag, as the last case shows.
  for (const auto& c : cases) {
    for (uint16_t k : c.keys) run.con().push_key(k);
    int action = critical_error_handler(c.word, c.code, nullptr);
    EXPECT_EQ(action, c.action) << c.line0;
    EXPECT_EQ(run.con().keys_left(), 0u);
  }
}

// The box's text, checked on the screen while it is up: the key script
// runs dry at the wait, which leaves the box drawn.
TEST(CriticalError, BoxText) {
  test_run run({.editor_screen = true});
  EXPECT_THROW(critical_error_handler(DEV_CHAR_DEVICE | DEV_WRITING | DEV_RETRY_OK | DEV_FAIL_OK,
                                      10, nullptr),
               key_queue_empty);
  EXPECT_EQ(run.con().row_text(7).find("│Write fault         "), 14u);
  EXPECT_EQ(run.con().row_text(8).find("│Abort, Retry, Fail? "), 14u);
  EXPECT_EQ(run.con().row_text(6).find("┌──"), 14u);
}

// No key is queued, so the handler has to decide alone: fail where the word allows it, otherwise
// abort.
TEST(CriticalError, BatchAnswersFailOrAbort) {
  test_run run({.batch = true});
  EXPECT_EQ(critical_error_handler(DEV_CHAR_DEVICE | DEV_RETRY_OK | DEV_FAIL_OK, 10, nullptr),
            CE_FAIL);
  EXPECT_EQ(critical_error_handler(DEV_CHAR_DEVICE | DEV_RETRY_OK, 10, nullptr), CE_ABORT);
}

TEST(OutOfMemory, ReportsInThePreparedWindow) {
  test_run run({.editor_screen = true});
  // The report's window has to exist before memory runs out, because making it then might fail
  // too.
  ASSERT_NE(the<message_state>().oom_window, nullptr);
  // Only the failing kind of block is refused; the report's own window is not.
  the<alloc_state>().refuse = [](size_t, int category) { return category == CAT_TEMPORARY; };
  EXPECT_THROW(alloc_mem(10, CAT_TEMPORARY), key_queue_empty);
  EXPECT_NE(run.con().row_text(12).find("Unable to allocate memory"), std::string::npos);
  EXPECT_NE(run.con().row_text(11).find("Fatal error"), std::string::npos);
  EXPECT_NE(run.con().row_text(13).find("Press a key to exit the program"), std::string::npos);
  // The refusal is still in force, so the same allocation fails again, this time with a key to end
  // the wait.
  run.con().push_key(KC_ENTER);
  EXPECT_EQ(run.exit_code_of([] { alloc_mem(10, CAT_TEMPORARY); }), 3);
}

TEST(OutOfMemory, WindowsPastTheRegistryCapacity) {
  test_run run({.editor_screen = true});
  run.con().push_key(KC_ENTER);
  int code = run.exit_code_of([] {
    // The count has to stay above the registry's capacity, or the loop ends without the exit
    // expected here.
    for (int i = 0; i < 200; ++i) new_window(5, 5, 6, 6, 7, 1, 7, -1, nullptr);
  });
  EXPECT_EQ(code, 3);
  EXPECT_NE(run.con().screen_text().find("Unable to allocate memory"), std::string::npos);
}

TEST(MemoryReport, ListsEveryCategory) {
  test_run run;
  // Totals print as six hexadecimal digits, so 0x20000 reads 020000.
  the<alloc_state>().alloc_totals[0x03] = 0x20000;
  std::string first = memory_usage_text(1);
  std::string second = memory_usage_text(2);
  EXPECT_EQ(first.find("Memory Usage:\\n[00] Temporary allocations      =000000\\n"), 0u);
  EXPECT_NE(first.find("[03] FILE:    image of DAT file =020000\\n"), std::string::npos);
  EXPECT_NE(first.find("[0D] BCF:     create_new_field()="), std::string::npos);
  EXPECT_EQ(second.find("Memory Usage: (cont'd)\\n[0E] BCF: create_multiple_fields="), 0u);
  EXPECT_NE(second.find("[1E] BCF: create_multiple_lines =000000\\n"), std::string::npos);
  // One heading and categories 00 to 0D make 1 + 14 lines; the second page has 1 + 17, for 0E to
  // 1E.
  EXPECT_EQ(lay_out(first.c_str()).lines.size(), 15u);
  EXPECT_EQ(lay_out(second.c_str()).lines.size(), 18u);
}

}  // namespace
}  // namespace pv

namespace pv {
namespace {

// How many of the coming writes fail with ENOSPC; at zero they go through to the real call.
int enospc_left = 0;
ssize_t full_disk_write(int fd, const void* buf, size_t n) {
  if (enospc_left > 0) {
    --enospc_left;
    errno = ENOSPC;
    return -1;
  }
  return ::write(fd, buf, n);
}

// A full disk during a save reaches the box; its answer decides.
TEST(CriticalError, FailingWriteAsksTheUser) {
  testing::test_run run({.editor_screen = true});
  testing::temp_dir dir;
  dir.write("ROM.DAT", "old");
  // The table of calls is shared, so the original is kept and put back at the end for the tests
  // that follow.
  io_calls saved = io();
  io().write = full_disk_write;
  struct {
    uint16_t key;
    bool saved;
    const char* content;
  } cases[] = {{0x1372 /* r */, true, "new"}, {0x2166 /* f */, false, "old"}};
  for (const auto& c : cases) {
    dir.write("ROM.DAT", "old");
    // One failure per case: r repeats the write, which now succeeds, while f gives up the save and
    // the old contents remain. A second question would find no key.
    enospc_left = 1;
    run.con().push_key(c.key);
    auto out = create_file(dir / "ROM.DAT");
    ASSERT_TRUE(out);
    bool ok = out->put_text("new") && out->commit();
    EXPECT_EQ(ok, c.saved);
    EXPECT_EQ(dir.read("ROM.DAT"), c.content);
    EXPECT_EQ(run.con().keys_left(), 0u);
  }
  io() = saved;
}

}  // namespace
}  // namespace pv
