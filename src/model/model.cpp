// The configuration model's records: made once while a description is read,
// never freed (but for pages that end up without lines).
#include "model/model.h"

#include <cstring>

#include "messages/messages.h"
#include "model/selections.h"
#include "model/state.h"
#include "support/alloc.h"
#include "support/base.h"
#include "support/util.h"

namespace pv {

// Builds the records of one configuration description and answers lookups on them. Pages, lists,
// members, checksum records and idaux records are each appended at the tail of their own chain, so
// a chain keeps the order of creation; its first record is anchored in description, its last in
// model_state. start_model has to run before anything else here, and then a page must exist before
// a line, and a line's fields before its prompt. Members and lists are also entered in name
// tables, and a map leads from a member to its idaux.
const selection yes_no_items[2] = {{0, " No"}, {1, "Yes"}};
const selection unused_row_items[1] = {{0x100, "--"}};
// Two values read as None: 0xFFFF is the one that lasts, while 0x0401 is 1025, one past the
// highest cylinder 1024, which fdisk_precomp_changed turns into 0xFFFF.
const selection precomp_items[2] = {{0xFFFF, "None"}, {0x0401, "None"}};
const selection special_index_items[3] = {{0xFD, "Us"}, {0xFE, "Ck"}, {0xFF, "Oe"}};

namespace {

model_state& model() {
  return the<model_state>();
}

}  // namespace

size_t nocase_hash::operator()(std::string_view s) const {
  return hash_nocase(s);
}

bool nocase_equal::operator()(std::string_view a, std::string_view b) const {
  return equal_nocase(a, b);
}

member* lookup_member(std::string_view name) {
  return model().members_by_name.find(name);
}

list* lookup_list(std::string_view name) {
  return model().lists_by_name.find(name);
}

void start_model(run_context& ctx) {
  ctx.add<model_state>();
}

// model_state derives from description, so callers get the live object through its base: what they
// write is what the model holds, and only the last_ anchors and tables stay out of sight.
description& the_description() {
  return model();
}

void set_field_class(field_class_id id, const field_class* cls) {
  model().classes[id] = cls;
}

void set_default_field_class(const field_class* cls) {
  model().default_class = cls;
}

const field_class* field_class_of(field_class_id id) {
  return model().classes[id];
}

const field_class* default_field_class() {
  return model().default_class;
}

idaux* idaux_of(const member* m) {
  const auto& known = model().idaux_of_member;
  // find is used because operator[] would leave a null entry behind for every member merely asked
  // about.
  auto it = known.find(m);
  return it == known.end() ? nullptr : it->second;
}

void set_idaux_of(const member* m, idaux* a) {
  model().idaux_of_member[m] = a;
}

member* create_new_member(const char* name, unsigned datasize) {
  model_state& s = model();
  // Checked before anything is allocated or linked; fatal does not return, so no second record of
  // that name enters the chain.
  if (lookup_member(name)) fatal("Member %s redefined", name);
  // memb_size has 8 bits: the statement code refuses larger members first.
  PV_ASSERT(datasize <= 0xFF);
  // Record and data share one block, the data starting at m + 1. With a datasize of 0 memb_data
  // points just past the block and must not be read.
  void* block = alloc_zeroed(sizeof(member) + datasize, CAT_MEMBER);
  member* m = new (block) member{};
  m->memb_name = name;
  m->memb_size = static_cast<uint8_t>(datasize);
  m->memb_data = reinterpret_cast<uint8_t*>(m + 1);
  // A member starts as a LINK ring of one, so a walk round the ring ends even when nothing was
  // linked to it.
  m->memb_link = m;
  if (s.last_member)
    s.last_member->memb_next = m;
  else
    s.first_member = m;
  s.last_member = m;
  // Inserted only after memb_name is set, because the table reads the name out of the record.
  s.members_by_name.insert(m);
  return m;
}

list* create_new_list(const char* name) {
  model_state& s = model();
  if (lookup_list(name)) fatal("List %s redefined", name);
  list* l = alloc_record<list>(CAT_LIST);
  l->list_name = name;
  if (s.last_list)
    s.last_list->list_next = l;
  else
    s.first_list = l;
  s.last_list = l;
  s.lists_by_name.insert(l);
  return l;
}

page* create_new_page() {
  model_state& s = model();
  page* p = alloc_record<page>(CAT_PAGE);
  page* last = s.last_page;
  p->prev = last;
  if (last)
    last->next = p;
  else
    s.first_page = p;
  s.last_page = p;
  return p;
}

// Unlinks p and releases the page record alone. Lines still on it would keep a pg pointing at
// freed memory, so the page must be empty; page_count is not adjusted here.
void remove_page(page* p) {
  model_state& s = model();
  // A listed page is its neighbour's next (or the first), found without a walk.
  PV_ASSERT(p && (p->prev ? p->prev->next == p : s.first_page == p));
  if (p->prev)
    p->prev->next = p->next;
  else
    s.first_page = p->next;
  if (p->next) p->next->prev = p->prev;
  // No anchor may keep pointing at the released record.
  if (s.last_page == p) s.last_page = p->prev;
  free_record(p, CAT_PAGE);
}

line* create_new_line(uint16_t type) {
  page* p = model().last_page;
  PV_ASSERT(p);
  line* l = alloc_record<line>(CAT_LINE);
  l->pg = p;
  l->type = type;
  // Walking on from the last line made keeps a long page linear to build.
  line* last = p->last_line ? p->last_line : p->first_line;
  while (last && last->next) last = last->next;
  l->prev = last;
  if (last)
    last->next = l;
  else
    p->first_line = l;
  p->last_line = l;
  return l;
}

namespace {

void init_field(field* f, uint8_t colour) {
  f->fld_kind = FK_HEX;
  f->fld_color = colour;
  f->fld_class = model().default_class;
}

}  // namespace

field* create_new_field(const char* prompt_text, line* l, uint8_t colour) {
  field* f = alloc_record<field>(CAT_FIELD);
  init_field(f, colour);
  l->fields = f;
  l->field_count = 1;
  // Comes after fields and field_count are set, since alloc_prompt makes no prompt for a line
  // without fields. The parameter hides the function colour, hence the pv:: in front.
  alloc_prompt(l, prompt_text, pv::colour(CLR_NORMAL));
  return f;
}

field* create_multiple_fields(const char* prompt_text, line* l, unsigned count,
                              uint16_t line_type) {
  auto* fields = static_cast<field*>(alloc_zeroed(sizeof(field) * count, CAT_FIELDS));
  // The colour follows the line_type argument, not l->type, so the two have to agree; the prompt
  // below gets the display colour either way.
  uint8_t c = colour(line_type == LT_EDIT ? CLR_NORMAL : CLR_DISPLAY);
  for (unsigned i = 0; i < count; ++i) init_field(new (&fields[i]) field{}, c);
  l->fields = fields;
  l->field_count = static_cast<uint16_t>(count);
  alloc_prompt(l, prompt_text, colour(CLR_DISPLAY));
  return fields;
}

void alloc_prompt(line* l, const char* text, uint8_t colour) {
  // Stored ahead of both early returns: a line without fields still records the length of its
  // prompt text, and a null text gives 0.
  l->prompt_length = text ? static_cast<uint16_t>(std::strlen(text)) : 0;
  if (!text) return;
  // A line without fields has nowhere to keep a prompt.
  if (!l->fields || l->field_count == 0) return;
  prompt* p = alloc_record<prompt>(CAT_PROMPT);
  p->column = 2;
  p->colour = colour;
  p->text = text;
  l->fields[0].fld_prompt = p;
}

checksum_record* append_checksum_record(uint32_t start, uint32_t end, uint32_t at, uint16_t mode,
                                        uint16_t size) {
  model_state& s = model();
  checksum_record* r = alloc_record<checksum_record>(CAT_CHECKSUM);
  r->start = start;
  r->end = end;
  r->at = at;
  r->mode = mode;
  r->size = size;
  if (s.last_checksum)
    s.last_checksum->next = r;
  else
    s.first_checksum = r;
  s.last_checksum = r;
  return r;
}

idaux* create_new_idaux() {
  model_state& s = model();
  idaux* a = alloc_record<idaux>(CAT_IDAUX);
  if (s.last_idaux)
    s.last_idaux->next = a;
  else
    s.first_idaux = a;
  s.last_idaux = a;
  return a;
}

// The first matching flag decides, and without LN_SPECIAL the table flags count for nothing:
// 0x0040 gives TK_NONE, 0x8040 TK_ROWS, 0x8041 TK_TEXTLINES and 0x8000 TK_UNKNOWN.
table_kind table_kind_of(const line* l) {
  uint16_t flags = l->flags;
  if (!(flags & LN_SPECIAL)) return TK_NONE;
  if (flags & LN_TEXTLINES) return TK_TEXTLINES;
  if (flags & LN_FDISK) return TK_FDISK;
  if (flags & LN_RAW) return TK_RAW;
  if (flags & LN_FORMATTED) return TK_FORMATTED;
  if (flags & LN_VIDTABLE) return TK_VIDTABLE;
  if (flags & LN_VID3TABLE) return TK_VID3TABLE;
  if (flags & (LN_BYTETABLE | LN_DIRECTTABLE | LN_INDEXEDTABLE)) return TK_ROWS;
  return TK_UNKNOWN;
}

}  // namespace pv
