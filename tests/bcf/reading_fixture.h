// Descriptions read against a small image of their own, in a scratch
// directory, with the batch messages captured.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bcf/bcf.h"
#include "image/file.h"
#include "testlib/harness.h"
#include "testlib/temp_dir.h"

namespace pv::testing {

// A page with one line, so that a description is complete.
inline const std::string page_tail = "PAGE Last\nBLANK\nENDPAGE\n";

class bcf_reading : public ::testing::Test {
 protected:
  bcf_reading() : run(test_run::options{.batch = true}) {
    the<file_name_state>().search_dir = dir.path();
    use_image(0x8000, 0x100);
  }

  void use_image(size_t length, uint32_t tzr, uint16_t version = 0x0102,
                 uint16_t length_stored = 0) {
    buf.assign(length, 0);
    image_state& img = the<image_state>();
    img.image_buf = buf.data();
    img.image_length = uint32_t(length);
    img.tzr_buf = tzr;
    img.structver = version;
    img.structlen = length_stored;
  }
  uint8_t* structure() { return buf.data() + the<image_state>().tzr_buf; }

  // Reads the text as @0102.BCF: -1 when reading returned, else the exit code.
  int read(const std::string& text) {
    dir.write("@0102.BCF", text);
    return run.exit_code_of([] { read_description("@0102.BCF"); });
  }
  // The batch messages with the formatter's line breaks undone.
  std::string messages() {
    std::string text = run.batch_text();
    for (char& c : text)
      if (c == '\n') c = ' ';
    return text;
  }
  model_state& m() { return the<model_state>(); }
  line* first_line() { return m().first_page->first_line; }
  field* field_of(const char* member_name) {
    for (page* p = m().first_page; p; p = p->next)
      for (line* l = p->first_line; l; l = l->next)
        if (l->memb && std::strcmp(l->memb->memb_name, member_name) == 0) return l->fields;
    return nullptr;
  }

  std::vector<uint8_t> buf;
  temp_dir dir;
  test_run run;
};

// The message up to the module name, as a fatal syntax error shows it.
inline std::string syntax(const std::string& token, int line, const std::string& file,
                          const std::string& module = "bcf") {
  return "Fatal error: Syntax error (" + token + ") on line " + std::to_string(line) + " of " +
         file + " (" + module + ", line ";
}

}  // namespace pv::testing
