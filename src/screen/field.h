// Fields: one value cell of a line, as the screen library reads, shows and
// stores it.
#pragma once

#include <cstdint>

#include "screen/cfl.h"

namespace pv {

struct selection {
  uint16_t sel_value;
  const char* sel_text;
};

struct prompt {
  uint8_t column;  // always 2
  uint8_t colour;
  const char* text;
};

struct field;
// The model's line that a field belongs to; the screen library only hands it
// on to the field's class.
struct line;

// The reactions a field class gives its fields; any hook may be absent. Each
// gets the line of the field (nullptr for a field of no line, as a prompt's).
struct field_class {
  void (*on_enter)(field* f, line* l);
  void (*after_store)(field* f, line* l);
  void (*on_key)(field* f, line* l, uint16_t key);
  void (*on_help)(field* f, line* l);
  // The most characters a text line may hold now, where lines share one
  // store; absent, its width and storage decide.
  int (*text_room)(const field* f, line* l);
};

// Field kinds (low 4 bits of fld_kind).
enum field_kind : uint8_t {
  FK_LABEL = 0,
  FK_DECIMAL = 1,
  FK_HEX = 2,
  FK_BINARY = 3,
  // Kinds 4 to 7 have no display of their own; descriptions and BMS files
  // treat them as text.
  FK_TEXT_4 = 4,
  FK_TEXT_5 = 5,
  FK_TEXT_6 = 6,
  FK_TEXT_7 = 7,
  FK_DATE = 8,
  FK_TIME = 9,
  FK_YESNO = 10,
  FK_LIST = 11,
  FK_TEXT = 12
};
constexpr uint8_t FLD_CHANGED = 0x10;    // changed by an editor during its last edit
constexpr uint8_t FLD_BLANK_PAD = 0x20;  // pad numbers with blanks, not zeros
constexpr uint8_t FLD_TEXTLINES = 0x80;  // a TEXTLINES row
constexpr int FIELD_TEXT_SIZE = 100;     // format_field's buffer

struct field {
  uint8_t fld_kind;
  uint8_t fld_row, fld_col;
  uint8_t fld_width;
  uint8_t fld_nitems;
  uint8_t fld_color;
  const selection* fld_items;
  uint8_t* fld_data;
  uint32_t fld_max;
  prompt* fld_prompt;
  const field_class* fld_class;
  uint8_t fld_size;
};

inline uint8_t field_kind_of(const field* f) {
  return f->fld_kind & 0x0F;
}

// The field class's hooks; a field without a class, or a class without the
// hook, does nothing.
void call_on_enter(field* f, line* l);
void call_after_store(field* f, line* l);
void call_on_key(field* f, line* l, uint16_t key);
bool has_help(const field* f);
void call_on_help(field* f, line* l);
// The class's text_room, or -1 when it has none.
int call_text_room(const field* f, line* l);

// Word i (0 month, 1 day, 2 year) of a date; bytes past fld_size read as 0
// and are never written.
uint16_t date_word(const field* f, int i);
void put_date_word(field* f, int i, uint16_t value);

uint32_t get_field_value(const field* f);
void put_field_value(field* f, uint32_t value);
void set_field_kind(field* f, int kind);
int find_list_item(uint32_t value, const field* f);
// Writes the display text and its NUL into text (FIELD_TEXT_SIZE bytes).
void format_field(const field* f, char* text);
int show_field_value(window* w, const field* f, uint8_t colour);
// How many characters of the field's prompt are shown: a label's as many as
// the row holds; another's no more than leave one blank before its value.
int prompt_room(const window* w, const field* f);
// The prompt, cut to prompt_room, in the given colour.
void draw_prompt(window* w, const field* f, uint8_t colour);
int draw_field(window* w, const field* f);

// While nonzero, numeric fields with selections show the selection's text.
uint16_t& show_list_names();

// The screen library sits below the messages layer, which installs its
// assertion report here; without one, the failure goes to stderr and the run
// ends with exit code 3.
using field_assert_fn = void (*)(const char* expression, const char* module, int line);
void set_field_assert_hook(field_assert_fn fn);

}  // namespace pv
