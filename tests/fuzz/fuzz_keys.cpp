// The editor's key handling: the input is a key script typed into the editor
// on the sample, one key a byte (see script_console). /O shows the sample's
// factory page too.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pv::fuzz::restore_workspace();
  pv::fuzz::script_console con(data, size);
  pv::fuzz::run({"palvane", "SAMPLE.DAT", "/O"}, con);
  return 0;
}
