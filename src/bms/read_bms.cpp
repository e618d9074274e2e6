// The BMS reader: applies what it recognises, skips what it does not, and
// reports malformed table lines without undoing anything already stored.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "bms/bms.h"
#include "bms/bms_report.h"
#include "bms/entry_targets.h"
#include "image/members.h"
#include "messages/messages.h"
#include "model/model.h"
#include "reactions/reactions.h"
#include "screen/field.h"
#include "support/alloc.h"
#include "support/base.h"
#include "support/util.h"

namespace pv {

namespace {

// A line of BMS_LINE_LENGTH characters, its line end and the NUL.
constexpr int LINE_SIZE = BMS_LINE_LENGTH + 2;
// "Row (%04X) " and then " %02X" per value: value j's blank is at column 11 + 3j.
constexpr size_t ROW_FIRST_COLUMN = 11;
constexpr size_t ROW_COLUMN_STEP = 3;
// What is read of the file at a time, both when it is checked and when it is applied.
constexpr size_t READ_SIZE = size_t(64) << 10;
// The most characters of a value that a message quotes.
constexpr size_t QUOTED_VALUE = 32;

[[noreturn]] void no_rule() {
  assertion_failed("FALSE", module_name(__FILE__), __LINE__);
}

// Scratch memory for one file's reading, counted, and given back however
// the reading ends.
template <class T>
class temporary {
 public:
  explicit temporary(size_t count)
      : count_(count ? count : 1),
        data_(static_cast<T*>(alloc_zeroed(count_ * sizeof(T), CAT_TEMPORARY))) {}
  ~temporary() { acct_free(data_, count_ * sizeof(T), CAT_TEMPORARY); }
  temporary(const temporary&) = delete;
  temporary& operator=(const temporary&) = delete;
  T* data() const { return data_; }
  T& operator[](size_t i) const { return data_[i]; }
  size_t size() const { return count_; }

 private:
  size_t count_;
  T* data_;
};

// The first of the two readings: the whole file, for a failed read or a NUL
// byte (UTF-16 text, a binary file, /dev/zero), before anything is stored.
bms_read_result check_whole(in_file& f, const temporary<char>& buffer) {
  for (size_t n; (n = f.read(buffer.data(), buffer.size())) > 0;)
    if (std::memchr(buffer.data(), 0, n)) return BMS_NOT_TEXT;
  return f.failed() ? BMS_UNREAD : BMS_APPLIED;
}

// The lines of a BMS file as the reader takes them: LF, CR LF, CR CR LF and
// a lone CR each end a line, which then ends with one LF; a line longer
// than the format allows keeps its first BMS_LINE_LENGTH characters, with a
// message. A UTF-8 byte-order mark at the start is no part of the text.
class line_source {
 public:
  line_source(in_file& f, const temporary<char>& buffer, bms_report& report)
      : f_(f), buf_(buffer.data()), size_(buffer.size()), report_(report) {}

  // The next line into line; false at the end of the file, or where a read
  // failed or a NUL byte came that the first reading did not see.
  bool next(char (&line)[LINE_SIZE]) {
    if (at_start_) {
      at_start_ = false;
      if (byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) next_ += 3;
    }
    if (byte(0) < 0) return false;
    size_t n = 0;
    bool ended = false, cut = false;
    for (int c; !ended && (c = byte(0)) >= 0;) {
      ++next_;
      if (c == '\n') {
        ended = true;
      } else if (c == '\r') {
        ended = true;
        if (byte(0) == '\n')
          next_ += 1;
        else if (byte(0) == '\r' && byte(1) == '\n')
          next_ += 2;
      } else if (n < BMS_LINE_LENGTH) {
        line[n++] = char(c);
      } else {
        cut = true;
      }
    }
    if (broken_) return false;
    if (ended) line[n++] = '\n';
    line[n] = 0;
    ++line_number_;
    if (cut)
      report_.warning("Line %lu of the BMS file is cut at its first %u characters", line_number_,
                      BMS_LINE_LENGTH);
    return true;
  }

  bool broken() const { return broken_; }

 private:
  // The byte ahead bytes on, or -1 past the end.
  int byte(size_t ahead) {
    if (next_ + ahead >= length_ && !fill(ahead)) return -1;
    return static_cast<unsigned char>(buf_[next_ + ahead]);
  }

  bool fill(size_t ahead) {
    if (at_end_) return false;
    std::memmove(buf_, buf_ + next_, length_ - next_);
    length_ -= next_;
    next_ = 0;
    while (length_ <= ahead) {
      size_t n = f_.read(buf_ + length_, size_ - length_);
      if (n == 0) {
        at_end_ = true;
        broken_ = f_.failed();
        return false;
      }
      // The file changed since it was checked: it is not the text it was.
      if (std::memchr(buf_ + length_, 0, n)) {
        at_end_ = broken_ = true;
        return false;
      }
      length_ += n;
    }
    return true;
  }

