// The model layer's run state: only this layer and its tests see it.
#pragma once

#include <unordered_map>

#include "model/model.h"
#include "support/name_table.h"

namespace pv {

struct model_state : description {
  page* last_page = nullptr;  // where create_new_page appends
  member* last_member = nullptr;
  list* last_list = nullptr;
  checksum_record* last_checksum = nullptr;
  idaux* last_idaux = nullptr;
  // The field class every new field starts with; set by the reactions.
  const field_class* default_class = nullptr;
  const field_class* classes[FIELD_CLASS_COUNT] = {};
  // Lookups in constant time.
  name_table<member*, member_names> members_by_name;
  name_table<list*, list_names> lists_by_name;
  std::unordered_map<const member*, idaux*> idaux_of_member;
};

}  // namespace pv
