// The description reader over the sample image. The input is the main
// description, and after each line "%%NAME" a file of that name for it to
// include: it is bound into a copy of a small executable, and the copy's
// records read back, the model given the sample's values and saved. Or, when
// the input opens with a header record, it is the records behind a bound
// executable, read the same way.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "testlib/elf_file.h"

namespace {

// Only letters, digits, '_' and '.', as an include name is read.
std::string file_name(std::string_view text) {
  std::string name(text.substr(0, 59));
  for (char& c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.')) c = '_';
  return name.empty() ? "EMPTY.INC" : name;
}

void write_description_files(std::string_view in) {
  std::string name = "@0102.BCF";
  size_t start = 0;
  for (size_t at = 0; at + 1 < in.size(); ++at) {
    if (in[at] != '%' || in[at + 1] != '%' || (at > 0 && in[at - 1] != '\n')) continue;
    pv::fuzz::write_file(name, in.substr(start, at - start));
    size_t end = in.find('\n', at);
    if (end == std::string_view::npos) end = in.size();
    name = file_name(in.substr(at + 2, end - at - 2));
    start = at = std::min(end + 1, in.size());
  }
  pv::fuzz::write_file(name, in.substr(start));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pv::fuzz::restore_workspace();
  std::string_view in(reinterpret_cast<const char*>(data), size);
  if (size >= 2 && data[0] == 0x45 && data[1] == 0x19) {
    pv::fuzz::write_file("BOUND", pv::testing::minimal_elf() + std::string(in));
    pv::fuzz::run_batch({"palvane", "SAMPLE.DAT", "/ASAMPLE.BMS"}, "BOUND");
  } else {
    write_description_files(in);
    pv::fuzz::run_batch({"palvane", "SAMPLE.DAT", "/BCOPY"});
    // A copy is there only when the whole description was read and bound.
    if (std::filesystem::exists("COPY.EXE"))
      pv::fuzz::run_batch({"palvane", "SAMPLE.DAT", "/ASAMPLE.BMS"}, "COPY.EXE");
  }
  return 0;
}
