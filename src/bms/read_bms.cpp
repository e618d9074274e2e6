// The BMS reader: applies what it recognises, skips what it does not, and
// reports malformed table lines without undoing anything already stored.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bms/bms.h"
#include "bms/entry_targets.h"
#include "image/members.h"
#include "messages/messages.h"
#include "model/model.h"
#include "reactions/reactions.h"
#include "screen/field.h"
#include "support/base.h"
#include "support/util.h"

namespace pv {

namespace {

// A line of BMS_LINE_LENGTH characters, its line end and the NUL.
constexpr int LINE_SIZE = BMS_LINE_LENGTH + 2;
// "Row (%04X) " and then " %02X" per value: value j's blank is at column 11 + 3j.
constexpr size_t ROW_FIRST_COLUMN = 11;
constexpr size_t ROW_COLUMN_STEP = 3;

[[noreturn]] void no_rule() {
  assertion_failed("FALSE", module_name(__FILE__), __LINE__);
}

// Lines as a text-mode read gives them: CR LF becomes LF, and a line longer
// than the buffer comes in pieces.
class line_source {
 public:
  explicit line_source(std::string_view text) : text_(text) {}

  // The next line or piece into line, with its LF; false at the end of the text.
  bool next(char (&line)[LINE_SIZE]) {
    size_t n = 0;
    while (n + 1 < LINE_SIZE && at_ < text_.size()) {
      char c = text_[at_++];
      if (c == '\r' && at_ < text_.size() && text_[at_] == '\n') {
        c = '\n';
        ++at_;
      }
      line[n++] = c;
      if (c == '\n') break;
    }
    line[n] = 0;
    return n > 0;
  }

 private:
  std::string_view text_;
  size_t at_ = 0;
};

// Leading and trailing blanks do not count, nor letter case, and a run of
// blanks matches a run of any length; a blank never matches a non-blank.
bool same_words(const char* a, const char* b) {
  auto trim = [](const char*& s, const char*& e) {
    while (s < e && is_c_space(*s)) ++s;
    while (e > s && is_c_space(e[-1])) --e;
  };
  const char* ae = a + std::strlen(a);
  const char* be = b + std::strlen(b);
  trim(a, ae);
  trim(b, be);
  while (a < ae && b < be) {
    if (is_c_space(*a) && is_c_space(*b)) {
      while (a < ae && is_c_space(*a)) ++a;
      while (b < be && is_c_space(*b)) ++b;
      continue;
    }
    if (is_c_space(*a) || is_c_space(*b)) return false;
    if (ascii_lower(*a) != ascii_lower(*b)) return false;
    ++a;
    ++b;
  }
  return a == ae && b == be;
}

// The length of a text without the line end the line source leaves on it.
size_t without_line_end(const char* text) {
  size_t length = std::strlen(text);
  return length && text[length - 1] == '\n' ? length - 1 : length;
}

bool all_blank(const char* text) {
  while (*text && is_c_space(*text)) ++text;
  return *text == 0;
}

// A row of a TEXTLINES table: at most size - 1 characters and the NUL.
void store_row_text(uint8_t* storage, size_t size, const char* text, size_t length) {
  if (size == 0) return;
  if (length > size - 1) length = size - 1;
  std::memcpy(storage, text, length);
  storage[length] = 0;
}

// A STRING member as the image holds it: a text that fills the member has no
// NUL, a shorter one ends with one; the bytes after the NUL stay.
void store_member_text(uint8_t* storage, size_t size, const char* text, size_t length) {
  if (length > size) length = size;
  std::memcpy(storage, text, length);
  if (length < size) storage[length] = 0;
}

enum chipset_form { NOT_CHIPSET, RAW_FORM, FORMATTED_FORM };

const char* name_of(const line* l) {
  return l->memb->memb_name;
}

chipset_form form_of(const char* data) {
  if (!data) return NOT_CHIPSET;
  if (same_words(data, "Raw")) return RAW_FORM;
  if (same_words(data, "Formatted")) return FORMATTED_FORM;
  return NOT_CHIPSET;
}

class bms_reader {
 public:
  explicit bms_reader(std::string_view text) : src_(text) {}

