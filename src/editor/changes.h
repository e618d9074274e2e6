// What differs from the image as it was read or last saved: the mark of a
// changed line and the list of changed fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/model.h"

namespace pv {

// The bytes each shown field held, line by line: only what the pages show,
// never the whole image.
struct change_reference {
  std::vector<uint8_t> bytes;
  std::unordered_map<const line*, size_t> at;  // where a line's fields start
};

// The mark in a changed line's last text column (0x07, a small bullet).
constexpr uint8_t CHANGE_MARK = 0x07;

// After the image is read and after each successful save of it.
void take_change_reference();
bool field_changed(const line* l, uint16_t index);
bool line_changed(const line* l);
// Shows or takes away the line's mark; writes nothing when it stands right.
void show_change_mark(line* l);

struct change_entry {
  line* l;
  uint16_t field;
  std::string text;  // "prompt: old -> new", the arrow being 0x1A
};
// Every changed field, in page order.
std::vector<change_entry> list_changes();

// F7: the list of changes; Enter on an entry goes to its line and field,
// leaving the page as Tab does.
void go_to_change(page*& p, line*& cur, int16_t& field_index);

}  // namespace pv
