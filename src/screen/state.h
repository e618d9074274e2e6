// The screen layer's run state: only this layer and its tests see it.
#pragma once

#include <cstdint>

#include "console/console.h"
#include "screen/cfl.h"

namespace pv {

struct cfl_state {
  console* con = nullptr;
  uint16_t video_segment = 0;
  uint8_t direct_video = 0;
  uint16_t colour_display = 0;
  uint8_t day_first = 0;
  uint8_t colour_table[8] = {};  // copied from the stored block at the run's start
  bool colours_loaded = false;
  uint16_t show_list_names = 1;  // see field.h
  // Set by the editor: gives up a page window's buffer under memory pressure;
  // returns false when there is none to give up.
  bool (*release_page_buffer)() = nullptr;
  registry_record registry{};
  bool registry_open = false;
  // The size the windows are laid out for, and the editor's layout for a new one.
  int rows = SCREEN_ROWS, cols = SCREEN_COLS;
  void (*lay_out)() = nullptr;
};

}  // namespace pv
