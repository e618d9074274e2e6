// The editor's state of one run, for the editor's own files (and the run
// that installs it). The editor's files, lowest first; each includes only
// those before it: state < windows < changes < screen < cursor < change_list,
// find, mouse, scrnutil, undo < tzrwind (the main loop).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/model.h"
#include "screen/cfl.h"

namespace pv {

constexpr int STD_WINDOW_SLOTS = 5;

// One step of the undo history, at the start of an accounted block (of the
// temporary allocations); its runs follow it: offset and length (size_t each), the
// bytes before, the bytes after.
struct undo_step {
  undo_step* older;
  undo_step* newer;
  size_t size;  // the whole block's
  size_t runs;
  line* l;  // the field the cursor goes to; none when no field shows the change
  uint16_t field;
};

// A stretch of the working values: what fields, tables and saves read and
// write, and what the reactions change (a FORMAT line's type and colours).
struct value_region {
  uint8_t* at;
  size_t size;
  size_t offset;  // in the joined copies
};

// Undo and redo (undo.cpp). The working values are compared with their copy
// as last recorded; what differs is a step.
struct undo_history {
  std::vector<value_region> regions;  // by address
  size_t size = 0;                    // of the regions joined
  bool taken = false;                 // the history has begun
  // Two joined copies of size bytes: as last recorded, and as last saved.
  uint8_t* copies = nullptr;
  bool saved_known = false;  // the second copy is what was saved
  undo_step* oldest = nullptr;
  undo_step* newest = nullptr;
  undo_step* applied = nullptr;  // the newest step not taken back

  undo_history() = default;
  undo_history(const undo_history&) = delete;
  undo_history& operator=(const undo_history&) = delete;
  ~undo_history();  // gives its blocks back (undo.cpp)
};

// The cursor is the main loop's own; none of it is kept here.
struct editor_state {
  window* std_windows[STD_WINDOW_SLOTS] = {};
  std::string title;           // the title shown on row 0
  std::string compared_name;   // the image compared with, named after the title
  uint16_t image_changed = 0;  // values differ from those last saved or loaded
  uint16_t hint_state = 0;     // the state the save hints were last drawn for
  bool key_help_shown = false;
  std::string last_find;  // what F3 looks for again after an empty answer
  undo_history undo;
};

// The bytes each shown field held, line by line: only what the pages show,
// never the whole image.
struct change_reference {
  std::vector<uint8_t> bytes;
  std::unordered_map<const line*, size_t> at;  // where a line's fields start
  bool compared = false;  // the compared image's values, kept for the whole run
};

// "page %2d of %2d" of an 8-bit page number and a 16-bit count, two strokes
// and the NUL.
constexpr int INDICATOR_SIZE = 24;

struct screen_state {
  // The window keeps a pointer to its footer text, so each page keeps its own.
  std::unordered_map<const page*, std::array<char, INDICATOR_SIZE>> indicators;
  // The single-field lines that show each member, in page order (made by
  // layout_pages), so that following a LINK ring touches only its lines.
  std::unordered_map<const member*, std::vector<line*>> lines_of_member;
  change_reference changes;
  // How many lines each page was last scrolled by a move of the cursor: a
  // new screen size keeps to it as far as the window's height allows, so
  // that going back to a size gives that size's screen back.
  std::unordered_map<const page*, int> scrolled;
};

}  // namespace pv
