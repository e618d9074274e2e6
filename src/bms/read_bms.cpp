// The BMS reader: applies what it recognises, skips what it does not, and
// reports malformed table lines without undoing anything already stored.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "bms/bms.h"
#include "image/members.h"
#include "messages/messages.h"
#include "model/model.h"
#include "reactions/reactions.h"
#include "screen/field.h"
#include "support/base.h"
#include "support/util.h"

namespace pv {

namespace {

constexpr int LINE_SIZE = 150;  // a line of 148 characters and its line end, and the NUL
// "Row (%04X) " and then " %02X" per value: value j's blank is at column 11 + 3j.
constexpr size_t ROW_FIRST_COLUMN = 11;
constexpr size_t ROW_COLUMN_STEP = 3;

[[noreturn]] void no_rule() {
  assertion_failed("FALSE", module_name(__FILE__), __LINE__);
}

bool is_blank(char c) {
  return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// Lines as a text-mode read gives them: CR LF becomes LF, and a line longer
// than the buffer comes in pieces.
class line_source {
 public:
  explicit line_source(in_file& f) : f_(f) {}

  // The next line or piece into text, with its LF; false at the end of the file.
  bool next(char (&text)[LINE_SIZE]) {
    size_t n = 0;
    while (n + 1 < LINE_SIZE) {
      int c = get();
      if (c < 0) break;
      if (c == '\r') {
        int d = get();
        if (d == '\n')
          c = '\n';
        else
          pending_ = d;
      }
      text[n++] = static_cast<char>(c);
      if (c == '\n') break;
    }
    text[n] = 0;
    return n > 0;
  }

 private:
  static constexpr int NONE = -2;
  int get() {
    if (pending_ != NONE) {
      int c = pending_;
      pending_ = NONE;
      return c;
    }
    return f_.get_char();
  }
  in_file& f_;
  int pending_ = NONE;
};

// Leading and trailing blanks do not count, nor letter case, and a run of
// blanks matches a run of any length; a blank never matches a non-blank.
bool same_words(const char* a, const char* b) {
  auto trim = [](const char*& s, const char*& e) {
    while (s < e && is_blank(*s)) ++s;
    while (e > s && is_blank(e[-1])) --e;
  };
  const char* ae = a + std::strlen(a);
  const char* be = b + std::strlen(b);
  trim(a, ae);
  trim(b, be);
  while (a < ae && b < be) {
    if (is_blank(*a) && is_blank(*b)) {
      while (a < ae && is_blank(*a)) ++a;
      while (b < be && is_blank(*b)) ++b;
      continue;
    }
    if (is_blank(*a) || is_blank(*b)) return false;
    if (ascii_lower(*a) != ascii_lower(*b)) return false;
    ++a;
    ++b;
  }
  return a == ae && b == be;
}

// The length of a text without its line end.
size_t without_line_end(const char* text, size_t length) {
  while (length && (text[length - 1] == '\n' || text[length - 1] == '\r')) --length;
  return length;
}

// A text into storage of size bytes with its NUL, cut to fit.
void store_text(uint8_t* storage, size_t size, const char* text, size_t length) {
  if (size == 0) return;
  if (length > size - 1) length = size - 1;
  std::memcpy(storage, text, length);
  storage[length] = 0;
}

bool is_edit(const line* l) {
  return l->type == LT_EDIT || l->type == LT_DISABLED;
}

const char* name_of(const line* l) {
  return l->memb->memb_name;
}

class bms_reader {
 public:
  explicit bms_reader(in_file& f) : src_(f) { index_targets(); }

  void run() {
    while (src_.next(text_)) {
      if (text_[0] != '$') continue;
      char* end = text_ + 1;
      while (*end && !is_blank(*end)) ++end;
      if (end == text_ + 1) continue;
      auto it = targets_.find(std::string_view(text_ + 1, size_t(end - text_ - 1)));
      if (it == targets_.end()) continue;
      // The data starts after the one blank that ends the name.
      apply(it->second, *end ? end + 1 : nullptr);
    }
  }

 private:
  // Types change only between EDIT and disabled EDIT while a file is read,
  // so the targets stay what they were at the start.
  void index_targets() {
    for (page* p = the<model_state>().first_page; p; p = p->next)
      for (line* l = p->first_line; l; l = l->next)
        if (is_edit(l) && l->memb) targets_.emplace(l->memb->memb_name, l);
  }

  // The next line of a table; false at the end of the file or at the "$"
  // line that ends the table, which is consumed.
  bool table_line() {
    closed_ = false;
    if (!src_.next(text_)) return false;
    if (text_[0] == '$') {
      closed_ = true;
      return false;
    }
    return true;
  }

  void apply(line* l, const char* data) {
    table_kind kind = table_kind_of(l);
    if (kind == TK_NONE) {
      simple_entry(l, data);
      return;
    }
    if (!(l->flags & LN_FIRST)) return;
    switch (kind) {
      case TK_TEXTLINES:
        return textlines_entry(l);
      case TK_FDISK:
        return fdisk_entry(l);
      case TK_RAW:
      case TK_FORMATTED:
        return chipset_entry(l, data);
      case TK_VIDTABLE:
        return vidtable_entry(l);
      case TK_VID3TABLE:
        return vid3table_entry(l);
      case TK_ROWS:
        return row_table_entry(l);
      case TK_NONE:
      case TK_UNKNOWN:
        break;
    }
    no_rule();
  }

  void simple_entry(line* l, const char* data) {
    if (!data) {
      show_warning("Ill-formed line in BMS file for %s", name_of(l));
      return;
    }
    PV_ASSERT(l->field_count >= 1);
    field* f = &l->fields[0];
    switch (field_kind_of(f)) {
      case FK_DECIMAL: {
        long v;
        if (std::sscanf(data, "%ld", &v) == 1) put_field_value(f, static_cast<uint32_t>(v));
        break;
      }
      case FK_HEX:
      case FK_BINARY: {
        unsigned long v;
        if (std::sscanf(data, "%lx", &v) == 1) put_field_value(f, static_cast<uint32_t>(v));
        break;
      }
      case FK_DATE:
      case FK_TIME:
        break;
      case FK_YESNO:
      case FK_LIST:
        for (unsigned i = 0; f->fld_items && i < f->fld_nitems; ++i)
          if (same_words(data, f->fld_items[i].sel_text)) {
            put_field_value(f, f->fld_items[i].sel_value);
            break;
          }
        break;
      case FK_TEXT_4:
      case FK_TEXT_5:
      case FK_TEXT_6:
      case FK_TEXT_7:
      case FK_TEXT: {
        const char* text = data;
        while (is_blank(*text)) ++text;
        size_t length = without_line_end(text, std::strlen(text));
        store_text(f->fld_data, f->fld_size, text, length);
        break;
      }
      default:
        no_rule();
    }
    copy_to_ring(l->memb);
  }

  static void copy_to_ring(member* m) {
    uint32_t value = get_member_value(m);
    for (member* other = m->memb_link; other != m; other = other->memb_link) {
      PV_ASSERT(other->memb_size == m->memb_size);
      put_member_value(other, value);
    }
  }

  // Each table line fills the next text line; lines beyond the table are read
  // and left alone.
  void textlines_entry(line* first) {
    const auto* d = static_cast<const textlines_desc*>(first->special);
    line* cur = first;
    for (unsigned r = 0; r < d->row_count && cur; ++r, cur = cur->next) {
      PV_ASSERT(table_kind_of(cur) == TK_TEXTLINES && cur->field_count >= 1);
      if (cur->fields[0].fld_size) cur->fields[0].fld_data[0] = 0;
    }
    cur = first;
    unsigned r = 0;
    while (table_line()) {
      if (r++ >= d->row_count || !cur) continue;
      const char* open = std::strchr(text_, '"');
      if (open) {
        const char* text = open + 1;
        const char* close = std::strrchr(text, '"');
        size_t length = close ? size_t(close - text) : without_line_end(text, std::strlen(text));
        field* f = &cur->fields[0];
        store_text(f->fld_data, f->fld_size, text, length);
      }
      cur = cur->next;
    }
  }

  void fdisk_entry(line* first) {
    const auto* d = first->special;
    line* cur = first;
    int k = 1;
    while (table_line()) {
      int n;
      int v[FDISK_FIELDS];
      if (std::sscanf(text_, " (%d) %d %d %d %d %d %d", &n, &v[0], &v[1], &v[2], &v[3], &v[4],
                      &v[5]) < 1 + FDISK_FIELDS) {
        show_warning("Bad FDISK line for %s", name_of(cur));
        return;
      }
      if (n < k) {
        show_warning("FDISK line index for %s decreases", name_of(cur));
        return;
      }
      for (; k < n; ++k) {
        cur = cur->next;
        // Only this table's types: the next table's lines are no part of it.
        if (!cur || table_kind_of(cur) != TK_FDISK || cur->field_count != FDISK_FIELDS ||
            cur->special != d)
          return;
      }
      if (is_edit(cur))
        for (int i = 0; i < FDISK_FIELDS; ++i)
          put_field_value(&cur->fields[i], static_cast<uint32_t>(v[i]));
    }
  }

  void chipset_entry(line* first, const char* data) {
    idaux* aux = table_kind_of(first) == TK_RAW ? static_cast<raw_pair*>(first->special)->aux
                                                : static_cast<format_item*>(first->special)->aux;
    if (!data) return;
    if (same_words(data, "Raw"))
      raw_lines(aux, name_of(first));
    else if (same_words(data, "Formatted"))
      formatted_lines(aux, name_of(first));
  }

  void raw_lines(idaux* aux, const char* name) {
    while (table_line()) {
      int pair;
      unsigned index, data;
      if (std::sscanf(text_, " (%d) %x %x", &pair, &index, &data) < 3) {
        show_error("Bad 'Raw' line for %s", name);
        return;
      }
      line* raw = raw_line(aux, pair);
      if (!raw) {
        show_error("RAW IDATA line has invalid CMOS offset (%04X)", unsigned(pair));
        return;
      }
      if (!is_edit(raw)) continue;
      const auto* p = static_cast<const raw_pair*>(raw->special);
      // The index of a pair that a FORMAT line addresses by offset is not edited.
      if (!(p->flags & BY_OFFSET)) {
        field* index_field = &raw->fields[0];
        auto before = static_cast<uint8_t>(get_field_value(index_field));
        put_field_value(index_field, index);
        raw_index_moved(raw, before, static_cast<uint8_t>(get_field_value(index_field)));
      }
      put_field_value(&raw->fields[1], data);
      raw_data_update(raw);
    }
  }

  static line* raw_line(idaux* aux, int pair) {
    line* cur = aux->first_raw;
    for (unsigned i = 0; i < aux->raw_count && cur; ++i, cur = cur->next) {
      PV_ASSERT(table_kind_of(cur) == TK_RAW);
      PV_ASSERT(cur->field_count >= 2);
      if (static_cast<const raw_pair*>(cur->special)->pair == pair) return cur;
    }
    return nullptr;
  }

  void formatted_lines(idaux* aux, const char* name) {
    while (table_line()) {
      char letter;
      unsigned number, mask, value;
      if (std::sscanf(text_, " (%c%x/%x) %x", &letter, &number, &mask, &value) < 4) {
        show_error("Bad 'Formatted' line for %s", name);
        return;
      }
      line* l = formatted_line(aux, ascii_upper(letter), static_cast<uint8_t>(number),
                               static_cast<uint8_t>(mask));
      if (!l) {
        show_error("Bad 'Formatted' line for %s", name);
        return;
      }
      if (!is_edit(l)) continue;
      put_field_value(&l->fields[0], value);
      formatted_update(l);
    }
  }

  static line* formatted_line(idaux* aux, char letter, uint8_t number, uint8_t mask) {
    line* cur = aux->first_format;
    for (unsigned i = 0; i < aux->format_count && cur; ++i, cur = cur->next) {
      if (cur->flags & LN_NODATA) continue;
      PV_ASSERT(table_kind_of(cur) == TK_FORMATTED);
      PV_ASSERT(cur->field_count >= 1);
      const auto* item = static_cast<const format_item*>(cur->special);
      if (item->mask != mask) continue;
      bool by_offset = item->flags & BY_OFFSET;
      if (by_offset ? letter == 'O' && item->pair_offset == number
                    : letter == 'I' && item->reg_index == number)
        return cur;
    }
    return nullptr;
  }

  // One row per line while the table has rows; values are stored through the
  // row's fields, which keep an index word and data and mask bytes.
  template <table_kind kind>
  void video_rows(line* first, unsigned row_count) {
    constexpr int values = kind == TK_VIDTABLE ? 2 : 3;
    const char* format = values == 2 ? " %x %x" : " %x %x %x";
    line* cur = first;
    unsigned r = 0;
    while (table_line()) {
      unsigned v[3];
      if (std::sscanf(text_, format, &v[0], &v[1], &v[2]) < values) {
        show_error("Bad RAW IDATA line for %s", name_of(first));
        return;
      }
      if (r++ >= row_count) {
        show_error("Too much data in BMS file for %s", name_of(first));
        continue;
      }
      PV_ASSERT(cur && table_kind_of(cur) == kind && cur->field_count >= values);
      for (int i = 0; i < values; ++i) put_field_value(&cur->fields[i], v[i]);
      cur = cur->next;
    }
  }

  void vidtable_entry(line* first) {
    video_rows<TK_VIDTABLE>(first, static_cast<const vidtable_desc*>(first->special)->row_count);
  }

  void vid3table_entry(line* first) {
    video_rows<TK_VID3TABLE>(first, static_cast<const vid3table_desc*>(first->special)->row_count);
  }

  void row_table_entry(line* first) {
    const auto* d = static_cast<const bytetable_desc*>(first->special);
    const char* name = name_of(first);
    line* cur = first;
    unsigned r = 0;
    unsigned last_row = 0;
    while (table_line()) {
      if (r < d->rows && cur) {
        PV_ASSERT(table_kind_of(cur) == TK_ROWS);
        unsigned row;
        if (std::sscanf(text_, "Row (%x) ", &row) < 1) {
          show_warning("Bad VARIABLE SIZE TABLE line for %s %x %x", name, r, last_row);
        } else {
          last_row = row;
          if (row != r) show_warning("Bad VARIABLE SIZE TABLE row number for %s", name);
        }
        row_values(cur, r, name);
        cur = cur->next;
      }
      ++r;
    }
    if (closed_ && r != d->rows)
      show_warning("Bad VARIABLE SIZE TABLE number of row wrong for %s", name);
  }

  // The values stand in the columns the writer gives them; a column past the
  // end of the line has no value.
  void row_values(line* cur, unsigned r, const char* name) {
    size_t length = std::strlen(text_);
    for (unsigned j = 0; j < cur->field_count; ++j) {
      size_t column = ROW_FIRST_COLUMN + ROW_COLUMN_STEP * j;
      unsigned value;
      if (column >= length || std::sscanf(text_ + column, "%x", &value) != 1) {
        show_warning("Bad VARIABLE SIZE TABLE data in row #%d for %s", int(r), name);
        show_warning("Not enough data in VARIABLE SIZE TABLE row #%d for %s", int(r), name);
        return;
      }
      put_field_value(&cur->fields[j], value);
    }
  }

  line_source src_;
  char text_[LINE_SIZE];
  bool closed_ = false;  // the last table ended at its "$" line
  std::unordered_map<std::string_view, line*, nocase_hash, nocase_equal> targets_;
};

}  // namespace

int read_bms(in_file& f) {
  bms_reader(f).run();
  return 1;
}

}  // namespace pv
