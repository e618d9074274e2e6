// Table working copies and the image: register pairs, text blocks, disk,
// video and byte tables.
#include "image/table_copies.h"

#include <cstring>

#include "image/file.h"
#include "image/members.h"
#include "image/state.h"
#include "messages/messages.h"
#include "screen/field.h"
#include "support/base.h"

namespace pv {

namespace {

constexpr uint8_t CR = 0x0D;
constexpr uint8_t LF = 0x0A;

// memcpy wants real pointers even for no bytes; an empty table may have none.
void copy_bytes(uint8_t* to, const uint8_t* from, size_t count) {
  if (count) std::memcpy(to, from, count);
}

[[noreturn]] void unknown_table() {
  assertion_failed("FALSE", module_name(__FILE__), __LINE__);
}

// Each row takes one byte more than its length, for the closing zero: with a row length of 10, row
// 2 starts at byte 22.
char* text_row(const textlines_desc* d, unsigned row) {
  return d->text + size_t(row) * (d->row_length + 1u);
}

// The member's working value bounds the text whichever size is recorded.
unsigned text_size(const line* first, const textlines_desc* d) {
  unsigned s = first->memb->memb_size;
  return d->member_size < s ? d->member_size : s;
}

// Where a table's bytes are read from: its place in the image, or while the
// compared image stands in for it, the same place in that one.
const uint8_t* source_of(const member* m, const uint8_t* location, uint32_t length) {
  const image_state& img = the<image_state>();
  if (!img.reading_compared || length == 0) return location;
  return table_location(m, uint32_t(location - img.layout_buf) + img.table_shift, length);
}

// The size member's working value takes precedence over the fixed size_value. Either is capped at
// row_count, so that a count of 12 read for an 8-row table gives 8 and the loops stay inside the
// arrays.
unsigned used_rows(const member* size_member, uint16_t size_value, uint16_t row_count) {
  uint32_t u = size_member ? get_member_value(size_member) : size_value;
  return u < row_count ? u : row_count;
}

void load_vidtable(vidtable_desc* d, const member* pointer) {
  unsigned u = used_rows(d->size_member, d->size_value, d->row_count);
  const uint8_t* from = source_of(pointer, d->location, 2u * d->row_count);
  for (unsigned i = 0; i < d->row_count; ++i) {
    if (i < u) {
      d->index_array[i] = from[2 * size_t(i)];
      d->data_array[i] = from[2 * size_t(i) + 1];
    } else {
      d->index_array[i] = UNUSED_ROW;
    }
  }
}

void load_vid3table(vid3table_desc* d, const member* pointer) {
  unsigned u = used_rows(d->size_member, d->size_value, d->row_count);
  const uint8_t* from = source_of(pointer, d->location, 3u * d->row_count);
  for (unsigned i = 0; i < d->row_count; ++i) {
    if (i < u) {
      d->index_array[i] = from[3 * size_t(i)];
      d->data_array[i] = from[3 * size_t(i) + 1];
      d->mask_array[i] = from[3 * size_t(i) + 2];
    } else {
      d->index_array[i] = UNUSED_ROW;
    }
  }
}

// Used rows go back packed; the rest keep their data bytes but lose their index.
void store_vidtable(vidtable_desc* d) {
  unsigned u = 0;
  for (unsigned i = 0; i < d->row_count; ++i) {
    if (d->index_array[i] == UNUSED_ROW) continue;
    // Index arrays are wider than a byte so that UNUSED_ROW can stand apart; used rows are
    // narrowed here. Since u counts only the used rows, gaps close up: indexes 5, unused, 7 are
    // stored as pairs 0 and 1, and pair 2 gets index 0.
    d->location[2 * size_t(u)] = static_cast<uint8_t>(d->index_array[i]);
    d->location[2 * size_t(u) + 1] = d->data_array[i];
    ++u;
  }
  // The count goes only into the member's working value. It reaches the image when store_members
  // copies the members, which is why the tables have to be stored before them.
  if (d->size_member) put_member_value(d->size_member, u);
  for (unsigned r = u; r < d->row_count; ++r) d->location[2 * size_t(r)] = 0;
}

// The three-byte counterpart of store_vidtable: used rows are packed to the front in their order,
// and in the rows left over only the index byte is cleared, while data and mask bytes stay.
void store_vid3table(vid3table_desc* d) {
  unsigned u = 0;
  for (unsigned i = 0; i < d->row_count; ++i) {
    if (d->index_array[i] == UNUSED_ROW) continue;
    d->location[3 * size_t(u)] = static_cast<uint8_t>(d->index_array[i]);
    d->location[3 * size_t(u) + 1] = d->data_array[i];
    d->location[3 * size_t(u) + 2] = d->mask_array[i];
    ++u;
  }
  if (d->size_member) put_member_value(d->size_member, u);
  for (unsigned r = u; r < d->row_count; ++r) d->location[3 * size_t(r)] = 0;
}

// A pair offset beyond the table names no pair: its register reads as 0.
uint8_t formatted_source(const format_item* item) {
  // BY_OFFSET items read the pair at a fixed place in the table, whatever its index; the others
  // read by register number from register_values, where load_idaux has gathered the data.
  const idaux* aux = item->aux;
  if (item->flags & BY_OFFSET)
    return item->pair_offset < aux->pair_count
               ? static_cast<uint8_t>(aux->data_array[item->pair_offset])
               : 0;
  return aux->register_values[item->reg_index];
}

// A whole table moves at its first line, so that a table of n lines costs n
// and not n times n; only FORMAT lines have values of their own.
void load_line(line* l) {
  bool first = l->flags & LN_FIRST;
  table_kind kind = table_kind_of(l);
  if (!first && kind != TK_FORMATTED && kind != TK_NONE && kind != TK_UNKNOWN) return;
  switch (kind) {
    case TK_TEXTLINES:
      load_textlines(l);
      return;
    case TK_FDISK: {
      auto* d = static_cast<fdisk_desc*>(l->special);
      copy_bytes(d->copy, source_of(l->memb, d->location, d->length), d->length);
      return;
    }
    case TK_RAW:
      load_idaux(static_cast<raw_pair*>(l->special)->aux);
      return;
    case TK_FORMATTED: {
      auto* item = static_cast<format_item*>(l->special);
      if (first) load_idaux(item->aux);
      uint8_t value = (formatted_source(item) & item->mask) >> item->shift;
      put_field_value(&l->fields[0], value);
      return;
    }
    case TK_VIDTABLE:
      load_vidtable(static_cast<vidtable_desc*>(l->special), l->memb);
      return;
    case TK_VID3TABLE:
      load_vid3table(static_cast<vid3table_desc*>(l->special), l->memb);
      return;
    case TK_ROWS: {
      auto* d = static_cast<bytetable_desc*>(l->special);
      copy_bytes(d->copy, source_of(l->memb, d->location, d->count), d->count);
      return;
    }
    case TK_NONE:
    case TK_UNKNOWN:
      unknown_table();
  }
}

void store_line(line* l) {
  table_kind kind = table_kind_of(l);
  // Unlike in load_line, later FORMAT lines are skipped too: the first line writes the whole pair
  // table from the shared arrays, and field values are not read here.
  if (!(l->flags & LN_FIRST) && kind != TK_NONE && kind != TK_UNKNOWN) return;
  switch (kind) {
    case TK_TEXTLINES:
      store_textlines(l);
      return;
    case TK_FDISK: {
      auto* d = static_cast<fdisk_desc*>(l->special);
      copy_bytes(d->location, d->copy, d->length);
      return;
    }
    case TK_RAW:
      store_idaux(static_cast<raw_pair*>(l->special)->aux);
      return;
    case TK_FORMATTED:
      store_idaux(static_cast<format_item*>(l->special)->aux);
      return;
    case TK_VIDTABLE:
      store_vidtable(static_cast<vidtable_desc*>(l->special));
      return;
    case TK_VID3TABLE:
      store_vid3table(static_cast<vid3table_desc*>(l->special));
      return;
    case TK_ROWS: {
      auto* d = static_cast<bytetable_desc*>(l->special);
      copy_bytes(d->location, d->copy, d->count);
      return;
    }
    case TK_NONE:
    case TK_UNKNOWN:
      unknown_table();
  }
}

void visit_special_lines(void (*visit)(line*)) {
  for (page* p = the_description().first_page; p; p = p->next)
    for (line* l = p->first_line; l; l = l->next)
      if (table_kind_of(l) != TK_NONE) visit(l);
}

// Every byte of working value, region by region, in the same order each
// time: the members', then each table's copy from its first line, a FORMAT
// line's own field, and the register tables' arrays.
template <class F>
void for_each_working_region(F&& region) {
  const description& s = the_description();
  for (member* m = s.first_member; m; m = m->memb_next)
    if (m->memb_data) region(m->memb_data, size_t(m->memb_size));
  for (idaux* a = s.first_idaux; a; a = a->next) {
    region(reinterpret_cast<uint8_t*>(a->index_array), 2 * size_t(a->pair_count));
    region(reinterpret_cast<uint8_t*>(a->data_array), 2 * size_t(a->pair_count));
    region(a->register_values, sizeof a->register_values);
  }
  for (page* p = s.first_page; p; p = p->next)
    for (line* l = p->first_line; l; l = l->next) {
      table_kind kind = table_kind_of(l);
      if (kind == TK_FORMATTED && l->field_count && l->fields[0].fld_data)
        region(l->fields[0].fld_data, size_t(l->fields[0].fld_size));
      if (!(l->flags & LN_FIRST)) continue;
      switch (kind) {
        case TK_TEXTLINES: {
          auto* d = static_cast<textlines_desc*>(l->special);
          region(reinterpret_cast<uint8_t*>(d->text), size_t(d->row_count) * (d->row_length + 1u));
          break;
        }
        case TK_FDISK: {
          auto* d = static_cast<fdisk_desc*>(l->special);
          region(d->copy, size_t(d->length));
          break;
        }
        case TK_VIDTABLE: {
          auto* d = static_cast<vidtable_desc*>(l->special);
          region(reinterpret_cast<uint8_t*>(d->index_array), 2 * size_t(d->row_count));
          region(d->data_array, size_t(d->row_count));
          break;
        }
        case TK_VID3TABLE: {
          auto* d = static_cast<vid3table_desc*>(l->special);
          region(reinterpret_cast<uint8_t*>(d->index_array), 2 * size_t(d->row_count));
          region(d->data_array, size_t(d->row_count));
          region(d->mask_array, size_t(d->row_count));
          break;
        }
        case TK_ROWS: {
          auto* d = static_cast<bytetable_desc*>(l->special);
          region(d->copy, size_t(d->count));
          break;
        }
        default:
          break;
      }
    }
}

}  // namespace

std::vector<uint8_t> take_working_values() {
  std::vector<uint8_t> kept;
  for_each_working_region([&](const uint8_t* at, size_t n) {
    if (n) kept.insert(kept.end(), at, at + n);
  });
  return kept;
}

void put_working_values(const std::vector<uint8_t>& kept) {
  size_t used = 0;
  for_each_working_region([&](uint8_t* at, size_t n) {
    PV_ASSERT(used + n <= kept.size());
    copy_bytes(at, kept.data() + used, n);
    used += n;
  });
  PV_ASSERT(used == kept.size());
}

uint8_t* table_location(const member* m, uint32_t position, uint32_t length) {
  const image_state& img = the<image_state>();
  if (uint64_t(position) + length > img.image_length)
    fatal("Table for %s lies outside %s (position %08lx, %lu bytes).", m->memb_name,
          image_named_in_messages(), static_cast<unsigned long>(position),
          static_cast<unsigned long>(length));
  return img.image_buf + position;
}

// The members must be loaded first: text blocks are split from a member's working value, and video
// tables may take their row count from one.
void load_tables() {
  visit_special_lines(load_line);
}

void store_tables() {
  visit_special_lines(store_line);
}

void load_idaux(idaux* aux) {
  std::memset(aux->register_values, 0, sizeof aux->register_values);
  // The index bytes and then the data bytes, in one run.
  const uint8_t* indexes = source_of(aux->memb, aux->index_bytes, 2u * aux->pair_count);
  const uint8_t* data_bytes = indexes + aux->pair_count;
  for (unsigned i = 0; i < aux->pair_count; ++i) {
    uint8_t index = indexes[i];
    uint8_t data = data_bytes[i];
    aux->index_array[i] = index;
    aux->data_array[i] = data;
    if (index <= LAST_REGISTER) aux->register_values[index] = data;
  }
}

// Only the pair arrays are written back, in their original order; register_values is derived from
// them and plays no part.
void store_idaux(idaux* aux) {
  for (unsigned i = 0; i < aux->pair_count; ++i) {
    aux->index_bytes[i] = static_cast<uint8_t>(aux->index_array[i]);
    aux->data_bytes[i] = static_cast<uint8_t>(aux->data_array[i]);
  }
}

void load_textlines(line* first) {
  auto* d = static_cast<textlines_desc*>(first->special);
  unsigned rows = d->row_count;
  unsigned length = d->row_length;
  std::memset(d->text, 0, size_t(rows) * (length + 1u));
  // Rows of no characters can hold nothing of the text.
  if (length == 0) return;
  const uint8_t* value = first->memb->memb_data;
  unsigned size = text_size(first, d);
  unsigned row = 0, used = 0;
  // A row of the full width ends by itself; a line end right after it is
  // that row's own, not an empty row.
  bool filled = false;
  for (unsigned i = 0; i < size && row < rows; ++i) {
    uint8_t b = value[i];
    if (b == CR) continue;
    if (b == LF) {
      if (!filled) ++row;
      filled = false;
      used = 0;
      continue;
    }
    filled = false;
    text_row(d, row)[used++] = static_cast<char>(b);
    if (used < length) continue;
    // The buffer was cleared, so the row already ends with its zero.
    ++row;
    used = 0;
    filled = true;
  }
}

void store_textlines(line* first) {
  auto* d = static_cast<textlines_desc*>(first->special);
  unsigned size = text_size(first, d);
  if (size == 0) return;
  uint8_t* value = first->memb->memb_data;
  std::memset(value, 0, size);
  unsigned n = 0;
  // Finds the last row with text. Empty rows after it are not stored, while those before it are
  // kept as bare line ends.
  for (unsigned r = 0; r < d->row_count; ++r)
    if (text_row(d, r)[0]) n = r + 1;
  // The last byte stays zero: the text always ends there at the latest.
  unsigned room = size - 1, at = 0;
  for (unsigned r = 0; r < n; ++r) {
    unsigned left = room - at;
    // A row is written only if its CR and LF still fit; this also keeps the subtraction of 2 below
    // from going under zero. With size 10, room is 9: a first row of 8 characters is cut to 7, its
    // line end fills the room, and the next row is left out.
    if (left < 2) break;
    const char* text = text_row(d, r);
    // The search for the closing zero is bounded by the row length, so it cannot run into the next
    // row.
    size_t length = strnlen(text, d->row_length);
    // A row too long for what is left keeps only what fits before its line end.
    if (length > left - 2) length = left - 2;
    copy_bytes(value + at, reinterpret_cast<const uint8_t*>(text), length);
    at += static_cast<unsigned>(length);
    value[at++] = CR;
    value[at++] = LF;
  }
}

}  // namespace pv
