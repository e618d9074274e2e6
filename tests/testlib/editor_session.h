// Editor tests over the main loop: a session on the sample or on a
// description of the test's own, a script replayed from a fresh start each
// time, and what the screen and the cursor show where the script runs dry,
// as a user who stops typing sees them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "console/keys.h"
#include "editor/tzrwind.h"
#include "testlib/editor_start.h"
#include "testlib/harness.h"
#include "testlib/sample.h"
#include "testlib/temp_dir.h"

namespace pv::testing {

// Where the cursor is while the loop waits: page number, line index on the
// page, field index; line -1 while the loop has no line yet.
struct place {
  int page, line, field;
  bool operator==(const place&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const place& c) {
  return os << "page " << c.page << " line " << c.line << " field " << c.field;
}

inline int index_of(const line* l) {
  int n = 0;
  for (const line* x = l->pg->first_line; x && x != l; x = x->next) ++n;
  return n;
}

// The terminal taking another size, as a script step.
struct resize_to {
  int rows, cols;
};

// A script step: a key, a text typed, a mouse event at a screen cell, or a
// new size.
struct step {
  step(uint16_t k) : key(k) {}
  step(const char* t) : text(t) {}
  step(mouse_action a, int r, int c) : action(a), row(r), col(c) {}
  step(resize_to size) : key(KC_RESIZE), row(size.rows), col(size.cols) {}
  uint16_t key = 0;
  std::string text;
  mouse_action action = mouse_action::none;
  int row = 0, col = 0;
};

// Screen rows first..last, each ended by a new line.
inline std::string rows_of(const memory_console& con, int first, int last) {
  std::string out;
  for (int r = first; r <= last; ++r) out += con.row_text(r) + "\n";
  return out;
}

class editor_session : public ::testing::Test {
 protected:
  // A fresh run with its pages read, before the editor starts.
  virtual void restart() = 0;

  // A fresh run given the script; the screen and the state stay as they are
  // at the wait for the next key.
  void replay(const std::vector<step>& script) {
    ASSERT_NO_FATAL_FAILURE(start());
    for (const step& s : script) {
      if (s.action != mouse_action::none)
        con().push_mouse(s.row, s.col, s.action);
      else if (s.key == KC_RESIZE)
        con().push_resize(s.row, s.col);
      else if (!s.text.empty())
        con().push_text(s.text);
      else
        con().push_key(s.key);
    }
    EXPECT_THROW(run_loop(), key_queue_empty);
  }
  void replay(std::initializer_list<step> script) { replay(std::vector<step>(script)); }
  void replay(const std::vector<uint16_t>& keys) {
    replay(std::vector<step>(keys.begin(), keys.end()));
  }
  // A fresh run given the keys, which must end it; returns its last key.
  uint16_t finish(const std::vector<uint16_t>& keys) {
    start();
    for (uint16_t k : keys) con().push_key(k);
    uint16_t last = run_loop();
    EXPECT_EQ(con().keys_left(), 0u);
    return last;
  }

  // The loop's own cursor.
  cursor at() const { return loop ? loop->at() : cursor{}; }
  place where() const {
    cursor c = at();
    if (!c.l) return {0, -1, c.field};
    EXPECT_EQ(c.l->pg, c.p) << "the cursor's line is on another page than its own";
    return {c.p ? c.p->number : 0, index_of(c.l), c.field};
  }
  bool shows(const std::string& text) {
    return con().screen_text().find(text) != std::string::npos;
  }
  std::string rows(int first, int last) { return rows_of(con(), first, last); }
  memory_console& con() { return run->con(); }

  temp_dir dir;
  std::unique_ptr<test_run> run;
  std::optional<editor_loop> loop;
  bool memory_report = false;                              // /I
  int start_rows = SCREEN_ROWS, start_cols = SCREEN_COLS;  // the size a run starts on

 private:
  void start() {
    loop.reset();
    ASSERT_NO_FATAL_FAILURE(restart());
    loop.emplace(memory_report);
  }
  // As run_editor, with the loop kept for a look at its cursor.
  uint16_t run_loop() {
    prepare_pages();
    return loop->run();
  }
};

// The bundled sample.
class sample_session : public editor_session {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(make_sample(dir.path())); }
  void restart() override {
    ASSERT_NO_FATAL_FAILURE(start_on_sample(run, dir.path(), start_rows, start_cols));
  }
};

// Pages of a description of the test's own over a small image.
class described_session : public editor_session {
 protected:
  // The structure is as long as the description says.
  void describe(const std::string& text, uint16_t length) {
    dir.write("@0102.BCF", text);
    structure_length = length;
  }
  void restart() override {
    ASSERT_NO_FATAL_FAILURE(start_on_description(run, dir.path(), buf, structure_length));
  }
  std::vector<uint8_t> buf;
  uint16_t structure_length = 1;
};

}  // namespace pv::testing
