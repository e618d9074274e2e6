// The text line editor: one row with a visible cursor, insert and overwrite,
// editing a working copy that reaches the field only when the edit ends. A
// text longer than its field scrolls sideways inside it.
#include <algorithm>
#include <cstring>
#include <string>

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

// The editing itself, over a working copy the owner provides: room bytes
// and a NUL. Shown through width cells; a text that may grow past them
// scrolls so that the cursor stays in view.
class line_editor : public text_in_edit {
 public:
  line_editor(field* f, line* l, char* work, int room, int growth, int width)
      : text_in_edit(work, room), f_(f), l_(l), growth_(growth), width_(width) {
    scrolls_ = width_ > 0 && room_ > width_;
  }

  // One key; false when it ends the edit. A line of its own (a prompt)
  // ends only with Enter and ESC: there is no other line to move on to.
  bool act(uint16_t key, bool& draw, bool own_line) {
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
    if (own_line) {
      if (key == 13 || key == 27) return false;
      // A click in the line does nothing.
      if (key == KC_MOUSE) return true;
      if (ends_edit(key)) return refuse();
    }
    if (ends_edit(key)) return false;
    // Undo and redo belong to the pages; a prompt's text (no line) has neither.
    if (l_ && (key == KC_CTRL_Z || key == KC_CTRL_Y)) return false;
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

  // Keeps the cursor inside the field, and text hidden on the left only
  // while the field is full; true when the shown part moved.
  bool follow_cursor() {
    if (!scrolls_) return false;
    int first = first_shown_;
    if (pos_ < first) first = pos_;
    if (pos_ - first > width_ - 1) first = pos_ - (width_ - 1);
    first = std::min(first, std::max(0, length_ - (width_ - 1)));
    if (first == first_shown_) return false;
    first_shown_ = first;
    return true;
  }

  bool cursor_shown() const { return scrolls_ || pos_ < room_; }
  int cursor_col() const { return f_->fld_col + pos_ - first_shown_; }

  // The shown part of the working copy in the editing colour, blanks up to
  // the room it has.
  void draw(window* w) const {
    uint8_t attr = colour(CLR_EDITING);
    int cells = scrolls_ ? width_ : room_;
    for (int i = 0; i < cells; ++i) {
      int at = first_shown_ + i;
      char c = at < length_ ? work_[at] : ' ';
      if (c == '\n' || c == '\r') c = ' ';
      put_char(w, uint8_t(c), attr, f_->fld_row, f_->fld_col + i);
    }
  }

 protected:
  void remove(int at) {
    std::memmove(work_ + at, work_ + at + 1, size_t(length_ - at));
    --length_;
  }

  field* f_;
  line* l_;
  int growth_;  // the longest the text may grow to
  int width_;
  bool scrolls_ = false;
  int first_shown_ = 0;  // the byte in the field's first cell
  bool insert_ = false;
};

// A page's text line: the field's own storage, at most EDIT_TEXT_LENGTH
// characters and never more than its width.
class field_line : public line_editor {
 public:
  field_line(field* f, line* l)
      : line_editor(f, l, work_buf_, room_of(f), growth_of(f, l), f->fld_width) {
    int stored = stored_length(f);
    length_ = std::min(stored, room_);
    if (length_) std::memcpy(work_, f->fld_data, size_t(length_));
    work_[length_] = 0;
    std::memcpy(first_, work_, sizeof first_);
    // Only the working copy's own limit hides part of what the width shows.
    partial_ = std::min(stored, int(f->fld_width)) > length_;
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
  static int room_of(const field* f) {
    return std::min({int(f->fld_width), storage_of(f), EDIT_TEXT_LENGTH});
  }
  static int growth_of(field* f, line* l) {
    int shared = call_text_room(f, l);
    return shared < 0 ? room_of(f) : std::min(room_of(f), shared);
  }

  char work_buf_[EDIT_TEXT_LENGTH + 1];
  char first_[EDIT_TEXT_LENGTH + 1];
  bool partial_ = false;
};

// What both editors do from the first key to the ending one.
struct cursor_shapes {
  uint8_t start, end, insert_start;
};

cursor_shapes take_cursor_shapes() {
  uint16_t shape = get_cursor_shape();
  uint8_t start = uint8_t(shape >> 8), end = uint8_t(shape);
  // A start line of 0 or 1 has no half above it: the cursor stays a block.
  return {start, end, uint8_t(start >= 2 ? start / 2 - 1 : 0)};
}

// A hook sees each key first; own_line: the line is a prompt of its own.
uint16_t run_keys(window* w, field* f, line* l, line_editor& line, const cursor_shapes& shapes,
                  edit_idle_fn idle, const text_key_hook* hook, bool own_line) {
  bool draw = true;
  for (;;) {
    if (line.follow_cursor()) draw = true;
    if (draw) {
      show_cursor(0);
      line.draw(w);
      draw = false;
    }
    show_cursor(line.cursor_shown() ? 1 : 0);
    // Asked each time: a new screen size may move the window and the line.
    auto place_cursor = [&] {
      set_cursor_pos(0, w->top + f->fld_row, w->left + line.cursor_col());
    };
    place_cursor();
    // Without a screen no key can come while waiting.
    while (idle && !batch_mode() && !key_ready()) {
      idle(w, f, l);
      place_cursor();
    }
    uint16_t key = read_key();
    bool was_insert = line.insert_mode();
    bool goes_on;
    if (hook && *hook && (*hook)(key, line)) {
      goes_on = true;
      draw = true;
    } else {
      goes_on = line.act(key, draw, own_line);
    }
    if (line.insert_mode() != was_insert)
      set_cursor_shape(line.insert_mode() ? shapes.insert_start : shapes.start, shapes.end);
    call_on_key(f, l, key);
    if (!goes_on) return key;
  }
}

void start_edit(window* w, field* f, line* l) {
  call_on_enter(f, l);
  f->fld_kind &= uint8_t(~FLD_CHANGED);
  if (const prompt* p = f->fld_prompt; p && p->text) draw_prompt(w, f, p->colour);
}

}  // namespace

bool text_in_edit::replace(std::string_view text, int pos) {
  if (text.size() > size_t(room_) || text.find('\0') != std::string_view::npos) return false;
  std::memmove(work_, text.data(), text.size());
  length_ = int(text.size());
  work_[length_] = 0;
  pos_ = std::clamp(pos, 0, length_);
  return true;
}

int edit_text_line(window* w, field* f, edit_idle_fn idle, line* l) {
  if (!valid_window(w)) return -1;
  if (!f || field_kind_of(f) != FK_TEXT) return -2;
  start_edit(w, f, l);
  cursor_shapes shapes = take_cursor_shapes();
  field_line line(f, l);
  uint16_t key = run_keys(w, f, l, line, shapes, idle, nullptr, false);
  set_cursor_shape(shapes.start, shapes.end);
  show_cursor(0);
  if (key != 27) line.store();
  show_field_value(w, f, f->fld_color);
  call_after_store(f, l);
  return key;
}

int edit_long_text(window* w, field* f, char* text, int room, const text_key_hook& hook) {
  if (!valid_window(w)) return -1;
  if (!f || field_kind_of(f) != FK_TEXT) return -2;
  room = std::max(room, 0);
  start_edit(w, f, nullptr);
  cursor_shapes shapes = take_cursor_shapes();
  std::string work(size_t(room) + 1, '\0');
  int length = text ? int(strnlen(text, size_t(room))) : 0;
  if (length) std::memcpy(work.data(), text, size_t(length));
  line_editor line(f, nullptr, work.data(), room, room, f->fld_width);
  line.replace(std::string_view(work.data(), size_t(length)), 0);
  uint16_t key = run_keys(w, f, nullptr, line, shapes, nullptr, &hook, true);
  set_cursor_shape(shapes.start, shapes.end);
  show_cursor(0);
  std::string_view edited = line.text();
  // A text longer than room was offered cut; taken so, it is cut.
  bool same = !text || (edited.size() == size_t(length) && text[length] == 0 &&
                        std::memcmp(edited.data(), text, edited.size()) == 0);
  if (key != 27 && !same) {
    f->fld_kind |= FLD_CHANGED;
    std::memcpy(text, edited.data(), edited.size());
    text[edited.size()] = 0;
  }
  // What stays shown is the start of the text, as the field shows it.
  std::string_view shown = key != 27 ? edited : std::string_view(text, size_t(length));
  for (int i = 0; i < f->fld_width; ++i) {
    char c = size_t(i) < shown.size() ? shown[size_t(i)] : ' ';
    if (c == '\n' || c == '\r') c = ' ';
    put_char(w, uint8_t(c), f->fld_color, f->fld_row, f->fld_col + i);
  }
  call_after_store(f, nullptr);
  return key;
}

int edit_field(window* w, field* f, edit_idle_fn idle, line* l) {
  if (f && field_kind_of(f) == FK_TEXT) return edit_text_line(w, f, idle, l);
  return edit_value(w, f, idle, l);
}

}  // namespace pv
