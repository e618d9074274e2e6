// Field reactions: the classes of table fields and the updates that keep a
// register table's RAW and FORMAT views, a disk type's control byte and a
// text block's budget in step.
#include "reactions/reactions.h"

#include <algorithm>
#include <cstring>

#include "messages/messages.h"
#include "reactions/state.h"
#include "screen/field.h"
#include "support/base.h"

namespace pv {

namespace {

// Carries an edit in one table field to the other fields that show the same data.
// install_field_classes hands the model a class per kind of field, and the hooks in these classes
// are the way in. A RAW or FORMAT edit is reduced to a whole byte, which register_set or
// offset_set then spreads over the lines of the same idaux; disk and text hooks correct their own
// line or block. The hooks share reaction_state, which holds the saved index and the redraw and
// help callbacks, so start_reactions must run first.
constexpr int FDISK_CONTROL_FIELD = 3;
constexpr uint32_t CONTROL_MANY_HEADS = 0x08;  // set for more than 8 heads
// 0xFFFE as a signed word, which is what one step down from PRECOMP_NONE (0xFFFF, or -1) leaves in
// the field.
constexpr int16_t PRECOMP_STEPPED_BELOW_NONE = -2;
constexpr uint16_t PRECOMP_LAST = 1024;
constexpr uint16_t PRECOMP_NONE = 0xFFFF;
// Each stored text line takes its CR LF; three bytes of the block stay free.
constexpr int TEXT_BLOCK_RESERVE = 3;
constexpr int TEXT_LINE_END = 2;

reaction_state& state() {
  return the<reaction_state>();
}

void call_help(field* f, line* l) {
  if (auto help = state().show_help) help(f, l);
}

// The line a hook acts on: a reaction's field always has one.
line* acted_on(line* cur) {
  PV_ASSERT(cur);
  return cur;
}

uint8_t low_byte(const field* f) {
  return static_cast<uint8_t>(get_field_value(f));
}

// The assertions guard the cast: special is an untyped pointer, and only LN_RAW tells that it
// holds a raw_pair. Two fields are needed for the index and the data.
raw_pair* pair_of(line* cur) {
  PV_ASSERT(cur->flags & LN_RAW);
  PV_ASSERT(cur->field_count >= 2 && cur->special);
  return static_cast<raw_pair*>(cur->special);
}

format_item* item_of(line* cur) {
  PV_ASSERT(cur->flags & LN_FORMATTED);
  PV_ASSERT(cur->field_count >= 1 && cur->special);
  return static_cast<format_item*>(cur->special);
}

field* index_field(line* raw) {
  return &raw->fields[0];
}

field* data_field(line* raw) {
  return &raw->fields[1];
}

bool by_offset(const raw_pair* p) {
  return p->flags & BY_OFFSET;
}

bool by_offset(const format_item* it) {
  return it->flags & BY_OFFSET;
}

// The table's lines must follow one another on a single page: the walk goes by next from
// first_raw, and pair_of asserts that each line met is a RAW line.
template <class F>
void for_each_raw(idaux* aux, F&& fn) {
  line* cur = aux->first_raw;
  for (uint16_t i = 0; i < aux->raw_count && cur; ++i, cur = cur->next) fn(cur, pair_of(cur));
}

template <class F>
void for_each_formatted(idaux* aux, F&& fn) {
  line* cur = aux->first_format;
  for (uint16_t i = 0; i < aux->format_count && cur; ++i, cur = cur->next) {
    // Skipped before item_of, which asserts a format_item, yet still counted in format_count.
    if (cur->flags & LN_NODATA) continue;
    fn(cur, item_of(cur));
  }
}

// Without a RAW view no line carries a FORMAT edit into the pair arrays, and
// the edit would never reach the image.
bool has_raw_view(const idaux* aux) {
  return aux->first_raw && aux->raw_count;
}

// Leaves an equal field alone, so the line an edit came from is not written and redrawn again when
// the value is spread back over it.
void set_if_different(line* l, field* f, uint8_t value) {
  if (low_byte(f) == value) return;
  put_field_value(f, value);
  redraw_line(l);
}

void set_line_state(line* l, uint16_t type, uint8_t colour) {
  for (uint16_t i = 0; i < l->field_count; ++i) l->fields[i].fld_color = colour;
  l->type = type;
  redraw_line(l);
}

// The mask lies at the bits' place in the whole byte, so it is applied before the shift. With mask
// 0x30 and shift 4, 0xE5 gives 0x20 and then 2.
uint8_t bits_of(const format_item* it, uint8_t value) {
  return static_cast<uint8_t>((value & it->mask) >> it->shift);
}

// The reverse of bits_of, taking a value already shifted into place: mask 0x30, old 0xC5 and
// shifted 0x20 give 0xC5 | 0x20 = 0xE5. Bits typed outside the mask are dropped, and the
// neighbours' bits survive.
uint8_t merge_bits(const format_item* it, uint8_t old, uint8_t shifted) {
  return static_cast<uint8_t>((old & ~it->mask) | (shifted & it->mask));
}

// The first line and the table of the text block of cur.
const textlines_desc* text_block(line* cur, line*& first) {
  cur = acted_on(cur);
  PV_ASSERT(cur->flags & LN_TEXTLINES);
  auto* desc = static_cast<textlines_desc*>(cur->special);
  PV_ASSERT(desc && desc->first_line);
  first = desc->first_line;
  PV_ASSERT(first->flags & LN_TEXTLINES);
  const auto* table = static_cast<const textlines_desc*>(first->special);
  PV_ASSERT(table);
  return table;
}

size_t text_length(const line* l) {
  PV_ASSERT(l->field_count >= 1);
  const field* f = &l->fields[0];
  // Bounded by fld_size because a text that fills its field has no NUL.
  return strnlen(reinterpret_cast<const char*>(f->fld_data), f->fld_size);
}

int text_budget(const textlines_desc* table) {
  return std::max(0, int(table->member_size) - TEXT_BLOCK_RESERVE);
}

// What the block leaves line cur while the others stay as they are: every
// line up to the last one with text costs its text and its line end.
int text_line_room(const field*, line* cur) {
  line* first = nullptr;
  const textlines_desc* table = text_block(cur, first);
  uint16_t at = 0, end = 0;
  line* l = first;
  for (uint16_t i = 0; i < table->row_count && l; ++i, l = l->next) {
    if (l == cur) at = i;
    if (l != cur && text_length(l) > 0) end = uint16_t(i + 1);
  }
  int room = text_budget(table) - TEXT_LINE_END;
  // Text typed into cur makes it count even when it is empty now, and with it the empty lines
  // above it.
  end = std::max(end, uint16_t(at + 1));
  l = first;
  for (uint16_t i = 0; i < end && l; ++i, l = l->next)
    if (l != cur) room -= int(text_length(l)) + TEXT_LINE_END;
  return std::max(room, 0);
}

const field_class plain_class = {nullptr, nullptr, nullptr, call_help, nullptr};
const field_class text_line_class = {nullptr, text_line_stored, trim_text_lines, call_help,
                                     text_line_room};
const field_class disk_heads_class = {nullptr, fdisk_heads_changed, nullptr, call_help, nullptr};
const field_class disk_precomp_class = {nullptr, fdisk_precomp_changed, nullptr, call_help,
                                        nullptr};
const field_class raw_index_class = {raw_index_enter, raw_index_changed, nullptr, call_help,
                                     nullptr};
const field_class raw_data_class = {nullptr, raw_data_changed, nullptr, call_help, nullptr};
const field_class formatted_class = {nullptr, formatted_changed, nullptr, call_help, nullptr};

}  // namespace

void start_reactions(run_context& ctx) {
  ctx.add<reaction_state>();
}

void set_redraw_hook(void (*draw_line)(line* l)) {
  the<reaction_state>().draw_line = draw_line;
}

void set_help_hook(void (*show_help)(field* f, line* l)) {
  the<reaction_state>().show_help = show_help;
}

void install_field_classes() {
  set_field_class(FC_DEFAULT, &plain_class);
  set_field_class(FC_TEXT_LINE, &text_line_class);
  set_field_class(FC_DISK_HEADS, &disk_heads_class);
  set_field_class(FC_DISK_PRECOMP, &disk_precomp_class);
  set_field_class(FC_RAW_INDEX, &raw_index_class);
  set_field_class(FC_RAW_DATA, &raw_data_class);
  set_field_class(FC_FORMATTED, &formatted_class);
  set_default_field_class(&plain_class);
}

void redraw_line(line* l) {
  // Without a hook nothing is drawn, and the updates of the data still go through.
  if (auto draw = state().draw_line) draw(l);
}

// Keeps the index the field had before editing; raw_index_changed needs it to know which register
// the pair has left.
void raw_index_enter(field* f, line*) {
  state().saved_index = low_byte(f);
}

void raw_index_changed(field* f, line* l) {
  reaction_state& s = state();
  uint8_t now = low_byte(f);
  if (now == s.saved_index) return;
  raw_index_moved(acted_on(l), s.saved_index, now);
  // Moves the saved index on, so a further change in the same visit is compared with this one.
  s.saved_index = now;
}

// A pair moved to another register takes over the value last known for it, even if no pair has
// used that register lately. An index above LAST_REGISTER has no such value, so the data byte
// stays as it is.
void raw_index_moved(line* raw, uint8_t old_index, uint8_t new_index) {
  idaux* aux = pair_of(raw)->aux;
  if (new_index <= LAST_REGISTER) {
    put_field_value(data_field(raw), aux->register_values[new_index]);
    redraw_line(raw);
  }
  // Relies on index_array already holding the new index; were the old one still there, its FORMAT
  // lines would stay editable.
  disable_register_lines(aux, old_index);
  enable_register_lines(aux, new_index);
}

void raw_data_changed(field*, line* l) {
  raw_data_update(acted_on(l));
}

void raw_data_update(line* raw) {
  raw_pair* p = pair_of(raw);
  uint8_t data = low_byte(data_field(raw));
  if (by_offset(p)) {
    offset_set(p->aux, p->pair, data);
    return;
  }
  uint8_t index = low_byte(index_field(raw));
  // Pairs that are not registers share nothing, so their data stays with this line.
  if (index > LAST_REGISTER) return;
  // register_set does not store the value itself, so it is recorded here for later index moves and
  // FORMAT edits.
  p->aux->register_values[index] = data;
  register_set(p->aux, index, data);
}

void formatted_changed(field*, line* l) {
  formatted_update(acted_on(l));
}

void formatted_update(line* formatted) {
  if (formatted->flags & LN_NODATA) return;
  format_item* it = item_of(formatted);
  idaux* aux = it->aux;
  // Brings the typed value to its place in the byte; with shift 4 a 2 becomes 0x20.
  auto shifted = static_cast<uint8_t>(get_field_value(&formatted->fields[0]) << it->shift);
  if (by_offset(it)) {
    // A pair beyond the table has no data to merge into; its line is disabled.
    if (it->pair_offset >= aux->pair_count) return;
    auto old = static_cast<uint8_t>(aux->data_array[it->pair_offset]);
    offset_set(aux, it->pair_offset, merge_bits(it, old, shifted));
  } else if (it->reg_index <= LAST_REGISTER) {
    uint8_t& reg = aux->register_values[it->reg_index];
    reg = merge_bits(it, reg, shifted);
    register_set(aux, it->reg_index, reg);
  }
}

// Shows value in each RAW and FORMAT line addressed by this register. Several pairs may name the
// same one and all are updated; lines addressed by offset are left to offset_set.
void register_set(idaux* aux, uint8_t index, uint8_t value) {
  for_each_raw(aux, [&](line* cur, raw_pair* p) {
    if (!by_offset(p) && low_byte(index_field(cur)) == index)
      set_if_different(cur, data_field(cur), value);
  });
  for_each_formatted(aux, [&](line* cur, format_item* it) {
    if (!by_offset(it) && it->reg_index == index)
      set_if_different(cur, &cur->fields[0], bits_of(it, value));
  });
  // With no RAW lines to carry the value, the pair arrays are written directly.
  if (!has_raw_view(aux))
    for (uint16_t i = 0; i < aux->pair_count; ++i)
      if (static_cast<uint8_t>(aux->index_array[i]) == index) aux->data_array[i] = value;
}

// The counterpart of register_set for one pair position: it matches by pair number, and
// register_values is neither read nor changed.
void offset_set(idaux* aux, uint16_t pair, uint8_t value) {
  for_each_raw(aux, [&](line* cur, raw_pair* p) {
    if (by_offset(p) && p->pair == pair) set_if_different(cur, data_field(cur), value);
  });
  for_each_formatted(aux, [&](line* cur, format_item* it) {
    if (by_offset(it) && it->pair_offset == pair)
      set_if_different(cur, &cur->fields[0], bits_of(it, value));
  });
  if (!has_raw_view(aux) && pair < aux->pair_count) aux->data_array[pair] = value;
}

void disable_register_lines(idaux* aux, uint8_t index) {
  if (index > LAST_REGISTER) return;
  for (uint16_t i = 0; i < aux->pair_count; ++i)
    if (static_cast<uint8_t>(aux->index_array[i]) == index) return;
  for_each_formatted(aux, [&](line* cur, format_item* it) {
    // Only editable lines are switched off, and enable_register_lines only switches on disabled
    // ones, so display lines keep their type and colour.
    if (!by_offset(it) && it->reg_index == index && cur->type == LT_EDIT)
      set_line_state(cur, LT_DISABLED, colour(CLR_DISPLAY));
  });
}

void enable_register_lines(idaux* aux, uint8_t index) {
  if (index > LAST_REGISTER) return;
  for_each_formatted(aux, [&](line* cur, format_item* it) {
    if (!by_offset(it) && it->reg_index == index && cur->type == LT_DISABLED)
      set_line_state(cur, LT_EDIT, colour(CLR_NORMAL));
  });
}

void fdisk_heads_changed(field* f, line* l) {
  line* cur = acted_on(l);
  PV_ASSERT(cur->field_count > FDISK_CONTROL_FIELD);
  field* control = &cur->fields[FDISK_CONTROL_FIELD];
  uint32_t before = get_field_value(control);
  // Only bit 0x08 follows the head count: 16 heads turn a control byte of 0x80 into 0x88, 8 heads
  // turn it back into 0x80.
  uint32_t after =
      get_field_value(f) > 8 ? before | CONTROL_MANY_HEADS : before & ~CONTROL_MANY_HEADS;
  if (after == before) return;
  put_field_value(control, after);
  redraw_line(cur);
}

void fdisk_precomp_changed(field* f, line* l) {
  auto before = static_cast<uint16_t>(get_field_value(f));
  auto v = static_cast<int16_t>(before);
  uint16_t after = before;
  // Has to be tested before the general v < 0, which would turn the step down into None again. So
  // 0xFFFE becomes 1024, 1025 becomes 0xFFFF, and 0 to 1024 and 0xFFFF stay.
  if (v == PRECOMP_STEPPED_BELOW_NONE)
    after = PRECOMP_LAST;
  else if (v > PRECOMP_LAST || v < 0)
    after = PRECOMP_NONE;
  if (after == before) return;
  put_field_value(f, after);
  redraw_line(acted_on(l));
}

void text_line_stored(field* f, line* l) {
  trim_text_lines(f, l, 0);
}

// Works through the whole block, not just the line typed in. Lines are served from the top, so
// text typed above can cost the lines below theirs.
void trim_text_lines(field*, line* typed_in, uint16_t) {
  line* first = nullptr;
  const textlines_desc* table = text_block(typed_in, first);
  uint16_t used = 0;
  line* l = first;
  for (uint16_t i = 0; i < table->row_count && l; ++i, l = l->next)
    if (text_length(l) > 0) used = static_cast<uint16_t>(i + 1);

  int budget = text_budget(table);
  l = first;
  for (uint16_t i = 0; i < used && l; ++i, l = l->next) {
    size_t length = text_length(l);
    int cost = int(length) + TEXT_LINE_END;
    if (cost <= budget) {
      budget -= cost;
      continue;
    }
    if (size_t(budget) < length) l->fields[0].fld_data[budget] = 0;
    // Once a line does not fit, nothing is left for those after it, and their text is emptied.
    budget = 0;
    redraw_line(l);
  }
}

}  // namespace pv
