// The command line in batch mode: the input is the words of a run, program
// name first, each ended by a NUL, in the workspace that holds the sample.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pv::fuzz::restore_workspace();
  pv::fuzz::run_batch(pv::fuzz::split_words(data, size));
  return 0;
}
