// Field values: reading and storing by size, the display text of every kind,
// and drawing a field with its prompt.
#include "screen/field.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "screen/state.h"
#include "support/base.h"

namespace pv {

namespace {

// Turns a field's stored bytes into numbers, date words or display text, writes values back, and
// draws the result in a window. The storage size decides how many bytes a number takes; the kind
// decides how it is shown. Drawing runs from draw_field through draw_prompt and show_field_value,
// where format_field builds the whole string before it is written. The text also depends on the
// name display flag and the date order in cfl_state.
field_assert_fn assert_hook = nullptr;

// The module and lines the assertion texts have always named.
constexpr const char* FIELD_MODULE = "cfl17";
constexpr int GET_LINE = 74;
constexpr int PUT_LINE = 49;

// A hook that returns does not save the run: the program still leaves. The zero-size case of
// get_field_value relies on this, as it would otherwise run on into the one-byte read.
[[noreturn]] void size_assertion(int line) {
  if (assert_hook) assert_hook("field->fld_size", FIELD_MODULE, line);
  std::fprintf(stderr, "Assertion failure: field->fld_size, file %s, line %d\n", FIELD_MODULE,
               line);
  leave_program(3);
}

// Capped at 99 so that the text and its NUL fit the buffer: a width of 120 shows 99 characters.
int width_of(const field* f) {
  return f->fld_width < FIELD_TEXT_SIZE ? f->fld_width : FIELD_TEXT_SIZE - 1;
}

// Width is both minimum and precision, so the result is exactly that long: at width 4, ON gains
// two blanks and ENABLED becomes ENAB.
void format_text(char* text, int width, const char* s) {
  std::snprintf(text, FIELD_TEXT_SIZE, "%-*.*s", width, width, s);
}

// Digits of value in base, least significant at width - 1.
void format_number(char* text, int width, uint32_t value, unsigned base, bool blank_pad) {
  static const char digits[] = "0123456789ABCDEF";
  int pos = width;
  // The loop runs at least once, so that 0 shows a digit; it needs a width of 1 or more. High
  // digits that find no room are dropped: 1234 at width 3 becomes 234.
  do {
    text[--pos] = digits[value % base];
    value /= base;
  } while (value && pos > 0);
  while (pos > 0) text[--pos] = blank_pad ? ' ' : '0';
  text[width] = '\0';
}

void format_stored_text(char* text, int width, const field* f) {
  const char* s = reinterpret_cast<const char*>(f->fld_data);
  // The storage need not hold a NUL, so fld_size bounds the search.
  int n = int(strnlen(s, f->fld_size));
  if (n > width) n = width;
  std::snprintf(text, FIELD_TEXT_SIZE, "%-*.*s", width, n, s);
  // Window output takes these two as cursor moves; an image's text shows
  // them as blanks rather than break the page.
  for (char* c = text; *c; ++c)
    if (*c == '\n' || *c == '\r') *c = ' ';
}

}  // namespace

// A date or text attribute may sit on a member smaller than the kind's
// storage: nothing past fld_size is read or written.
uint16_t date_word(const field* f, int i) {
  // Low byte first: 2024 is 0x07E8, stored as E8 07. With a fld_size of 5 the year has only its
  // low byte and reads as 232.
  int lo = 2 * i, hi = 2 * i + 1;
  const uint8_t* d = f->fld_data;
  return static_cast<uint16_t>((lo < f->fld_size ? d[lo] : 0) | (hi < f->fld_size ? d[hi] : 0)
                                                                    << 8);
}

void put_date_word(field* f, int i, uint16_t value) {
  int lo = 2 * i, hi = 2 * i + 1;
  if (lo < f->fld_size) f->fld_data[lo] = static_cast<uint8_t>(value);
  if (hi < f->fld_size) f->fld_data[hi] = static_cast<uint8_t>(value >> 8);
}

void call_on_enter(field* f, line* l) {
  if (f->fld_class && f->fld_class->on_enter) f->fld_class->on_enter(f, l);
}

void call_after_store(field* f, line* l) {
  if (f->fld_class && f->fld_class->after_store) f->fld_class->after_store(f, l);
}

void call_on_key(field* f, line* l, uint16_t key) {
  if (f->fld_class && f->fld_class->on_key) f->fld_class->on_key(f, l, key);
}

bool has_help(const field* f) {
  return f->fld_class && f->fld_class->on_help;
}

void call_on_help(field* f, line* l) {
  if (has_help(f)) f->fld_class->on_help(f, l);
}

int call_text_room(const field* f, line* l) {
  if (f->fld_class && f->fld_class->text_room) return f->fld_class->text_room(f, l);
  return -1;
}

void set_field_assert_hook(field_assert_fn fn) {
  assert_hook = fn;
}

uint16_t& show_list_names() {
  return the<cfl_state>().show_list_names;
}

// Little-endian and unsigned. A size above 4 reads as 0, and put_field_value ignores such a field.
uint32_t get_field_value(const field* f) {
  const uint8_t* d = f->fld_data;
  switch (f->fld_size) {
    case 0:
      size_assertion(GET_LINE);
    case 1:
      return d[0];
    case 2:
      return d[0] | uint32_t(d[1]) << 8;
    case 3:
      return d[0] | uint32_t(d[1]) << 8 | uint32_t(d[2]) << 16;
    case 4:
      return d[0] | uint32_t(d[1]) << 8 | uint32_t(d[2]) << 16 | uint32_t(d[3]) << 24;
    default:
      return 0;
  }
}

void put_field_value(field* f, uint32_t value) {
  if (f->fld_size == 0) size_assertion(PUT_LINE);
  if (f->fld_size > 4) return;
  // High bytes without room are lost: 300 (0x012C) in a one-byte field is kept as 44.
  for (int i = 0; i < f->fld_size; ++i) f->fld_data[i] = static_cast<uint8_t>(value >> 8 * i);
}

void set_field_kind(field* f, int kind) {
  f->fld_kind = static_cast<uint8_t>((f->fld_kind & 0xF0) | (kind & 0x0F));
}

// Only the low 16 bits are compared, so a sign-extended 0xFFFFFFFF finds an item of 0xFFFF. The
// first of equal items wins.
int find_list_item(uint32_t value, const field* f) {
  if (!f->fld_items) return -1;
  for (int i = 0; i < f->fld_nitems; ++i)
    if (f->fld_items[i].sel_value == static_cast<uint16_t>(value)) return i;
  return -1;
}

void format_field(const field* f, char* text) {
  int width = width_of(f);
  int kind = field_kind_of(f);
  bool numeric = kind == FK_DECIMAL || kind == FK_HEX || kind == FK_BINARY;
  // Selection values have 16 bits, so a wider number is left out: it could match on its low half
  // alone.
  if (numeric && f->fld_size <= 2 && show_list_names() && f->fld_items) {
    int i = find_list_item(get_field_value(f) & 0xFFFF, f);
    if (i >= 0) return format_text(text, width, f->fld_items[i].sel_text);
  }
  bool blank_pad = f->fld_kind & FLD_BLANK_PAD;
  switch (kind) {
    case FK_LABEL:
      text[0] = '\0';
      return;
    case FK_DECIMAL:
    case FK_HEX:
      if (width == 0) {
        text[0] = '\0';
        return;
      }
      return format_number(text, width, get_field_value(f), kind == FK_DECIMAL ? 10 : 16,
                           blank_pad);
    case FK_BINARY: {
      uint32_t value = get_field_value(f);
      // Shifting a 32-bit value by 32 or more is undefined, so positions past bit 31 are plain
      // zeros.
      for (int i = 0; i < width; ++i) text[width - 1 - i] = i < 32 && (value >> i & 1) ? '1' : '0';
      text[width] = '\0';
      return;
    }
    case FK_DATE: {
      unsigned month = date_word(f, 0);
      unsigned day = date_word(f, 1);
      unsigned year = date_word(f, 2);
      // Only the shown copy is limited, which keeps the text at ten characters whatever is stored;
      // the width is not consulted.
      if (day > 31) day = 0;
      if (month > 12) month = 0;
      if (year > 2083) year = 2083;
      if (the<cfl_state>().day_first)
        std::snprintf(text, FIELD_TEXT_SIZE, "%02u%c%02u%c%04u", day, '-', month, '-', year);
      else
        std::snprintf(text, FIELD_TEXT_SIZE, "%02u%c%02u%c%04u", month, '/', day, '/', year);
      return;
    }
    case FK_LIST: {
      int i = find_list_item(get_field_value(f) & 0xFFFF, f);
      if (i >= 0) return format_text(text, width, f->fld_items[i].sel_text);
      std::memset(text, '?', width);
      text[width] = '\0';
      return;
    }
    default:
      format_stored_text(text, width, f);
  }
}

int show_field_value(window* w, const field* f, uint8_t colour) {
  char text[FIELD_TEXT_SIZE];
  format_field(f, text);
  return write_text_attr(w, text, colour, f->fld_row, f->fld_col);
}

int prompt_room(const window* w, const field* f) {
  const prompt* p = f->fld_prompt;
  if (!p || !p->text) return 0;
  int room = text_room(w, f->fld_row, p->column);
  // One column stays blank before the value: a prompt at column 2 and a value at column 20 leave
  // 17 characters, columns 2 to 18.
  if (field_kind_of(f) != FK_LABEL) room = std::min(room, int(f->fld_col) - 1 - int(p->column));
  return std::max(room, 0);
}

void draw_prompt(window* w, const field* f, uint8_t colour) {
  if (const prompt* p = f->fld_prompt; p && p->text)
    write_text_cut(w, p->text, prompt_room(w, f), colour, f->fld_row, p->column);
}

int draw_field(window* w, const field* f) {
  if (!valid_window(w)) return -1;
  if (const prompt* p = f->fld_prompt)
    draw_prompt(w, f, field_kind_of(f) == FK_LABEL ? f->fld_color : p->colour);
  show_field_value(w, f, f->fld_color);
  return 0;
}

}  // namespace pv
