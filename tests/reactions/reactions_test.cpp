#include "reactions/reactions.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "reactions/state.h"
#include "screen/field.h"
#include "support/alloc.h"
#include "testlib/harness.h"

namespace pv {
namespace {

using testing::test_run;

// note_draw is handed nothing but the line, so the record has to live outside bench. It outlives
// each bench and holds plain pointers, which is why the bench constructor empties it.
std::vector<line*> drawn;
void note_draw(line* l) {
  drawn.push_back(l);
}

// A run with a page to build lines on and a counting redraw.
struct bench {
  bench() : run(test_run::options{.batch = true}) {
    create_new_page();
    the<reaction_state>().draw_line = note_draw;
    drawn.clear();
  }

  const field_class* cls(int id) { return field_class_of(field_class_id(id)); }

  // A register table filled the way the image loader fills it.
  idaux* table(const std::vector<std::pair<uint8_t, uint8_t>>& pairs) {
    idaux* aux = create_new_idaux();
    auto n = static_cast<uint16_t>(pairs.size());
    aux->pair_count = n;
    aux->index_array = static_cast<uint16_t*>(alloc_zeroed(2 * n, CAT_IDAUX_ARRAYS));
    aux->data_array = static_cast<uint16_t*>(alloc_zeroed(2 * n, CAT_IDAUX_ARRAYS));
    for (uint16_t i = 0; i < n; ++i) {
      aux->index_array[i] = pairs[i].first;
      aux->data_array[i] = pairs[i].second;
      // Pairs are taken in order, so the last one with a given index decides the cached value: 20h
      // with 11h and later 20h with 5Ch leaves 5Ch. Indexes from FDh up never enter the cache.
      if (pairs[i].first < 0xFD) aux->register_values[pairs[i].first] = pairs[i].second;
    }
    return aux;
  }

  void add_raw_lines(idaux* aux) {
    for (uint16_t i = 0; i < aux->pair_count; ++i) {
      line* l = create_new_line(LT_EDIT);
      // Only the first line carries LN_FIRST. LN_RAW is what ends a walk that starts at first_raw
      // and follows next, so each line of the group needs it.
      l->flags = LN_SPECIAL | LN_RAW | (i == 0 ? LN_FIRST : 0);
      auto* p = alloc_record<raw_pair>(CAT_RAW);
      p->aux = aux;
      p->pair = i;
      l->special = p;
      field* f = create_multiple_fields("      Pair: ", l, 2, LT_EDIT);
      // Both fields point straight into the table's arrays. Storing a value in a raw field
      // therefore changes the table at once, with no copy to keep in step; the hooks only have to
      // bring the other places up to date.
      uint16_t* words[] = {&aux->index_array[i], &aux->data_array[i]};
      for (int j = 0; j < 2; ++j) {
        f[j].fld_data = reinterpret_cast<uint8_t*>(words[j]);
        f[j].fld_size = 2;
        f[j].fld_width = 2;
        f[j].fld_max = 255;
        f[j].fld_class = cls(j == 0 ? FC_RAW_INDEX : FC_RAW_DATA);
      }
      if (i == 0) aux->first_raw = l;
      name(l, "raw" + std::to_string(i));
    }
    aux->raw_count = aux->pair_count;
  }

