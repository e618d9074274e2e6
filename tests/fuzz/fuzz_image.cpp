// The image scan, the header rule and the structure choice: the input is the
// image. The first structure the pick list lets one choose is taken; the
// sample's values are applied and saved where its description fits. Then
// the editor shows every page of the image as it was and saves it again.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view image(reinterpret_cast<const char*>(data), size);
  pv::fuzz::restore_workspace();
  pv::fuzz::write_file("SAMPLE.DAT", image);
  static const uint8_t digits[] = "123456789";
  pv::fuzz::script_console apply(digits, sizeof digits - 1);
  pv::fuzz::run({"palvane", "SAMPLE.DAT", "/ASAMPLE.BMS"}, apply);

  pv::fuzz::write_file("SAMPLE.DAT", image);
  // The digits pick a structure and then go into the first field; Tab goes
  // through the pages, F10 and Enter save.
  static const uint8_t keys[] =
      "123456789\x96\x96\x96\x96\x96\x96\x96\x96\x96\x96\x96\x96\x93\x89\x98";
  pv::fuzz::script_console edit(keys, sizeof keys - 1);
  pv::fuzz::run({"palvane", "SAMPLE.DAT"}, edit);
  return 0;
}
