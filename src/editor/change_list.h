// F7: the list of changes in a window of its own.
#pragma once

#include "editor/cursor.h"

namespace pv {

// Shows the list; Enter on an entry gives the cursor on its line and field,
// the page left as Tab leaves it; otherwise the cursor stays.
cursor go_to_change(const cursor& at);

}  // namespace pv
