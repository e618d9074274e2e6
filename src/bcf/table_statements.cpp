// The table statements: CHIPSET register tables and the special tables of a
// page, each turned into a block of lines over a working copy of its table.
// The table statements are part of the bcf module in syntax errors.
#define PV_SYNTAX_MODULE "bcf"

#include "bcf/table_statements.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "bcf/bcf.h"
#include "bcf/bcffile.h"
#include "image/file.h"
#include "image/members.h"
#include "image/table_copies.h"
#include "messages/messages.h"
#include "model/selections.h"
#include "screen/field.h"
#include "support/alloc.h"
#include "support/base.h"

// These statements belong to the description interpreter's module.
#define TABLE_SYNTAX_ERROR() ::pv::syntax_error("bcf", __LINE__)

namespace pv {

namespace {

description& model() {
  return the_description();
}

// process_fdisk forces the row of this type to LT_DISPLAY, even under an EDIT statement.
constexpr uint16_t FDISK_RESERVED_TYPE = 15;
// The table's length in bytes has 16 bits.
constexpr uint32_t MAX_DISK_TYPES = 0xFFFF / FDISK_ENTRY;

const keyword help_keywords[] = {{1, "HELP"}, {0, nullptr}};

// Ids start at 1 because id 0 ends a keyword table and is also what match_keyword gives when
// nothing matches.
enum : uint16_t { CHIPSET_RAW = 1, CHIPSET_FORMAT };
const keyword chipset_keywords[] = {{CHIPSET_RAW, "RAW"}, {CHIPSET_FORMAT, "FORMAT"}, {0, nullptr}};

enum : uint16_t {
  ITEM_EDIT = 1,
  ITEM_DISPLAY,
  ITEM_BLANK,
  ITEM_TITLE,
  ITEM_LIST,
  ITEM_DEFAULT,
  ITEM_END
};
const keyword format_keywords[] = {
    {ITEM_EDIT, "EDIT"}, {ITEM_DISPLAY, "DISPLAY"}, {ITEM_BLANK, "BLANK"},   {ITEM_TITLE, "TITLE"},
    {ITEM_LIST, "LIST"}, {ITEM_DEFAULT, "DEFAULT"}, {ITEM_END, "ENDFORMAT"}, {0, nullptr}};

enum : uint16_t { ADDRESS_INDEX = 1, ADDRESS_OFFSET };
const keyword address_keywords[] = {
    {ADDRESS_INDEX, "INDEX"}, {ADDRESS_OFFSET, "OFFSET"}, {0, nullptr}};

// Both spellings carry id 1, since parse_bit_range only asks whether one of them was there.
const keyword bit_keywords[] = {{1, "BIT"}, {1, "BITS"}, {0, nullptr}};
const keyword range_keywords[] = {{1, "THRU"}, {1, "TO"}, {1, "AND"}, {0, nullptr}};
const keyword to_keywords[] = {{1, "TO"}, {0, nullptr}};

const keyword radix_keywords[] = {
    {FK_DECIMAL, "DECIMAL"}, {FK_HEX, "HEX"}, {FK_BINARY, "BINARY"}, {0, nullptr}};

// A count kept in 16 bits must fit them: a count cut short would describe
// another table.
uint16_t table_count(uint32_t value, uint32_t most, const char* statement, const member* m,
                     const char* what) {
  // The check comes before the cast, while the value still has 32 bits. After it, 65,537 would
  // already have become 1 and passed.
  if (value > most)
    fatal("%s %s has %lu %s; a table holds at most %lu.", statement, m->memb_name,
          static_cast<unsigned long>(value), what, static_cast<unsigned long>(most));
  return static_cast<uint16_t>(value);
}

const field_class* class_of(field_class_id id) {
  return field_class_of(id);
}

// Only the type LT_DISPLAY gets the display colour; other line types get the normal one. Pass the
// type the line is created with, so that colour and type agree.
uint8_t line_colour(uint16_t type) {
  return colour(type == LT_DISPLAY ? CLR_DISPLAY : CLR_NORMAL);
}

// [HELP text]
const char* read_help() {
  // HELP is optional, so a token that is something else goes back for the next reader. Callers may
  // therefore call this last without losing the start of the following statement or format item.
  if (match_keyword(help_keywords)) return get_string();
  unget_token();
  return nullptr;
}

// [DECIMAL | HEX | BINARY], hexadecimal when none is given
uint8_t read_radix() {
  // The FK_ codes double as keyword ids, so each kind in radix_keywords has to be nonzero. An
  // absent radix leaves its token pushed back, because the next operand starts there.
  uint16_t kind = match_keyword(radix_keywords);
  if (kind) return static_cast<uint8_t>(kind);
  unget_token();
  return FK_HEX;
}

// $newname: only names the table, so it must not be a member yet.
const char* read_new_name() {
  // The $ is read as a token of its own before the name. The member is not created here: the
  // caller does that after the remaining operands, so $offset in the same statement cannot refer
  // to the new name.
  char buf[TOKEN_SIZE];
  next_token(buf);
  if (std::strcmp(buf, "$") != 0) TABLE_SYNTAX_ERROR();
  const char* name = get_name();
  if (lookup_member(name)) TABLE_SYNTAX_ERROR();
  return name;
}

// Makes the line that a table row hangs on, without fields; the caller adds those. What special
// points to depends on table_flag: a raw_pair for LN_RAW, otherwise the table's descriptor, which
// rows of one table may share. Code that casts special must test the flag first. Exactly one row
// of a block should pass first as true, since LN_FIRST marks where the block begins.
line* new_row(uint16_t type, uint16_t table_flag, bool first, void* special, const char* help,
              member* m) {
  line* l = create_new_line(type);
  l->flags |= LN_SPECIAL | table_flag;
  if (first) l->flags |= LN_FIRST;
  l->special = special;
  l->help = help;
  l->memb = m;
  return l;
}

// Points the field straight at a cell of the working copy. The field does not own that memory, so
// the array behind it has to live as long as the line does.
void set_cell(field* f, void* data, uint8_t size, uint8_t width, uint32_t max) {
  f->fld_data = static_cast<uint8_t*>(data);
  f->fld_size = size;
  f->fld_width = width;
  f->fld_max = max;
}

// An offset from the start of the BIOS as the address image_pointer takes.
uint32_t bios_address(uint32_t offset) {
  const description& s = model();
  return offset - s.bios_offset + s.tzr_loc;
}

// Turns an address into a pointer to the table's bytes in the image. The member and the length go
// along to table_location, so length must cover the whole table and not just its first row.
uint8_t* locate(const member* m, uint32_t address, uint32_t length) {
  return table_location(m, image_pointer(address), length);
}

// A label comes from the description: only its integer conversions take the
// two numbers, and anything else stays text, so that no label reads values
// that were never passed.
char* format_label(const char* label, unsigned first, unsigned last) {
  const unsigned values[2] = {first, last};
  unsigned used = 0;
  std::string out;
  for (const char* p = label; *p;) {
    if (*p != '%') {
      out += *p++;
      continue;
    }
    if (p[1] == '%') {
      out += '%';
      p += 2;
      continue;
    }
    // Collects flags, width and precision by hand. A * is not among them, so it ends the scan and
    // the whole conversion stays text; passed on, it would make snprintf take one more argument.
    const char* q = p + 1;
    while (*q && std::strchr("-+ #0", *q)) ++q;
    while (std::isdigit(static_cast<unsigned char>(*q))) ++q;
    if (*q == '.') {
      ++q;
      while (std::isdigit(static_cast<unsigned char>(*q))) ++q;
    }
    std::string conversion(p, q);
    while (*q == 'h' || *q == 'l') ++q;  // the values are plain ints
    // The test of *q is needed because strchr also finds the terminating NUL, so a label ending in
    // a bare % would otherwise count as a conversion.
    if (used < 2 && *q && std::strchr("diouxXc", *q)) {
      conversion += *q;
      char piece[256];
      // snprintf cuts a very wide conversion at 255 characters, so a large width in the label
      // shortens the text and cannot overrun piece.
      std::snprintf(piece, sizeof piece, conversion.c_str(), values[used++]);
      out += piece;
      p = q + 1;
    } else {
      // Only the % is copied here. The characters after it come round again as plain text, so
      // nothing of the label is lost.
      out += *p++;
    }
  }
  return allocstr(out.c_str());
}

// Default prompt for a row without a label. Row 1 covering bytes 8 to 15, with one row digit and
// two hex digits, reads "Row #1: (08h-0Fh)" when numbered and "CR08-CR0F" otherwise. Capping the
// widths at four keeps the text within its 64 characters.
char* row_prompt(const row_format& format, unsigned row, unsigned first, unsigned last) {
  char text[64];
  // At most four digits each (digits_for).
  int row_digits = std::min<int>(format.row_digits, 4);
  int digits = std::min<int>(format.digits, 4);
  if (format.numbered)
    std::snprintf(text, sizeof text, "Row #%*u: (%0*Xh-%0*Xh)", row_digits, row, digits, first,
                  digits, last);
  else
    std::snprintf(text, sizeof text, "CR%0*X-CR%0*X", digits, first, digits, last);
  return allocstr(text);
}

// The limits are counts, not highest values. Numbering starts at 0, so 10 rows still need one
// decimal digit (0 to 9) and 256 elements need two hex digits (00 to FF).
uint8_t digits_for(uint32_t n, uint32_t one, uint32_t two, uint32_t three) {
  return n <= one ? 1 : n <= two ? 2 : n <= three ? 3 : 4;
}

// The element count, columns and rows of a byte table; 0 elements stops the
// run, and so does a row longer than a BMS row line holds.
bytetable_desc* new_bytetable(int category, uint32_t count, uint32_t columns, const char* statement,
                              const member* m) {
  auto* d = alloc_record<bytetable_desc>(category);
  d->count = table_count(count, MAX_TABLE_COUNT, statement, m, "elements");
  if (d->count == 0) fatal("%s number of elements equals zero.", statement);
  // Zero columns is accepted and means 8 to a row, unlike zero elements. The default must be in
  // place before the row width and the row count are worked out, or the division below would be by
  // zero.
  d->columns = table_count(columns, MAX_TABLE_COUNT, statement, m, "columns");
  if (d->columns == 0) d->columns = 8;
  // A table shorter than its column count has a single row of count values, so the smaller of the
  // two is what has to fit in a BMS row.
  unsigned widest = std::min(d->columns, d->count);
  if (widest > BMS_ROW_VALUES)
    fatal("Row of %s has %u values; a BMS row holds at most %u.", m->memb_name, widest,
          BMS_ROW_VALUES);
  // Rounds up so that a short last row is counted: 20 elements in 8 columns give (20 + 7) / 8 = 3
  // rows.
  d->rows = static_cast<uint16_t>((uint32_t(d->count) + d->columns - 1) / d->columns);
  return d;
}

// Register prompts carry no row number and use at least two hex digits, so the first row of a
// small table reads CR00 and not CR0.
row_format register_row_format(uint16_t count) {
  uint8_t digits = count <= 256 ? 2 : count <= 4096 ? 3 : 4;
  return {false, 0, digits};
}

}  // namespace

// EDIT | DISPLAY SPECIAL CHIPSET $member n (RAW | FORMAT) ...
void process_chipset(uint16_t type) {
  // The operands common to RAW and FORMAT are read here, so process_raw and process_formatted
  // start just after their own keyword. The limit on n is checked before either of them sizes an
  // array from it.
  member* m = find_member();
  uint16_t n = table_count(get_number(), MAX_TABLE_COUNT, "CHIPSET", m, "pairs");
  switch (match_keyword(chipset_keywords)) {
    case CHIPSET_RAW:
      process_raw(type, m, n);
      return;
    case CHIPSET_FORMAT:
      process_formatted(type, m, n);
      return;
    default:
      TABLE_SYNTAX_ERROR();
  }
}

idaux* get_idaux(member* m, uint16_t n) {
  if (idaux* known = idaux_of(m)) return known;
  idaux* a = create_new_idaux();
  set_idaux_of(m, a);
  // The n index bytes and the n data bytes are one run from the address.
  a->index_bytes = locate(m, linear_address(get_member_value(m)), 2u * n);
  a->data_bytes = a->index_bytes + n;
  a->index_array = static_cast<uint16_t*>(alloc_zeroed(2u * n, CAT_IDAUX_ARRAYS));
  a->data_array = static_cast<uint16_t*>(alloc_zeroed(2u * n, CAT_IDAUX_ARRAYS));
  a->memb = m;
  a->pair_count = n;
  load_idaux(a);
  return a;
}

// ... RAW [HELP text]
void process_raw(uint16_t type, member* m, uint16_t n) {
  const char* help = read_help();
  idaux* aux = get_idaux(m, n);
  if (aux->first_raw || aux->pair_count != n) TABLE_SYNTAX_ERROR();
  aux->raw_count = n;
  bool pairs = (the_image().structver >> 8) == 0x65;
  for (uint16_t i = 0; i < n; ++i) {
    auto* pair = alloc_record<raw_pair>(CAT_RAW);
    pair->aux = aux;
    pair->pair = i;
    line* l = new_row(type, LN_RAW, i == 0, pair, help, m);
    if (i == 0) aux->first_raw = l;
    char text[40];
    if (pairs)
      std::snprintf(text, sizeof text, "      Pair #%03d: ", int(i));
    else
      std::snprintf(text, sizeof text, "      Extra CMOS offset %02Xh", unsigned(i));
    field* f = create_multiple_fields(allocstr(text), l, 2, type);
    // The index field keeps its selections out of fix_list: it is no list field.
    set_cell(&f[0], &aux->index_array[i], 2, 2, 255);
    f[0].fld_items = special_index_items;
    f[0].fld_nitems = 3;
    f[0].fld_class = class_of(FC_RAW_INDEX);
    set_cell(&f[1], &aux->data_array[i], 2, 2, 255);
    f[1].fld_class = class_of(FC_RAW_DATA);
  }
}

// Reads one bit or a range in either order. BITS 6 THRU 4 is swapped to 4 and 6, and the mask is
// 0x7F & ~0x0F = 0x70. A single bit 7 gives 0x80. Since both ends are at most 7, the mask fits in
// 8 bits and the shift by b + 1 is at most 8.
bit_range parse_bit_range() {
  if (!match_keyword(bit_keywords)) TABLE_SYNTAX_ERROR();
  uint32_t a = get_number();
  uint32_t b = a;
  if (match_keyword(range_keywords))
    b = get_number();
  else
    unget_token();
  if (a > 7 || b > 7) TABLE_SYNTAX_ERROR();
  if (b < a) std::swap(a, b);
  auto mask = static_cast<uint8_t>(((1u << (b + 1)) - 1) & ~((1u << a) - 1));
  return {mask, static_cast<uint8_t>(a), static_cast<uint8_t>(b)};
}

namespace {

// (EDIT | DISPLAY) text (INDEX i | OFFSET p) bit range attributes
line* process_bit_field(uint16_t type, idaux* aux, member* m, const char* help) {
  line* l = create_new_line(type);
  l->flags |= LN_SPECIAL | LN_FORMATTED;
  const char* text = get_shown_string();
  auto* item = alloc_record<format_item>(CAT_FORMATTED);
  item->aux = aux;
  l->special = item;
  l->help = help;
  l->memb = m;
  field* f = create_new_field(text, l, line_colour(type));
  f->fld_data = static_cast<uint8_t*>(alloc_zeroed(1, CAT_FORMATTED));
  f->fld_size = 1;
  f->fld_class = class_of(FC_FORMATTED);
  switch (match_keyword(address_keywords)) {
    case ADDRESS_INDEX:
      item->reg_index = static_cast<uint8_t>(get_number());
      break;
    case ADDRESS_OFFSET:
      item->pair_offset = static_cast<uint8_t>(get_number());
      item->flags |= BY_OFFSET;
      break;
    default:
      TABLE_SYNTAX_ERROR();
  }
  bit_range r = parse_bit_range();
  item->mask = r.mask;
  item->shift = r.lowest;
  // A pair beyond the table has no byte: the line starts at 0 and is disabled later.
  uint8_t source;
  if (item->flags & BY_OFFSET)
    source = item->pair_offset < aux->pair_count
                 ? static_cast<uint8_t>(aux->data_array[item->pair_offset])
                 : 0;
  else
    source = aux->register_values[item->reg_index];
  put_field_value(f, (source & r.mask) >> r.lowest);
  unsigned bits = r.highest - r.lowest + 1u;
  set_field_kind(f, FK_BINARY);
  f->fld_width = static_cast<uint8_t>(bits);
  f->fld_max = r.mask >> r.lowest;
  parse_field_attributes(l, bits);
  return l;
}

// DEFAULT (INDEX i | OFFSET p) bit range TO v: read and left alone
void process_default() {
  if (!match_keyword(address_keywords)) TABLE_SYNTAX_ERROR();
  get_number();
  parse_bit_range();
  if (!match_keyword(to_keywords)) TABLE_SYNTAX_ERROR();
  get_number();
}

}  // namespace

// ... FORMAT [HELP text] { format item } ENDFORMAT
void process_formatted(uint16_t type, member* m, uint16_t n) {
  const char* help = read_help();
  idaux* aux = get_idaux(m, n);
  if (aux->first_format || aux->pair_count != n) TABLE_SYNTAX_ERROR();
  // Lines before the first bit-field line are outside the range.
  uint16_t count = 0;
  for (;;) {
    uint16_t item = match_keyword(format_keywords);
    switch (item) {
      case ITEM_EDIT:
      case ITEM_DISPLAY: {
        uint16_t item_type = item == ITEM_EDIT ? type : uint16_t(LT_DISPLAY);
        line* l = process_bit_field(item_type, aux, m, help);
        if (!aux->first_format) {
          aux->first_format = l;
          count = 1;
        } else {
          ++count;
        }
        break;
      }
      case ITEM_BLANK:
        ++count;
        create_new_line(LT_BLANK)->flags |= LN_NODATA;
        break;
      case ITEM_TITLE: {
        const char* text = get_shown_string();
        ++count;
        line* l = create_new_line(LT_TITLE);
        l->flags |= LN_NODATA;
        set_field_kind(create_new_field(text, l, colour(CLR_DISPLAY)), FK_LABEL);
        break;
      }
      case ITEM_LIST:
        process_list();
        break;
      case ITEM_DEFAULT:
        process_default();
        break;
      case ITEM_END:
        if (!aux->first_format) TABLE_SYNTAX_ERROR();
        aux->first_format->flags |= LN_FIRST;
        aux->format_count = count;
        return;
      default:
        TABLE_SYNTAX_ERROR();
    }
  }
}

// Turns raw pairs that a formatted line addresses by OFFSET to the display colour and sets
// BY_OFFSET on them. used is indexed by pair number: an item with OFFSET 3 marks pair 3. If the
// member has no RAW block, first_raw is null and nothing happens.
void mark_offset_pairs(idaux* aux, const bool (&used)[256]) {
  // Pairs are numbered in line order, and an offset has 8 bits: only the
  // first 256 lines can be marked.
  line* cur = aux->first_raw;
  for (unsigned i = 0; i < aux->raw_count && i < 256 && cur; ++i, cur = cur->next) {
    PV_ASSERT(cur->flags & LN_RAW);
    auto* p = static_cast<raw_pair*>(cur->special);
    if (p->pair >= 256 || !used[p->pair]) continue;
    p->flags |= BY_OFFSET;
    cur->fields[0].fld_color = colour(CLR_DISPLAY);
  }
}

// Disables formatted lines whose register index or pair is not in the table, and gathers the
// offsets in use for mark_offset_pairs. It walks format_count lines from first_format through
// next, so each kind of item that adds a line must also be counted in process_formatted.
void check_formatted_lines(idaux* aux) {
  // Looked up once, so that the check is linear in the lines and the pairs.
  bool present[256] = {};
  // Index words of 256 and above are left out: reg_index has 8 bits and could never name them, and
  // they would run past present.
  for (unsigned k = 0; k < aux->pair_count; ++k)
    if (aux->index_array[k] < 256) present[aux->index_array[k]] = true;
  bool offsets[256] = {};
  line* cur = aux->first_format;
  for (unsigned i = 0; i < aux->format_count && cur; ++i, cur = cur->next) {
    if (cur->flags & LN_NODATA) continue;
    PV_ASSERT(cur->flags & LN_FORMATTED);
    auto* item = static_cast<format_item*>(cur->special);
    bool absent;
    if (item->flags & BY_OFFSET) {
      // Noted before the range test, so an offset beyond the table is recorded too. That does no
      // harm, as there is no raw row with that number to mark.
      offsets[item->pair_offset] = true;
      absent = item->pair_offset >= aux->pair_count;
    } else {
      absent = !present[item->reg_index];
    }
    if (!absent) continue;
    for (unsigned k = 0; k < cur->field_count; ++k) cur->fields[k].fld_color = colour(CLR_DISPLAY);
    cur->type = LT_DISABLED;
  }
  mark_offset_pairs(aux, offsets);
}

// TEXTLINES $member rows length [HELP text]
void process_textlines(uint16_t type) {
  member* m = find_member();
  uint16_t rows = table_count(get_number(), MAX_TABLE_COUNT, "TEXTLINES", m, "rows");
  uint32_t length = get_number();
  if (length > BMS_TEXT_LENGTH)
    fatal("Text lines of %s are %lu characters long; a BMS text line holds at most %u.",
          m->memb_name, static_cast<unsigned long>(length), BMS_TEXT_LENGTH);
  const char* help = read_help();
  // One more than the length, for the terminating NUL. The rows lie in a single zeroed block, so
  // each starts as an empty string; with length 30, row 2 begins at byte 62.
  size_t stride = length + 1;
  auto* text = static_cast<char*>(alloc_zeroed(rows * stride, CAT_TEXTLINES));
  line* first = nullptr;
  for (uint16_t i = 0; i < rows; ++i) {
    auto* d = alloc_record<textlines_desc>(CAT_TEXTLINES);
    line* l = new_row(type, LN_TEXTLINES, i == 0, d, help, m);
    // Set before the descriptor is filled in, so that row 0 also points to itself as the first
    // line and every row can reach the start of its block.
    if (i == 0) first = l;
    *d = {i, rows, static_cast<uint16_t>(length), m->memb_size, text, first};
    field* f = create_new_field(nullptr, l, line_colour(type));
    set_field_kind(f, FK_TEXT);
    f->fld_kind |= FLD_TEXTLINES;
    set_cell(f, text + i * stride, static_cast<uint8_t>(stride), static_cast<uint8_t>(length), 0);
    f->fld_class = class_of(FC_TEXT_LINE);
  }
}

// FDISK $pointer $count [HELP text]
void process_fdisk(uint16_t type) {
  member* pointer = find_member();
  member* types = find_member();
  // The number of types is the present value of the $count member. The limit keeps FDISK_ENTRY *
  // count within the 16 bits of length, and it also keeps the loop counter below from wrapping.
  uint16_t count =
      table_count(get_member_value(types), MAX_DISK_TYPES, "FDISK", pointer, "disk types");
  const char* help = read_help();
  auto* d = alloc_record<fdisk_desc>(CAT_FDISK);
  d->type_count = count;
  d->length = static_cast<uint16_t>(FDISK_ENTRY * count);
  d->location = locate(pointer, linear_address(get_member_value(pointer)), d->length);
  d->copy = static_cast<uint8_t*>(alloc_zeroed(d->length, CAT_FDISK));
  for (uint16_t t = 1; t <= d->type_count; ++t) {
    // Disk types are numbered from 1 but stored from 0, so type 3 begins at 2 * FDISK_ENTRY.
    uint8_t* entry = d->copy + FDISK_ENTRY * (t - 1u);
    uint16_t row_type = t == FDISK_RESERVED_TYPE ? uint16_t(LT_DISPLAY) : type;
    line* l = new_row(row_type, LN_FDISK, t == 1, d, help, pointer);
    char text[32];
    std::snprintf(text, sizeof text, "Fixed disk type %d", int(t));
    field* f = create_multiple_fields(allocstr(text), l, FDISK_FIELDS, row_type);
    // Decimal is set for the whole row first; the control byte is then switched to binary below,
    // so this loop has to stay ahead of it.
    for (int k = 0; k < FDISK_FIELDS; ++k) set_field_kind(&f[k], FK_DECIMAL);
    set_cell(&f[0], entry + 0, 2, 4, 9999);  // cylinders
    set_cell(&f[1], entry + 2, 1, 2, 99);    // heads
    f[1].fld_class = class_of(FC_DISK_HEADS);
    // The cells do not cover the entry without gaps: the bytes between them have no field, and
    // take part only as bytes of the copy.
    set_cell(&f[2], entry + 5, 2, 4, 0);  // write precompensation
    f[2].fld_items = precomp_items;
    f[2].fld_nitems = 2;
    f[2].fld_class = class_of(FC_DISK_PRECOMP);
    set_cell(&f[3], entry + 8, 1, 8, 0);  // control byte
    set_field_kind(&f[3], FK_BINARY);
    set_cell(&f[4], entry + 12, 2, 4, 9999);  // landing zone
    set_cell(&f[5], entry + 14, 1, 2, 99);    // sectors per track
  }
}

namespace {

struct video_operands {
  const char* text;
  member* pointer;
  member* size;
  member* recorded;  // the size member, when the rows came from a member of their own
  uint16_t rows;
  uint16_t size_value;  // rows in use; above the rows it means them all
  uint32_t address;
  const char* help;
};

// text $pointer $size segment [$rows] [HELP text]
video_operands read_video_operands(const char* statement) {
  video_operands v{};
  v.text = get_shown_string();
  v.pointer = find_member();
  v.size = find_member();
  uint32_t segment = get_number();
  char buf[TOKEN_SIZE];
  next_token(buf);
  unget_token();
  uint32_t size_value = get_member_value(v.size);
  if (std::strcmp(buf, "$") == 0) {
    v.rows = table_count(get_number(), MAX_TABLE_COUNT, statement, v.pointer, "rows");
    v.recorded = v.size;
  } else {
    v.rows = table_count(size_value, MAX_TABLE_COUNT, statement, v.pointer, "rows");
  }
  v.size_value = static_cast<uint16_t>(std::min(size_value, MAX_TABLE_COUNT));
  v.help = read_help();
  v.address = segment * 16 + get_member_value(v.pointer);
  return v;
}

}  // namespace

// VIDTABLE text $pointer $size segment [$rows] [HELP text]
void process_vidtable(uint16_t type) {
  video_operands v = read_video_operands("VIDTABLE");
  auto* d = alloc_record<vidtable_desc>(CAT_VIDTABLE);
  d->size_value = v.size_value;
  d->row_count = v.rows;
  d->size_member = v.recorded;
  // The image takes 2 bytes a row, but the working block takes 3, because each index is widened to
  // 16 bits there. The index field's maximum is UNUSED_ROW.
  d->location = locate(v.pointer, v.address, 2u * v.rows);
  auto* block = static_cast<uint8_t*>(alloc_zeroed(3u * v.rows, CAT_VIDTABLE));
  // The words come first in the block so that they stay aligned. With 10 rows the indexes fill
  // bytes 0 to 19 and the data bytes 20 to 29.
  d->index_array = reinterpret_cast<uint16_t*>(block);
  d->data_array = block + 2u * v.rows;
  for (uint16_t i = 0; i < v.rows; ++i) {
    line* l = new_row(type, LN_VIDTABLE, i == 0, d, v.help, v.pointer);
    field* f = create_multiple_fields(v.text, l, 2, type);
    set_cell(&f[0], &d->index_array[i], 2, 2, UNUSED_ROW);
    f[0].fld_items = unused_row_items;
    f[0].fld_nitems = 1;
    set_cell(&f[1], &d->data_array[i], 1, 2, 255);
  }
}

// VID3TABLE text $pointer $size segment [$rows] [HELP text]
void process_vid3table(uint16_t type) {
  video_operands v = read_video_operands("VID3TABLE");
  auto* d = alloc_record<vid3table_desc>(CAT_VID3TABLE);
  d->size_value = v.size_value;
  d->row_count = v.rows;
  d->size_member = v.recorded;
  // Like VIDTABLE with a mask byte added to each row: 3 bytes in the image and 4 in the working
  // block, where the indexes come first, then the data, then the masks.
  d->location = locate(v.pointer, v.address, 3u * v.rows);
  auto* block = static_cast<uint8_t*>(alloc_zeroed(4u * v.rows, CAT_VID3TABLE));
  d->index_array = reinterpret_cast<uint16_t*>(block);
  d->data_array = block + 2u * v.rows;
  d->mask_array = block + 3u * v.rows;
  for (uint16_t i = 0; i < v.rows; ++i) {
    line* l = new_row(type, LN_VID3TABLE, i == 0, d, v.help, v.pointer);
    field* f = create_multiple_fields(v.text, l, 3, type);
    set_cell(&f[0], &d->index_array[i], 2, 2, UNUSED_ROW);
    f[0].fld_items = unused_row_items;
    f[0].fld_nitems = 1;
    set_cell(&f[1], &d->data_array[i], 1, 2, 255);
    set_cell(&f[2], &d->mask_array[i], 1, 2, 255);
  }
}

// Lays a byte table out as lines of up to columns fields, each field on one byte of d->copy. The
// descriptor must come from new_bytetable, which ensures a nonzero count and column number; a row
// of no elements would make last wrap. The copy is only allocated and zeroed here.
void create_multiple_lines(bytetable_desc* d, uint16_t type, member* m, uint8_t kind,
                           uint16_t table_flag, const char* help, const char* label,
                           const row_format& format) {
  d->copy = static_cast<uint8_t*>(alloc_zeroed(d->count, CAT_TABLE_COPIES));
  for (unsigned r = 0; r < d->rows; ++r) {
    // The last row takes what is left: 20 elements in 8 columns give rows of 8, 8 and 4, the last
    // covering elements 16 to 19.
    unsigned n = r + 1u < d->rows ? d->columns : d->count - d->columns * (d->rows - 1u);
    unsigned first = r * d->columns;
    unsigned last = first + n - 1;
    const char* text = nullptr;
    // A leading ~ repeats the label on every row with that row's own range. Without it only the
    // first row has the label and the others have no text. An absent or empty label falls back to
    // row_prompt.
    if (label && *label == '~')
      text = format_label(label + 1, first, last);
    else if (label && *label)
      text = r == 0 ? format_label(label, first, last) : nullptr;
    else
      text = row_prompt(format, r, first, last);
    line* l = new_row(type, table_flag, r == 0, d, help, m);
    field* f = create_multiple_fields(text, l, n, type);
    for (unsigned j = 0; j < n; ++j) {
      set_field_kind(&f[j], kind);
      f[j].fld_data = d->copy + first + j;
      f[j].fld_size = 1;
      set_field_width(&f[j], 8);
    }
  }
}

// BYTETABLE [radix] $pointer $count columns [HELP text]
void process_bytetable(uint16_t type) {
  uint8_t kind = read_radix();
  member* pointer = find_member();
  member* count = find_member();
  uint32_t columns = get_number();
  const char* help = read_help();
  bytetable_desc* d =
      new_bytetable(CAT_BYTETABLE, get_member_value(count), columns, "BYTETABLE", pointer);
  d->location = locate(pointer, linear_address(get_member_value(pointer)), d->count);
  // The offsets in the prompt are hexadecimal, hence the limits in powers of 16, while the row
  // number is decimal.
  row_format format{true, digits_for(d->rows, 10, 100, 1000), digits_for(d->count, 16, 256, 4096)};
  create_multiple_lines(d, type, pointer, kind, LN_BYTETABLE, help, nullptr, format);
}

// DIRECTTABLE [radix] $newname $offset extra count columns text [HELP text]
void process_directtable(uint16_t type) {
  uint8_t kind = read_radix();
  const char* name = read_new_name();
  member* offset = find_member();
  uint32_t extra = get_number();
  uint32_t count = get_number();
  uint32_t columns = get_number();
  const char* label = get_shown_string();
  const char* help = read_help();
  member* table = create_new_member(name, 0);
  bytetable_desc* d = new_bytetable(CAT_DIRECTTABLE, count, columns, "DIRECTTABLE", table);
  d->location = locate(table, bios_address(get_member_value(offset) + extra), d->count);
  create_multiple_lines(d, type, table, kind, LN_DIRECTTABLE, help, label,
                        register_row_format(d->count));
}

// INDEXEDTABLE [radix] $newname $offset extra1 extra2 count columns text [HELP text]
void process_indexedtable(uint16_t type) {
  uint8_t kind = read_radix();
  const char* name = read_new_name();
  member* offset = find_member();
  uint32_t extra1 = get_number();
  uint32_t extra2 = get_number();
  uint32_t count = get_number();
  uint32_t columns = get_number();
  const char* label = get_shown_string();
  const char* help = read_help();
  member* table = create_new_member(name, 0);
  bytetable_desc* d = new_bytetable(CAT_INDEXEDTABLE, count, columns, "INDEXEDTABLE", table);
  // The BIOS keeps the table's offset in a word of its own.
  const uint8_t* word = locate(table, bios_address(get_member_value(offset) + extra1), 2);
  uint32_t start = uint32_t(word[0] | word[1] << 8) + extra2;
  d->location = locate(table, bios_address(start), d->count);
  create_multiple_lines(d, type, table, kind, LN_INDEXEDTABLE, help, label,
                        register_row_format(d->count));
}

// To be called after the whole description has been read. RAW and FORMAT blocks of a member may
// come in either order, and the check needs both first_raw and first_format in place to mark the
// pairs.
void finish_description_tables() {
  load_tables();
  for (idaux* a = model().first_idaux; a; a = a->next) check_formatted_lines(a);
}

}  // namespace pv
