// The editor's main loop: it moves the cursor over the pages and edits their
// fields, one key at a time through its key table.
#pragma once

#include <cstdint>

#include "editor/cursor.h"

namespace pv {

// Gives every page a window and lays the pages out, and takes the reference
// that changes are measured from: what the loop runs over.
void prepare_pages();

// The main loop over the laid-out pages. The cursor is its own: between keys
// it lives here, and the command of each key gets it and gives the next.
class editor_loop {
 public:
  // memory_report (/I): the two memory boxes come before the first key.
  explicit editor_loop(bool memory_report = false) : memory_report_(memory_report) {}

  // Until ESC quits; returns that key.
  uint16_t run();
  // The cursor on the line being handled; no line before the first.
  const cursor& at() const { return at_; }

 private:
  cursor at_{};
  bool memory_report_;
};

// prepare_pages, then the loop; returns the key that ended it.
uint16_t run_editor(bool memory_report = false);

}  // namespace pv
