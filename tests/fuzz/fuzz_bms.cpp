// The BMS reader on the sample: the input is a BMS file applied with /A, and
// the image saved with its values.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pv::fuzz::restore_workspace();
  pv::fuzz::write_file("IN.BMS", std::string_view(reinterpret_cast<const char*>(data), size));
  pv::fuzz::run_batch({"palvane", "SAMPLE.DAT", "/AIN.BMS"});
  return 0;
}
