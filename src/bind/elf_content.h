// Where an ELF file's own content ends: whatever lies behind that point was
// added to the file later (the records of a bound description).
#pragma once

#include <cstdint>
#include <optional>

#include "support/fileio.h"

namespace pv {

// The largest of the ends of the ELF header, the program and section header
// tables, every segment's file content and every section's but SHT_NOBITS.
// None when the file is not valid ELF: 32- or 64-bit, either byte order, and
// every table, segment and section inside the file.
std::optional<uint64_t> elf_content_end(in_file& f);

}  // namespace pv
