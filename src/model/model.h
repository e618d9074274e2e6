// The configuration model: the records a description builds, and their anchors.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "support/name_table.h"

namespace pv {

class run_context;
struct field;
struct field_class;
struct selection;
struct window;

}  // namespace pv

namespace pv {

struct member {
  member* memb_next;
  const char* memb_name;
  uint16_t memb_offset;
  uint8_t memb_size;
  uint8_t memb_bitpos;
  uint16_t memb_bits;
  uint8_t* memb_data;  // memb_size bytes right behind the record
  member* memb_link;   // next member of the LINK ring
};

struct list {
  list* list_next;
  const char* list_name;
  uint16_t list_count;
  selection* list_items;
};

// Member and list names compare without regard to letter case.
struct member_names : nocase_names {
  static const char* name_of(const member* m) { return m->memb_name; }
};
struct list_names : nocase_names {
  static const char* name_of(const list* l) { return l->list_name; }
};

struct line;

struct page {
  page* next;
  page* prev;
  window* win;
  line* first_line;
  line* cur_line;
  int16_t cur_field;
  uint8_t number;
  uint8_t selectable;
  const char* title;
  int16_t top, bottom;  // the scrolling rows; rows above top hold the LOCK lines
  line* last_line;      // where create_new_line appends
};

enum line_type : uint16_t {
  LT_BLANK = 0,
  LT_EDIT = 1,
  LT_DISABLED = 2,
  LT_DISPLAY = 3,
  LT_TITLE = 4
};

constexpr uint16_t LN_TEXTLINES = 0x0001;
constexpr uint16_t LN_FDISK = 0x0002;
constexpr uint16_t LN_RAW = 0x0004;
constexpr uint16_t LN_FORMATTED = 0x0008;
constexpr uint16_t LN_VIDTABLE = 0x0010;
constexpr uint16_t LN_VID3TABLE = 0x0020;
constexpr uint16_t LN_BYTETABLE = 0x0040;
constexpr uint16_t LN_DIRECTTABLE = 0x0080;
constexpr uint16_t LN_INDEXEDTABLE = 0x0100;
constexpr uint16_t LN_NODATA = 0x1000;
constexpr uint16_t LN_LOCK = 0x2000;
constexpr uint16_t LN_FIRST = 0x4000;
constexpr uint16_t LN_SPECIAL = 0x8000;

// Which table a special line belongs to; every table-kind decision asks
// table_kind_of, so the reader, the writer and the image agree.
enum table_kind : uint8_t {
  TK_NONE,  // not a special line
  TK_TEXTLINES,
  TK_FDISK,
  TK_RAW,
  TK_FORMATTED,
  TK_VIDTABLE,
  TK_VID3TABLE,
  TK_ROWS,     // BYTETABLE, DIRECTTABLE and INDEXEDTABLE: rows over a bytetable_desc
  TK_UNKNOWN,  // special, but without a table flag
};

struct line {
  page* pg;
  line* next;
  line* prev;
  uint16_t type;
  member* memb;
  uint16_t field_count;
  field* fields;
  int16_t row;  // window row; negative once the page has scrolled it away above
  uint16_t flags;
  const char* help;
  void* special;
  uint16_t prompt_length;
};

table_kind table_kind_of(const line* l);

// Checksum modes and sizes.
constexpr uint16_t CK_EVEN = 0, CK_ODD = 1, CK_ALL = 2;
constexpr uint16_t CK_BYTE = 0, CK_WORD = 1;

struct checksum_record {
  checksum_record* next;
  uint32_t start, end, at;
  uint16_t mode;
  uint16_t size;
};

struct idaux {
  idaux* next;
  member* memb;
  uint8_t* index_bytes;  // in the image
  uint8_t* data_bytes;   // in the image, right after the index bytes
  uint16_t* index_array;
  uint16_t* data_array;
  uint8_t register_values[256];
  line* first_raw;
  uint16_t raw_count;
  line* first_format;
  uint16_t format_count;
  uint16_t pair_count;
};

// Register index values from 0xFD up mark pairs that are not registers
// ("Us", "Ck", "Oe") and have no register value.
constexpr uint8_t LAST_REGISTER = 0xFC;

// raw_pair and format_item flags: the pair is used by (or the item is
// addressed by) a pair OFFSET rather than a register INDEX.
constexpr uint8_t BY_OFFSET = 0x01;

struct raw_pair {
  idaux* aux;
  uint16_t pair;
  uint16_t flags;  // BY_OFFSET
};

struct format_item {
  idaux* aux;
  uint8_t reg_index;
  uint8_t mask;
  uint8_t flags;  // BY_OFFSET
  uint8_t pair_offset;
  uint8_t shift;
};

struct textlines_desc {
  uint16_t row_index, row_count, row_length, member_size;
  char* text;
  line* first_line;
};

// A disk type: 16 bytes in the table, six fields on its line.
constexpr uint32_t FDISK_ENTRY = 16;
constexpr int FDISK_FIELDS = 6;

struct fdisk_desc {
  uint8_t* location;
  uint8_t* copy;  // FDISK_ENTRY bytes per type
  uint16_t type_count;
  uint16_t length;
};

// A VIDTABLE or VID3TABLE index that marks a row as unused ("--").
constexpr uint16_t UNUSED_ROW = 0x100;

struct vidtable_desc {
  uint8_t* location;
  uint16_t* index_array;
  uint8_t* data_array;
  uint16_t size_value;
  uint16_t row_count;
  member* size_member;
};

struct vid3table_desc {
  uint8_t* location;
  uint16_t* index_array;
  uint8_t* data_array;
  uint8_t* mask_array;
  uint16_t size_value;
  uint16_t row_count;
  member* size_member;
};

struct bytetable_desc {
  uint8_t* location;
  uint8_t* copy;
  uint16_t count, columns, rows;
};

constexpr uint16_t NOT_GIVEN = 0xFFFF;

// What one line of a BMS file carries, so that a description holds no value
// its BMS file could not give back: 148 characters, a text line between its
// two quotes, and a row line of "Row (%04X) " and " %02X" per value.
constexpr unsigned BMS_LINE_LENGTH = 148;
constexpr unsigned BMS_TEXT_LENGTH = BMS_LINE_LENGTH - 2;
constexpr unsigned BMS_ROW_VALUES = (BMS_LINE_LENGTH - 11) / 3;
static_assert(BMS_ROW_VALUES == 45);

// The most a table's 16-bit counts hold.
constexpr uint32_t MAX_TABLE_COUNT = 0xFFFF;

// Names compare without regard to letter case.
struct nocase_hash {
  size_t operator()(std::string_view s) const;
};
struct nocase_equal {
  bool operator()(std::string_view a, std::string_view b) const;
};

// The field classes the reactions give table fields (installed by them).
enum field_class_id : int {
  FC_DEFAULT,
  FC_TEXT_LINE,
  FC_DISK_HEADS,
  FC_DISK_PRECOMP,
  FC_RAW_INDEX,
  FC_RAW_DATA,
  FC_FORMATTED,
  FIELD_CLASS_COUNT
};

// What the description built: the records' lists and the settings of its
// statements, as every layer above reads them.
struct description {
  page* first_page = nullptr;
  uint16_t page_count = 0;
  member* first_member = nullptr;
  list* first_list = nullptr;
  checksum_record* first_checksum = nullptr;
  idaux* first_idaux = nullptr;
  const char* general_help = nullptr;
  uint16_t checksum_offset = NOT_GIVEN;
  bool checksum_negated = false;
  uint16_t ppdate_offset = NOT_GIVEN;
  uint16_t pptime_offset = NOT_GIVEN;
  uint16_t ppcode_offset = NOT_GIVEN;
  uint16_t ppver_offset = NOT_GIVEN;
  uint32_t tzr_loc = 0;
  uint32_t bios_size = 0;
  uint32_t bios_offset = 0;
};

// The model's records and their lookup tables.
void start_model(run_context& ctx);
description& the_description();

// The field classes, put in by the reactions before the description is read;
// every new field starts with the default one.
void set_field_class(field_class_id id, const field_class* cls);
void set_default_field_class(const field_class* cls);
const field_class* field_class_of(field_class_id id);
const field_class* default_field_class();

// A register table's auxiliary record, one per index member.
idaux* idaux_of(const member* m);  // nullptr when it has none yet
void set_idaux_of(const member* m, idaux* a);

// datasize must be at most 255 (memb_size has 8 bits): the statement code
// refuses larger members with a syntax error before calling; a larger size
// here is an assertion failure.
member* create_new_member(const char* name, unsigned datasize);
list* create_new_list(const char* name);
page* create_new_page();
void remove_page(page* p);
// Appends a line to the last page made.
line* create_new_line(uint16_t type);
field* create_new_field(const char* prompt_text, line* l, uint8_t colour);
field* create_multiple_fields(const char* prompt_text, line* l, unsigned count, uint16_t line_type);
void alloc_prompt(line* l, const char* text, uint8_t colour);
checksum_record* append_checksum_record(uint32_t start, uint32_t end, uint32_t at, uint16_t mode,
                                        uint16_t size);
idaux* create_new_idaux();

member* lookup_member(std::string_view name);  // nullptr when none
list* lookup_list(std::string_view name);

}  // namespace pv
