#include "bcf/bcffile.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "bcf/state.h"
#include "image/file.h"
#include "image/members.h"
#include "image/write.h"
#include "messages/messages.h"
#include "screen/field.h"
#include "support/alloc.h"
#include "support/base.h"
#include "support/run_files.h"
#include "support/util.h"

namespace pv {

namespace {

bcf_state& bs() {
  return the<bcf_state>();
}

constexpr bool is_letter(int c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

constexpr bool is_digit(int c) {
  return c >= '0' && c <= '9';
}

constexpr bool is_word_char(int c) {
  return is_letter(c) || is_digit(c) || c == '_' || c == '.';
}

constexpr bool is_blank(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ',' ||
         c == 0x1A;
}

// The scanner's tests for a byte of the line buffer, one lookup each.
constexpr uint8_t BLANK_BYTE = 1;
constexpr uint8_t WORD_BYTE = 2;
constexpr std::array<uint8_t, 256> byte_kinds = [] {
  std::array<uint8_t, 256> kinds{};
  for (int c = 0; c < 256; ++c)
    kinds[size_t(c)] = uint8_t((is_blank(c) ? BLANK_BYTE : 0) | (is_word_char(c) ? WORD_BYTE : 0));
  return kinds;
}();

bool blank_byte(int c) {
  return byte_kinds[uint8_t(c)] & BLANK_BYTE;
}

void copy_cut(char* to, const char* from, size_t size) {
  size_t n = std::strlen(from);
  if (n > size - 1) n = size - 1;
  std::memcpy(to, from, n);
  to[n] = 0;
}

// ---- characters

// Fills the line buffer with the next line, or a piece of 255 characters of
// a longer one; each counts as a line. A DOS line end comes as LF alone, so
// that its CR neither ends a string nor counts against the line.
bool read_line(reader_state& r) {
  r.read_pos = 0;
  r.line[0] = 0;
  if (!r.file) return false;
  int n = 0;
  while (n < LINE_SIZE - 1) {
    int c = r.file->get_char();
    // A failed read is no end of the file: what follows would silently go missing.
    if (c < 0 && r.file->failed())
      fatal("Unable to read file %s: %s", r.name, reason_of(r.file->error()).c_str());
    if (c < 0) break;
    if (c == '\r') {
      uint64_t after = r.file->tell();
      if (r.file->get_char() == '\n')
        c = '\n';
      else
        r.file->seek(after);
    }
    r.line[n++] = char(c);
    if (c == '\n') break;
  }
  r.line[n] = 0;
  if (n == 0) return false;
  ++r.line_number;
  return true;
}

void end_of_file_step() {
  bcf_state& st = bs();
  reader_state& r = st.live;
  int depth = st.include_depth;
  if (depth < 0) {
    st.end_of_input = true;
    return;
  }
  // A file the lookahead started in stays open, so that it can return there.
  if (!(st.lookahead && !r.opened_in_lookahead)) {
    st.files[depth].reset();
    r.file = nullptr;
    st.include_stack[depth] = reader_state{};
  }
  if (depth == 0) {
    st.end_of_input = true;
    return;
  }
  st.include_depth = depth - 1;
  st.live = st.include_stack[depth - 1];
}

// The next character, or -1. Within a token (cross_file false) the end of a
// file is not passed: the token and its line stay with the file it is in,
// and the end-of-file step comes with the next read.
int read_char(bool cross_file) {
  bcf_state& st = bs();
  for (;;) {
    if (st.end_of_input) return -1;
    reader_state& r = st.live;
    if (r.line[r.read_pos]) return (unsigned char)r.line[r.read_pos++];
    if (read_line(r)) continue;
    if (!cross_file) return -1;
    end_of_file_step();
  }
}

void push_back_char(int c) {
  reader_state& r = bs().live;
  if (c >= 0 && r.read_pos > 0) --r.read_pos;
}

// Passes over the characters of the line buffer that the test takes, as
// read_char would one by one; true when a character the test refuses
// stopped it, false at the end of the buffer.
template <class Take>
bool pass_in_line(reader_state& r, Take take) {
  const char* p = r.line + r.read_pos;
  while (*p && take(static_cast<unsigned char>(*p))) ++p;
  r.read_pos = uint16_t(p - r.line);
  return *p != 0;
}

// ---- the scanner

enum directive_id { DIR_NONE, DIR_IF, DIR_ENDIF, DIR_ELSEIF, DIR_ELSE };

void do_if();
void do_elseif();
void do_else();
void do_endif();

[[noreturn]] void token_error(const char* text, int place) {
  copy_cut(bs().live.token, text, TOKEN_SIZE);
  syntax_error(bcf_module(__FILE__), place);
}

void write_token_record(uint16_t type, const void* data, uint16_t length) {
  bcf_state& st = bs();
  if (st.binding && !st.lookahead) st.binding->write_record(type, data, length);
}

// Appends a character of a token; a token too long for the buffer stops the run.
void append_char(char* text, int& n, int c) {
  if (n == TOKEN_SIZE - 1) {
    text[n] = 0;
    token_error(text, __LINE__);
  }
  text[n++] = char(c);
}

// Passes over the characters up to the first that the test refuses, which
// stays unread.
template <class Accept>
void skip_run(Accept accept) {
  reader_state& r = bs().live;
  while (!pass_in_line(r, accept)) {
    int c = read_char(false);
    if (c < 0) return;
    push_back_char(c);
  }
}

// Takes the characters after the first one up to the first that the test
// refuses (or up to the quote or the line end that ends a string, which is
// taken too), within the buffer without a call for each; the refused
// character stays unread.
template <class Accept>
void take_run(char* text, int& n, Accept accept, bool take_end = false) {
  reader_state& r = bs().live;
  for (;;) {
    bool stopped = pass_in_line(r, [&](int c) {
      if (!accept(c)) return false;
      append_char(text, n, c);
      return true;
    });
    if (stopped) {
      if (take_end) ++r.read_pos;
      break;
    }
    // The next piece of the line, or the end of the file.
    int c = read_char(false);
    if (c < 0) break;
    push_back_char(c);
  }
  text[n] = 0;
}

bool is_alnum(int c) {
  return is_letter(c) || is_digit(c);
}

directive_id directive_named(const char* name) {
  if (equal_nocase(name, "IF")) return DIR_IF;
  if (equal_nocase(name, "ENDIF")) return DIR_ENDIF;
  if (equal_nocase(name, "ELSEIF") || equal_nocase(name, "ELIF")) return DIR_ELSEIF;
  if (equal_nocase(name, "ELSE")) return DIR_ELSE;
  return DIR_NONE;
}

void run_directive(directive_id id) {
  switch (id) {
    case DIR_IF:
      do_if();
      break;
    case DIR_ELSEIF:
      do_elseif();
      break;
    case DIR_ELSE:
      do_else();
      break;
    case DIR_ENDIF:
      do_endif();
      break;
    case DIR_NONE:
      break;
  }
}

void store_token(const char* text, int type) {
  reader_state& r = bs().live;
  copy_cut(r.token, text, TOKEN_SIZE);
  r.token_type = uint16_t(type);
}

// A scanned token, whose length is known and fits.
void store_scanned(const char* text, int n, int type) {
  reader_state& r = bs().live;
  std::memcpy(r.token, text, size_t(n) + 1);
  r.token_type = uint16_t(type);
}

// The first character that is no blank, or -1.
int next_nonblank() {
  bcf_state& st = bs();
  for (;;) {
    if (!st.end_of_input) pass_in_line(st.live, blank_byte);
    int c = read_char(true);
    if (c < 0 || !is_blank(c)) return c;
  }
}

// Recorded before its condition is read; run now, or, when it ends a
// condition being read, later (the pushed-back token, which the condition
// gives back as not one of its words).
int scanned_directive(directive_id id, const char* text) {
  static const uint16_t records[] = {0, REC_IF, REC_ENDIF, REC_ELSEIF, REC_ELSE};
  write_token_record(records[id], nullptr, 0);
  if (bs().condition_level) {
    store_token(text, TT_DIRECTIVE);
    return TT_DIRECTIVE;
  }
  run_directive(id);
  return TT_DIRECTIVE;
}

int scan_bound_token() {
  bcf_state& st = bs();
  for (;;) {
    if (st.end_of_input) return TT_NONE;
    char text[TOKEN_SIZE] = {};
    uint16_t type = st.bound->read_bound_token(text);
    text[TOKEN_SIZE - 1] = 0;
    switch (type) {
      case REC_WORD:
      case REC_STRING:
        store_token(text, type == REC_WORD ? TT_WORD : TT_STRING);
        write_token_record(type, text, uint16_t(std::strlen(text) + 1));
        return st.live.token_type;
      case REC_IF:
        return scanned_directive(DIR_IF, "#IF");
      case REC_ENDIF:
        return scanned_directive(DIR_ENDIF, "#ENDIF");
      case REC_ELSEIF:
        return scanned_directive(DIR_ELSEIF, "#ELSEIF");
      case REC_ELSE:
        return scanned_directive(DIR_ELSE, "#ELSE");
      case REC_END:
        st.end_of_input = true;
        return TT_NONE;
      default:
        fatal("Bad bound record type %04X", type);
    }
  }
}

// One word, string or directive into the live token; comments and includes
// give no token. A directive has run when it returns, unless it waits.
int scan_token() {
  bcf_state& st = bs();
  {
    reader_state& r = st.live;
    r.token[0] = 0;
    r.token_type = TT_NONE;
    r.pushed_back = 0;
  }
  if (st.bound) return scan_bound_token();

  char text[TOKEN_SIZE];
  for (;;) {
    int c = next_nonblank();
    if (c < 0) {
      // The live state may be an includer's by now.
      store_token("", TT_NONE);
      return TT_NONE;
    }

    int n = 0;
    if (c == ';') {
      // The line end stays, a blank before the next token.
      skip_run([](int ch) { return ch != '\n'; });
      continue;
    }
    if (c == '"' || c == '\'') {
      int quote = c;
      take_run(
          text, n, [quote](int ch) { return ch != quote && ch != '\n'; }, true);
      store_scanned(text, n, TT_STRING);
      write_token_record(REC_STRING, text, uint16_t(n + 1));
      return TT_STRING;
    }
    if (c == '#') {
      text[n++] = '#';
      take_run(text, n, is_alnum);
      directive_id id = directive_named(text + 1);
      if (id == DIR_NONE) token_error(text, __LINE__);
      return scanned_directive(id, text);
    }
    if (c == '@') {
      take_run(text, n, is_word_char);
      if (n > FILE_NAME_SIZE - 1) token_error(text, __LINE__);
      open_bcf_file(text, "INC");
      continue;
    }
    text[n++] = char(c);
    if (is_alnum(c)) take_run(text, n, [](int ch) { return byte_kinds[uint8_t(ch)] & WORD_BYTE; });
    text[n] = 0;
    store_scanned(text, n, TT_WORD);
    write_token_record(REC_WORD, text, uint16_t(n + 1));
    return TT_WORD;
  }
}

// Whether the token just scanned lies in a section being skipped: an entry
// of the file's own stack, or of an includer's (an include met while
// skipping is skipped whole, as its tokens are when read from bound records).
bool skipping() {
  bcf_state& st = bs();
  auto skips = [](const reader_state& r) {
    for (int i = 0; i < r.cond_depth && i < MAX_CONDITIONALS; ++i)
      if (r.cond_stack[i] & COND_SKIPPING) return true;
    return false;
  };
  if (skips(st.live)) return true;
  for (int d = 0; d < st.include_depth && d < MAX_INCLUDE_LEVELS; ++d)
    if (skips(st.include_stack[d])) return true;
  return false;
}

// ---- conditions

enum { C_OPEN = 1, C_CLOSE, C_OR, C_AND, C_NOT };
const keyword condition_words[] = {{C_OPEN, "("},  {C_CLOSE, ")"}, {C_OR, "OR"},
                                   {C_AND, "AND"}, {C_NOT, "NOT"}, {0, nullptr}};

enum { O_MEMBER = 1, O_BOUND, O_OVERRIDE, O_IMAGEBYTE, O_IMAGEWORD, O_PROGCODE };
const keyword operand_words[] = {{O_MEMBER, "$"},
                                 {O_BOUND, "BOUND"},
                                 {O_OVERRIDE, "OVERRIDE"},
                                 {O_IMAGEBYTE, "IMAGEBYTE"},
                                 {O_IMAGEWORD, "IMAGEWORD"},
                                 {O_PROGCODE, "PROGCODE"},
                                 {0, nullptr}};

enum { K_EQ = 1, K_NE, K_LT, K_GT, K_LE, K_GE };
const keyword comparison_words[] = {{K_EQ, "EQ"}, {K_NE, "NE"}, {K_LT, "LT"}, {K_GT, "GT"},
                                    {K_LE, "LE"}, {K_GE, "GE"}, {0, nullptr}};

// primary -> operand [ comparison number ]
// operand -> $name | BOUND | OVERRIDE | IMAGEBYTE n | IMAGEWORD n | PROGCODE
uint32_t eval_primary() {
  uint32_t v = 0;
  switch (match_keyword(operand_words)) {
    case O_MEMBER:
      unget_token();
      v = get_member_value(find_member());
      break;
    case O_BOUND:
      v = bs().bound != nullptr;
      break;
    case O_OVERRIDE:
      v = bs().override_flag;
      break;
    case O_IMAGEBYTE: {
      uint32_t n = get_number();
      if (n >= the_image().image_length) PV_SYNTAX_ERROR();
      v = image_byte(n);
      break;
    }
    case O_IMAGEWORD: {
      uint32_t n = get_number();
      if (2 * uint64_t(n) + 1 >= the_image().image_length) PV_SYNTAX_ERROR();
      v = image_word(n);
      break;
    }
    case O_PROGCODE:
      v = PATCH_CODE;  // PROGCODE: the program's own code, as the patch stamp gives it
      break;
    default:
      PV_SYNTAX_ERROR();
  }
  switch (match_keyword(comparison_words)) {
    case K_EQ:
      return v == get_number();
    case K_NE:
      return v != get_number();
    case K_LT:
      return v < get_number();
    case K_GT:
      return v > get_number();
    case K_LE:
      return v <= get_number();
    case K_GE:
      return v >= get_number();
  }
  unget_token();
  return v;
}

// A condition waiting for the one on its right: a NOT, an open group, or a
// primary with the OR or AND that follows it.
struct waiting_condition {
  uint8_t kind;  // C_NOT, C_OPEN, or 0 for a primary's chain
  uint8_t op;    // C_OR or C_AND once one was read, else 0
  int v;
};

// condition -> ( condition { (OR | AND) condition } )
//            | NOT condition
//            | primary { (OR | AND) condition }
// Both sides are always read, so the tokens of a condition do not depend on
// its value. The waiting conditions stand in a list of their own, not on the
// call stack: a description may nest them as deep as it likes.
int eval_condition() {
  std::vector<waiting_condition> waiting;
  for (;;) {
    uint16_t k;
    while ((k = match_keyword(condition_words)) == C_OPEN || k == C_NOT)
      waiting.push_back({uint8_t(k), 0, 0});
    unget_token();
    waiting.push_back({0, 0, 0});
    int v = eval_primary() != 0;
    // Hand the value on until a condition wants another on its right.
    for (;;) {
      if (waiting.empty()) return v;
      waiting_condition& w = waiting.back();
      if (w.kind == C_NOT) {
        v = !v;
        waiting.pop_back();
        continue;
      }
      if (w.op) v = w.op == C_OR ? (w.v || v) : (w.v && v);
      w.v = v;
      w.op = 0;
      k = match_keyword(condition_words);
      if (k == C_OR || k == C_AND) {
        w.op = uint8_t(k);
        break;
      }
      if (w.kind == C_OPEN) {
        if (k != C_CLOSE) PV_SYNTAX_ERROR();
      } else {
        unget_token();
      }
      waiting.pop_back();
    }
  }
}

int read_condition() {
  struct guard {
    guard() { ++bs().condition_level; }
    ~guard() { --bs().condition_level; }
  } reading;
  return eval_condition();
}

// The state of the file at depth, live or saved; none when that file has
// ended. The token that ends a condition may open an include (the condition
// is followed by @name), so the directive's file is no longer live then.
reader_state* state_at(int depth) {
  bcf_state& st = bs();
  if (depth == st.include_depth) return &st.live;
  if (depth >= 0 && depth < st.include_depth) return &st.include_stack[depth];
  return nullptr;
}

// #IF condition
void do_if() {
  bcf_state& st = bs();
  int depth = st.include_depth;
  reader_state& r = st.live;
  if (r.cond_depth >= MAX_CONDITIONALS) fatal("#IF nested too deeply");
  int top = r.cond_depth++;
  int v = read_condition();
  if (reader_state* own = state_at(depth)) own->cond_stack[top] = v ? COND_TAKEN : COND_SKIPPING;
}

// #ELSEIF condition, #ELIF condition
void do_elseif() {
  bcf_state& st = bs();
  int depth = st.include_depth;
  reader_state& r = st.live;
  if (r.cond_depth == 0) fatal("#ELSEIF without #IF");
  int top = r.cond_depth - 1;
  r.cond_stack[top] |= COND_SKIPPING;
  if (r.cond_stack[top] & COND_TAKEN) return;
  if (read_condition())
    if (reader_state* own = state_at(depth)) own->cond_stack[top] = COND_TAKEN;
}

// #ELSE
void do_else() {
  reader_state& r = bs().live;
  if (r.cond_depth == 0) fatal("#ELSE without #IF");
  int top = r.cond_depth - 1;
  if (!(r.cond_stack[top] & COND_TAKEN))
    r.cond_stack[top] = COND_TAKEN;
  else
    r.cond_stack[top] |= COND_SKIPPING;
}

// #ENDIF
void do_endif() {
  reader_state& r = bs().live;
  if (r.cond_depth == 0) fatal("#ENDIF without #IF");
  r.cond_stack[r.cond_depth - 1] &= uint8_t(~COND_SKIPPING);
  --r.cond_depth;
}

// ---- strings

// The next string's pieces joined by the joiner, and how many tokens make
// it; the tokens stay unread.
int peek_string(std::string& text, const char* joiner) {
  begin_lookahead();
  char buf[TOKEN_SIZE];
  int count = 0;
  text.clear();
  int type = next_token(buf);
  if (type != TT_STRING) {
    count = 1;
    text = buf;
  }
  while (type == TT_STRING) {
    if (count++) text += joiner;
    text += buf;
    type = next_token(buf);
  }
  end_lookahead();
  return count;
}

void skip_tokens(int count) {
  char buf[TOKEN_SIZE];
  for (int i = 0; i < count; ++i) next_token(buf);
}

// Whether the line buffer shows the next string to be one token, and no
// directive, include or comment before it; after a quoted one, the token
// that follows must be a plain one that the buffer holds whole and that
// cannot be too long. A lookahead would then read just that much, run
// nothing and meet no error, so the string can be read at once. *shown is
// the string's text as far as the buffer holds it.
bool lone_token_ahead(std::string_view* shown) {
  const bcf_state& st = bs();
  const reader_state& r = st.live;
  if (st.bound || st.end_of_input || r.pushed_back) return false;
  auto plain = [](char c) { return c && !std::strchr(";#@\"'", c); };
  const char* p = r.line + r.read_pos;
  while (blank_byte(*p)) ++p;
  if (plain(*p)) {
    const char* start = p;
    if (is_alnum(*p))
      while (byte_kinds[uint8_t(*p)] & WORD_BYTE) ++p;
    *shown = std::string_view(start, size_t(std::max<ptrdiff_t>(p - start, 1)));
    return true;
  }
  char quote = *p;
  if (quote != '"' && quote != '\'') return false;
  const char* start = ++p;
  while (*p && *p != quote && *p != '\n') ++p;
  if (*p != quote) return false;
  *shown = std::string_view(start, size_t(p - start));
  for (++p; blank_byte(*p);) ++p;
  if (!plain(*p)) return false;
  if (!is_alnum(*p)) return true;
  const char* word = p;
  while (byte_kinds[uint8_t(*p)] & WORD_BYTE) ++p;
  return *p && p - word < TOKEN_SIZE;
}

// The next string, read, when it is a lone token; false, and nothing read,
// when it needs a lookahead. A table given has the slot for the text
// brought into the cache while the token is read.
bool read_lone_token(std::string& text, const name_table<const char*, interned_texts>* table) {
  std::string_view shown;
  if (!lone_token_ahead(&shown)) return false;
  if (table) table->prefetch(shown);
  char buf[TOKEN_SIZE];
  next_token(buf);
  text = buf;
  return true;
}

}  // namespace

void start_bcf(run_context& ctx) {
  ctx.add<bcf_state>();
}

void set_description_name(const std::string& name) {
  bs().bcfname = name;
}

void set_override(bool on) {
  bs().override_flag = on;
}

void set_title_hook(void (*show_title)(const char* text)) {
  bs().show_title = show_title;
}

void set_bound_source(bound_source* source) {
  bs().bound = source;
  bs().end_of_input = false;
}

void set_binding_sink(record_sink* sink) {
  bs().binding = sink;
}

bound_source* bound_source_in_use() {
  return bs().bound;
}

record_sink* binding_sink() {
  return bs().binding;
}

// ---- files

void open_bcf_file(const char* name, const char* default_ext) {
  bcf_state& st = bs();
  if (st.include_depth + 1 >= MAX_INCLUDE_LEVELS)
    fatal("Exceeded maximum INCLUDE file nesting depth.");
  std::string found;
  file_error why;
  std::unique_ptr<in_file> f = fopen_search(name, default_ext, found, "rb", &why);
  if (!f) fatal("Unable to open file %s: %s", name, reason_of(why).c_str());
  // By the open descriptor: a later rename of the name cannot hide the file.
  note_run_file(st.include_depth < 0 ? ROLE_DESCRIPTION : ROLE_INCLUDE, found, f->identity());
  if (st.include_depth >= 0) st.include_stack[st.include_depth] = st.live;
  int depth = ++st.include_depth;
  st.files[depth] = std::move(f);
  reader_state& r = st.live;
  r = reader_state{};
  r.file = st.files[depth].get();
  // A main name longer than the field is kept cut, for messages only.
  copy_cut(r.name, name, FILE_NAME_SIZE);
  r.opened_in_lookahead = st.lookahead;
  st.end_of_input = false;
}

void open_bound_description(const char* name) {
  bcf_state& st = bs();
  st.live = reader_state{};
  copy_cut(st.live.name, name, FILE_NAME_SIZE);
  st.include_depth = 0;
  st.end_of_input = false;
}

// ---- tokens

namespace {

// The pushed-back token (put back by a caller, or the token that ended a
// condition), else a new one.
int fetch_token() {
  bcf_state& st = bs();
  reader_state& r = st.live;
  if (!r.pushed_back) return scan_token();
  if (r.token_type == TT_DIRECTIVE && !st.condition_level) {
    // A directive that ended a condition: its turn has come.
    directive_id id = directive_named(r.token + 1);
    r.pushed_back = 0;
    r.token[0] = 0;
    r.token_type = TT_NONE;
    run_directive(id);
    return TT_DIRECTIVE;
  }
  r.pushed_back = 0;
  return r.token_type;
}

}  // namespace

int next_token(char* buffer) {
  int type = fetch_token();
  // Only what follows a directive is tested: the tokens of a condition are
  // read through here too, also inside a skipped section.
  while (type == TT_DIRECTIVE && !bs().condition_level) {
    type = fetch_token();
    while (type != TT_NONE && skipping()) type = fetch_token();
  }
  std::memcpy(buffer, bs().live.token, TOKEN_SIZE);
  return type;
}

void unget_token() {
  bs().live.pushed_back = 1;
}

uint16_t match_keyword(const keyword* table) {
  char buf[TOKEN_SIZE];
  next_token(buf);
  // Compared letter by letter, ignoring case, up to the first that differs.
  for (const keyword* k = table; k->id; ++k) {
    const char *a = k->text, *b = buf;
    while (*a && ascii_lower(*a) == ascii_lower(*b)) ++a, ++b;
    if (!*a && !*b) return k->id;
  }
  return 0;
}

uint32_t get_number() {
  char buf[TOKEN_SIZE];
  next_token(buf);
  if (std::strcmp(buf, "$") == 0) {
    unget_token();
    return get_member_value(find_member());
  }
  size_t n = std::strlen(buf);
  if (n == 0) PV_SYNTAX_ERROR();
  char last = ascii_upper(buf[n - 1]);
  uint32_t v = 0;
  if (last == 'B') {
    for (const char* p = buf; *p == '0' || *p == '1'; ++p) v = (v << 1) | uint32_t(*p - '0');
  } else if (last == 'H') {
    for (const char* p = buf;; ++p) {
      char c = ascii_upper(*p);
      if (is_digit(c))
        v = (v << 4) | uint32_t(c - '0');
      else if (c >= 'A' && c <= 'F')
        v = (v << 4) | uint32_t(c - 'A' + 10);
      else
        break;
    }
  } else if (is_letter(last)) {
    PV_SYNTAX_ERROR();
  } else {
    const char* p = buf;
    while (*p == ' ' || *p == '\t') ++p;
    bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    for (; is_digit(*p); ++p) v = v * 10 + uint32_t(*p - '0');
    if (negative) v = 0u - v;
  }
  return v;
}

uint32_t get_address() {
  static const keyword ends[] = {{1, "START"}, {2, "END"}, {0, nullptr}};
  switch (match_keyword(ends)) {
    case 1:
      return 0;
    case 2:
      return the_image().image_length - 1;
  }
  unget_token();
  return get_number();
}

char* get_name() {
  char buf[TOKEN_SIZE];
  next_token(buf);
  return allocstr(buf);
}

namespace {

// The formatter lays out the soft-space escape; a text shown as it stands
// takes a blank.
constexpr const char* SOFT_SPACE = "\\s";
constexpr const char* BLANK = " ";

const char* interned_string(const char* joiner) {
  // Composed here first, so that a text already kept costs no allocation.
  static std::string scratch;
  bcf_state& st = bs();
  if (!read_lone_token(scratch, &st.interned)) {
    int count = peek_string(scratch, joiner);
    // The table's slot comes into the cache while the tokens are read again.
    st.interned.prefetch(scratch);
    skip_tokens(count);
  }
  if (const char* kept = st.interned.find(scratch)) return kept;
  char* text = static_cast<char*>(alloc_mem(scratch.size() + 1, CAT_STRING));
  std::memcpy(text, scratch.c_str(), scratch.size() + 1);
  st.interned.insert(text);
  return text;
}

}  // namespace

const char* get_string() {
  return interned_string(SOFT_SPACE);
}

const char* get_shown_string() {
  return interned_string(BLANK);
}

char* get_temp_string() {
  static std::string scratch;
  bool read = read_lone_token(scratch, nullptr);
  int count = read ? 0 : peek_string(scratch, BLANK);
  char* text = static_cast<char*>(alloc_mem(scratch.size() + 1, CAT_TEMP_STRING));
  std::memcpy(text, scratch.c_str(), scratch.size() + 1);
  skip_tokens(count);
  return text;
}

// { SELECTION value text } ENDLIST
void attach_data_list(list* l) {
  static const keyword words[] = {{1, "SELECTION"}, {2, "ENDLIST"}, {0, nullptr}};
  bcf_state& st = bs();
  char buf[TOKEN_SIZE];
  unsigned count = 0;
  begin_lookahead();
  for (bool more = true; more;) {
    if (st.end_of_input) PV_SYNTAX_ERROR();
    switch (match_keyword(words)) {
      case 1:
        next_token(buf);
        next_token(buf);
        ++count;
        break;
      case 2:
        more = false;
        break;
      default:
        PV_SYNTAX_ERROR();
    }
  }
  end_lookahead();
  // A field shows at most 255 selections (its count is 8 bits).
  if (count > 255) PV_SYNTAX_ERROR();

  l->list_count = uint16_t(count);
  l->list_items = static_cast<selection*>(alloc_zeroed(count * sizeof(selection), CAT_DATA_LIST));
  unsigned filled = 0;
  for (;;) {
    switch (match_keyword(words)) {
      case 1:
        if (filled == count) PV_SYNTAX_ERROR();
        l->list_items[filled].sel_value = uint16_t(get_number());
        l->list_items[filled].sel_text = get_temp_string();
        ++filled;
        break;
      case 2:
        if (filled < count) PV_SYNTAX_ERROR();
        return;
      default:
        PV_SYNTAX_ERROR();
    }
  }
}

// ---- lookahead

void begin_lookahead() {
  bcf_state& st = bs();
  if (st.lookahead) assertion_failed("!lookahead", module_name(__FILE__), __LINE__);
  int depth = st.include_depth;
  if (depth >= 0) st.include_stack[depth] = st.live;
  for (int level = 0; level <= depth; ++level) {
    reader_state& s = st.include_stack[level];
    if (st.bound)
      s.saved_bound_pos = st.bound->bound_position();
    else if (s.file)
      s.saved_file_pos = s.file->tell();
    st.lookahead_save[level] = s;
    // Held aside, so that levels the lookahead reaches can open files of their own.
    st.lookahead_files[level] = std::move(st.files[level]);
  }
  st.lookahead_depth = depth;
  st.lookahead = true;
}

void end_lookahead() {
  bcf_state& st = bs();
  if (!st.lookahead) assertion_failed("lookahead", module_name(__FILE__), __LINE__);
  // What files[] holds now was opened during the lookahead.
  for (auto& f : st.files) f.reset();
  int depth = st.include_depth = st.lookahead_depth;
  for (int level = 0; level <= depth; ++level) {
    reader_state& s = st.include_stack[level] = st.lookahead_save[level];
    st.files[level] = std::move(st.lookahead_files[level]);
    if (st.bound) {
      if (level == depth) st.bound->seek_bound(s.saved_bound_pos);
    } else if (s.file) {
      s.file->seek(s.saved_file_pos);
    }
  }
  if (depth >= 0) st.live = st.include_stack[depth];
  st.lookahead = false;
  st.end_of_input = false;
}

// ---- lookups

member* find_member() {
  char buf[TOKEN_SIZE];
  next_token(buf);
  if (std::strcmp(buf, "$") != 0) PV_SYNTAX_ERROR();
  member* m = lookup_member(get_name());
  if (!m) PV_SYNTAX_ERROR();
  return m;
}

list* find_list() {
  char buf[TOKEN_SIZE];
  next_token(buf);
  if (std::strcmp(buf, "&") != 0) PV_SYNTAX_ERROR();
  list* l = lookup_list(get_name());
  if (!l) PV_SYNTAX_ERROR();
  return l;
}

const char* current_token() {
  return bs().live.token;
}

// ---- syntax errors

namespace {

const char BOUND_SYNTAX_FORMAT[] = "Syntax error (%s) in bound file (%s, line %d)";
const char FILE_SYNTAX_FORMAT[] = "Syntax error (%s) on line %lu of %s (%s, line %d)";

}  // namespace

void syntax_error(const char* module, int place) {
  const bcf_state& st = bs();
  const reader_state& r = st.live;
  if (st.bound) fatal(BOUND_SYNTAX_FORMAT, r.token, module, place);
  fatal(FILE_SYNTAX_FORMAT, r.token, static_cast<unsigned long>(r.line_number), r.name, module,
        place);
}

void syntax_error_text(const char* text, const char* module, int place) {
  const bcf_state& st = bs();
  const reader_state& r = st.live;
  // The explanation leads the format, so that its escapes stay escapes and
  // the token and file name show as typed; a per cent sign in it stays one.
  const char* tail = st.bound ? BOUND_SYNTAX_FORMAT : FILE_SYNTAX_FORMAT;
  size_t n = std::strlen(text), k = std::strlen(tail);
  char* format = static_cast<char*>(alloc_mem(2 * n + k + 1, CAT_TEMPORARY));
  size_t used = 0;
  for (size_t i = 0; i < n; ++i) {
    if (text[i] == '%') format[used++] = '%';
    format[used++] = text[i];
  }
  std::memcpy(format + used, tail, k + 1);
  if (st.bound) fatal(format, r.token, module, place);
  fatal(format, r.token, static_cast<unsigned long>(r.line_number), r.name, module, place);
}

const char* bcf_module(const char* source_path) {
  // Module names live as long as the program; a few source files use them.
  static std::unordered_set<std::string> names;
  const char* base = std::strrchr(source_path, '/');
  base = base ? base + 1 : source_path;
  const char* dot = std::strchr(base, '.');
  return names.emplace(base, dot ? size_t(dot - base) : std::strlen(base)).first->c_str();
}

}  // namespace pv
