// BMS value files: every field's value as text, written and read back.
#pragma once

#include "support/fileio.h"

namespace pv {

// Writes the whole model; 1 when every line was written, 0 when a write
// failed (the caller reports it and keeps the image marked changed).
int write_bms(out_file& f);
// One piece of text of at most 179 characters; false when it was not written.
bool write_bms_line(out_file& f, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Stores the file's values into the fields; 1 at the end of the file. The
// file is read whole before anything is stored: 0 when a read failed, and
// then nothing is stored.
int read_bms(in_file& f);

}  // namespace pv
