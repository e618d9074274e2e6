// The description reader's run state: only this layer and its tests see it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "bcf/bcffile.h"
#include "support/fileio.h"
#include "support/name_table.h"

namespace pv {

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

}  // namespace pv
