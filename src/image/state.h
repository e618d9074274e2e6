// The image layer's run state: only this layer and its tests see it.
#pragma once

#include "image/file.h"

namespace pv {

struct image_state : loaded_image {};

}  // namespace pv
