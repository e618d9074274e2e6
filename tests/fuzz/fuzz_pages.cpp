// The editor on a description: the input is a description with its include
// files, as the description target takes it, over the sample image. A fixed
// key script goes down and across every line of the first pages, asks for
// help on the way, types into fields, and saves, so that what the
// description lays out is drawn, edited and stored.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"

namespace {

std::string page_visit() {
  const std::string down(24, '\x8D'), right(6, '\x8F');
  std::string keys;
  for (int page = 0; page < 12; ++page)
    keys += down + "7" + right + "\x80\x99" + "\x91\x90\x93\x92" + "1\x98" + "\x96";
  return keys + "\x89\x98";  // F10, Enter: the save
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pv::fuzz::restore_workspace();
  pv::fuzz::write_description_files(std::string_view(reinterpret_cast<const char*>(data), size));
  static const std::string keys = page_visit();
  pv::fuzz::script_console con(reinterpret_cast<const uint8_t*>(keys.data()), keys.size());
  pv::fuzz::run({"palvane", "SAMPLE.DAT"}, con);
  return 0;
}
