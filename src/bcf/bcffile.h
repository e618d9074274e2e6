// The token reader: BCF text and included files, or bound records, as a
// stream of words and strings, with the conditional directives resolved.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "model/model.h"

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

class run_context;
// The reader's files, include and look-ahead stacks and kept texts.
void start_bcf(run_context& ctx);
void set_description_name(const std::string& name);  // for the page status box
void set_override(bool on);                          // /O
// The editor's title line (VERSION); installed by the driver.
void set_title_hook(void (*show_title)(const char* text));
// The description comes from bound records (nullptr: from files again).
void set_bound_source(bound_source* source);
// A bound copy is being made from what is read (nullptr: none).
void set_binding_sink(record_sink* sink);
bound_source* bound_source_in_use();
record_sink* binding_sink();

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

}  // namespace pv
