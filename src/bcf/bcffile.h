// The token reader: BCF text and included files, or bound records, as a
// stream of words and strings, with the conditional directives resolved.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "image/write.h"
#include "model/model.h"
#include "support/fileio.h"
#include "support/name_table.h"

namespace pv {

enum token_type : uint16_t { TT_NONE = 0, TT_WORD = 1, TT_STRING = 2, TT_DIRECTIVE = 3 };

constexpr int TOKEN_SIZE = 100;        // 99 characters and a NUL
constexpr int LINE_SIZE = 256;         // 255 characters and a NUL
constexpr int FILE_NAME_SIZE = 60;     // 59 characters and a NUL
constexpr int MAX_INCLUDE_LEVELS = 3;  // the main file and two nested includes
constexpr int MAX_CONDITIONALS = 10;

// Bound record types.
constexpr uint16_t REC_HEADER = 0x1945;
constexpr uint16_t REC_END = 0x1946;
constexpr uint16_t REC_WORD = 0x1947;
constexpr uint16_t REC_STRING = 0x1948;
constexpr uint16_t REC_IF = 0x1949;
constexpr uint16_t REC_ENDIF = 0x194A;
constexpr uint16_t REC_ELSEIF = 0x194B;
constexpr uint16_t REC_ELSE = 0x194C;

// A keyword table: (id, text) pairs ended by id 0. Synonyms share an id.
struct keyword {
  uint16_t id;
  const char* text;
};

// Where the tokens of a bound description come from (plugged in by binding).
class bound_source {
 public:
  virtual ~bound_source() = default;
  // The next record's type with its data copied into text (TOKEN_SIZE);
  // REC_END for a broken record.
  virtual uint16_t read_bound_token(char* text) = 0;
  virtual uint64_t bound_position() = 0;
  virtual void seek_bound(uint64_t position) = 0;
};

// Where the records of a bound copy go while binding.
class record_sink {
 public:
  virtual ~record_sink() = default;
  virtual void write_record(uint16_t type, const void* data, uint16_t length) = 0;
};

// Conditional stack entry bits.
constexpr uint8_t COND_SKIPPING = 0x01;
constexpr uint8_t COND_TAKEN = 0x02;

struct reader_state {
  in_file* file;  // none in bound mode
  char name[FILE_NAME_SIZE];
  char line[LINE_SIZE];
  uint16_t pushed_back;
  uint16_t read_pos;
  uint32_t line_number;  // a long description passes 65,535 lines
  uint64_t saved_file_pos;
  uint64_t saved_bound_pos;
  uint16_t cond_depth;
  uint8_t cond_stack[MAX_CONDITIONALS];
  char token[TOKEN_SIZE];
  uint16_t token_type;
  uint16_t opened_in_lookahead;
};

// A kept text is its own name.
struct interned_texts : exact_names {
  static const char* name_of(const char* text) { return text; }
};

struct bcf_state {
  reader_state live{};
  reader_state include_stack[MAX_INCLUDE_LEVELS]{};
  int include_depth = -1;
  bool lookahead = false;
  reader_state lookahead_save[MAX_INCLUDE_LEVELS]{};
  int lookahead_depth = 0;
  bool end_of_input = false;
  // Conditions being read: a directive met then waits as the pushed-back
  // token until the condition's own entry is made.
  int condition_level = 0;
  // The files open on the include levels (reader_state refers to them).
  std::unique_ptr<in_file> files[MAX_INCLUDE_LEVELS];
  // The files open when a lookahead began, held aside until it ends.
  std::unique_ptr<in_file> lookahead_files[MAX_INCLUDE_LEVELS];
  // Texts made by get_string, found in constant time.
  name_table<const char*, interned_texts> interned;
  bound_source* bound = nullptr;   // set: the description comes from bound records
  record_sink* binding = nullptr;  // set: a bound copy is being made
  bool override_flag = false;      // /O
  std::string bcfname;             // for the page status box
  // The editor's title line (VERSION); installed by the driver.
  void (*show_title)(const char* text) = nullptr;
};

void open_bcf_file(const char* name, const char* default_ext);
// Bound mode: no file; the name is kept for messages.
void open_bound_description(const char* name);
int next_token(char* buffer);
void unget_token();
uint16_t match_keyword(const keyword* table);
uint32_t get_number();
uint32_t get_address();
char* get_name();
// A string of one or more pieces. get_string joins them with the soft-space
// escape, for texts the formatter lays out (help and error texts);
// get_shown_string and get_temp_string with a blank, for texts shown as they
// stand (titles, prompts, selections).
const char* get_string();
const char* get_shown_string();
char* get_temp_string();
void attach_data_list(list* l);
void begin_lookahead();
void end_lookahead();
member* find_member();
list* find_list();
const char* current_token();

[[noreturn]] void syntax_error(const char* module, int place);
[[noreturn]] void syntax_error_text(const char* text, const char* module, int place);

// The place of a check is its source module and line. A source file that
// belongs to another module defines PV_SYNTAX_MODULE first.
#ifndef PV_SYNTAX_MODULE
#define PV_SYNTAX_MODULE ::pv::bcf_module(__FILE__)
#endif
#define PV_SYNTAX_ERROR() ::pv::syntax_error(PV_SYNTAX_MODULE, __LINE__)
#define PV_SYNTAX_ERROR_TEXT(text) ::pv::syntax_error_text((text), PV_SYNTAX_MODULE, __LINE__)
// "bcf" for bcf.cpp, "bcffile" for bcffile.cpp.
const char* bcf_module(const char* source_path);

// The program's own code, as PROGCODE and the patch stamp give it.
constexpr uint16_t PROGRAM_CODE = PATCH_CODE;

}  // namespace pv
