// Bound descriptions: the records behind the executable's own content, read
// as the token reader's source, and binding a description into a copy of
// the executable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "bcf/bcffile.h"
#include "support/fileio.h"

namespace pv {

constexpr size_t RECORD_BUFFER_SIZE = 2048;  // a record's data is shorter
constexpr size_t BOUND_NAME_SIZE = 100;      // the header's image name field
constexpr uint16_t HEADER_DATA_SIZE = 2 + BOUND_NAME_SIZE;
constexpr size_t COPY_BUFFER_SIZE = 32000;

// The records that follow the executable's content.
class bound_reader : public bound_source {
 public:
  // The next record into the buffer; false for a broken one (a length of
  // 2048 or more, or the file ending inside it) and at the end of the file.
  bool read_record();
  uint16_t read_bound_token(char* text) override;
  uint64_t bound_position() override;
  void seek_bound(uint64_t position) override;

  std::unique_ptr<in_file> exe;  // open from have_bound_data to the end of the run
  uint8_t* buffer = nullptr;     // RECORD_BUFFER_SIZE bytes
  uint16_t type = 0;
  uint16_t length = 0;

 private:
  uint16_t broken_record();
  uint64_t record_start_ = 0;
  bool broken_shown_ = false;
};

// The bound copy being made.
class binder : public record_sink {
 public:
  void write_record(uint16_t type, const void* data, uint16_t length) override;

  std::unique_ptr<out_file> out;  // none when not binding
  std::string name;               // as made, each folder as the disk spells it
};

struct bind_state {
  std::string own_exe = "/proc/self/exe";  // the executable read and copied
  std::string progname;                    // what messages call it
  bound_reader reader;
  binder copy;
};

// The structure version of the bound description, 0 when the executable
// carries none. When bound, image_name is the image named in the header and
// the token reader takes its tokens from the records after it.
uint16_t have_bound_data(std::string& image_name);

// Copies the executable's content to output and writes the header; the
// token reader then records every token it scans into the copy.
void begin_binding(const std::string& output, const std::string& image_name, uint16_t structver);
// The copy, with the executable's permission bits and modification time,
// takes the place of output; returns its name, for the closing message.
const std::string& end_binding();

}  // namespace pv
