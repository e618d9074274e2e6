// F7: the list of changes in a window of its own; F8: a value of the
// compared image taken.
#pragma once

#include "editor/cursor.h"

namespace pv {

// Shows the list; Enter on an entry gives the cursor on its line and field,
// the page left as Tab leaves it; otherwise the cursor stays.
cursor go_to_change(const cursor& at);

// The cursor's field takes the compared image's value and its line is drawn
// again, as the field's editor stores a value when its edit ends: changed
// bit, class hooks and all. false, and nothing changes, without a
// comparison, on a field that does not differ or cannot be edited, and on a
// text line whose block has no room for the other text.
bool take_compared_value(const cursor& at);

}  // namespace pv