  // A bit-field line; a register no pair has leaves it disabled, and an
  // offset marks its pair, as reading the description does.
  line* add_format(idaux* aux, uint16_t type, bool by_offset, uint8_t where, uint8_t mask,
                   uint8_t shift) {
    line* l = create_new_line(type);
    l->flags = LN_SPECIAL | LN_FORMATTED;
    auto* it = alloc_record<format_item>(CAT_FORMATTED);
    it->aux = aux;
    it->mask = mask;
    it->shift = shift;
    // This bit tells which of the two positions set below counts: pair_offset, the number of a
    // pair, or reg_index, a register.
    it->flags = by_offset ? 1 : 0;
    (by_offset ? it->pair_offset : it->reg_index) = where;
    l->special = it;
    field* f = create_new_field("Bits", l, colour(type == LT_DISPLAY ? CLR_DISPLAY : CLR_NORMAL));
    // Unlike a raw field, a bit field has a byte of its own holding the shifted value, so it goes
    // stale unless a hook refreshes it when the register or pair changes.
    f->fld_data = static_cast<uint8_t*>(alloc_zeroed(1, CAT_FORMATTED));
    f->fld_size = 1;
    f->fld_kind = FK_BINARY;
    f->fld_class = cls(FC_FORMATTED);
    // An offset line reads its pair, an index line the cached register. An offset past the last
    // pair reads as 0, so the array is not overrun.
    uint8_t byte = !by_offset                ? aux->register_values[where]
                   : where < aux->pair_count ? static_cast<uint8_t>(aux->data_array[where])
                                             : 0;
    // With 5Ch, mask 30h and shift 4 give 1, and mask 0Fh with shift 0 gives Ch.
    put_field_value(f, (byte & mask) >> shift);
    bool present = false;
    for (uint16_t i = 0; i < aux->pair_count; ++i)
      present |= by_offset ? i == where : aux->index_array[i] == where;
    // The type passed in is overwritten here, so an absent register's line ends as LT_DISABLED
    // even when it was asked for as LT_DISPLAY.
    if (!present) {
      l->type = LT_DISABLED;
      f->fld_color = colour(CLR_DISPLAY);
    }
    // Marks the raw line whose pair is addressed by offset and shows its index in the display
    // colour. This works only if add_raw_lines ran first; without raw lines the loop has nothing
    // to visit.
    if (by_offset)
      for (line* r = aux->first_raw; r && (r->flags & LN_RAW); r = r->next)
        if (static_cast<raw_pair*>(r->special)->pair == where) {
          static_cast<raw_pair*>(r->special)->flags |= 1;
          r->fields[0].fld_color = colour(CLR_DISPLAY);
        }
    count_format_line(aux, l);
    return l;
  }

  // A title counts as a format line but has no format_item behind it, so a walk over the format
  // lines has to pass over it without reading special.
  void add_title(idaux* aux) {
    line* l = create_new_line(LT_TITLE);
    l->flags = LN_NODATA;
    set_field_kind(create_new_field("Title", l, colour(CLR_DISPLAY)), FK_LABEL);
    count_format_line(aux, l);
  }

  void count_format_line(idaux* aux, line* l) {
    if (!aux->first_format) aux->first_format = l;
    ++aux->format_count;
  }

  void name(line* l, std::string n) { names[l] = std::move(n); }

  std::string drawn_names() {
    std::string out;
    for (line* l : drawn) out += (out.empty() ? "" : " ") + names[l];
    return out;
  }

  // The editor's way: enter, store, leave.
  void edit(line* l, int index, uint32_t value) {
    field* f = &l->fields[index];
    if (f->fld_class->on_enter) f->fld_class->on_enter(f, l);
    put_field_value(f, value);
    if (f->fld_class->after_store) f->fld_class->after_store(f, l);
  }

