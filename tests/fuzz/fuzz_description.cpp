// The description reader over the sample image. The input is the main
// description, and after each line "%%NAME" a file of that name for it to
// include: it is bound into a copy of a small executable, and the copy's
// records read back, the model given the sample's values and saved. Or, when
// the input opens with a header record, it is the records behind a bound
// executable, read the same way.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "testlib/elf_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pv::fuzz::restore_workspace();
  std::string_view in(reinterpret_cast<const char*>(data), size);
  if (size >= 2 && data[0] == 0x45 && data[1] == 0x19) {
    pv::fuzz::write_file("BOUND", pv::testing::minimal_elf() + std::string(in));
    pv::fuzz::run_batch({"palvane", "SAMPLE.DAT", "/ASAMPLE.BMS"}, "BOUND");
  } else {
    pv::fuzz::write_description_files(in);
    pv::fuzz::run_batch({"palvane", "SAMPLE.DAT", "/BCOPY"});
    // A copy is there only when the whole description was read and bound.
    if (std::filesystem::exists("COPY.EXE"))
      pv::fuzz::run_batch({"palvane", "SAMPLE.DAT", "/ASAMPLE.BMS"}, "COPY.EXE");
  }
  return 0;
}