  in_file& f_;
  char* buf_;
  size_t size_;
  bms_report& report_;
  size_t next_ = 0, length_ = 0;
  unsigned long line_number_ = 0;
  bool at_start_ = true, at_end_ = false, broken_ = false;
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

// Where a table's value goes, as a message names it.
struct place {
  place(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
  }
  char text[160];
};

// What the image keeps of the value just put into the field: its bytes, and
// of a bit member only its bits.
uint32_t kept_value(const field* f, const member* m) {
  uint32_t value = get_field_value(f);
  if (m->memb_bits && f->fld_data == m->memb_data)
    value &= m->memb_bits >= 8 ? 0xFFu : (1u << m->memb_bits) - 1;
  return value;
}

// A decimal value as the writer writes it: signed, in 32 bits or (FDISK) 16.
long as_written(uint32_t kept, unsigned signed_bits) {
  return signed_bits == 16 ? long(int16_t(kept)) : long(int32_t(kept));
}

const char* word_start(const char* data) {
  while (*data && is_c_space(*data)) ++data;
  return data;
}

// Where the first word of an entry's data ends.
const char* word_end(const char* data) {
  data = word_start(data);
  while (*data && !is_c_space(*data)) ++data;
  return data;
}

// That word as a message quotes it: cut, and with what is not printable
// ASCII shown as "?".
struct quoted_word {
  explicit quoted_word(const char* data) {
    const char* start = word_start(data);
    const char* end = word_end(data);
    size_t n = 0;
    for (const char* p = start; p < end && n < QUOTED_VALUE; ++p)
      text[n++] = *p >= ' ' && *p < 0x7F ? *p : '?';
    if (size_t(end - start) > QUOTED_VALUE) {
      std::memcpy(text + n, "...", 3);
      n += 3;
    }
    text[n] = 0;
  }
  char text[QUOTED_VALUE + 4];
};

class bms_reader {
 public:
  bms_reader(line_source& src, bms_report& report) : src_(src), report_(report) {}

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
  void unreachable(const line* target, bool table_editable) {
    if (table_editable)
      report_.warning(
          "Table in BMS file for %s skipped: its first line is not the member's first "
          "editable line",
          name_of(target));
  }

