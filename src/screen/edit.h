// The field editors: the text line editor and the value editor that changes
// numbers, selections, dates and times from the keyboard.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "screen/cfl.h"
#include "screen/field.h"

namespace pv {

// Called over and over while no key is waiting.
using edit_idle_fn = void (*)(window* w, field* f, line* l);

// The editors hand l, the line of the field, to its class's hooks and to
// idle; a field of no line (a prompt's) has none.

// The key that ended the edit in short form; -1 for an invalid window, -2
// for a field that is not a text line.
int edit_text_line(window* w, field* f, edit_idle_fn idle, line* l = nullptr);
// The key that ended the edit in short form, 0 after Enter on a label; -1 for
// an invalid window, -2 for a kind above 12.
int edit_value(window* w, field* f, edit_idle_fn idle, line* l = nullptr);
// The text a line editor holds, as a key hook sees it.
class text_in_edit {
 public:
  std::string_view text() const { return {work_, size_t(length_)}; }
  int pos() const { return pos_; }
  int room() const { return room_; }
  // The text becomes text, the cursor goes to pos; false, and nothing
  // changes, for a text longer than room or holding a NUL.
  bool replace(std::string_view text, int pos);

 protected:
  text_in_edit(char* work, int room) : work_(work), room_(room) {}
  char* work_;  // room bytes and a NUL
  int room_;
  int length_ = 0;
  int pos_ = 0;
};

// Sees each key before the editor does; true when it took the key.
using text_key_hook = std::function<bool(uint16_t key, text_in_edit& line)>;

// A text line of its own (a prompt) whose text, up to room bytes and a NUL
// in text, may be longer than the field: the field's fld_width cells show
// the part around the cursor and scroll sideways when it passes either
// edge. f gives the place, colours and prompt; its own storage is unused.
// Only Enter and ESC end the edit; text changes unless ESC ended it.
int edit_long_text(window* w, field* f, char* text, int room, const text_key_hook& hook);
// Text lines go to edit_text_line, every other kind to edit_value.
int edit_field(window* w, field* f, edit_idle_fn idle, line* l = nullptr);

// Backspace and Del become this one key in the value editor.
constexpr uint16_t DELETE_KEY = 0x0E08;
// Text lines are edited in a working copy of this many characters at most.
constexpr int EDIT_TEXT_LENGTH = 80;
// The largest day of months 1 to 12; February always has 29.
extern const uint8_t month_days[12];

// What the value editor puts back on ESC and compares with at the end.
struct saved_value {
  uint32_t number;  // kinds 1, 2, 3 and 11: the stored value
  uint16_t date[3];
  uint8_t text[78];  // the time text as stored
  uint8_t text_bytes;
};
saved_value take_saved_value(const field* f);
// Ends an edit: 1 accepted (changed bit set, redrawn, after_store called),
// 0 for a date that may not stand.
int finish_edit(window* w, field* f, line* l, const saved_value& saved);

}  // namespace pv
