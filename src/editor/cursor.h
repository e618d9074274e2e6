// The editor's cursor: the page shown, the line and the field on it. The
// main loop owns it; a command gets it and gives back the one it leaves.
#pragma once

#include <cstdint>

#include "model/model.h"

namespace pv {

struct cursor {
  page* p = nullptr;
  line* l = nullptr;
  int16_t field = 0;  // within l; the loop brings it into the line before a key
};

// The nearest selectable line: direction 1 forward first, 0 backward first.
line* select_line(line* l, int direction);

// Shows page to; the page the cursor leaves keeps its line and field, as
// Tab leaves it.
void turn_to_page(const cursor& at, page* to);

// The cursor on target's first field, its page turned to as Tab would.
cursor go_to_line(const cursor& at, line* target);

}  // namespace pv
