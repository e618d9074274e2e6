/*
 * Ends a run by abort or by exception.
 */
#include "support/base.h"

namespace pv {

void no_run_state(const char* what) {
  std::fprintf(stderr, "palvane: no run state installed (%s)\n", what);
  std::abort();
}

// Unwinding to the catch runs local destructors.
void leave_program(int code) {
  throw program_exit{code};
}

}  // namespace pv
