// What differs from the image as it was read or last saved: which fields
// and lines changed, and the texts that list them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/model.h"

namespace pv {

// After the image is read and after each successful save of it.
void take_change_reference();
bool field_changed(const line* l, uint16_t index);
bool line_changed(const line* l);

// The most characters an entry's text has: the changes window's width.
constexpr int CHANGE_TEXT_COLS = 74;

struct change_entry {
  line* l;
  uint16_t field;
  std::string text;  // "prompt: old -> new", the arrow being 0x1A
};
// Every changed field, in page order.
std::vector<change_entry> list_changes();

}  // namespace pv