  std::map<line*, std::string> names;
  test_run run;
};

// Pairs, with two of index 20h, one pair used by OFFSET lines, and a
// register (21h) that no pair has.
struct chipset : bench {
  chipset() {
    // The two pairs of 20h start with different data, 11h and 5Ch, so a value copied to both is
    // visible. Pairs 3 and 4 share 30h, but pair 3 is addressed by offset below and must not
    // follow the register.
    aux = table({{0x20, 0x11}, {0x10, 0x42}, {0x20, 0x5C}, {0x30, 0xA7}, {0x30, 0x99}});
    add_raw_lines(aux);
    const struct {
      uint16_t type;
      bool by_offset;
      uint8_t where, mask, shift;
    } items[] = {
        {LT_EDIT, false, 0x20, 0x30, 4},     // f0
        {LT_EDIT, false, 0x20, 0x0F, 0},     // f1
        {LT_EDIT, false, 0x21, 0xFF, 0},     // f2, absent
        {LT_DISPLAY, false, 0x21, 0x03, 0},  // f3, absent although DISPLAY
        {LT_EDIT, true, 3, 0x0F, 0},         // f4
        {LT_EDIT, true, 3, 0x06, 1},         // f5
        {LT_EDIT, false, 0x30, 0x0F, 0},     // f6
        {LT_EDIT, false, 0x10, 0xFF, 0},     // f7
    };
    for (const auto& i : items) {
      // Puts the title between f1 and f2, so updates that reach f2 and later lines have crossed a
      // line without a bit field.
      if (f.size() == 2) add_title(aux);
      f.push_back(add_format(aux, i.type, i.by_offset, i.where, i.mask, i.shift));
      name(f.back(), "f" + std::to_string(f.size() - 1));
    }
    // Collects the raw lines by following the list from first_raw; the first line without LN_RAW
    // ends the walk.
    for (line* l = aux->first_raw; l && (l->flags & LN_RAW); l = l->next) raw.push_back(l);
  }

  // Arrays, the registers the table touches, the bit-field values and each
  // bit-field line's type with its colour (n normal, d display).
  std::string snapshot() {
    std::string out;
    char buf[16];
    out += "idx";
    for (uint16_t i = 0; i < aux->pair_count; ++i) {
      std::snprintf(buf, sizeof buf, " %02X", aux->index_array[i]);
      out += buf;
    }
    out += " | data";
    for (uint16_t i = 0; i < aux->pair_count; ++i) {
      std::snprintf(buf, sizeof buf, " %02X", aux->data_array[i]);
      out += buf;
    }
    out += " | reg";
    for (int r : {0x10, 0x20, 0x21, 0x30}) {
      std::snprintf(buf, sizeof buf, " %02X=%02X", r, aux->register_values[r]);
      out += buf;
    }
    out += " | fmt";
    for (line* l : f) {
      // Prints what the field itself holds, not a value worked out from the register, so a bit
      // field that missed its update shows up.
      std::snprintf(buf, sizeof buf, " %X", get_field_value(&l->fields[0]));
      out += buf;
    }
    out += " |";
    for (line* l : f) {
      uint8_t c = l->fields[0].fld_color;
      std::snprintf(buf, sizeof buf, " %u%c", l->type,
                    c == colour(CLR_NORMAL)    ? 'n'
                    : c == colour(CLR_DISPLAY) ? 'd'
                                               : '?');
      out += buf;
    }
    return out;
  }

