// The binding layer's run state: only this layer and its tests see it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "bcf/bcffile.h"
#include "bind/bind.h"
#include "support/fileio.h"

namespace pv {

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

}  // namespace pv
