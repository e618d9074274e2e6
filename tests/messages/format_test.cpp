#include "messages/format.h"

#include <gtest/gtest.h>
#include <sys/types.h>

#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cwchar>
#include <string>
#include <vector>

#include "messages/lay_out.h"
#include "messages/messages.h"
#include "messages/state.h"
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

// Escapes in capitals read as in small letters. A text of exactly 72
// characters is one line whatever its blanks; one more breaks it.
TEST(Formatter, CapitalEscapesAndTheWidthsEdge) {
  test_run run;
  struct {
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"A\\Sb\\TX\\Py\\\\", {"A b     XPALVANEy\\"}},
      {"one\\Ntwo", {"one", "two"}},
      {"\\j\\nx", {"j", "x"}},
      {rep('a', 40) + " " + rep('b', 31), {rep('a', 40) + " " + rep('b', 31)}},
      {rep('a', 40) + " " + rep('b', 32), {rep('a', 40), rep('b', 32)}},
      // A break at \t drops the tab, at a white-space character the character.
      {rep('x', 70) + "\\tY", {rep('x', 70), "Y"}},
      {rep('a', 60) + "\t" + rep('b', 20), {rep('a', 60), rep('b', 20)}},
      {"a\tb", {"a\tb"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lay_out(c.text.c_str()).lines, c.lines) << c.text;
  }
  EXPECT_EQ(lay_out("\\JCx").last, JUST_CENTRE);
  EXPECT_EQ(lay_out("\\jr\\jLx").last, JUST_LEFT);
}

// Not checked against their arguments by the compiler: the formats below hold
// conversions printf does not know on purpose.
std::string substituted_into(size_t size, const char* format, ...) {
  std::vector<char> buf(size);
  va_list ap;
  va_start(ap, format);
  substitute(buf.data(), size, format, ap);
  va_end(ap);
  return buf.data();
}

std::string substituted(const char* format, ...) {
  std::vector<char> buf(MESSAGE_BUFFER_SIZE);
  va_list ap;
  va_start(ap, format);
  substitute(buf.data(), buf.size(), format, ap);
  va_end(ap);
  return buf.data();
}

// Each conversion takes an argument of its own size, so the one after it
// still comes out right.
TEST(Substitution, EachConversionKind) {
  int count = 41;
  const std::string long_spec = "%" + rep('0', 70) + "5d|%d";
  struct {
    std::string got, want;
  } cases[] = {
      {substituted("as \\jc\\p\\n written"), "as \\jc\\p\\n written"},
      {substituted("100%% %d%%", 5), "100% 5%"},
      {substituted("%d %i %+d|%d", -5, 7, 3, 1), "-5 7 +3|1"},
      {substituted("%hhd %hd|%d", 300, 70000, 1), "44 4464|1"},
      {substituted("%ld %lld|%d", LONG_MIN, -(1LL << 40), 1),
       std::to_string(LONG_MIN) + " -1099511627776|1"},
      {substituted("%jd %zd %td|%d", INTMAX_MIN, ssize_t(-3), ptrdiff_t(-4), 1),
       std::to_string(INTMAX_MIN) + " -3 -4|1"},
      {substituted("%u %o %x %X %#o %04X|%d", 4000000000u, 8u, 255u, 255u, 8u, 0xABu, 1),
       "4000000000 10 ff FF 010 00AB|1"},
      {substituted("%lu %llx %jx %zu %tx|%d", ULONG_MAX, 1ULL << 40, UINTMAX_MAX, size_t(7),
                   ptrdiff_t(16), 1),
       std::to_string(ULONG_MAX) + " 10000000000 ffffffffffffffff 7 10|1"},
      {substituted("%c%-3c|%lc|%d", 'A', 'B', wint_t(L'C'), 1), "AB  |C|1"},
      {substituted("%s|%-6.3s|%5s|%ls|%d", "abc", "defgh", "ij", L"wide", 1),
       "abc|def   |   ij|wide|1"},
      {substituted("%p|%d", reinterpret_cast<void*>(0x1234), 1), "0x1234|1"},
      {substituted("%.2f %e %G %a %.2Lf|%d", 3.14159, 1.5, 0.0001, 1.0, 2.75L, 1),
       "3.14 1.500000e+00 0.0001 0x1p+0 2.75|1"},
      // A negative * width left-justifies; a negative * precision is none.
      {substituted("%*d|%*d|%.*s|%.*s", 4, 7, -3, 5, 2, "abc", -1, "abc"), "   7|5  |ab|abc"},
      // %n writes nothing anywhere and places nothing.
      {substituted("a%nb|%d", &count, 1), "ab|1"},
      // What is not a conversion stays as written; its * still takes an argument.
      {substituted("%q %5q %-08.3y %5% %*q|%d", 9, 1), "%q %5q %-08.3y %5% %*q|1"},
      {substituted("50%"), "50%"},
      {substituted("50%-5.2l"), "50%-5.2l"},
      // A conversion too long to rebuild takes its argument and places nothing.
      {substituted(long_spec.c_str(), 1, 2), "|2"},
      // An argument's backslashes show as typed; the format's are escapes.
      {substituted("\\n%s|%c|%d", "a\\b\\n", '\\', -1), "\\na\\\\b\\\\n|\\\\|-1"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
  EXPECT_EQ(count, 41);
}

// The buffer holds its size less the NUL; a doubled backslash that would only
// half fit is left out whole.
TEST(Substitution, CutToTheBuffer) {
  const std::string fits = rep('x', MESSAGE_BUFFER_SIZE - 1);
  const std::string past = rep('x', MESSAGE_BUFFER_SIZE);
  EXPECT_EQ(substituted(fits.c_str()), fits);
  EXPECT_EQ(substituted(past.c_str()), fits);
  EXPECT_EQ(substituted("%s", fits.c_str()), fits);
  EXPECT_EQ(substituted("%s", past.c_str()), fits);
  EXPECT_EQ(substituted("%s%s", past.c_str(), "more"), fits);

  struct {
    std::string got, want;
  } cases[] = {
      {substituted_into(6, "abcde"), "abcde"},
      {substituted_into(6, "abcdef"), "abcde"},
      {substituted_into(6, "%d", 123456), "12345"},
      {substituted_into(6, "%s", "abc\\"), "abc\\\\"},
      {substituted_into(6, "%s", "abcd\\"), "abcd"},
      {substituted_into(6, "%s!", "ab\\cd"), "ab\\\\c"},
      {substituted_into(6, "abcd\\\\"), "abcd\\"},
      {substituted_into(6, "100%%%d", 42), "100%4"},
      {substituted_into(1, "%s", "a"), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

}  // namespace
}  // namespace pv
