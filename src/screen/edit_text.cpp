// The text line editor: one row with a visible cursor, insert and overwrite,
// editing a working copy that reaches the field only when the edit ends.
#include <algorithm>
#include <cstring>

#include "screen/edit.h"

namespace pv {

namespace {

// The storage a text may fill; a text that fills it has no NUL.
int storage_of(const field* f) {
  return f->fld_data ? f->fld_size : 0;
}

int stored_length(const field* f) {
  if (!storage_of(f)) return 0;
  return int(strnlen(reinterpret_cast<const char*>(f->fld_data), size_t(storage_of(f))));
}

bool is_printable(uint16_t key) {
  uint8_t ch = uint8_t(key);
  return ch != 0 && ch >= 0x20 && ch != 0x7F;
}

// A key that cannot act beeps, and editing goes on.
bool refuse() {
  beep();
  return true;
}

bool ends_edit(uint16_t key) {
  switch (key) {
    case 9:
    case 13:
    case 27:
    case KC_SHIFT_TAB:
    case KC_F11:
    case KC_F12:
    case KC_UP:
    case KC_DOWN:
    case KC_CTRL_F:
    case KC_MOUSE:
      return true;
    default:
      return key >= KC_F2 && key <= KC_F10 && (key & 0xFF) == 0;
  }
}

class text_line {
 public:
  text_line(field* f, line* l) : f_(f), l_(l) {
    room_ = std::min({int(f->fld_width), storage_of(f), EDIT_TEXT_LENGTH});
    int shared = call_text_room(f, l);
    growth_ = shared < 0 ? room_ : std::min(room_, shared);
    int stored = stored_length(f);
    length_ = std::min(stored, room_);
    if (length_) std::memcpy(work_, f->fld_data, size_t(length_));
    work_[length_] = 0;
    std::memcpy(first_, work_, sizeof work_);
    // Only the working copy's own limit hides part of what the width shows.
    partial_ = std::min(stored, int(f->fld_width)) > length_;
  }

  int room() const { return room_; }
  int pos() const { return pos_; }

  // One key; false when it ends the edit.
  bool act(uint16_t key, bool& draw) {
    switch (key) {
      case 8:
        if (pos_ == 0) return refuse();
        remove(--pos_);
        draw = true;
        return true;
      case KC_F1:
        call_on_help(f_, l_);
        draw = true;
        return true;
      case KC_HOME:
        pos_ = 0;
        return true;
      case KC_END:
        pos_ = length_;
        return true;
      case KC_LEFT:
        if (pos_ == 0) return refuse();
        --pos_;
        return true;
      case KC_RIGHT:
        if (pos_ == length_) return refuse();
        ++pos_;
        return true;
      case KC_INS:
        insert_ = !insert_;
        return true;
      case KC_DEL:
        if (pos_ < length_) {
          remove(pos_);
          draw = true;
        }
        return true;
      case KC_CTRL_END:
        length_ = pos_;
        work_[length_] = 0;
        draw = true;
        return true;
      default:
        break;
    }
    if (ends_edit(key)) return false;
    if (!is_printable(key)) return refuse();
    if (insert_ ? length_ >= room_ : pos_ >= room_) return refuse();
    // A store shared with other lines refuses what it has no room for, rather
    // than cut it when the edit ends.
    bool grows = insert_ || pos_ == length_;
    if (grows && length_ >= growth_) return refuse();
    if (insert_) {
      std::memmove(work_ + pos_ + 1, work_ + pos_, size_t(length_ - pos_));
      ++length_;
    } else if (pos_ == length_) {
      ++length_;
    }
    work_[pos_++] = char(key);
    work_[length_] = 0;
    draw = true;
    return true;
  }

  bool insert_mode() const { return insert_; }

  // The working copy in the editing colour, blanks up to the room it has.
  void draw(window* w) const {
    uint8_t attr = colour(CLR_EDITING);
    for (int i = 0; i < room_; ++i) {
      char c = i < length_ ? work_[i] : ' ';
      if (c == '\n' || c == '\r') c = ' ';
      put_char(w, uint8_t(c), attr, f_->fld_row, f_->fld_col + i);
    }
  }

  // A copy cut only by the working copy's limit goes back only when edited,
  // so that passing through a long text keeps all of it.
  void store() {
    if (partial_ && std::strcmp(work_, first_) == 0) return;
    const char* stored = reinterpret_cast<const char*>(f_->fld_data);
    if (length_ == stored_length(f_) &&
        (!length_ || std::memcmp(work_, stored, size_t(length_)) == 0))
      return;
    f_->fld_kind |= FLD_CHANGED;
    if (length_) std::memcpy(f_->fld_data, work_, size_t(length_));
    if (length_ < storage_of(f_)) f_->fld_data[length_] = 0;
  }

 private:
  void remove(int at) {
    std::memmove(work_ + at, work_ + at + 1, size_t(length_ - at));
    --length_;
  }

  field* f_;
  line* l_;
  char work_[EDIT_TEXT_LENGTH + 1];
  char first_[EDIT_TEXT_LENGTH + 1];
  int room_ = 0;
  int growth_ = 0;  // the longest the text may grow to
  int length_ = 0;
  int pos_ = 0;
  bool insert_ = false;
  bool partial_ = false;
};

}  // namespace

int edit_text_line(window* w, field* f, edit_idle_fn idle, line* l) {
  if (!valid_window(w)) return -1;
  if (!f || field_kind_of(f) != FK_TEXT) return -2;
  call_on_enter(f, l);
  f->fld_kind &= uint8_t(~FLD_CHANGED);
  uint16_t shape = get_cursor_shape();
  uint8_t start = uint8_t(shape >> 8), end = uint8_t(shape);
  // A start line of 0 or 1 has no half above it: the cursor stays a block.
  uint8_t insert_start = start >= 2 ? uint8_t(start / 2 - 1) : 0;
  if (const prompt* p = f->fld_prompt; p && p->text) draw_prompt(w, f, p->colour);

  text_line text(f, l);
  bool draw = true;
  uint16_t key;
  for (;;) {
    if (draw) {
      show_cursor(0);
      text.draw(w);
      draw = false;
    }
    show_cursor(text.pos() < text.room() ? 1 : 0);
    // Asked each time: a new screen size may move the window and the line.
    auto place_cursor = [&] {
      set_cursor_pos(0, w->top + f->fld_row, w->left + f->fld_col + text.pos());
    };
    place_cursor();
    // Without a screen no key can come while waiting.
    while (idle && !batch_mode() && !key_ready()) {
      idle(w, f, l);
      place_cursor();
    }
    key = read_key();
    bool was_insert = text.insert_mode();
    bool goes_on = text.act(key, draw);
    if (text.insert_mode() != was_insert)
      set_cursor_shape(text.insert_mode() ? insert_start : start, end);
    call_on_key(f, l, key);
    if (!goes_on) break;
  }

  set_cursor_shape(start, end);
  show_cursor(0);
  if (key != 27) text.store();
  show_field_value(w, f, f->fld_color);
  call_after_store(f, l);
  return key;
}

int edit_field(window* w, field* f, edit_idle_fn idle, line* l) {
  if (f && field_kind_of(f) == FK_TEXT) return edit_text_line(w, f, idle, l);
  return edit_value(w, f, idle, l);
}

}  // namespace pv
