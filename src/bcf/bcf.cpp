// The description interpreter: one function per statement, each building its
// part of the model from the token reader.
#include "bcf/bcf.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "bcf/bcffile.h"
#include "bcf/state.h"
#include "bcf/table_statements.h"
#include "image/file.h"
#include "image/members.h"
#include "messages/messages.h"
#include "model/selections.h"
#include "screen/field.h"
#include "support/alloc.h"
#include "support/base.h"

namespace pv {

namespace {

description& model() {
  return the_description();
}

loaded_image& image() {
  return the_image();
}

// memb_size and fld_nitems have 8 bits.
constexpr unsigned MAX_MEMBER_SIZE = 255;
constexpr unsigned MAX_SELECTIONS = 255;

enum : uint16_t {
  TOP_VERSION = 1,
  TOP_STRUCTDEF,
  TOP_LIST,
  TOP_TZRLOC,
  TOP_PPDATE,
  TOP_PPTIME,
  TOP_PPCODE,
  TOP_PPVER,
  TOP_CHECKSUM,
  TOP_PAGE,
  TOP_ERROR,
  TOP_SET,
  TOP_HELP
};
const keyword top_keywords[] = {{TOP_VERSION, "VERSION"},   {TOP_STRUCTDEF, "STRUCTDEF"},
                                {TOP_LIST, "LIST"},         {TOP_TZRLOC, "TZRLOC"},
                                {TOP_PPDATE, "PPDATE"},     {TOP_PPTIME, "PPTIME"},
                                {TOP_PPCODE, "PPCODE"},     {TOP_PPVER, "PPVER"},
                                {TOP_CHECKSUM, "CHECKSUM"}, {TOP_PAGE, "PAGE"},
                                {TOP_ERROR, "ERROR"},       {TOP_SET, "SET"},
                                {TOP_HELP, "HELP"},         {0, nullptr}};

enum : uint16_t {
  ITEM_SKIP = 1,
  ITEM_ALIGN,
  ITEM_MEMBER,
  ITEM_BIOSSIZE,
  ITEM_BIOSOFFSET,
  ITEM_END
};
const keyword struct_keywords[] = {{ITEM_SKIP, "SKIP"},
                                   {ITEM_ALIGN, "ALIGN"},
                                   {ITEM_MEMBER, "$"},
                                   {ITEM_BIOSSIZE, "IMAGESIZE"},
                                   {ITEM_BIOSSIZE, "BIOSSIZE"},
                                   {ITEM_BIOSOFFSET, "BMSOFFSET"},
                                   {ITEM_BIOSOFFSET, "BIOSOFFSET"},
                                   {ITEM_END, "ENDSTRUCT"},
                                   {0, nullptr}};

enum : uint16_t { UNIT_BIT = 1, UNIT_BYTE, UNIT_WORD };
const keyword unit_keywords[] = {{UNIT_BIT, "BIT"},    {UNIT_BIT, "BITS"},  {UNIT_BYTE, "BYTE"},
                                 {UNIT_BYTE, "BYTES"}, {UNIT_WORD, "WORD"}, {UNIT_WORD, "WORDS"},
                                 {0, nullptr}};

const keyword list_keywords[] = {{1, "&"}, {0, nullptr}};

enum : uint16_t {
  PAGE_EDIT = 1,
  PAGE_DISPLAY,
  PAGE_BLANK,
  PAGE_TITLE,
  PAGE_LOCK,
  PAGE_LINK,
  PAGE_END
};
const keyword page_keywords[] = {
    {PAGE_EDIT, "EDIT"}, {PAGE_DISPLAY, "DISPLAY"}, {PAGE_BLANK, "BLANK"}, {PAGE_TITLE, "TITLE"},
    {PAGE_LOCK, "LOCK"}, {PAGE_LINK, "LINK"},       {PAGE_END, "ENDPAGE"}, {0, nullptr}};

enum : uint16_t { LINE_MEMBER = 1, LINE_SPECIAL };
const keyword line_keywords[] = {{LINE_MEMBER, "$"}, {LINE_SPECIAL, "SPECIAL"}, {0, nullptr}};

enum : uint16_t {
  SPECIAL_FDISK = 1,
  SPECIAL_CHIPSET,
  SPECIAL_TEXTLINES,
  SPECIAL_VIDTABLE,
  SPECIAL_VID3TABLE,
  SPECIAL_BYTETABLE,
  SPECIAL_DIRECTTABLE,
  SPECIAL_INDEXEDTABLE
};
const keyword special_keywords[] = {{SPECIAL_FDISK, "FDISK"},
                                    {SPECIAL_CHIPSET, "CHIPSET"},
                                    {SPECIAL_TEXTLINES, "TEXTLINES"},
                                    {SPECIAL_VIDTABLE, "VIDTABLE"},
                                    {SPECIAL_VID3TABLE, "VID3TABLE"},
                                    {SPECIAL_BYTETABLE, "BYTETABLE"},
                                    {SPECIAL_DIRECTTABLE, "DIRECTTABLE"},
                                    {SPECIAL_INDEXEDTABLE, "INDEXEDTABLE"},
                                    {0, nullptr}};

enum : uint16_t {
  ATTR_DECIMAL = 1,
  ATTR_HEX,
  ATTR_BINARY,
  ATTR_BOOLEAN,
  ATTR_DATE,
  ATTR_TIME,
  ATTR_STRING,
  ATTR_LIST,
  ATTR_HELP
};
const keyword attribute_keywords[] = {{ATTR_DECIMAL, "DECIMAL"}, {ATTR_HEX, "HEX"},
                                      {ATTR_BINARY, "BINARY"},   {ATTR_BOOLEAN, "BOOLEAN"},
                                      {ATTR_DATE, "DATE"},       {ATTR_TIME, "TIME"},
                                      {ATTR_STRING, "STRING"},   {ATTR_LIST, "&"},
                                      {ATTR_HELP, "HELP"},       {0, nullptr}};

const keyword length_keywords[] = {{1, "LENGTH"}, {0, nullptr}};

enum : uint16_t { CK_IMAGE = 1, CK_TZR, CK_VKR };
const keyword checksum_keywords[] = {
    {CK_IMAGE, "IMAGE"}, {CK_TZR, "TZR"}, {CK_VKR, "VKR"}, {0, nullptr}};

enum : uint16_t { MODE_EVEN = 1, MODE_ODD, MODE_TO };
const keyword mode_keywords[] = {
    {MODE_EVEN, "EVEN"}, {MODE_ODD, "ODD"}, {MODE_TO, "TO"}, {0, nullptr}};

enum : uint16_t { SIZE_BYTE = 1, SIZE_WORD };
const keyword size_keywords[] = {{SIZE_BYTE, "BYTE"}, {SIZE_WORD, "WORD"}, {0, nullptr}};

const keyword thru_keywords[] = {{1, "THRU"}, {0, nullptr}};
const keyword to_keywords[] = {{1, "TO"}, {0, nullptr}};
const keyword at_keywords[] = {{1, "AT"}, {0, nullptr}};

void expect(const keyword* table) {
  if (match_keyword(table) == 0) PV_SYNTAX_ERROR();
}

// The STRUCTDEF being laid out: bytes from the start of the structure, and
// the bits already used in the byte at the offset.
struct layout {
  uint16_t offset = 0;
  uint8_t bits = 0;

