// The built-in selection lists that table lines offer.
#pragma once

#include "screen/field.h"

namespace pv {

// The built-in selection arrays.
extern const selection yes_no_items[2];
extern const selection unused_row_items[1];
extern const selection precomp_items[2];
extern const selection special_index_items[3];

}  // namespace pv
