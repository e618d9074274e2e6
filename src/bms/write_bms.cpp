// The BMS writer: every field's value as a line of text, page by page, with
// CR LF line ends whatever the platform.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "bms/bms.h"
#include "bms/entry_targets.h"
#include "messages/messages.h"
#include "model/model.h"
#include "screen/field.h"
#include "support/base.h"

namespace pv {

namespace {

constexpr int PIECE_SIZE = 179;  // characters of one write_bms_line piece

[[noreturn]] void no_rule() {
  assertion_failed("FALSE", module_name(__FILE__), __LINE__);
}

// Texts can be longer than a piece (a STRING member holds up to 254
// characters), so they go out in as many pieces as they need.
bool write_text(out_file& f, const char* text, size_t length) {
  while (length > 0) {
    int n = length > size_t(PIECE_SIZE) ? PIECE_SIZE : int(length);
    if (!write_bms_line(f, "%.*s", n, text)) return false;
    text += n;
    length -= size_t(n);
  }
  return true;
}

bool write_line_end(out_file& f) {
  return write_bms_line(f, "\r\n");
}

// A line end inside a text would end its entry early, and what follows could
// read as an entry of its own, so a text goes out up to its first CR or LF.
size_t one_line_length(const char* text, size_t length) {
  for (size_t i = 0; i < length; ++i)
    if (text[i] == '\r' || text[i] == '\n') return i;
  return length;
}

// "$" name, one blank, the value by the field's kind, the line end. The
// reader reads every entry of a member by its first editable line, so the
// value is written in that line's terms; an entry that would reach a table
// is left out.
bool write_simple_entry(out_file& f, const line* l, const entry_targets& targets) {
  if (const line* target = targets.target(l->memb->memb_name)) {
    if (table_kind_of(target) != TK_NONE) return true;
    l = target;
  }
  PV_ASSERT(l->field_count >= 1);
  const field* fld = &l->fields[0];
  if (!write_bms_line(f, "$%s ", l->memb->memb_name)) return false;
  switch (field_kind_of(fld)) {
    case FK_DECIMAL:
      if (!write_bms_line(f, "%ld", long(int32_t(get_field_value(fld))))) return false;
      break;
    case FK_HEX:
    case FK_BINARY:
      if (!write_bms_line(f, "%lX", static_cast<unsigned long>(get_field_value(fld)))) return false;
      break;
    case FK_TEXT_4:
    case FK_TEXT_5:
    case FK_TEXT_6:
    case FK_TEXT_7:
    case FK_TEXT: {
      const char* text = reinterpret_cast<const char*>(fld->fld_data);
      size_t length = strnlen(text, fld->fld_size);
      size_t written = one_line_length(text, length);
      // What follows the break does not come back when the file is read.
      if (written < length && is_edit_line(l))
        show_warning("%s written up to its line break: a BMS line cannot carry the rest",
                     l->memb->memb_name);
      if (!write_text(f, text, written)) return false;
      break;
    }
    case FK_DATE:
    case FK_TIME:
      break;
    case FK_YESNO:
    case FK_LIST: {
      int i = find_list_item(get_field_value(fld), fld);
      if (i >= 0) {
        const char* text = fld->fld_items[i].sel_text;
        while (*text == ' ') ++text;
        if (!write_text(f, text, std::strlen(text))) return false;
      }
      break;
    }
    default:
      no_rule();
  }
  return write_line_end(f);
}

bool write_header(out_file& f, const line* l, const char* form = "") {
  return write_bms_line(f, "$%s%s\r\n", l->memb->memb_name, form);
}

bool write_table_end(out_file& f) {
  return write_bms_line(f, "$\r\n");
}

// Text lines up to the last one that is not empty, each between quotes.
bool write_textlines(out_file& f, const line* l) {
  const auto* d = static_cast<const textlines_desc*>(l->special);
  const size_t stride = size_t(d->row_length) + 1;
  unsigned n = 0;
  for (unsigned r = 0; r < d->row_count; ++r)
    if (d->text[r * stride]) n = r + 1;
  if (!write_header(f, l)) return false;
  for (unsigned r = 0; r < n; ++r) {
    const char* text = d->text + r * stride;
    if (!write_bms_line(f, "\"") || !write_text(f, text, strnlen(text, d->row_length)) ||
        !write_bms_line(f, "\"\r\n"))
      return false;
  }
  return write_table_end(f);
}

int signed16(const field* fld) {
  return int16_t(get_field_value(fld));
}

bool write_fdisk(out_file& f, const line* l) {
  const auto* d = static_cast<const fdisk_desc*>(l->special);
  if (!write_header(f, l)) return false;
  const line* cur = l;
  for (unsigned i = 0; i < d->type_count; ++i, cur = cur->next) {
    PV_ASSERT(cur && table_kind_of(cur) == TK_FDISK);
    PV_ASSERT(cur->field_count == FDISK_FIELDS);
    const field* v = cur->fields;
    if (!write_bms_line(f, "    (%2d) %4d %2d %4d %3d %4d %2d\r\n", int(i + 1), signed16(&v[0]),
                        signed16(&v[1]), signed16(&v[2]), signed16(&v[3]), signed16(&v[4]),
                        signed16(&v[5])))
      return false;
  }
  return write_table_end(f);
}

bool write_raw(out_file& f, const line* l) {
  const idaux* aux = static_cast<const raw_pair*>(l->special)->aux;
  if (!write_header(f, l, " Raw")) return false;
  const line* cur = aux->first_raw;
  for (unsigned i = 0; i < aux->raw_count; ++i, cur = cur->next) {
    PV_ASSERT(cur && table_kind_of(cur) == TK_RAW);
    PV_ASSERT(cur->field_count >= 2);
    const auto* pair = static_cast<const raw_pair*>(cur->special);
    if (!write_bms_line(f, "    (%2d) %02X %02X\r\n", int(pair->pair),
                        unsigned(get_field_value(&cur->fields[0])),
                        unsigned(get_field_value(&cur->fields[1]))))
      return false;
  }
  return write_table_end(f);
}

bool write_formatted(out_file& f, const line* l) {
  const idaux* aux = static_cast<const format_item*>(l->special)->aux;
  if (!write_header(f, l, " Formatted")) return false;
  const line* cur = aux->first_format;
  for (unsigned i = 0; i < aux->format_count; ++i, cur = cur->next) {
    PV_ASSERT(cur);
    if (cur->flags & LN_NODATA) continue;
    PV_ASSERT(table_kind_of(cur) == TK_FORMATTED);
    PV_ASSERT(cur->field_count >= 1);
    const auto* item = static_cast<const format_item*>(cur->special);
    bool by_offset = item->flags & BY_OFFSET;
    if (!write_bms_line(f, "    (%c%02X/%02X) %02X\r\n", by_offset ? 'o' : 'i',
                        unsigned(by_offset ? item->pair_offset : item->reg_index),
                        unsigned(item->mask), unsigned(get_field_value(cur->fields) & 0xFF)))
      return false;
  }
  return write_table_end(f);
}

// Free rows are left out; the lines are walked only to hold the model to
// one line per row.
bool write_vidtable(out_file& f, const line* l) {
  const auto* d = static_cast<const vidtable_desc*>(l->special);
  if (!write_header(f, l)) return false;
  const line* cur = l;
  for (unsigned i = 0; i < d->row_count; ++i, cur = cur->next) {
    PV_ASSERT(cur && table_kind_of(cur) == TK_VIDTABLE);
    if (d->index_array[i] == UNUSED_ROW) continue;
    if (!write_bms_line(f, "    %02X %02X\r\n", unsigned(d->index_array[i]),
                        unsigned(d->data_array[i])))
      return false;
  }
  return write_table_end(f);
}

bool write_vid3table(out_file& f, const line* l) {
  const auto* d = static_cast<const vid3table_desc*>(l->special);
  if (!write_header(f, l)) return false;
  const line* cur = l;
  for (unsigned i = 0; i < d->row_count; ++i, cur = cur->next) {
    PV_ASSERT(cur && table_kind_of(cur) == TK_VID3TABLE);
    if (d->index_array[i] == UNUSED_ROW) continue;
    if (!write_bms_line(f, "    %02X %02X %02X\r\n", unsigned(d->index_array[i]),
                        unsigned(d->data_array[i]), unsigned(d->mask_array[i])))
      return false;
  }
  return write_table_end(f);
}

// A row of more values than one piece holds goes out in several pieces.
bool write_row_table(out_file& f, const line* l) {
  constexpr int value_room = 10;  // " %02X" of any 32-bit value, and its NUL
  const auto* d = static_cast<const bytetable_desc*>(l->special);
  if (!write_header(f, l)) return false;
  const line* cur = l;
  for (unsigned r = 0; r < d->rows; ++r, cur = cur->next) {
    PV_ASSERT(cur && table_kind_of(cur) == TK_ROWS);
    char text[PIECE_SIZE + 1];
    int used = std::snprintf(text, sizeof text, "Row (%04X) ", r);
    for (unsigned j = 0; j < cur->field_count; ++j) {
      if (used + value_room > PIECE_SIZE) {
        if (!write_bms_line(f, "%s", text)) return false;
        used = 0;
      }
      used += std::snprintf(text + used, sizeof text - size_t(used), " %02X",
                            unsigned(get_field_value(&cur->fields[j])));
    }
    if (!write_bms_line(f, "%s\r\n", text)) return false;
  }
  return write_table_end(f);
}

// A table is written whole at its first line; its other lines write nothing.
bool write_table_entry(out_file& f, const line* l) {
  bool first = l->flags & LN_FIRST;
  switch (table_kind_of(l)) {
    case TK_TEXTLINES:
      return !first || write_textlines(f, l);
    case TK_FDISK:
      return !first || write_fdisk(f, l);
    case TK_RAW:
      return !first || write_raw(f, l);
    case TK_FORMATTED:
      return !first || write_formatted(f, l);
    case TK_VIDTABLE:
      return !first || write_vidtable(f, l);
    case TK_VID3TABLE:
      return !first || write_vid3table(f, l);
    case TK_ROWS:
      return !first || write_row_table(f, l);
    case TK_NONE:
    case TK_UNKNOWN:
      break;
  }
  no_rule();
}

bool write_line(out_file& f, const line* l, const entry_targets& targets) {
  switch (l->type) {
    case LT_BLANK:
      return write_line_end(f);
    case LT_EDIT:
    case LT_DISABLED:
    case LT_DISPLAY:
      return table_kind_of(l) == TK_NONE ? write_simple_entry(f, l, targets)
                                         : write_table_entry(f, l);
    default:
      return true;
  }
}

}  // namespace

bool write_bms_line(out_file& f, const char* format, ...) {
  char text[PIECE_SIZE + 1];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n < 0) return false;
  return f.write(text, n > PIECE_SIZE ? PIECE_SIZE : size_t(n));
}

int write_bms(out_file& f) {
  const entry_targets targets;
  for (const page* p = the_description().first_page; p; p = p->next) {
    for (const line* l = p->first_line; l; l = l->next)
      if (!write_line(f, l, targets)) return 0;
    if (!write_line_end(f)) return 0;
  }
  return 1;
}

}  // namespace pv
