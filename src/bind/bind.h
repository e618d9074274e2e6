// Bound descriptions: the records behind the executable's own content, read
// as the token reader's source, and binding a description into a copy of
// the executable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace pv {

constexpr size_t RECORD_BUFFER_SIZE = 2048;  // a record's data is shorter
constexpr size_t BOUND_NAME_SIZE = 100;      // the header's image name field
constexpr uint16_t HEADER_DATA_SIZE = 2 + BOUND_NAME_SIZE;
constexpr size_t COPY_BUFFER_SIZE = 32000;

class run_context;
// The bound records being read and the bound copy being made.
void start_bind(run_context& ctx);
// The executable that is read and copied, and what messages call it.
void set_bind_program(const std::string& own_exe, const std::string& progname);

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
