// The field value editor: numbers digit by digit, selections stepped with
// + and -, dates and times typed position by position. Every change is
// stored at once, so that the idle callback sees it while keys are awaited.
#include <algorithm>
#include <cstring>

#include "screen/edit.h"
#include "screen/state.h"
#include "support/base.h"

namespace pv {

const uint8_t month_days[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

namespace {

// These index the stored words, which keep the order month, day, year whatever day_first says;
// that setting changes only the order in which the parts are typed and shown.
constexpr int DATE_MONTH = 0;
constexpr int DATE_DAY = 1;
constexpr int DATE_YEAR = 2;
// Goes with the two-digit rule in date_is_valid, where 83 becomes 2083 and 84 becomes 1984, and
// with format_field, which shows no year above 2083.
constexpr uint32_t FIRST_REJECTED_YEAR = 2084;

bool is_number_kind(int kind) {
  return kind == FK_DECIMAL || kind == FK_HEX || kind == FK_BINARY;
}

// Bytes of the time text past the storage read as 0 and are never written.
uint8_t text_at(const field* f, int i) {
  return i < f->fld_size ? f->fld_data[i] : 0;
}

void put_text_at(field* f, int i, uint8_t c) {
  if (i < f->fld_size) f->fld_data[i] = c;
}

// Anything that is not a digit counts as 0, so a time part with a blank or missing character can
// still be range checked.
int digit_at(const field* f, int i) {
  uint8_t c = text_at(f, i);
  return c >= '0' && c <= '9' ? c - '0' : 0;
}

// Stops at the first NUL, or at bytes when the text fills its storage and has none.
int text_length(const uint8_t* text, int bytes) {
  return int(std::find(text, text + bytes, 0) - text);
}

// The digit's value in base, or -1; lower-case letters count as capitals.
int digit_value(uint16_t key, unsigned base) {
  int d = -1;
  if (key >= '0' && key <= '9') d = key - '0';
  if (key >= 'A' && key <= 'F') d = key - 'A' + 10;
  if (key >= 'a' && key <= 'f') d = key - 'a' + 10;
  return d >= 0 && unsigned(d) < base ? d : -1;
}

unsigned base_of(int kind) {
  return kind == FK_DECIMAL ? 10 : kind == FK_HEX ? 16 : 2;
}

// Spreads a selection's 16-bit value over a wider field: 0xFFFF is stored as 0xFFFFFFFF in four
// bytes. Lookups compare the low 16 bits only, so the item is still found afterwards.
uint32_t sign_extended(uint16_t value) {
  return uint32_t(int32_t(int16_t(value)));
}

// Turns one key at a time into a change of the field's own storage. It keeps no copy of the value:
// the next key reads back what the last one stored, and edit_value redraws from the same bytes.
class value_editor {
 public:
  explicit value_editor(field* f) : f_(f), kind_(field_kind_of(f)) {}

  // For numbers, how many digits have been typed; for dates and times, the character column, with
  // separators at 2 and 5. At 0 the next digit starts the value afresh instead of extending it.
  int pos = 0;

  // Steps 6 and 7 of a key that does not end the edit.
  void act(uint16_t key) {
    bool number = is_number_kind(kind_);
    if ((key == '+' || key == ' ') && (number || kind_ == FK_LIST)) return step(+1);
    if (key == '-' && (number || kind_ == FK_LIST)) return step(-1);
    if (key == DELETE_KEY) return remove();
    if (number) return number_char(key);
    if (kind_ == FK_DATE) return date_char(key);
    if (kind_ == FK_TIME) return time_char(key);
    beep();
  }

 private:
  void step(int direction) {
    if (kind_ == FK_LIST) return step_list(direction);
    uint32_t value = get_field_value(f_);
    uint32_t max = f_->fld_max;
    // With fld_max 9, stepping up from 9 gives 10, which is over the limit and becomes 0; stepping
    // down from 0 wraps to 0xFFFFFFFF, also over the limit, and becomes 9. With fld_max 0 the
    // value wraps at the width of the storage, because put_field_value keeps only the low bytes.
    if (direction > 0) {
      value += 1;
      if (max && value > max) value = 0;
      // 32 bits wrap to 0 on their own.
    } else {
      value -= 1;
      if (max && value > max) value = max;
    }
    put_field_value(f_, value);
    // The next digit replaces the stepped value rather than being appended to it.
    pos = 0;
  }

  void step_list(int direction) {
    int n = f_->fld_items ? f_->fld_nitems : 0;
    pos = 0;
    if (n == 0) return beep();
    // A value not in the list gives -1, and stepping then enters at the first item going up or the
    // last going down. Otherwise the step wraps: with three items, going down from 0 gives (0 + 3
    // - 1) % 3 = 2.
    int i = find_list_item(get_field_value(f_) & 0xFFFF, f_);
    int next;
    if (direction > 0)
      next = i < 0 ? 0 : (i + 1) % n;
    else
      next = i < 0 ? n - 1 : (i + n - 1) % n;
    put_field_value(f_, sign_extended(f_->fld_items[next].sel_value));
  }

  void remove() {
    if (pos == 0) return beep();
    if (is_number_kind(kind_)) {
      uint32_t value = get_field_value(f_);
      // Drops the last digit in the field's base: decimal 123 becomes 12, hex 1AF becomes 1A.
      // Lowering pos with it means that once all typed digits are gone the next one starts a new
      // number.
      value = kind_ == FK_DECIMAL ? value / 10 : kind_ == FK_HEX ? value >> 4 : value >> 1;
      put_field_value(f_, value);
      --pos;
    } else if (kind_ == FK_DATE) {
      remove_date();
    } else if (kind_ == FK_TIME) {
      back_over_separator();
    }
  }

  // pos - 1, and past a separator position.
  void back_over_separator() {
    --pos;
    if (pos == 2 || pos == 5) --pos;
  }

  void number_char(uint16_t key) {
    unsigned base = base_of(kind_);
    int d = digit_value(key, base);
    if (d < 0) return beep();
    uint64_t value;
    // The first digit replaces the old value and later ones shift it up: 4 then 2 in decimal
    // stores 4, then 4 * 10 + 2 = 42. Once fld_width digits are in, a further digit is dropped
    // with a beep, and the one after it starts afresh.
    if (pos == 0) {
      value = unsigned(d);
    } else if (pos < f_->fld_width) {
      value = uint64_t(get_field_value(f_)) * base + unsigned(d);
    } else {
      beep();
      pos = 0;
      return;
    }
    // Compared whole, so that a product past 32 bits cannot slip under the limit.
    if (f_->fld_max && value > f_->fld_max) return;
    put_field_value(f_, uint32_t(value));
    ++pos;
  }

  // The first and second parts of the date as typed, and their largest values.
  int first_word() const { return the<cfl_state>().day_first ? DATE_DAY : DATE_MONTH; }
  int second_word() const { return the<cfl_state>().day_first ? DATE_MONTH : DATE_DAY; }
  static uint32_t largest(int word) { return word == DATE_MONTH ? 12 : 31; }

  // Columns 0 and 1 hold the first part, 3 and 4 the second, 6 to 9 the year. After the last year
  // digit pos is 10, and the next key only beeps and returns to the start.
  void date_char(uint16_t key) {
    if (pos > 9) {
      beep();
      pos = 0;
      return;
    }
    // A separator ends a one-digit part early: 3 then / stores 3 and moves from column 1 to 3.
    // Straight after a completed part pos has already passed the separator, so typing it there is
    // accepted and does nothing.
    if (key == '/' || key == '-') {
      if (pos == 1 || pos == 2)
        pos = 3;
      else if (pos == 4 || pos == 5)
        pos = 6;
      else if (pos != 3 && pos != 6)
        beep();
      return;
    }
    if (key < '0' || key > '9') return beep();
    uint32_t d = key - '0';
    if (pos == 2 || pos == 5) {
      beep();
      pos = 0;
      return;
    }
    if (pos <= 4) {
      bool first = pos <= 1;
      int word = first ? first_word() : second_word();
      uint32_t value = (pos == 0 || pos == 3) ? d : date_word(f_, word) * 10u + d;
      // The refused value is not stored. Typing 13 as a month stores 1, beeps at the 3 and goes
      // back to the part's first column, where the next digit replaces that 1.
      if (value > largest(word)) {
        beep();
        pos = first ? 0 : 3;
        return;
      }
      put_date_word(f_, word, uint16_t(value));
    } else {
      uint32_t value = pos == 6 ? d : date_word(f_, DATE_YEAR) * 10u + d;
      if (value >= FIRST_REJECTED_YEAR) {
        beep();
        pos = 6;
        return;
      }
      put_date_word(f_, DATE_YEAR, uint16_t(value));
    }
    ++pos;
    // Steps over the separator column, so pos goes from 1 to 3 and from 4 to 6.
    if (pos == 2 || pos == 5) ++pos;
  }

  void remove_date() {
    int word;
    // pos is the column after the last digit, so 3 still belongs to the first part and 6 to the
    // second. Deleting at 3 turns 12 into 1 and leaves pos at 1, ready for a new second digit.
    switch (pos) {
      case 1:
      case 3:
        word = first_word();
        break;
      case 4:
      case 6:
        word = second_word();
        break;
      case 7:
      case 8:
      case 9:
        word = DATE_YEAR;
        break;
      default:
        beep();
        pos = 0;
        return;
    }
    put_date_word(f_, word, uint16_t(date_word(f_, word) / 10));
    back_over_separator();
  }

  void time_char(uint16_t key) {
    if (pos > 7) {
      beep();
      pos = 0;
      return;
    }
    if (key == ':') {
      switch (pos) {
        case 1:
        case 4:
          // A single digit becomes the part's second, behind a '0'.
          put_text_at(f_, pos, text_at(f_, pos - 1));
          put_text_at(f_, pos - 1, '0');
          [[fallthrough]];
        case 2:
        case 5:
          pos = pos <= 2 ? 2 : 5;
          put_text_at(f_, pos, ':');
          ++pos;
          break;
        case 3:
        case 6:
          break;
        default:
          beep();
      }
    } else if (key >= '0' && key <= '9') {
      put_text_at(f_, pos++, uint8_t(key));
    } else {
      beep();
    }
    check_time_part();
  }

  // A part just completed is checked; digits refused stay until typed over.
  void check_time_part() {
    if (pos == 2) {
      if (digit_at(f_, 0) * 10 + digit_at(f_, 1) > 23) {
        beep();
        pos = 0;
      } else {
        put_text_at(f_, 2, ':');
        pos = 3;
      }
    } else if (pos == 5) {
      if (digit_at(f_, 3) * 10 + digit_at(f_, 4) > 59) {
        beep();
        pos = 3;
      } else {
        put_text_at(f_, 5, ':');
        pos = 6;
      }
    } else if (pos == 8) {
      if (digit_at(f_, 6) * 10 + digit_at(f_, 7) > 59) {
        beep();
        pos = 6;
      } else {
        // Ends the text after its eight characters; in storage of exactly eight bytes put_text_at
        // drops the NUL. pos stays at 8, so the next key beeps and returns to the start.
        put_text_at(f_, 8, 0);
      }
    }
  }

  field* f_;
  int kind_;
};

void put_back(field* f, const saved_value& saved) {
  int kind = field_kind_of(f);
  if (is_number_kind(kind) || kind == FK_LIST) {
    put_field_value(f, saved.number);
  } else if (kind == FK_DATE) {
    for (int i = 0; i < 3; ++i) put_date_word(f, i, saved.date[i]);
  } else if (kind == FK_TIME) {
    for (int i = 0; i < saved.text_bytes; ++i) put_text_at(f, i, saved.text[i]);
  }
}

// Besides checking, this expands a two-digit year in storage, so finish_edit calls it before
// comparing: 95 typed over a stored 1995 counts as unchanged.
bool date_is_valid(field* f) {
  unsigned month = date_word(f, DATE_MONTH);
  unsigned day = date_word(f, DATE_DAY);
  unsigned year = date_word(f, DATE_YEAR);
  // A date with any part zero counts as not filled in and passes without further checks or year
  // expansion.
  if (!month || !day || !year) return true;
  // The month test must come first, since it keeps the table index within 0 to 11. February 29
  // passes in every year.
  if (month > 12 || day > month_days[month - 1]) return false;
  if (year >= 100 && year <= 1899) return false;
  if (year <= 83)
    put_date_word(f, DATE_YEAR, uint16_t(year + 2000));
  else if (year <= 99)
    put_date_word(f, DATE_YEAR, uint16_t(year + 1900));
  return true;
}

// Digits refused while they were typed stay in the text: a time left with
// its hours above 23, or minutes or seconds above 59, may not stand.
bool time_is_valid(const field* f) {
  auto part = [f](int at) { return digit_at(f, at) * 10 + digit_at(f, at + 1); };
  return part(0) <= 23 && part(3) <= 59 && part(6) <= 59;
}

bool differs(const field* f, const saved_value& saved) {
  switch (field_kind_of(f)) {
    case FK_DECIMAL:
    case FK_HEX:
    case FK_BINARY:
    case FK_LIST:
      return get_field_value(f) != saved.number;
    case FK_DATE:
      for (int i = 0; i < 3; ++i)
        if (date_word(f, i) != saved.date[i]) return true;
      return false;
    case FK_TIME: {
      if (!f->fld_data) return false;
      int bytes = std::min<int>(f->fld_size, sizeof saved.text);
      int now = text_length(f->fld_data, bytes);
      int before = text_length(saved.text, saved.text_bytes);
      // Only the text up to its NUL counts; bytes behind it may differ without marking the field
      // changed.
      return now != before || std::memcmp(f->fld_data, saved.text, size_t(now)) != 0;
    }
    default:
      return false;
  }
}

// Puts the flag back however the edit ends.
class list_names_kept {
 public:
  list_names_kept() : kept_(show_list_names()) {}
  ~list_names_kept() { restore(); }
  void restore() { show_list_names() = kept_; }

 private:
  uint16_t kept_;
};

}  // namespace

saved_value take_saved_value(const field* f) {
  saved_value saved{};
  int kind = field_kind_of(f);
  if (is_number_kind(kind) || kind == FK_LIST) {
    saved.number = get_field_value(f);
  } else if (kind == FK_DATE) {
    for (int i = 0; i < 3; ++i) saved.date[i] = date_word(f, i);
  } else if (kind == FK_TIME && f->fld_data) {
    saved.text_bytes = uint8_t(std::min<int>(f->fld_size, sizeof saved.text));
    std::memcpy(saved.text, f->fld_data, saved.text_bytes);
  }
  return saved;
}

int finish_edit(window* w, field* f, line* l, const saved_value& saved) {
  show_cursor(0);
  int kind = field_kind_of(f);
  if (kind == FK_DATE && !date_is_valid(f)) return 0;
  bool changed = differs(f, saved);
  // A time as it was read is left alone, so that ESC always ends the edit.
  if (kind == FK_TIME && changed && !time_is_valid(f)) return 0;
  if (changed) f->fld_kind |= FLD_CHANGED;
  if (kind == FK_LABEL) draw_prompt(w, f, f->fld_color);
  show_field_value(w, f, f->fld_color);
  call_after_store(f, l);
  return 1;
}

int edit_value(window* w, field* f, edit_idle_fn idle, line* l) {
  if (!valid_window(w)) return -1;
  if (!f || field_kind_of(f) > FK_TEXT) return -2;
  int kind = field_kind_of(f);
  call_on_enter(f, l);
  if (const prompt* p = f->fld_prompt; p && p->text)
    draw_prompt(w, f, kind == FK_LABEL ? colour(CLR_EDITING) : p->colour);
  f->fld_kind &= uint8_t(~FLD_CHANGED);
  saved_value saved = take_saved_value(f);
  list_names_kept names;
  value_editor editor(f);

  for (;;) {
    // While digits are typed the number shows, not a selection's text.
    show_list_names() = editor.pos == 0 ? 1 : 0;
    show_field_value(w, f, colour(CLR_EDITING));
    // Without a screen no key can come while waiting.
    while (idle && !batch_mode() && !key_ready()) idle(w, f, l);
    uint16_t key = read_key();
    if (key == 8 || key == KC_DEL) key = DELETE_KEY;

    // Undo and redo end an edit as Enter does: the value typed is a change
    // of its own, which they then act on.
    bool ends = true;
    int result = key;
    if (key == 27) {
      put_back(f, saved);
    } else if (key == 13 && kind == FK_LABEL) {
      call_on_key(f, l, key);
      result = 0;
    } else if (key == KC_F1 && has_help(f)) {
      call_on_help(f, l);
    } else if (key != 9 && key != 13 && key != KC_CTRL_F && key != KC_CTRL_Z && key != KC_CTRL_Y &&
               (key & 0xFF) != 0) {
      ends = false;
    }

    if (ends) {
      names.restore();
      if (finish_edit(w, f, l, saved)) return result;
      beep();
      editor.pos = 0;
    } else {
      editor.act(key);
    }
    if (kind != FK_LABEL) call_on_key(f, l, key);
  }
}

}  // namespace pv
