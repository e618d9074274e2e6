// Undo and redo as byte differences of the working values: a step keeps the
// bytes a change replaced and those it put, so that taking it back restores
// exactly what the change moved (linked members, the other views of a
// register table, a disk type's control bits, the rows of a text block).
#include "editor/undo.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "editor/screen.h"
#include "editor/state.h"
#include "messages/messages.h"
#include "screen/cfl.h"
#include "screen/field.h"
#include "support/alloc.h"
#include "support/base.h"

namespace pv {

namespace {

// Steps and copies are given back while the run goes on (the oldest steps
// first when memory runs short), so they keep blocks of their own.
constexpr int UNDO_CATEGORY = CAT_TEMPORARY;

// A run's offset and length.
constexpr size_t RUN_HEADER = 2 * sizeof(size_t);
// Unchanged bytes between two changed ones cost less kept twice in one run
// than a header of their own.
constexpr size_t JOIN_GAP = RUN_HEADER / 2;

undo_history& history() {
  return the<editor_state>().undo;
}

uint8_t* recorded(undo_history& h) {
  return h.copies;
}

uint8_t* saved(undo_history& h) {
  return h.copies + h.size;
}

void add(std::vector<value_region>& out, void* at, size_t size) {
  if (at && size) out.push_back({static_cast<uint8_t*>(at), size, 0});
}

// The working copy of the table that starts at l, beside what its fields show.
void add_table(std::vector<value_region>& out, line* l) {
  switch (table_kind_of(l)) {
    case TK_TEXTLINES: {
      auto* d = static_cast<textlines_desc*>(l->special);
      add(out, d->text, size_t(d->row_count) * (d->row_length + 1u));
      return;
    }
    case TK_FDISK: {
      auto* d = static_cast<fdisk_desc*>(l->special);
      add(out, d->copy, d->length);
      return;
    }
    case TK_VIDTABLE: {
      auto* d = static_cast<vidtable_desc*>(l->special);
      add(out, d->index_array, 2u * d->row_count);
      add(out, d->data_array, d->row_count);
      return;
    }
    case TK_VID3TABLE: {
      auto* d = static_cast<vid3table_desc*>(l->special);
      add(out, d->index_array, 2u * d->row_count);
      add(out, d->data_array, d->row_count);
      add(out, d->mask_array, d->row_count);
      return;
    }
    case TK_ROWS: {
      auto* d = static_cast<bytetable_desc*>(l->special);
      add(out, d->copy, d->count);
      return;
    }
    default:
      return;  // a register table's arrays are its idaux's
  }
}

// Every byte a field, a table copy or a save reads, by address, overlaps
// joined; the offsets are those of the joined copies.
void collect_regions(undo_history& h) {
  std::vector<value_region> found;
  const description& d = the_description();
  for (member* m = d.first_member; m; m = m->memb_next) add(found, m->memb_data, m->memb_size);
  for (idaux* a = d.first_idaux; a; a = a->next) {
    add(found, a->index_array, 2u * a->pair_count);
    add(found, a->data_array, 2u * a->pair_count);
    add(found, a->register_values, sizeof a->register_values);
  }
  for (page* p = d.first_page; p; p = p->next)
    for (line* l = p->first_line; l; l = l->next) {
      for (uint16_t i = 0; i < l->field_count; ++i)
        add(found, l->fields[i].fld_data, l->fields[i].fld_size);
      if (l->flags & LN_FIRST) add_table(found, l);
      // A register's FORMAT lines are disabled and enabled with its pairs.
      if (table_kind_of(l) == TK_FORMATTED) {
        add(found, &l->type, sizeof l->type);
        for (uint16_t i = 0; i < l->field_count; ++i)
          add(found, &l->fields[i].fld_color, sizeof l->fields[i].fld_color);
      }
    }
  auto address = [](const value_region& r) { return reinterpret_cast<uintptr_t>(r.at); };
  std::sort(found.begin(), found.end(),
            [&](const value_region& a, const value_region& b) { return address(a) < address(b); });
  h.regions.clear();
  h.size = 0;
  for (const value_region& r : found) {
    if (!h.regions.empty()) {
      value_region& last = h.regions.back();
      uintptr_t end = address(last) + last.size;
      if (address(r) <= end) {
        size_t grown = std::max(end, address(r) + r.size) - address(last);
        h.size += grown - last.size;
        last.size = grown;
        continue;
      }
    }
    h.regions.push_back({r.at, r.size, h.size});
    h.size += r.size;
  }
}

// The values into the copy as last recorded.
void catch_up(undo_history& h) {
  for (const value_region& r : h.regions) std::memcpy(recorded(h) + r.offset, r.at, r.size);
}

// Both copies from the values. They are as much a part of the editor as its
// page windows: without memory for them the run ends as it would for those.
void take_copies(undo_history& h) {
  if (h.size) {
    h.copies = static_cast<uint8_t*>(alloc_mem(2 * h.size, UNDO_CATEGORY));
    catch_up(h);
    std::memcpy(saved(h), recorded(h), h.size);
  }
  h.taken = true;
  // Values changed before the history began are unsaved ones it cannot see.
  h.saved_known = the<editor_state>().image_changed == 0;
}

void free_step(undo_step* s) {
  acct_free(s, s->size, UNDO_CATEGORY);
}

void release(undo_history& h) {
  while (undo_step* s = h.oldest) {
    h.oldest = s->newer;
    free_step(s);
  }
  h.newest = h.applied = nullptr;
  if (h.copies) acct_free(h.copies, 2 * h.size, UNDO_CATEGORY);
  h.copies = nullptr;
  h.taken = h.saved_known = false;
  h.regions.clear();
  h.size = 0;
}

// A new change ends what could be put again.
void forget_redo(undo_history& h) {
  undo_step* s = h.applied ? h.applied->newer : h.oldest;
  if (h.applied)
    h.applied->newer = nullptr;
  else
    h.oldest = nullptr;
  h.newest = h.applied;
  while (s) {
    undo_step* next = s->newer;
    free_step(s);
    s = next;
  }
}

void drop_oldest(undo_history& h) {
  undo_step* s = h.oldest;
  h.oldest = s->newer;
  if (h.oldest)
    h.oldest->older = nullptr;
  else
    h.newest = nullptr;
  if (h.applied == s) h.applied = nullptr;
  free_step(s);
}

// Room for a step of size bytes, the oldest steps given up for it while
// the memory is refused; nullptr when even the last one was not enough.
undo_step* new_step(undo_history& h, size_t size) {
  for (;;) {
    if (void* block = acct_alloc(size, UNDO_CATEGORY)) return static_cast<undo_step*>(block);
    acct_free(nullptr, size, UNDO_CATEGORY);
    if (!h.oldest) return nullptr;
    drop_oldest(h);
  }
}

// The changed stretches of each region as (region, first byte, length).
template <class F>
void each_run(undo_history& h, F&& emit) {
  for (const value_region& r : h.regions) {
    const uint8_t* now = r.at;
    const uint8_t* was = recorded(h) + r.offset;
    if (std::memcmp(now, was, r.size) == 0) continue;
    for (size_t i = 0; i < r.size;) {
      if (now[i] == was[i]) {
        ++i;
        continue;
      }
      size_t last = i;
      for (size_t j = i + 1; j < r.size && j - last <= JOIN_GAP; ++j)
        if (now[j] != was[j]) last = j;
      emit(r, i, last + 1 - i);
      i = last + 1;
    }
  }
}

const value_region* region_holding(const undo_history& h, const uint8_t* p) {
  auto after = std::upper_bound(
      h.regions.begin(), h.regions.end(), reinterpret_cast<uintptr_t>(p),
      [](uintptr_t a, const value_region& r) { return a < reinterpret_cast<uintptr_t>(r.at); });
  if (after == h.regions.begin()) return nullptr;
  const value_region& r = *(after - 1);
  return p < r.at + r.size ? &r : nullptr;
}

value_region& region_at(undo_history& h, size_t offset) {
  auto after = std::upper_bound(h.regions.begin(), h.regions.end(), offset,
                                [](size_t o, const value_region& r) { return o < r.offset; });
  PV_ASSERT(after != h.regions.begin());
  return *(after - 1);
}

// Whether the field's bytes differ from the copy as last recorded.
bool field_moved(undo_history& h, const line* l, uint16_t index) {
  if (index >= l->field_count) return false;
  const field& f = l->fields[index];
  const value_region* r = f.fld_data ? region_holding(h, f.fld_data) : nullptr;
  if (!r) return false;
  size_t from = size_t(f.fld_data - r->at);
  size_t n = std::min(size_t(f.fld_size), r->size - from);
  return std::memcmp(f.fld_data, recorded(h) + r->offset + from, n) != 0;
}

bool holds_values(const line* l) {
  return l->type == LT_EDIT || l->type == LT_DISABLED || l->type == LT_DISPLAY;
}

struct field_place {
  line* l = nullptr;
  uint16_t field = 0;
};

// Where a step takes the cursor: the field the command was on when it
// changed, else the first changed field in page order; none when no field
// shows the change.
field_place find_place(undo_history& h, const cursor& at) {
  if (at.l && at.l->pg && field_moved(h, at.l, uint16_t(at.field)))
    return {at.l, uint16_t(at.field)};
  for (page* p = the_description().first_page; p; p = p->next)
    for (line* l = p->first_line; l; l = l->next)
      for (uint16_t i = 0; holds_values(l) && i < l->field_count; ++i)
        if (field_moved(h, l, i)) return {l, i};
  return {};
}

void write_runs(undo_history& h, undo_step& s) {
  uint8_t* out = reinterpret_cast<uint8_t*>(&s + 1);
  each_run(h, [&](const value_region& r, size_t from, size_t n) {
    size_t offset = r.offset + from;
    std::memcpy(out, &offset, sizeof offset);
    std::memcpy(out + sizeof offset, &n, sizeof n);
    out += RUN_HEADER;
    std::memcpy(out, recorded(h) + offset, n);
    std::memcpy(out + n, r.at + from, n);
    out += 2 * n;
    std::memcpy(recorded(h) + offset, r.at + from, n);
  });
}

// The step's bytes before or after it, into the values and the copy.
void apply(undo_history& h, const undo_step& s, bool before) {
  const uint8_t* in = reinterpret_cast<const uint8_t*>(&s + 1);
  for (size_t k = 0; k < s.runs; ++k) {
    size_t offset, n;
    std::memcpy(&offset, in, sizeof offset);
    std::memcpy(&n, in + sizeof offset, sizeof n);
    in += RUN_HEADER;
    const uint8_t* bytes = before ? in : in + n;
    value_region& r = region_at(h, offset);
    std::memcpy(r.at + (offset - r.offset), bytes, n);
    std::memcpy(recorded(h) + offset, bytes, n);
    in += 2 * n;
  }
}

cursor after_step(undo_history& h, const cursor& at, const undo_step& s) {
  bool unsaved = !h.saved_known || (h.size && std::memcmp(recorded(h), saved(h), h.size) != 0);
  the<editor_state>().image_changed = unsaved ? 1 : 0;
  redraw_pages();
  line* l = s.l;
  if (!l || !l->pg) return at;
  // As F7 goes to a change: the page the cursor leaves keeps its line.
  page* p = at.p;
  if (l->pg != p) {
    p = l->pg;
    turn_to_page(at, p);
  }
  make_visible(l);
  return {p, l, int16_t(s.field)};
}

}  // namespace

undo_history::~undo_history() {
  release(*this);
}

void begin_history() {
  undo_history& h = history();
  release(h);
  collect_regions(h);
  take_copies(h);
}

bool record_change(const cursor& at) {
  undo_history& h = history();
  if (!h.taken) return false;
  size_t runs = 0, bytes = 0;
  each_run(h, [&](const value_region&, size_t, size_t n) {
    ++runs;
    bytes += n;
  });
  if (!runs) return false;
  forget_redo(h);
  const field_place place = find_place(h, at);
  const size_t size = sizeof(undo_step) + runs * RUN_HEADER + 2 * bytes;
  void* block = new_step(h, size);
  if (!block) {
    // The change stands; only taking it back is lost.
    catch_up(h);
    return false;
  }
  auto* s = new (block) undo_step{h.newest, nullptr, size, runs, place.l, place.field};
  write_runs(h, *s);
  if (h.newest)
    h.newest->newer = s;
  else
    h.oldest = s;
  h.newest = h.applied = s;
  return true;
}

void values_saved(bool saved_now) {
  undo_history& h = history();
  if (!h.taken) return;
  catch_up(h);
  if (!saved_now) return;
  if (h.size) std::memcpy(saved(h), recorded(h), h.size);
  h.saved_known = true;
}

cursor undo_change(const cursor& at) {
  record_change(at);
  undo_history& h = history();
  undo_step* s = h.applied;
  if (!s) {
    beep();
    return at;
  }
  apply(h, *s, true);
  h.applied = s->older;
  return after_step(h, at, *s);
}

cursor redo_change(const cursor& at) {
  record_change(at);
  undo_history& h = history();
  undo_step* s = h.applied ? h.applied->newer : h.oldest;
  if (!s) {
    beep();
    return at;
  }
  apply(h, *s, false);
  h.applied = s;
  return after_step(h, at, *s);
}

}  // namespace pv
