#include "bms/entry_targets.h"

#include "support/base.h"

namespace pv {

bool is_edit_line(const line* l) {
  return l->type == LT_EDIT || l->type == LT_DISABLED;
}

entry_targets::entry_targets() {
  for (page* p = the_description().first_page; p; p = p->next)
    for (line* l = p->first_line; l; l = l->next) {
      if (!l->memb) continue;
      bool edit = is_edit_line(l);
      if (edit) targets_.emplace(l->memb->memb_name, l);
      table_kind kind = table_kind_of(l);
      if (kind == TK_NONE || kind == TK_UNKNOWN) continue;
      member_tables& t = tables_[l->memb];
      if (kind == TK_RAW) {
        t.raw = true;
        t.raw_editable |= edit;
      } else if (kind == TK_FORMATTED) {
        t.formatted = true;
        t.formatted_editable |= edit;
      } else {
        t.other = true;
        t.other_editable |= edit;
      }
    }
}

line* entry_targets::target(std::string_view name) const {
  auto it = targets_.find(name);
  return it == targets_.end() ? nullptr : it->second;
}

const member_tables& entry_targets::tables(const member* m) const {
  // Shared all-false record for a member without tables, static so that the returned reference
  // stays valid.
  static const member_tables none;
  auto it = tables_.find(m);
  return it == tables_.end() ? none : it->second;
}

}  // namespace pv
