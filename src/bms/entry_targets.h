// Where a BMS entry lands: the writer and the reader ask the same index, so
// that what one writes the other reads back.
#pragma once

#include <string_view>
#include <unordered_map>

#include "model/model.h"

namespace pv {

// EDIT or disabled EDIT: the lines an entry can store into.
bool is_edit_line(const line* l);

// The tables a member's entries can head, and whether any of their lines
// takes a value.
struct member_tables {
  bool raw = false, raw_editable = false;
  bool formatted = false, formatted_editable = false;
  bool other = false, other_editable = false;  // every table that is not CHIPSET
};

class entry_targets {
 public:
  entry_targets();  // indexes the model as it stands
  // The first EDIT or disabled EDIT line of the named member, in page order;
  // nullptr when it has none. Reading a file flips lines only between those
  // two types, so the index stays true while a file is read.
  line* target(std::string_view name) const;
  const member_tables& tables(const member* m) const;

 private:
  std::unordered_map<std::string_view, line*, nocase_hash, nocase_equal> targets_;
  std::unordered_map<const member*, member_tables> tables_;
};

}  // namespace pv
