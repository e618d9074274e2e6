// What differs from the image as it was read or last saved: which fields
// and lines changed, and the texts that list them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/model.h"

namespace pv {

// After the image is read and after each successful save of it; nothing
// once the reference is the compared image's.
void take_change_reference();
// The compared image's values become the reference for the rest of the run;
// the working values stay the image's own.
void take_compared_reference();
bool comparing();
// Compared with another image, a field whose text reads the same does not
// differ, whatever its bytes.
bool field_changed(const line* l, uint16_t index);
bool line_changed(const line* l);
// The field's bytes in the reference; nullptr for a field it does not hold.
const uint8_t* reference_bytes(const line* l, uint16_t index);

// The most characters an entry's text has: the changes window's width.
constexpr int CHANGE_TEXT_COLS = 74;

struct change_entry {
  line* l;
  uint16_t field;
  // "prompt: old -> new", the arrow being 0x1A; compared with another
  // image, "prompt: this image's -> the other's".
  std::string text;
};
// Every changed field, in page order; a text longer than the changes window
// ends in "..." unless whole.
std::vector<change_entry> list_changes(bool whole = false);

}  // namespace pv
