/*
 * Run-state errors abort the process; an ordinary exit unwinds as an exception.
 */
#include "support/base.h"

#include "support/state.h"

namespace pv {

void no_run_state(const char* what) {
  std::fprintf(stderr, "palvane: no run state installed (%s)\n", what);
  std::abort();
}

void start_support(run_context& ctx) {
  // Added first, so destroyed last: its blocks outlive the two states below.
  ctx.add<alloc_state>();
  ctx.add<file_name_state>();
  ctx.add<run_files_state>();
}

void no_room_for_state(const char* what) {
  std::fprintf(stderr, "palvane: the run's states do not fit their context (%s)\n", what);
  std::abort();
}

void leave_program(int code) {
  // Destructors run on the way to the driver's catch.
  throw program_exit{code};
}

}  // namespace pv
