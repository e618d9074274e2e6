// The reactions' state of one run: for the reactions, for the editor that
// installs its hooks, and for the run that installs it.
#pragma once

#include <cstdint>

#include "model/model.h"

namespace pv {

struct reaction_state {
  uint8_t saved_index = 0;  // kept from raw_index_enter to raw_index_changed
  // Redraws a changed line; does nothing until the editor installs it.
  void (*draw_line)(line* l) = nullptr;
  // F1 on a field of line l; installed by the editor's help.
  void (*show_help)(field* f, line* l) = nullptr;
};

}  // namespace pv
