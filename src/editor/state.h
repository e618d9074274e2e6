// The editor's state of one run, for the editor's own files (and the run
// that installs it). The editor's files, lowest first; each includes only
// those before it: state < windows < changes < screen < cursor < change_list,
// find, mouse, scrnutil < tzrwind (the main loop).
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

// The cursor is the main loop's own; none of it is kept here.
struct editor_state {
  window* std_windows[STD_WINDOW_SLOTS] = {};
  std::string title;           // the title shown on row 0
  std::string compared_name;   // the image compared with, named after the title
  uint16_t image_changed = 0;  // values differ from those last saved or loaded
  uint16_t hint_state = 0;     // the state the save hints were last drawn for
  std::string last_find;       // what F3 looks for again after an empty answer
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
};

}  // namespace pv
