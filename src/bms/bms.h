// BMS value files: every field's value as text, written and read back.
#pragma once

#include <string>

#include "support/fileio.h"

namespace pv {

// Writes the whole model; 1 when every line was written, 0 when a write
// failed (the caller reports it and keeps the image marked changed).
int write_bms(out_file& f);
// One piece of text of at most 179 characters; false when it was not written.
bool write_bms_line(out_file& f, const char* format, ...) __attribute__((format(printf, 2, 3)));
enum bms_read_result {
  BMS_APPLIED,    // to the end of the file
  BMS_UNREAD,     // a read failed; nothing was stored
  BMS_NOT_TEXT,   // the file holds NUL bytes; nothing was stored
  BMS_CUT_SHORT,  // a read failed, or the file changed, while it was applied
};
// Stores the file's values into the fields. The file is read through and
// checked before anything is stored, then read again and applied; its
// messages end with a summary that names it as name.
bms_read_result read_bms(in_file& f, const std::string& name);

}  // namespace pv