  void run() {
    while (src_.next(text_)) {
      if (text_[0] != '$') continue;
      char* end = text_ + 1;
      while (*end && !is_c_space(*end)) ++end;
      if (end == text_ + 1) continue;
      line* target = targets_.target(std::string_view(text_ + 1, size_t(end - text_ - 1)));
      if (!target) continue;
      // The data starts after the one blank that ends the name; a table's
      // header has nothing after the name but its line end.
      bool bare = *end == 0 || *end == '\n';
      apply(target, *end ? end + 1 : nullptr, bare);
    }
  }

 private:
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

  // A member can head a table and show on a simple line too; each entry
  // goes only where its own form belongs.
  void apply(line* l, const char* data, bool bare) {
    const member_tables& tables = targets_.tables(l->memb);
    table_kind kind = table_kind_of(l);
    if (kind == TK_UNKNOWN) no_rule();
    if (kind == TK_NONE) {
      chipset_form form = form_of(data);
      if (form != NOT_CHIPSET && (tables.raw || tables.formatted))
        unreachable(l, form == RAW_FORM ? tables.raw_editable : tables.formatted_editable);
      else if (bare && tables.other)
        unreachable(l, tables.other_editable);
      else
        simple_entry(l, data);
      return;
    }
    if (kind == TK_RAW || kind == TK_FORMATTED) {
      chipset_form form = form_of(data);
      if (form == NOT_CHIPSET) return;
      if (!(l->flags & LN_FIRST)) {
        unreachable(l, form == RAW_FORM ? tables.raw_editable : tables.formatted_editable);
        return;
      }
      return chipset_entry(l, form);
    }
    // A value written for a simple line of the member is not this table.
    if (data && !all_blank(data)) return;
    if (!(l->flags & LN_FIRST)) {
      unreachable(l, tables.other_editable);
      return;
    }
    switch (kind) {
      case TK_TEXTLINES:
        return textlines_entry(l);
      case TK_FDISK:
        return fdisk_entry(l);
      case TK_VIDTABLE:
        return vidtable_entry(l);
      case TK_VID3TABLE:
        return vid3table_entry(l);
      case TK_ROWS:
        return row_table_entry(l);
      case TK_NONE:
      case TK_RAW:
      case TK_FORMATTED:
      case TK_UNKNOWN:
        break;
    }
    no_rule();
  }

  // The member's first editable line is not where the table starts, so the
  // table cannot be applied; its lines are passed over by the main loop.
  static void unreachable(const line* target, bool table_editable) {
    if (table_editable)
      show_warning(
          "Table in BMS file for %s skipped: its first line is not the member's first "
          "editable line",
          name_of(target));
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
        if (const selection* item = list_item(f, data)) put_field_value(f, item->sel_value);
        break;
      case FK_TEXT_4:
      case FK_TEXT_5:
      case FK_TEXT_6:
      case FK_TEXT_7:
      case FK_TEXT: {
        // Blanks after the one that ends the name belong to the text.
        store_member_text(f->fld_data, f->fld_size, data, without_line_end(data));
        break;
      }
      default:
        no_rule();
    }
    copy_to_ring(l->memb);
  }

