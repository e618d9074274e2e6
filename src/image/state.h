// The image layer's run state: only this layer and its tests see it.
#pragma once

#include <cstdint>

#include "image/file.h"

namespace pv {

struct image_state : loaded_image {
  compared_image compared;
  bool has_compared = false;
  // While the compared image's values are read (load_compared_values), it
  // stands in the image's place; the tables' places in the image it stands
  // for move by table_shift.
  bool reading_compared = false;
  const uint8_t* layout_buf = nullptr;
  uint32_t table_shift = 0;
};

}  // namespace pv