  void simple_entry(line* l, const char* data) {
    if (!data) {
      report_.warning("Ill-formed line in BMS file for %s", name_of(l));
      return;
    }
    PV_ASSERT(l->field_count >= 1);
    field* f = &l->fields[0];
    switch (field_kind_of(f)) {
      case FK_DECIMAL: {
        char* stop;
        long v = std::strtol(data, &stop, 10);
        if (stop == data) break;
        put_field_value(f, static_cast<uint32_t>(v));
        uint32_t kept = kept_value(f, l->memb);
        bool whole = stop == word_end(data);
        if (!whole || !decimal_fits(v, kept, 32))
          decimal_misfit(name_of(l), quoted_word(data).text, whole, kept, 32);
        break;
      }
      case FK_HEX:
      case FK_BINARY: {
        char* stop;
        unsigned long v = std::strtoul(data, &stop, 16);
        if (stop == data) break;
        put_field_value(f, static_cast<uint32_t>(v));
        uint32_t kept = kept_value(f, l->memb);
        bool whole = stop == word_end(data);
        if (!whole || v != kept) hex_misfit(name_of(l), quoted_word(data).text, whole, kept);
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
    std::string blanks;
    for (size_t i = 0; i < text.size(); ++i) {
      bool soft = text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 's';
      blanks += soft ? ' ' : text[i];
      i += soft;
    }
    if (blanks.size() != text.size())
      for (unsigned i = 0; i < f->fld_nitems; ++i)
        if (same_words(blanks.c_str(), f->fld_items[i].sel_text)) return &f->fld_items[i];
    return nullptr;
  }

  // A value the image cannot keep as it was given is stored all the same,
  // since files may count on what comes of it, and reported with what the
  // image keeps. A negative number fits where the writer writes one: a
  // value of the top half of the signed range.
  static bool decimal_fits(long value, uint32_t kept, unsigned signed_bits) {
    return value >= 0 ? static_cast<unsigned long>(value) == kept
                      : value == as_written(kept, signed_bits);
  }

  void decimal_misfit(const char* what, const char* given, bool whole, uint32_t kept,
                      unsigned signed_bits) {
    char stored[24];
    std::snprintf(stored, sizeof stored, "%ld", as_written(kept, signed_bits));
    misfit(what, given, whole, "decimal", stored);
  }

  void hex_misfit(const char* what, const char* given, bool whole, uint32_t kept) {
    char stored[24];
    std::snprintf(stored, sizeof stored, "%lX", static_cast<unsigned long>(kept));
    misfit(what, given, whole, "hexadecimal", stored);
  }

  // A table's value at its place; the number read stands for what the file gives.
  void table_misfit(unsigned long value, uint32_t kept, const place& at) {
    char given[24];
    std::snprintf(given, sizeof given, "%lX", value);
    hex_misfit(at.text, given, true, kept);
  }

  void misfit(const char* what, const char* given, bool whole, const char* base,
              const char* stored) {
    if (whole)
      report_.warning("Value %s for %s does not fit; %s stored", given, what, stored);
    else
      report_.warning("Value %s for %s is not a %s number; %s stored", given, what, base, stored);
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

  static constexpr const char* fdisk_value_names[FDISK_FIELDS] = {
      "cylinders",    "heads",        "write precompensation",
      "control byte", "landing zone", "sectors per track"};

  void fdisk_entry(line* first) {
    const auto* d = first->special;
    line* cur = first;
    int k = 1;
    while (table_line()) {
      int n;
      long v[FDISK_FIELDS];
      if (std::sscanf(text_, " (%d) %ld %ld %ld %ld %ld %ld", &n, &v[0], &v[1], &v[2], &v[3], &v[4],
                      &v[5]) < 1 + FDISK_FIELDS) {
        report_.warning("Bad FDISK line for %s", name_of(cur));
        return;
      }
      if (n < k) {
        report_.warning("FDISK line index for %s decreases", name_of(cur));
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
        for (int i = 0; i < FDISK_FIELDS; ++i) {
          field* f = &cur->fields[i];
          put_field_value(f, static_cast<uint32_t>(v[i]));
          uint32_t kept = get_field_value(f);
          if (decimal_fits(v[i], kept, 16)) continue;
          char given[24];
          std::snprintf(given, sizeof given, "%ld", v[i]);
          decimal_misfit(place("%s type %d %s", name_of(cur), n, fdisk_value_names[i]).text, given,
                         true, kept, 16);
        }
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

  // The data each pair was given last: a slot per pair of the table, for
  // a table of any length in the file.
  struct given_data {
    line* raw;
    uint32_t data;
  };

  void raw_lines(idaux* aux, const char* name) {
    temporary<given_data> given(aux->raw_count);
    raw_pairs(aux, name, given);
    // A data update reaches every pair of the same register, so pairs that
    // share one get their own data back once the table is read.
    for (size_t i = 0; i < given.size(); ++i)
      if (given[i].raw) put_field_value(&given[i].raw->fields[1], given[i].data);
  }

  void raw_pairs(idaux* aux, const char* name, const temporary<given_data>& given) {
    while (table_line()) {
      int pair;
      unsigned long index, data;
      if (std::sscanf(text_, " (%d) %lx %lx", &pair, &index, &data) < 3) {
        report_.error("Bad 'Raw' line for %s", name);
        return;
      }
      unsigned slot;
      line* raw = raw_line(aux, pair, slot);
      if (!raw) {
        report_.error("RAW IDATA line has invalid CMOS offset (%04X)", unsigned(pair));
        return;
      }
      if (!is_edit_line(raw)) continue;
      const auto* p = static_cast<const raw_pair*>(raw->special);
      // The index of a pair that a FORMAT line addresses by offset is not edited.
      if (!(p->flags & BY_OFFSET)) {
        field* index_field = &raw->fields[0];
        auto before = static_cast<uint8_t>(get_field_value(index_field));
        put_field_value(index_field, static_cast<uint32_t>(index));
        // The image keeps a byte of each, whatever the cells hold.
        if (uint32_t kept = get_field_value(index_field) & 0xFF; index != kept)
          table_misfit(index, kept, place("%s pair %d index", name, pair));
        raw_index_moved(raw, before, static_cast<uint8_t>(get_field_value(index_field)));
      }
      field* data_field = &raw->fields[1];
      put_field_value(data_field, static_cast<uint32_t>(data));
      if (uint32_t kept = get_field_value(data_field) & 0xFF; data != kept)
        table_misfit(data, kept, place("%s pair %d data", name, pair));
      raw_data_update(raw);
      given[slot] = {raw, static_cast<uint32_t>(data)};
    }
  }

  static line* raw_line(idaux* aux, int pair, unsigned& slot) {
    line* cur = aux->first_raw;
    for (slot = 0; slot < aux->raw_count && cur; ++slot, cur = cur->next) {
      PV_ASSERT(table_kind_of(cur) == TK_RAW);
      PV_ASSERT(cur->field_count >= 2);
      if (static_cast<const raw_pair*>(cur->special)->pair == pair) return cur;
    }
    return nullptr;
  }

  void formatted_lines(idaux* aux, const char* name) {
    while (table_line()) {
      char letter;
      unsigned number, mask;
      unsigned long value;
      if (std::sscanf(text_, " (%c%x/%x) %lx", &letter, &number, &mask, &value) < 4) {
        report_.error("Bad 'Formatted' line for %s", name);
        return;
      }
      letter = ascii_upper(letter);
      line* l =
          formatted_line(aux, letter, static_cast<uint8_t>(number), static_cast<uint8_t>(mask));
      if (!l) {
        report_.error("Bad 'Formatted' line for %s", name);
        return;
      }
      if (!is_edit_line(l)) continue;
      auto given = static_cast<uint32_t>(value);
      put_field_value(&l->fields[0], given);
      // The register keeps the bits of the line's mask.
      const auto* item = static_cast<const format_item*>(l->special);
      uint32_t kept = (static_cast<uint8_t>(given << item->shift) & item->mask) >> item->shift;
      if (value != kept)
        table_misfit(value, kept,
                     place("%s (%c%02X/%02X)", name, letter, number & 0xFF, mask & 0xFF));
      // Bits the register already holds need no merge; merging them anyway
      // would give every pair of the register the data of its last pair.
      if (!holds_bits(l, given)) formatted_update(l);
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
    static constexpr const char* value_names[] = {"index", "data", "mask"};
    const char* format = values == 2 ? " %lx %lx" : " %lx %lx %lx";
    line* cur = first;
    unsigned r = 0;
    while (table_line()) {
      unsigned long v[3];
      if (std::sscanf(text_, format, &v[0], &v[1], &v[2]) < values) {
        report_.error("Bad RAW IDATA line for %s", name_of(first));
        return;
      }
      if (r >= row_count) {
        ++r;
        report_.error("Too much data in BMS file for %s", name_of(first));
        continue;
      }
      PV_ASSERT(cur && table_kind_of(cur) == kind && cur->field_count >= values);
      for (int i = 0; i < values; ++i) {
        field* f = &cur->fields[i];
        put_field_value(f, static_cast<uint32_t>(v[i]));
        // An index word of 100h marks the row free; the image keeps a byte of the others.
        uint32_t kept = get_field_value(f);
        if (i == 0 && kept != UNUSED_ROW) kept &= 0xFF;
        if (v[i] != kept)
          table_misfit(v[i], kept, place("%s row %u %s", name_of(first), r, value_names[i]));
      }
      ++r;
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
          report_.warning("Bad VARIABLE SIZE TABLE line for %s %x %x", name, r, last_row);
        } else {
          last_row = row;
          if (row != r) report_.warning("Bad VARIABLE SIZE TABLE row number for %s", name);
        }
        row_values(cur, r, name);
        cur = cur->next;
      }
      ++r;
    }
    if (closed_ && r != d->rows)
      report_.warning("Bad VARIABLE SIZE TABLE number of row wrong for %s", name);
  }

  // The values stand in the columns the writer gives them; a column past the
  // end of the line has no value.
  void row_values(line* cur, unsigned r, const char* name) {
    size_t length = std::strlen(text_);
    for (unsigned j = 0; j < cur->field_count; ++j) {
      size_t column = ROW_FIRST_COLUMN + ROW_COLUMN_STEP * j;
      unsigned long value;
      if (column >= length || std::sscanf(text_ + column, "%lx", &value) != 1) {
        report_.warning("Bad VARIABLE SIZE TABLE data in row #%d for %s", int(r), name);
        report_.warning("Not enough data in VARIABLE SIZE TABLE row #%d for %s", int(r), name);
        return;
      }
      put_field_value(&cur->fields[j], static_cast<uint32_t>(value));
      if (uint32_t kept = get_field_value(&cur->fields[j]); value != kept)
        table_misfit(value, kept, place("%s row %u, value %u", name, r, j + 1));
    }
  }

  line_source& src_;
  bms_report& report_;
  entry_targets targets_;
  char text_[LINE_SIZE];
  bool closed_ = false;  // the last table ended at its "$" line
};

}  // namespace

bms_read_result read_bms(in_file& f, const std::string& name) {
  temporary<char> buffer(READ_SIZE);
  // A read that fails halfway, or a file that is no text, must store
  // nothing: the file is read through once before it is applied.
  bms_read_result checked = check_whole(f, buffer);
  if (checked != BMS_APPLIED) return checked;
  f.seek(0);
  if (f.failed()) return BMS_UNREAD;
  bms_report report;
  line_source src(f, buffer, report);
  bms_reader(src, report).run();
  report.finish(name);
  return src.broken() ? BMS_CUT_SHORT : BMS_APPLIED;
}

}  // namespace pv
