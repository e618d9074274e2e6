// Texts laid out by the formatter, line by line, and what a text window put
// on the screen.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "messages/format.h"
#include "testlib/golden.h"
#include "testlib/harness.h"

namespace pv::testing {

struct laid_out {
  std::vector<std::string> lines;
  justification last;
};

// A formatter that stopped moving on fails here instead of hanging.
inline laid_out lay_out(const char* text) {
  laid_out out;
  char line[FORMAT_WIDTH + 1];
  format_state state;
  while (*text && out.lines.size() < 1000) {
    text = format_line(text, line, state);
    out.lines.push_back(line);
  }
  EXPECT_EQ(*text, 0) << "the formatter stopped moving on";
  out.last = state.just;
  return out;
}

inline std::string rep(char c, int n) {
  return std::string(n, c);
}

// Screen columns as their character bytes.
inline std::string cols(memory_console& con, int row, int from, int n) {
  std::string out;
  for (int c = from; c < from + n; ++c) out += char(con.char_at(row, c));
  return out;
}

// A window alone on a blank screen from first_row on: its rows down to the
// last one that is not blank are the golden file's, and the rows above it
// are blank. The window's last row.
inline int expect_window_golden(const std::string& name, memory_console& con, int first_row) {
  const std::string blank(80, ' ');
  int last = 24;
  while (last >= first_row && con.row_text(last) == blank) --last;
  for (int r = 0; r < first_row; ++r) EXPECT_EQ(con.row_text(r), blank) << "row " << r;
  std::string window;
  for (int r = first_row; r <= last; ++r) window += con.row_text(r) + "\n";
  expect_golden(name, window);
  return last;
}

}  // namespace pv::testing
