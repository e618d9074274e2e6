// The token reader's output as text, for tests of what a description reads as.
#pragma once

#include <string>
#include <vector>

#include "bcf/bcffile.h"
#include "messages/messages.h"
#include "support/base.h"
#include "testlib/harness.h"

namespace pv::testing {

using strings = std::vector<std::string>;

// The next token; strings carry "s:", the end of input is "<end>".
inline std::string next_token_text() {
  char buf[TOKEN_SIZE];
  int type = next_token(buf);
  if (type == TT_NONE) return "<end>";
  return (type == TT_STRING ? "s:" : "") + std::string(buf);
}

// The tokens up to the end of input.
inline strings rest_of_tokens() {
  strings out;
  for (std::string t = next_token_text(); t != "<end>"; t = next_token_text()) out.push_back(t);
  return out;
}

// The message of the fatal end that f must come to.
template <class Run, class F>
std::string fatal_message_of(Run& run, F&& f) {
  EXPECT_EQ(run.exit_code_of(f), 3);
  return last_text();
}

}  // namespace pv::testing