  idaux* aux;
  std::vector<line*> raw, f;
};

TEST(reactions, the_chipset_starts_as_the_description_leaves_it) {
  chipset t;
  // If both colours were equal, every line would print as n and the colour half of the snapshot
  // would prove nothing.
  ASSERT_NE(colour(CLR_NORMAL), colour(CLR_DISPLAY));
  // The bit fields follow from the table: f4 and f5 take A7h from pair 3, giving 7 under mask 0Fh
  // and 3 under mask 06h shifted by 1. f6 takes the cached 99h of register 30h and gives 9.
  EXPECT_EQ(t.snapshot(),
            "idx 20 10 20 30 30 | data 11 42 5C A7 99 | reg 10=42 20=5C 21=00 30=99"
            " | fmt 1 C 0 0 7 3 9 42 | 1n 1n 2d 2d 1n 1n 1n 1n");
}

TEST(reactions, edits_keep_both_register_views_in_step) {
  struct edit_case {
    const char* what;
    std::function<void(chipset&)> edit;
    const char* expected;
    const char* redrawn;
  };
  // The edited line itself is not redrawn for a data or bit-field edit, only the lines that follow
  // it. For f0 set to 2, register 20h goes from 5Ch to 4Ch with the mask cleared, then to 6Ch with
  // 2 shifted in, and both pairs of 20h receive it. f1 shares the register but still reads Ch, so
  // it is not redrawn. Setting f4 to 5 turns pair 3 from A7h to A5h and leaves register 30h at
  // 99h.
  const edit_case cases[] = {
      {"data of one of two pairs of 20h", [](chipset& t) { t.edit(t.raw[0], 1, 0x2A); },
       "idx 20 10 20 30 30 | data 2A 42 2A A7 99 | reg 10=42 20=2A 21=00 30=99"
       " | fmt 2 A 0 0 7 3 9 42 | 1n 1n 2d 2d 1n 1n 1n 1n",
       "raw2 f0 f1"},
      {"index 20h to 21h while another pair keeps 20h",
       [](chipset& t) { t.edit(t.raw[0], 0, 0x21); },
       "idx 21 10 20 30 30 | data 00 42 5C A7 99 | reg 10=42 20=5C 21=00 30=99"
       " | fmt 1 C 0 0 7 3 9 42 | 1n 1n 1n 1n 1n 1n 1n 1n",
       "raw0 f2 f3"},
      {"index 20h to 10h loads the cached 42h", [](chipset& t) { t.edit(t.raw[0], 0, 0x10); },
       "idx 10 10 20 30 30 | data 42 42 5C A7 99 | reg 10=42 20=5C 21=00 30=99"
       " | fmt 1 C 0 0 7 3 9 42 | 1n 1n 2d 2d 1n 1n 1n 1n",
       "raw0"},
      {"both pairs of 20h moved away",
       [](chipset& t) {
         // Pair 2 still has 20h after this move, so f0 and f1 stay enabled, and pair 0 takes over
         // the 42h cached for 10h.
         t.edit(t.raw[0], 0, 0x10);
         // Now no pair has 20h, which disables f0 and f1, while 21h gains its first pair, which
         // enables f2 and f3. The cached 5Ch of 20h stays.
         t.edit(t.raw[2], 0, 0x21);
       },
       "idx 10 10 21 30 30 | data 42 42 00 A7 99 | reg 10=42 20=5C 21=00 30=99"
       " | fmt 1 C 0 0 7 3 9 42 | 2d 2d 1n 1n 1n 1n 1n 1n",
       "raw0 raw2 f0 f1 f2 f3"},
      {"the only pair of 10h set to FDh", [](chipset& t) { t.edit(t.raw[1], 0, 0xFD); },
       "idx 20 FD 20 30 30 | data 11 42 5C A7 99 | reg 10=42 20=5C 21=00 30=99"
       " | fmt 1 C 0 0 7 3 9 42 | 1n 1n 2d 2d 1n 1n 1n 2d",
       "f7"},
      {"data of an FDh pair reaches no register",
       [](chipset& t) {
         // Takes away the only pair of 10h, so f7 is disabled. The pair keeps its 42h, as there is
         // no cached value to load for FDh.
         t.edit(t.raw[1], 0, 0xFD);
         t.edit(t.raw[1], 1, 0x77);
       },
       "idx 20 FD 20 30 30 | data 11 77 5C A7 99 | reg 10=42 20=5C 21=00 30=99"
       " | fmt 1 C 0 0 7 3 9 42 | 1n 1n 2d 2d 1n 1n 1n 2d",
       "f7"},
      {"an index left as it was", [](chipset& t) { t.edit(t.raw[0], 0, 0x20); },
       "idx 20 10 20 30 30 | data 11 42 5C A7 99 | reg 10=42 20=5C 21=00 30=99"
       " | fmt 1 C 0 0 7 3 9 42 | 1n 1n 2d 2d 1n 1n 1n 1n",
       ""},
      {"mask 30h shift 4 set to 2", [](chipset& t) { t.edit(t.f[0], 0, 2); },
       "idx 20 10 20 30 30 | data 6C 42 6C A7 99 | reg 10=42 20=6C 21=00 30=99"
       " | fmt 2 C 0 0 7 3 9 42 | 1n 1n 2d 2d 1n 1n 1n 1n",
       "raw0 raw2"},
      {"offset 3 with mask 0Fh set to 5", [](chipset& t) { t.edit(t.f[4], 0, 5); },
       "idx 20 10 20 30 30 | data 11 42 5C A5 99 | reg 10=42 20=5C 21=00 30=99"
       " | fmt 1 C 0 0 5 2 9 42 | 1n 1n 2d 2d 1n 1n 1n 1n",
       "raw3 f5"},
      {"data of the offset pair", [](chipset& t) { t.edit(t.raw[3], 1, 0x0B); },
       "idx 20 10 20 30 30 | data 11 42 5C 0B 99 | reg 10=42 20=5C 21=00 30=99"
       " | fmt 1 C 0 0 B 1 9 42 | 1n 1n 2d 2d 1n 1n 1n 1n",
       "f4 f5"},
      {"data of an index pair of the offset pair's register",
       [](chipset& t) { t.edit(t.raw[4], 1, 0x12); },
       "idx 20 10 20 30 30 | data 11 42 5C A7 12 | reg 10=42 20=5C 21=00 30=12"
       " | fmt 1 C 0 0 7 3 2 42 | 1n 1n 2d 2d 1n 1n 1n 1n",
       "f6"},
      {"a line enabled by a move, edited",
       [](chipset& t) {
         // The pair loads the cached 00h of 21h; f7 loses its register while f2 and f3 gain
         // theirs.
         t.edit(t.raw[1], 0, 0x21);
         // f3 was built as LT_DISPLAY, yet once enabled it is an edit line. Its 2 goes into
         // register 21h, from there to pair 1, and f2, which covers the whole byte, shows 2 as
         // well.
         t.edit(t.f[3], 0, 2);
       },
       "idx 20 21 20 30 30 | data 11 02 5C A7 99 | reg 10=42 20=5C 21=02 30=99"
       " | fmt 1 C 2 2 7 3 9 42 | 1n 1n 1n 1n 1n 1n 1n 2d",
       "raw1 f7 f2 f3 raw1 f2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new chipset for each case, so no edit builds on the result of the one before.
    chipset t;
    drawn.clear();
    c.edit(t);
    EXPECT_EQ(t.snapshot(), c.expected);
    EXPECT_EQ(t.drawn_names(), c.redrawn);
  }
}

TEST(reactions, a_filled_line_is_updated_as_the_bms_reader_leaves_it) {
  chipset t;
  // The reader stores values and calls the updates with no current line.
  put_field_value(&t.raw[2]->fields[0], 0x10);
  // With no on_enter to remember it, the old index is passed in. The new index must already be
  // stored; the pair then loads 42h, the value cached for 10h.
  raw_index_moved(t.raw[2], 0x20, 0x10);
  put_field_value(&t.raw[2]->fields[1], 0x43);
  // Carries 43h to register 10h, to pair 1, which shares the index, and to f7.
  raw_data_update(t.raw[2]);
  put_field_value(&t.f[6]->fields[0], 0xF);
  // Fh under mask 0Fh turns 99h into 9Fh. Pair 4 follows; pair 3 has the same index but is
  // addressed by offset and keeps A7h.
  formatted_update(t.f[6]);
  EXPECT_EQ(t.snapshot(),
            "idx 20 10 10 30 30 | data 11 43 43 A7 9F | reg 10=43 20=5C 21=00 30=9F"
            " | fmt 1 C 0 0 7 3 F 43 | 1n 1n 2d 2d 1n 1n 1n 1n");
  EXPECT_EQ(t.drawn_names(), "raw2 raw1 f7 raw4");
}

TEST(reactions, register_markers_enable_and_disable_nothing) {
  chipset t;
  line* us = t.add_format(t.aux, LT_EDIT, false, 0xFD, 0xFF, 0);
  line* ck = t.add_format(t.aux, LT_EDIT, false, 0xFE, 0xFF, 0);
  // No pair has FEh, so the line was built disabled. It is set back to LT_EDIT by hand, since
  // otherwise a wrong disabling could not be seen.
  ck->type = LT_EDIT;
  drawn.clear();
  enable_register_lines(t.aux, 0xFD);
  disable_register_lines(t.aux, 0xFE);
  put_field_value(&t.raw[1]->fields[0], 0xFF);
  // Leaving 10h disables f7, but FFh loads nothing, so the pair's 42h stays.
  raw_index_moved(t.raw[1], 0x10, 0xFF);
  EXPECT_EQ(us->type, LT_DISABLED);
  EXPECT_EQ(ck->type, LT_EDIT);
  EXPECT_EQ(t.aux->data_array[1], 0x42);
  EXPECT_EQ(t.drawn_names(), "f7");
}

TEST(reactions, a_table_without_raw_lines_still_takes_format_edits) {
  bench t;
  idaux* aux = t.table({{0x20, 0x5C}, {0x21, 0x01}, {0x20, 0x5C}});
  line* by_index = t.add_format(aux, LT_EDIT, false, 0x20, 0x30, 4);
  line* by_offset = t.add_format(aux, LT_EDIT, true, 1, 0x0F, 0);
  // Offset 3 is one past the last of three pairs, so the edit of this line below must leave the
  // table as it is.
  line* beyond = t.add_format(aux, LT_EDIT, true, 3, 0x0F, 0);
  t.edit(by_index, 0, 2);
  t.edit(by_offset, 0, 7);
  t.edit(beyond, 0, 9);
  EXPECT_EQ(aux->data_array[0], 0x6C);
  EXPECT_EQ(aux->data_array[1], 0x07);
  EXPECT_EQ(aux->data_array[2], 0x6C);
  EXPECT_EQ(aux->register_values[0x20], 0x6C);
  EXPECT_EQ(aux->register_values[0x21], 0x01);
}

TEST(reactions, disk_heads_decide_control_bit_3) {
  bench t;
  // More than 8 heads sets the bit and 8 or fewer clears it, while the other bits stay: 9 heads
  // turn 40h into 48h, 4 heads turn C8h into C0h. The line is redrawn only if the byte changes.
  const struct {
    uint8_t heads, before, after;
    bool redrawn;
  } cases[] = {
      {16, 0x00, 0x08, true}, {16, 0xC8, 0xC8, false}, {9, 0x40, 0x48, true},
      {8, 0x08, 0x00, true},  {4, 0xC8, 0xC0, true},   {4, 0x00, 0x00, false},
  };
  uint8_t* copy = static_cast<uint8_t*>(alloc_zeroed(16, CAT_FDISK));
  line* l = create_new_line(LT_EDIT);
  l->flags = LN_SPECIAL | LN_FDISK | LN_FIRST;
  field* fs = create_multiple_fields("Fixed disk type 1", l, 6, LT_EDIT);
  const int offsets[] = {0, 2, 5, 8, 12, 14};
  const int sizes[] = {2, 1, 2, 1, 2, 1};
  for (int i = 0; i < 6; ++i) {
    fs[i].fld_data = copy + offsets[i];
    fs[i].fld_size = static_cast<uint8_t>(sizes[i]);
  }
  fs[1].fld_class = t.cls(FC_DISK_HEADS);
  for (const auto& c : cases) {
    // Puts both inputs into one number: 16 heads with C8h, which is 200, traces as 16200.
    SCOPED_TRACE(int(c.heads) * 1000 + c.before);
    copy[8] = c.before;
    drawn.clear();
    t.edit(l, 1, c.heads);
    EXPECT_EQ(copy[8], c.after);
    EXPECT_EQ(drawn.size(), c.redrawn ? 1u : 0u);
  }
}

TEST(reactions, precompensation_keeps_to_its_range) {
  bench t;
  // Values up to 1024 stand, larger ones become FFFFh, and FFFEh alone becomes 1024. So one step
  // down from FFFFh lands on 1024, and one step up from 1024 lands on FFFFh.
  const struct {
    uint16_t stored, after;
  } cases[] = {
      {0xFFFE, 1024},   {2000, 0xFFFF}, {1025, 0xFFFF}, {0x8000, 0xFFFF},
      {0xFFFF, 0xFFFF}, {1024, 1024},   {0, 0},         {300, 300},
  };
  uint8_t copy[16] = {};
  line* l = create_new_line(LT_EDIT);
  l->flags = LN_SPECIAL | LN_FDISK;
  field* fs = create_multiple_fields("Fixed disk type 1", l, 6, LT_EDIT);
  fs[2].fld_data = copy + 5;
  fs[2].fld_size = 2;
  fs[2].fld_class = t.cls(FC_DISK_PRECOMP);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    drawn.clear();
    t.edit(l, 2, c.stored);
    EXPECT_EQ(get_field_value(&fs[2]), c.after);
    EXPECT_EQ(drawn.size(), c.stored != c.after ? 1u : 0u);
  }
}

TEST(reactions, text_lines_share_the_member_budget) {
  bench t;
  const struct {
    const char* what;
    uint8_t member_size;
    std::vector<std::string> before, after;
    std::vector<int> redrawn;
  } cases[] = {
      {"the third of five cut, the rest emptied",
       30,
       {"aaaaaaaaaa", "bbbbbbbbbb", "cccccccccc", "dddddddddd", "eeeeeeeeee"},
       {"aaaaaaaaaa", "bbbbbbbbbb", "ccc", "", ""},
       {2, 3, 4}},
      {"within the budget",
       30,
       {"aaaaaaaaaa", "bbbbbbbbbb", "", "", ""},
       {"aaaaaaaaaa", "bbbbbbbbbb", "", "", ""},
       {}},
      {"an empty line costs its line end; trailing empty lines are free",
       20,
       {"aaaaaaaaaa", "", "bbbbbbbbbb", "", ""},
       {"aaaaaaaaaa", "", "bbb", "", ""},
       {2}},
      {"a member too small for any text", 2, {"a", "", "", "", ""}, {"", "", "", "", ""}, {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const uint16_t rows = 5, length = 10;
    char* buffer = static_cast<char*>(alloc_zeroed(rows * (length + 1), CAT_TEXTLINES));
    std::vector<line*> lines;
    for (uint16_t i = 0; i < rows; ++i) {
      line* l = create_new_line(LT_EDIT);
      l->flags = LN_SPECIAL | LN_TEXTLINES | (i == 0 ? LN_FIRST : 0);
      field* fl = create_new_field(nullptr, l, colour(CLR_NORMAL));
      set_field_kind(fl, FK_TEXT);
      fl->fld_kind |= FLD_TEXTLINES;
      fl->fld_data = reinterpret_cast<uint8_t*>(buffer + i * (length + 1));
      fl->fld_size = length + 1;
      fl->fld_width = length;
      fl->fld_class = t.cls(FC_TEXT_LINE);
      auto* d = alloc_record<textlines_desc>(CAT_TEXTLINES);
      *d = {i, rows, length, c.member_size, buffer, lines.empty() ? l : lines[0]};
      l->special = d;
      std::strcpy(reinterpret_cast<char*>(fl->fld_data), c.before[i].c_str());
      lines.push_back(l);
    }
    drawn.clear();
    line* typed_in = lines[1];
    typed_in->fields[0].fld_class->on_key(&typed_in->fields[0], typed_in, 0x1E61);
    std::vector<int> redrawn;
    for (line* l : drawn)
      for (int i = 0; i < rows; ++i)
        if (lines[i] == l) redrawn.push_back(i);
    EXPECT_EQ(redrawn, c.redrawn);
    for (int i = 0; i < rows; ++i)
      EXPECT_EQ(reinterpret_cast<char*>(lines[i]->fields[0].fld_data), c.after[i]) << i;
  }
}

TEST(reactions, classes_are_installed_with_help) {
  bench t;
  EXPECT_EQ(default_field_class(), field_class_of(FC_DEFAULT));
  line* l = create_new_line(LT_EDIT);
  EXPECT_EQ(create_new_field("x", l, 1)->fld_class, field_class_of(FC_DEFAULT));

  const struct {
    int id;
    void (*on_enter)(field*, line*);
    void (*after_store)(field*, line*);
    void (*on_key)(field*, line*, uint16_t);
  } expected[] = {
      {FC_DEFAULT, nullptr, nullptr, nullptr},
      {FC_TEXT_LINE, nullptr, text_line_stored, trim_text_lines},
      {FC_DISK_HEADS, nullptr, fdisk_heads_changed, nullptr},
      {FC_DISK_PRECOMP, nullptr, fdisk_precomp_changed, nullptr},
      {FC_RAW_INDEX, raw_index_enter, raw_index_changed, nullptr},
      {FC_RAW_DATA, nullptr, raw_data_changed, nullptr},
      {FC_FORMATTED, nullptr, formatted_changed, nullptr},
  };
  static field* helped;
  static line* helped_line;
  field probe{};
  for (const auto& e : expected) {
    SCOPED_TRACE(e.id);
    const field_class* c = field_class_of(field_class_id(e.id));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->on_enter, e.on_enter);
    EXPECT_EQ(c->after_store, e.after_store);
    EXPECT_EQ(c->on_key, e.on_key);
    ASSERT_NE(c->on_help, nullptr);
    the<reaction_state>().show_help = nullptr;
    c->on_help(&probe, l);  // no help window yet: nothing happens
    helped = nullptr;
    helped_line = nullptr;
    the<reaction_state>().show_help = [](field* f, line* of) {
      helped = f;
      helped_line = of;
    };
    c->on_help(&probe, l);
    EXPECT_EQ(helped, &probe);
    EXPECT_EQ(helped_line, l);
  }
}

TEST(reactions, lines_without_their_flag_stop_the_run) {
  const struct {
    const char* what;
    std::function<void(chipset&)> spoil;
    std::function<void(chipset&)> run;
    const char* expression;
  } cases[] = {
      {"RAW line", [](chipset& t) { t.raw[3]->flags &= ~LN_RAW; },
       [](chipset& t) { register_set(t.aux, 0x20, 1); }, "cur->flags & LN_RAW"},
      {"FORMATTED line", [](chipset& t) { t.f[5]->flags &= ~LN_FORMATTED; },
       [](chipset& t) { offset_set(t.aux, 3, 1); }, "cur->flags & LN_FORMATTED"},
      {"edited FORMATTED line", [](chipset& t) { t.f[0]->flags &= ~LN_FORMATTED; },
       [](chipset& t) { formatted_update(t.f[0]); }, "cur->flags & LN_FORMATTED"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    chipset t;
    c.spoil(t);
    EXPECT_EQ(t.run.exit_code_of([&] { c.run(t); }), 3);
    // The expected text ends before the line number, so moving code within reactions.cpp does not
    // break the comparison.
    std::string expected =
        std::string("Assertion failure: ") + c.expression + ", file reactions.cpp, line ";
    EXPECT_EQ(t.run.batch_text().substr(0, expected.size()), expected) << t.run.batch_text();
  }
}

TEST(reactions, a_text_table_must_start_with_a_text_line) {
  bench t;
  char text[11] = "abc";
  line* stray = create_new_line(LT_EDIT);
  create_new_field("x", stray, 1);
  line* l = create_new_line(LT_EDIT);
  l->flags = LN_SPECIAL | LN_TEXTLINES;
  field* fl = create_new_field(nullptr, l, 1);
  fl->fld_data = reinterpret_cast<uint8_t*>(text);
  fl->fld_size = 11;
  textlines_desc d = {0, 1, 10, 30, text, stray};
  l->special = &d;
  EXPECT_EQ(t.run.exit_code_of([&] { trim_text_lines(fl, l, 0x1E61); }), 3);
  EXPECT_NE(t.run.batch_text().find("Assertion failure: first->flags & LN_TEXTLINES, file "
                                    "reactions.cpp, line "),
            std::string::npos)
      << t.run.batch_text();
}

}  // namespace
}  // namespace pv