  // Items can differ only in blanks or letter case: the item spelled exactly
  // as the writer writes it comes first, then the first that matches.
  static const selection* list_item(const field* f, const char* data) {
    if (!f->fld_items) return nullptr;
    const std::string_view text(data, without_line_end(data));
    for (unsigned i = 0; i < f->fld_nitems; ++i) {
      const char* name = f->fld_items[i].sel_text;
      while (*name == ' ') ++name;
      if (text == name) return &f->fld_items[i];
    }
    for (unsigned i = 0; i < f->fld_nitems; ++i)
      if (same_words(data, f->fld_items[i].sel_text)) return &f->fld_items[i];
    // Files written before joined selection texts took a blank between their
    // pieces carry the soft-space escape there.
    std::string blanks(text);
    for (size_t at = blanks.find("\\s"); at != std::string::npos; at = blanks.find("\\s", at))
      blanks.replace(at, 2, " ");
    if (blanks.size() != text.size())
      for (unsigned i = 0; i < f->fld_nitems; ++i)
        if (same_words(blanks.c_str(), f->fld_items[i].sel_text)) return &f->fld_items[i];
    return nullptr;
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
        size_t length = close ? size_t(close - text) : without_line_end(text);
        field* f = &cur->fields[0];
        store_row_text(f->fld_data, f->fld_size, text, length);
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
      if (is_edit_line(cur))
        for (int i = 0; i < FDISK_FIELDS; ++i)
          put_field_value(&cur->fields[i], static_cast<uint32_t>(v[i]));
    }
  }

  void chipset_entry(line* first, chipset_form form) {
    idaux* aux = table_kind_of(first) == TK_RAW ? static_cast<raw_pair*>(first->special)->aux
                                                : static_cast<format_item*>(first->special)->aux;
    if (form == RAW_FORM)
      raw_lines(aux, name_of(first));
    else
      formatted_lines(aux, name_of(first));
  }

  void raw_lines(idaux* aux, const char* name) {
    std::vector<std::pair<line*, unsigned>> stored;
    raw_pairs(aux, name, stored);
    // A data update reaches every pair of the same register, so pairs that
    // share one get their own data back once the table is read.
    for (const auto& [raw, data] : stored) put_field_value(&raw->fields[1], data);
  }

  void raw_pairs(idaux* aux, const char* name, std::vector<std::pair<line*, unsigned>>& stored) {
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
      if (!is_edit_line(raw)) continue;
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
      stored.emplace_back(raw, data);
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
      if (!is_edit_line(l)) continue;
      put_field_value(&l->fields[0], value);
      // Bits the register already holds need no merge; merging them anyway
      // would give every pair of the register the data of its last pair.
      if (!holds_bits(l, value)) formatted_update(l);
    }
  }

  static bool holds_bits(const line* l, unsigned value) {
    const auto* item = static_cast<const format_item*>(l->special);
    const idaux* aux = item->aux;
    uint8_t source;
    if (!(item->flags & BY_OFFSET))
      source = aux->register_values[item->reg_index];
    else if (item->pair_offset < aux->pair_count)
      source = static_cast<uint8_t>(aux->data_array[item->pair_offset]);
    else
      return false;
    return (static_cast<uint8_t>(value << item->shift) & item->mask) == (source & item->mask);
  }

  // Lines of one register and mask show the same bits, so an editable one
  // takes the value even when a DISPLAY line of those bits comes first.
  static line* formatted_line(idaux* aux, char letter, uint8_t number, uint8_t mask) {
    line* first = nullptr;
    line* cur = aux->first_format;
    for (unsigned i = 0; i < aux->format_count && cur; ++i, cur = cur->next) {
      if (cur->flags & LN_NODATA) continue;
      PV_ASSERT(table_kind_of(cur) == TK_FORMATTED);
      PV_ASSERT(cur->field_count >= 1);
      const auto* item = static_cast<const format_item*>(cur->special);
      if (item->mask != mask) continue;
      bool by_offset = item->flags & BY_OFFSET;
      if (by_offset ? letter == 'O' && item->pair_offset == number
                    : letter == 'I' && item->reg_index == number) {
        if (is_edit_line(cur)) return cur;
        if (!first) first = cur;
      }
    }
    return first;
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
  entry_targets targets_;
  char text_[LINE_SIZE];
  bool closed_ = false;  // the last table ended at its "$" line
};

}  // namespace

int read_bms(in_file& f) {
  // The whole file first: a read that fails halfway must store nothing.
  std::string text;
  char chunk[4096];
  for (size_t n; (n = f.read(chunk, sizeof chunk)) > 0;) text.append(chunk, n);
  if (f.failed()) return 0;
  bms_reader(text).run();
  return 1;
}

}  // namespace pv