  void close_byte() {
    if (bits == 0) return;
    bits = 0;
    ++offset;
  }
};

// Either of the two BIOS values completes the rule once the other is known.
void set_bios_value(uint32_t& value, uint32_t v) {
  value = v;
  const description& m = model();
  if (m.bios_size && m.bios_offset) add_bios_checksum();
}

void note_bios_member(member* m) {
  description& s = model();
  uint32_t* value = nullptr;
  if (nocase_equal{}(m->memb_name, "BIOSOffset"))
    value = &s.bios_offset;
  else if (nocase_equal{}(m->memb_name, "BIOSSize"))
    value = &s.bios_size;
  if (!value) return;
  if (*value) PV_SYNTAX_ERROR();
  set_bios_value(*value, get_member_value(m));
}

member* declare_member(const char* name, unsigned size, uint16_t offset) {
  member* m = create_new_member(name, size);
  m->memb_offset = offset;
  return m;
}

// $ name n BIT | BITS | BYTE | BYTES | WORD | WORDS
void process_member_item(layout& lay) {
  const char* name = get_string();
  uint32_t n = get_number();
  uint16_t unit = match_keyword(unit_keywords);
  member* m;
  if (unit == UNIT_BIT) {
    // A bit member stays inside the byte at the offset.
    uint32_t bits = n ? n : 1;
    if (bits > 8u - lay.bits) PV_SYNTAX_ERROR();
    m = declare_member(name, 1, lay.offset);
    m->memb_bitpos = lay.bits;
    m->memb_bits = static_cast<uint16_t>(bits);
    lay.bits = static_cast<uint8_t>(lay.bits + bits);
  } else if (unit == UNIT_BYTE || unit == UNIT_WORD) {
    uint64_t size = unit == UNIT_BYTE ? n : 2 * uint64_t(n);
    if (size == 0) size = unit == UNIT_BYTE ? 1 : 2;
    if (size > MAX_MEMBER_SIZE) PV_SYNTAX_ERROR();
    lay.close_byte();
    m = declare_member(name, unsigned(size), lay.offset);
    lay.offset = static_cast<uint16_t>(lay.offset + m->memb_size);
  } else {
    PV_SYNTAX_ERROR();
  }
  load_member(m);
  note_bios_member(m);
}

// SKIP n BIT | BITS | BYTE | BYTES | WORD | WORDS
void process_skip(layout& lay) {
  uint32_t n = get_number();
  switch (match_keyword(unit_keywords)) {
    case UNIT_BIT:
      if ((n & 0xFF) + lay.bits > 8) PV_SYNTAX_ERROR();
      lay.bits = static_cast<uint8_t>(lay.bits + n);
      break;
    case UNIT_BYTE:
      lay.offset = static_cast<uint16_t>(lay.offset + n);
      break;
    case UNIT_WORD:
      lay.offset = static_cast<uint16_t>(lay.offset + 2 * n);
      break;
    default:
      PV_SYNTAX_ERROR();
  }
}

// IMAGESIZE | BIOSSIZE | BMSOFFSET | BIOSOFFSET: a 4-byte member of its own name
void process_bios_item(layout& lay, const char* name, uint32_t& value) {
  lay.close_byte();
  member* m = declare_member(name, 4, lay.offset);
  lay.offset = static_cast<uint16_t>(lay.offset + 4);
  load_member(m);
  set_bios_value(value, get_member_value(m));
}

// STRUCTDEF { item } ENDSTRUCT
void process_structdef() {
  layout lay;
  description& m = model();
  for (;;) {
    switch (match_keyword(struct_keywords)) {
      case ITEM_SKIP:
        process_skip(lay);
        break;
      case ITEM_ALIGN:
        lay.close_byte();
        break;
      case ITEM_MEMBER:
        process_member_item(lay);
        break;
      case ITEM_BIOSSIZE:
        process_bios_item(lay, "BIOSSIZE", m.bios_size);
        break;
      case ITEM_BIOSOFFSET:
        process_bios_item(lay, "BIOSOFFSET", m.bios_offset);
        break;
      case ITEM_END: {
        lay.close_byte();
        uint16_t stored = image().structlen;
        if (stored != lay.offset)
          show_warning("TZR structure is %04Xh bytes long, BCF file describes %04Xh bytes.",
                       unsigned(stored), unsigned(lay.offset));
        return;
      }
      default:
        PV_SYNTAX_ERROR();
    }
  }
}

// VERSION number text
void process_version() {
  uint32_t described = get_number();
  const char* title = get_shown_string();
  uint16_t actual = image().structver;
  if (described != actual)
    fatal("Bad VERSION: structure version is %04X, BCF file describes version %04X.",
          unsigned(actual), unsigned(described));
  if (auto show = the<bcf_state>().show_title) show(title);
}

// TZRLOC $name
void process_tzrloc() {
  member* m = find_member();
  model().tzr_loc = linear_address(get_member_value(m));
}

// PPDATE $name, PPTIME $name, PPCODE $name, PPVER $name
void process_stamp(uint16_t& offset) {
  offset = find_member()->memb_offset;
}

// ERROR text
// The text is the description's own message, escapes included.
[[noreturn]] void process_error() {
  fatal_text(get_string());
}

// SET $name number
void process_set() {
  member* m = find_member();
  put_member_value(m, get_number());
}

// CHECKSUM TZR $name | VKR $name | IMAGE start THRU end [EVEN | ODD] TO BYTE | WORD AT position
void process_checksum() {
  description& m = model();
  switch (match_keyword(checksum_keywords)) {
    case CK_TZR:
      m.checksum_offset = find_member()->memb_offset;
      m.checksum_negated = true;
      return;
    case CK_VKR:
      // The sign rule stays as a TZR form left it.
      m.checksum_offset = find_member()->memb_offset;
      return;
    case CK_IMAGE:
      break;
    default:
      PV_SYNTAX_ERROR();
  }
  uint32_t start = get_address();
  expect(thru_keywords);
  uint32_t end = get_address();
  uint16_t mode;
  switch (match_keyword(mode_keywords)) {
    case MODE_EVEN:
      mode = CK_EVEN;
      break;
    case MODE_ODD:
      mode = CK_ODD;
      break;
    case MODE_TO:
      unget_token();
      mode = CK_ALL;
      break;
    default:
      PV_SYNTAX_ERROR();
  }
  expect(to_keywords);
  uint16_t size;
  switch (match_keyword(size_keywords)) {
    case SIZE_BYTE:
      size = CK_BYTE;
      break;
    case SIZE_WORD:
      size = CK_WORD;
      break;
    default:
      PV_SYNTAX_ERROR();
  }
  expect(at_keywords);
  uint32_t at = get_address();
  create_checksum_record(start, end, at, mode, size);
}

// LINK $a $b
void process_link() {
  member* a = find_member();
  member* b = find_member();
  if (a->memb_bits != b->memb_bits)
    PV_SYNTAX_ERROR_TEXT("LINK field bit width must be identical.\\n");
  if (a->memb_size != b->memb_size) PV_SYNTAX_ERROR_TEXT("LINK field size must be identical.\\n");
  // Exchanging the links joins two rings, or splits one.
  std::swap(a->memb_link, b->memb_link);
}

// EDIT SPECIAL kind ... | DISPLAY SPECIAL kind ...
void process_special(uint16_t type) {
  switch (match_keyword(special_keywords)) {
    case SPECIAL_FDISK:
      process_fdisk(type);
      return;
    case SPECIAL_CHIPSET:
      process_chipset(type);
      return;
    case SPECIAL_TEXTLINES:
      process_textlines(type);
      return;
    case SPECIAL_VIDTABLE:
      process_vidtable(type);
      return;
    case SPECIAL_VID3TABLE:
      process_vid3table(type);
      return;
    case SPECIAL_BYTETABLE:
      process_bytetable(type);
      return;
    case SPECIAL_DIRECTTABLE:
      process_directtable(type);
      return;
    case SPECIAL_INDEXEDTABLE:
      process_indexedtable(type);
      return;
    default:
      PV_SYNTAX_ERROR();
  }
}

// The longest value text the BMS writer can give the field.
size_t longest_value_text(const field* f) {
  switch (field_kind_of(f)) {
    case FK_DECIMAL:
      return 11;  // "-2147483648"
    case FK_HEX:
    case FK_BINARY:
      return 8;
    case FK_TEXT_4:
    case FK_TEXT_5:
    case FK_TEXT_6:
    case FK_TEXT_7:
    case FK_TEXT:
      // The whole member, when its text fills it.
      return f->fld_size;
    case FK_LIST: {
      // Written without its leading blanks.
      size_t longest = 0;
      for (unsigned i = 0; i < f->fld_nitems; ++i) {
        const char* text = f->fld_items[i].sel_text;
        while (*text == ' ') ++text;
        longest = std::max(longest, std::strlen(text));
      }
      return longest;
    }
    default:
      return 0;
  }
}

// "$" name, a blank and the value must fit one BMS line.
void check_entry_fits(const line* l) {
  size_t length = 2 + std::strlen(l->memb->memb_name) + longest_value_text(l->fields);
  if (length > BMS_LINE_LENGTH)
    fatal("Entry of %s can be %lu characters long; a BMS line holds at most %u.",
          l->memb->memb_name, static_cast<unsigned long>(length), BMS_LINE_LENGTH);
}

// EDIT | DISPLAY $name text { attribute }
void process_line(uint16_t type) {
  switch (match_keyword(line_keywords)) {
    case LINE_MEMBER:
      unget_token();
      break;
    case LINE_SPECIAL:
      process_special(type);
      return;
    default:
      PV_SYNTAX_ERROR();
  }
  member* m = find_member();
  const char* text = get_shown_string();
  line* l = create_new_line(type);
  l->memb = m;
  field* f = create_new_field(text, l, colour(type == LT_DISPLAY ? CLR_DISPLAY : CLR_NORMAL));
  f->fld_data = m->memb_data;
  f->fld_size = m->memb_size;
  if (m->memb_bits == 1) set_field_kind(f, FK_YESNO);
  parse_field_attributes(l, m->memb_bits ? m->memb_bits : 8u * m->memb_size);
  check_entry_fits(l);
}

// LOCK: the lines made so far never scroll
void process_lock(page* p) {
  // Lines before an earlier LOCK carry the flag already.
  for (line* l = p->last_line; l && !(l->flags & LN_LOCK); l = l->prev) l->flags |= LN_LOCK;
}

// PAGE text { item } ENDPAGE
void process_page() {
  description& m = model();
  page* p = create_new_page();
  p->number = static_cast<uint8_t>(m.page_count);
  p->title = get_shown_string();
  for (;;) {
    switch (match_keyword(page_keywords)) {
      case PAGE_EDIT:
        process_line(LT_EDIT);
        break;
      case PAGE_DISPLAY:
        process_line(LT_DISPLAY);
        break;
      case PAGE_BLANK:
        create_new_line(LT_BLANK)->flags |= LN_NODATA;
        break;
      case PAGE_TITLE: {
        line* l = create_new_line(LT_TITLE);
        l->flags |= LN_NODATA;
        field* f = create_new_field(get_shown_string(), l, colour(CLR_DISPLAY));
        set_field_kind(f, FK_LABEL);
        break;
      }
      case PAGE_LOCK:
        process_lock(p);
        break;
      case PAGE_LINK:
        process_link();
        break;
      case PAGE_END:
        if (!p->first_line) {
          remove_page(p);
          return;
        }
        for (line* l = p->first_line; l; l = l->next)
          if (l->type == LT_EDIT || l->type == LT_DISABLED || l->type == LT_DISPLAY)
            p->selectable = 1;
        return;
      default:
        PV_SYNTAX_ERROR();
    }
  }
}

// One top-level statement; false at the end of the input.
bool read_statement() {
  description& m = model();
  bcf_state& s = the<bcf_state>();
  switch (match_keyword(top_keywords)) {
    case TOP_VERSION:
      process_version();
      break;
    case TOP_STRUCTDEF:
      process_structdef();
      break;
    case TOP_LIST:
      process_list();
      break;
    case TOP_TZRLOC:
      process_tzrloc();
      break;
    case TOP_PPDATE:
      process_stamp(m.ppdate_offset);
      break;
    case TOP_PPTIME:
      process_stamp(m.pptime_offset);
      break;
    case TOP_PPCODE:
      process_stamp(m.ppcode_offset);
      break;
    case TOP_PPVER:
      process_stamp(m.ppver_offset);
      break;
    case TOP_CHECKSUM:
      process_checksum();
      break;
    case TOP_PAGE:
      ++m.page_count;
      show_status("\\jcReading page %d of configuration file %s", int(m.page_count),
                  s.bcfname.c_str());
      process_page();
      break;
    case TOP_ERROR:
      process_error();
    case TOP_SET:
      process_set();
      break;
    case TOP_HELP:
      m.general_help = get_string();
      break;
    default:
      if (s.end_of_input && s.live.token_type == TT_NONE) return false;
      PV_SYNTAX_ERROR();
  }
  return true;
}

// The most characters a number field shows; members wider than four bytes
// read as 0 anyway.
constexpr unsigned MAX_NUMBER_WIDTH = FIELD_TEXT_SIZE - 1;

// How many digits of base the largest value of a member of this many bits
// takes, so that no value it can hold is shown or typed cut.
unsigned digits_for(unsigned bits, unsigned base) {
  uint64_t largest_value = bits >= 32 ? UINT32_MAX : (uint64_t(1) << bits) - 1;
  unsigned n = 1;
  for (uint64_t v = largest_value / base; v; v /= base) ++n;
  return n;
}

// One below the smaller of 2 to the power bits and base to the power width;
// 32 bits and more hold every 32-bit value.
uint32_t largest(unsigned bits, unsigned base, unsigned width) {
  uint64_t limit = uint64_t(1) << std::min(bits, 32u);
  uint64_t by_width = 1;
  for (unsigned i = 0; i < width && by_width < limit; ++i) by_width *= base;
  return uint32_t(std::min(limit, by_width) - 1);
}

char* padded_text(const char* text, size_t width) {
  size_t length = std::strlen(text);
  auto* padded = static_cast<char*>(alloc_mem(width + 1, CAT_FIX_LIST));
  std::memset(padded, ' ', width - length);
  std::memcpy(padded + width - length, text, length + 1);
  return padded;
}

// A long description would grow its table of texts many times over, each
// time through memory long out of the cache: room for a text on every 32
// bytes of the main file covers one on every line. The room is bounded, so
// that a huge (or sparse) file cannot make the hint itself fail.
void size_name_tables() {
  constexpr uint64_t MOST_RESERVED = uint64_t(1) << 20;
  bcf_state& s = the<bcf_state>();
  if (s.include_depth != 0 || !s.files[0]) return;
  s.interned.reserve(size_t(std::min(s.files[0]->size() / 32, MOST_RESERVED)));
}

}  // namespace

// LIST & name { SELECTION value text } ENDLIST
void process_list() {
  expect(list_keywords);
  list* l = create_new_list(get_string());
  // The reader refuses more selections than a field can count.
  attach_data_list(l);
}

// attribute = DECIMAL | HEX | BINARY | BOOLEAN | DATE | TIME | STRING [LENGTH n] | &name | HELP
// text
void parse_field_attributes(line* l, unsigned bits) {
  field* f = l->fields;
  for (;;) {
    switch (match_keyword(attribute_keywords)) {
      case ATTR_DECIMAL:
        set_field_kind(f, FK_DECIMAL);
        break;
      case ATTR_HEX:
        set_field_kind(f, FK_HEX);
        break;
      case ATTR_BINARY:
        set_field_kind(f, FK_BINARY);
        break;
      case ATTR_BOOLEAN:
        set_field_kind(f, FK_YESNO);
        break;
      case ATTR_DATE:
        set_field_kind(f, FK_DATE);
        break;
      case ATTR_TIME:
        set_field_kind(f, FK_TIME);
        break;
      case ATTR_STRING:
        set_field_kind(f, FK_TEXT);
        if (match_keyword(length_keywords))
          f->fld_width = static_cast<uint8_t>(get_number());
        else
          unget_token();
        break;
      case ATTR_LIST: {
        unget_token();
        list* li = find_list();
        set_field_kind(f, FK_LIST);
        f->fld_items = li->list_items;
        f->fld_nitems = static_cast<uint8_t>(li->list_count);
        break;
      }
      case ATTR_HELP:
        l->help = get_string();
        break;
      default:
        unget_token();
        set_field_width(f, bits);
        return;
    }
  }
}

void set_field_width(field* f, unsigned bits) {
  switch (field_kind_of(f)) {
    case FK_DECIMAL: {
      unsigned width = digits_for(bits, 10);
      f->fld_width = static_cast<uint8_t>(width);
      f->fld_max = largest(bits, 10, width);
      break;
    }
    case FK_HEX: {
      unsigned width = std::min((bits + 3) / 4, MAX_NUMBER_WIDTH);
      f->fld_width = static_cast<uint8_t>(width);
      f->fld_max = largest(bits, 16, width);
      break;
    }
    case FK_BINARY: {
      unsigned width = std::min(bits, MAX_NUMBER_WIDTH);
      f->fld_width = static_cast<uint8_t>(width);
      f->fld_max = largest(bits, 2, width);
      break;
    }
    case FK_TEXT_4:
    case FK_TEXT_5:
    case FK_TEXT_6:
    case FK_TEXT_7:
    case FK_TEXT:
      // A width already set came from STRING LENGTH.
      if (f->fld_width == 0) f->fld_width = static_cast<uint8_t>((bits + 7) / 8);
      if (match_keyword(length_keywords))
        f->fld_width = static_cast<uint8_t>(get_number());
      else
        unget_token();
      break;
    case FK_DATE:
      f->fld_width = 10;
      break;
    case FK_TIME:
      f->fld_width = 8;
      break;
    case FK_YESNO:
      f->fld_width = 3;
      set_field_kind(f, FK_LIST);
      f->fld_items = yes_no_items;
      f->fld_nitems = 2;
      break;
    case FK_LIST:
      fix_list(f);
      break;
    default:
      break;
  }
}

void fix_list(field* f) {
  uint16_t value = static_cast<uint16_t>(get_field_value(f));
  bool known = false;
  for (unsigned i = 0; i < f->fld_nitems && !known; ++i) known = f->fld_items[i].sel_value == value;
  if (!known) {
    // fld_nitems has 8 bits: a full list has no room for the value.
    if (f->fld_nitems >= MAX_SELECTIONS) PV_SYNTAX_ERROR();
    unsigned count = f->fld_nitems + 1u;
    auto* items = static_cast<selection*>(alloc_zeroed(sizeof(selection) * count, CAT_DATA_LIST));
    for (unsigned i = 0; i + 1 < count; ++i) items[i] = f->fld_items[i];
    // The value as stored; a one-byte field has only its byte.
    const uint8_t* d = f->fld_data;
    uint16_t stored = f->fld_size >= 2 ? static_cast<uint16_t>(d[0] | d[1] << 8) : d[0];
    char text[16];
    std::snprintf(text, sizeof text, "Unknown (%04X)", unsigned(stored));
    items[count - 1] = {stored, allocstr(text)};
    f->fld_items = items;
    f->fld_nitems = static_cast<uint8_t>(count);
  }
  // The texts of a list field's array are the list's or the field's own
  // stores (never the built-in arrays), so they can be trimmed in place.
  auto* items = const_cast<selection*>(f->fld_items);
  size_t width = 0;
  for (unsigned i = 0; i < f->fld_nitems; ++i) {
    auto* text = const_cast<char*>(items[i].sel_text);
    size_t length = std::strlen(text);
    while (length && text[length - 1] == ' ') text[--length] = 0;
    if (length > width) width = length;
  }
  f->fld_width = static_cast<uint8_t>(width);
  for (unsigned i = 0; i < f->fld_nitems; ++i)
    if (std::strlen(items[i].sel_text) < width)
      items[i].sel_text = padded_text(items[i].sel_text, width);
}

void create_checksum_record(uint32_t start, uint32_t end, uint32_t at, uint16_t mode,
                            uint16_t size) {
  uint32_t length = image().image_length;
  // A word needs the byte after its position inside the image too.
  bool at_fits = at < length && (size != CK_WORD || at < length - 1);
  if (start >= length || end >= length || !at_fits || end <= start)
    fatal("Can't checksum %08lx to %08lx and store at %08lx.", static_cast<unsigned long>(start),
          static_cast<unsigned long>(end), static_cast<unsigned long>(at));
  append_checksum_record(start, end, at, mode, size);
}

void add_bios_checksum() {
  const description& m = model();
  const loaded_image& img = image();
  if (m.bios_size > img.image_length)
    fatal("$BIOSSize (%08lx) exceeds image length (%08lx).",
          static_cast<unsigned long>(m.bios_size), static_cast<unsigned long>(img.image_length));
  if (m.bios_offset >= img.image_length)
    fatal("$BIOSOffset (%08lx) exceeds image length (%08lx).",
          static_cast<unsigned long>(m.bios_offset), static_cast<unsigned long>(img.image_length));
  // The BIOS begins BIOSOffset bytes before the structure and ends in its checksum.
  uint32_t start = img.tzr_buf - m.bios_offset;
  uint32_t end = start + m.bios_size - 1;
  create_checksum_record(start, end, end, CK_ALL, CK_BYTE);
}

void read_description(const char* name) {
  description& m = model();
  bcf_state& s = the<bcf_state>();
  m.checksum_offset = NOT_GIVEN;
  m.ppdate_offset = NOT_GIVEN;
  m.pptime_offset = NOT_GIVEN;
  m.ppcode_offset = NOT_GIVEN;
  m.ppver_offset = NOT_GIVEN;
  if (*name) {
    open_bcf_file(name, "BCF");
    size_name_tables();
  } else {
    open_bound_description(name);
  }
  m.page_count = 0;
  while (read_statement()) {
  }
  if (!m.first_page) fatal("No fields defined by the BCF file!");
  if (s.binding) s.binding->write_record(REC_END, nullptr, 0);
  // The tables can only be filled once the whole description is known.
  finish_description_tables();
}

}  // namespace pv
