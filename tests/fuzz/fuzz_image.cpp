// The image scan, the header rule and the structure choice: the input is the
// image. The first structure the pick list lets one choose is taken, and the
// sample's values are applied and saved where its description fits.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pv::fuzz::restore_workspace();
  pv::fuzz::write_file("SAMPLE.DAT", std::string_view(reinterpret_cast<const char*>(data), size));
  static const uint8_t digits[] = "123456789";
  pv::fuzz::script_console con(digits, sizeof digits - 1);
  pv::fuzz::run({"palvane", "SAMPLE.DAT", "/ASAMPLE.BMS"}, con);
  return 0;
}
