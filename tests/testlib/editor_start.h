// Editor tests: a fresh run on the editor's screen, as the driver starts it,
// and key scripts typed as text.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "console/keys.h"
#include "editor/scrnutil.h"
#include "messages/messages.h"
#include "testlib/harness.h"
#include "testlib/sample.h"

namespace pv::testing {

// On the sample in dir, on a screen of that size. Use it under
// ASSERT_NO_FATAL_FAILURE.
inline void start_on_sample(std::unique_ptr<test_run>& run, const std::string& dir,
                            int rows = SCREEN_ROWS, int cols = SCREEN_COLS) {
  run.reset();
  run = std::make_unique<test_run>(
      test_run::options{.editor_screen = true, .rows = rows, .cols = cols});
  ASSERT_NO_FATAL_FAILURE(load_sample(dir));
  show_status();
}

// On dir's @0102.BCF over a small image of its own (load_described).
inline void start_on_description(std::unique_ptr<test_run>& run, const std::string& dir,
                                 std::vector<uint8_t>& buf, uint16_t length) {
  run.reset();
  run = std::make_unique<test_run>(test_run::options{.editor_screen = true});
  try {
    load_described(dir, buf, length);
  } catch (const key_queue_empty&) {
    FAIL() << run->con().screen_text();
  }
  show_status();
}

inline uint16_t key(char c) {
  return key_for_char(uint8_t(c));
}

inline std::vector<uint16_t> typed(const std::string& text) {
  std::vector<uint16_t> keys;
  for (char c : text) keys.push_back(key(c));
  return keys;
}

// Key scripts joined one after the other.
inline std::vector<uint16_t> script(std::initializer_list<std::vector<uint16_t>> parts) {
  std::vector<uint16_t> keys;
  for (const auto& p : parts) keys.insert(keys.end(), p.begin(), p.end());
  return keys;
}

}  // namespace pv::testing
