#include "editor/changes.h"

#include <algorithm>
#include <cstring>

#include "editor/state.h"
#include "image/members.h"
#include "image/table_copies.h"
#include "screen/field.h"
#include "support/base.h"

namespace pv {

namespace {

constexpr uint8_t ARROW = 0x1A;

change_reference& ref() {
  return the<screen_state>().changes;
}

// Used both when the copy is taken and when it is compared, so that the two cover the same lines.
bool holds_values(const line* l) {
  return l->type == LT_EDIT || l->type == LT_DISABLED || l->type == LT_DISPLAY;
}

// Finds the remembered bytes of a field by adding the sizes of the fields before it: with sizes 2,
// 1 and 4, field 2 starts 3 bytes into its line. This relies on the order in which
// take_change_reference stores them. The pointer is good only until the copy is taken again.
const uint8_t* reference_of(const line* l, uint16_t index) {
  const change_reference& r = ref();
  auto it = r.at.find(l);
  if (it == r.at.end()) return nullptr;
  size_t at = it->second;
  for (uint16_t i = 0; i < index; ++i) at += l->fields[i].fld_size;
  return r.bytes.data() + at;
}

// The field's text as shown, with the value it held before in its storage.
void format_with(const field* f, const uint8_t* data, char* text) {
  // Only the copied field points at the old bytes; the real one is untouched. The const_cast
  // requires that format_field does not write to the data.
  field old = *f;
  old.fld_data = const_cast<uint8_t*>(data);
  format_field(&old, text);
}

bool is_text_kind(int kind) {
  return kind == FK_TIME || kind == FK_TEXT || (kind >= FK_TEXT_4 && kind <= FK_TEXT_7);
}

std::string trimmed(const char* text) {
  std::string s(text);
  size_t first = s.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

// A prompt as a name: without its blanks and the colon some prompts end in.
std::string name_in(const char* text) {
  std::string name = text ? trimmed(text) : "";
  while (!name.empty() && (name.back() == ':' || name.back() == ' ')) name.pop_back();
  return name;
}

std::string line_prompt(const line* l) {
  for (uint16_t i = 0; i < l->field_count; ++i)
    if (const prompt* pr = l->fields[i].fld_prompt; pr && pr->text && *pr->text) {
      std::string name = name_in(pr->text);
      if (!name.empty()) return name;
    }
  return "";
}

// The columns of the tables whose columns mean one thing each.
const char* column_heading(const line* l, uint16_t index) {
  static const char* const disk[FDISK_FIELDS] = {"cylinders", "heads",        "precompensation",
                                                 "control",   "landing zone", "sectors"};
  static const char* const pair[3] = {"index", "value", "mask"};
  switch (table_kind_of(l)) {
    case TK_FDISK:
      return index < FDISK_FIELDS ? disk[index] : nullptr;
    case TK_RAW:
    case TK_VIDTABLE:
    case TK_VID3TABLE:
      return index < 3 ? pair[index] : nullptr;
    default:
      return nullptr;
  }
}

// The number of l among the lines of its table, from 1.
unsigned row_number(const line* l, const line** first) {
  if (table_kind_of(l) == TK_TEXTLINES && l->special) {
    const auto* d = static_cast<const textlines_desc*>(l->special);
    *first = d->first_line ? d->first_line : l;
    return d->row_index + 1u;
  }
  unsigned n = 1;
  const line* x = l;
  while (!(x->flags & LN_FIRST) && x->prev && table_kind_of(x->prev) == table_kind_of(l) &&
         x->prev->special == l->special) {
    x = x->prev;
    ++n;
  }
  *first = x;
  return n;
}

// A field as a user finds it: the line's prompt (a table row without one is
// named by its table and its number), then for a line of several fields the
// column's heading or its position.
std::string name_of_field(const line* l, uint16_t index) {
  std::string name = line_prompt(l);
  table_kind kind = table_kind_of(l);
  if (!name.empty() && (kind == TK_VIDTABLE || kind == TK_VID3TABLE)) {
    // Every row of a video table carries the table's one prompt.
    const line* first = l;
    name += ' ';
    name += std::to_string(row_number(l, &first));
  } else if (name.empty() && kind != TK_NONE) {
    const line* first = l;
    unsigned row = row_number(l, &first);
    name = first != l ? line_prompt(first) : "";
    if (name.empty() && l->memb && l->memb->memb_name) name = l->memb->memb_name;
    name += name.empty() ? "line " : ", line ";
    name += std::to_string(row);
  }
  if (name.empty() && l->memb && l->memb->memb_name) name = l->memb->memb_name;
  if (l->field_count > 1) {
    const char* heading = column_heading(l, index);
    name += ", ";
    name += heading ? std::string(heading) : std::to_string(index + 1);
  }
  return name;
}

std::string shown_value(const char* text) {
  std::string value = trimmed(text);
  return value.empty() ? "(empty)" : value;
}

// A text longer than the list's width ends in "..." after its last whole word.
std::string fitted(std::string text) {
  if (text.size() <= size_t(CHANGE_TEXT_COLS)) return text;
  const size_t room = size_t(CHANGE_TEXT_COLS) - 3;
  size_t cut = text.rfind(' ', room);
  if (cut == std::string::npos || cut == 0) cut = room;
  while (cut > 0 && text[cut - 1] == ' ') --cut;
  text.resize(cut);
  return text + "...";
}

bool texts_differ(const field* f, const uint8_t* old) {
  char now[FIELD_TEXT_SIZE], before[FIELD_TEXT_SIZE];
  format_field(f, now);
  format_with(f, old, before);
  return std::strcmp(now, before) != 0;
}

}  // namespace

void take_change_reference() {
  change_reference& r = ref();
  if (r.compared) return;
  r.bytes.clear();
  r.at.clear();
  for (page* p = the_description().first_page; p; p = p->next)
    for (line* l = p->first_line; l; l = l->next) {
      if (!holds_values(l) || !l->field_count) continue;
      r.at[l] = r.bytes.size();
      for (uint16_t i = 0; i < l->field_count; ++i) {
        const field& f = l->fields[i];
        if (f.fld_data)
          r.bytes.insert(r.bytes.end(), f.fld_data, f.fld_data + f.fld_size);
        else
          r.bytes.insert(r.bytes.end(), f.fld_size, uint8_t(0));
      }
    }
}

void take_compared_reference() {
  std::vector<uint8_t> own = take_working_values();
  load_compared_values();
  take_change_reference();
  ref().compared = true;
  put_working_values(own);
}

bool comparing() {
  return ref().compared;
}

const uint8_t* reference_bytes(const line* l, uint16_t index) {
  if (index >= l->field_count) return nullptr;
  return reference_of(l, index);
}

bool field_changed(const line* l, uint16_t index) {
  if (!holds_values(l) || index >= l->field_count) return false;
  const field* f = &l->fields[index];
  const uint8_t* old = reference_of(l, index);
  if (!old || !f->fld_data) return false;
  size_t n = f->fld_size;
  if (is_text_kind(field_kind_of(f))) {
    // Bytes past a text's end are no part of its value.
    size_t now = strnlen(reinterpret_cast<const char*>(f->fld_data), n);
    if (now != strnlen(reinterpret_cast<const char*>(old), n)) return true;
    n = now;
  }
  if (std::memcmp(old, f->fld_data, n) == 0) return false;
  return !ref().compared || texts_differ(f, old);
}

bool line_changed(const line* l) {
  for (uint16_t i = 0; i < l->field_count; ++i)
    if (field_changed(l, i)) return true;
  return false;
}

std::vector<change_entry> list_changes(bool whole) {
  bool compared = ref().compared;
  std::vector<change_entry> entries;
  for (page* p = the_description().first_page; p; p = p->next)
    for (line* l = p->first_line; l; l = l->next)
      for (uint16_t i = 0; holds_values(l) && i < l->field_count; ++i) {
        if (!field_changed(l, i)) continue;
        const field* f = &l->fields[i];
        char now[FIELD_TEXT_SIZE], before[FIELD_TEXT_SIZE];
        format_field(f, now);
        format_with(f, reference_of(l, i), before);
        std::string text = name_of_field(l, i) + ": ";
        text += shown_value(compared ? now : before);
        text += ' ';
        text += char(ARROW);
        text += ' ';
        text += shown_value(compared ? before : now);
        entries.push_back({l, i, whole ? std::move(text) : fitted(std::move(text))});
      }
  return entries;
}

}  // namespace pv
