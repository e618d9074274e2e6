// Writing the image: the patch stamp, the checksums, a safe write.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "model/model.h"
#include "support/fileio.h"

namespace pv {

// The patching program's code and version, as the stamp writes them.
constexpr uint16_t PATCH_CODE = 0xA000;
constexpr uint16_t PATCH_VERSION = 0x007F;

// The clock the stamp reads; tests put their own moment here.
using local_time_fn = bool (*)(std::tm& out);
void set_local_time_source(local_time_fn fn);  // nullptr: the system's local time

// Every failure ends the run (the /A job).
void write_image(const std::string& name);
// The editor's save: a failure is shown in an error box and the run goes
// on with the old file untouched; false then.
bool save_image(const std::string& name);
void stamp_image();
void apply_checksums();
void apply_image_checksum(const checksum_record* rule);
uint32_t write_block(out_file& f, const uint8_t* image, uint32_t length);

}  // namespace pv
