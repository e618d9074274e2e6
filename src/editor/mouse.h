// The mouse in the main loop: a click on a line's field selects it, the
// wheel moves as Up and Down; anything else does nothing.
#pragma once

#include "editor/cursor.h"
#include "model/model.h"

namespace pv {

// After a KC_MOUSE: the cursor afterwards, on the line and field clicked.
cursor follow_mouse(const cursor& at);

// The field of l nearest to window column col: the one under it, or the
// closest, the left one of two as close.
int nearest_field(const line* l, int col);

}  // namespace pv
