// Texts laid out by the formatter, line by line, and what a text window put
// on the screen.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "messages/format.h"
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

}  // namespace pv::testing
