#include "messages/format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "messages/lay_out.h"
#include "messages/messages.h"
#include "testlib/harness.h"

namespace pv {
namespace {

using testing::cols;
using testing::lay_out;
using testing::rep;
using testing::test_run;

TEST(Formatter, LaysOutEscapesAndBreaks) {
  test_run run;
  struct {
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"ABC", {"ABC"}},
      {"\\q", {"\\q"}},
      {"\\jx", {"jx"}},
      {"a\\\\b", {"a\\b"}},
      {"tail\\", {"tail\\"}},
      {"one\\ntwo", {"one", "two"}},
      {"one\\n", {"one"}},
      {"one\\n\\ntwo", {"one", "", "two"}},
      {"\\sA\\sB", {"A B"}},
      {"\\tX", {rep(' ', 8) + "X"}},
      {"ab\\tX", {"ab" + rep(' ', 6) + "X"}},
      {"abcdefgh\\tX", {"abcdefgh" + rep(' ', 8) + "X"}},
      {"run \\p here", {"run PALVANE here"}},
      {rep('x', 80), {rep('x', 72), rep('x', 8)}},
      {rep('a', 60) + " " + rep('b', 20), {rep('a', 60), rep('b', 20)}},
      // A break at \p moves the whole name; at \s the next line starts with it.
      {rep('a', 68) + "\\p", {rep('a', 68), "PALVANE"}},
      {rep('a', 60) + " " + rep('b', 8) + "\\p!", {rep('a', 60) + " " + rep('b', 8), "PALVANE!"}},
      {rep('a', 70) + "\\sbbbbb", {rep('a', 70), "bbbbb"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lay_out(c.text.c_str()).lines, c.lines) << c.text;
  }
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  return out;
}

// Texts that sent the formatter round for ever or lost characters: each ends
// with every character in its place, laid out alone, in batch mode and on the
// screen.
TEST(Formatter, EveryTextEndsWithEveryCharacter) {
  const std::string long_name = rep('p', 75);
  struct {
    std::string name;  // what \p shows
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      // The usage text's first line under a 75-character program name.
      {long_name, "\\p [name of binary file]", {rep('p', 72), "ppp [name of binary file]"}},
      {long_name, "run \\p here", {"run ", rep('p', 72), "ppp here"}},
      {long_name, "\\p\\p", {rep('p', 72), "ppp", rep('p', 72), "ppp"}},
      {rep('p', 150), "\\p.", {rep('p', 72), rep('p', 72), "pppppp."}},
      {rep('p', 72), "\\p!", {rep('p', 72), "!"}},
      {"PALVANE", rep('a', 65) + "\\p!", {rep('a', 65), "PALVANE!"}},
      // A break point with nothing placed before it is no break.
      {"PALVANE", "\\s" + rep('x', 80), {rep('x', 72), rep('x', 8)}},
      {"PALVANE",
       "Keys:\\s" + rep('-', 100) + "\\sEnd",
       {"Keys:", rep('-', 72), rep('-', 28) + " End"}},
      {"PALVANE", "\\t" + rep('x', 80), {rep(' ', 8) + rep('x', 64), rep('x', 16)}},
      {"PALVANE", " " + rep('x', 80), {" " + rep('x', 71), rep('x', 9)}},
      {"PALVANE", rep('x', 200), {rep('x', 72), rep('x', 72), rep('x', 56)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    test_run run({.batch = true});
    the<message_state>().program_base = c.name;
    EXPECT_EQ(lay_out(c.text.c_str()).lines, c.lines);
    show_text_window("Help", nullptr, c.text.c_str(), CLR_HELP);
    EXPECT_EQ(run.batch_text(), "Help: " + joined(c.lines) + "\n");
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    test_run run;
    the<message_state>().program_base = c.name;
    window* w = open_text_window("Help", nullptr, c.text.c_str(), CLR_HELP);
    ASSERT_EQ(w->bottom - w->top + 1, int(c.lines.size()));
    for (size_t k = 0; k < c.lines.size(); ++k) {
      std::string want = c.lines[k] + rep(' ', FORMAT_WIDTH - int(c.lines[k].size()));
      EXPECT_EQ(cols(run.con(), w->top + int(k), 4, FORMAT_WIDTH), want) << k;
    }
    close_window(w);
  }
}

TEST(Formatter, JustificationCarriesOverLinesNotTexts) {
  test_run run;
  EXPECT_EQ(lay_out("\\jcA\\nB").last, JUST_CENTRE);
  EXPECT_EQ(lay_out("\\JRx").last, JUST_RIGHT);
  EXPECT_EQ(lay_out("B").last, JUST_LEFT);

  window* w = open_text_window(nullptr, nullptr, "\\jcA\\nB", CLR_HELP);
  // Interior columns 3..76, text from column 1: a centred letter after 35 blanks.
  EXPECT_EQ(run.con().char_at(11, 4 + 35), 'A');
  EXPECT_EQ(run.con().char_at(12, 4 + 35), 'B');
  close_window(w);
  w = open_text_window(nullptr, nullptr, "C", CLR_HELP);
  EXPECT_EQ(run.con().char_at(12, 4), 'C');
  close_window(w);
}

}  // namespace
}  // namespace pv
