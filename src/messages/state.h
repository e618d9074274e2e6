// The messages layer's run state: only this layer and its tests see it.
#pragma once

#include <cstdio>
#include <string>

#include "messages/format.h"
#include "screen/cfl.h"

namespace pv {

struct message_state {
  char message_buffer[MESSAGE_BUFFER_SIZE] = {};
  std::string program_base;  // what \p shows
  window* status_window = nullptr;
  window* oom_window = nullptr;
  // The out-of-memory report found no room for its window: the driver writes
  // it once the screen is put back, where it stays to be read.
  bool oom_after_restore = false;
  FILE* batch_out = stderr;  // batch mode: where waiting messages go
  // Set by the editor: the standard windows of the critical-error box.
  window* (*open_std_window)(int slot) = nullptr;
  void (*close_std_window)(int slot) = nullptr;
};

}  // namespace pv
