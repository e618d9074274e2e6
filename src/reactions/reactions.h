// Field reactions: the field classes that keep register tables, disk types
// and text blocks consistent, as operations on the model that the BMS
// reader and the editor both call.
#pragma once

#include <cstdint>

#include "model/model.h"

namespace pv {

struct reaction_state {
  line* current_line = nullptr;  // the editor's current line
  uint8_t saved_index = 0;       // kept from raw_index_enter to raw_index_changed
  // Redraws a changed line; does nothing until the editor installs it.
  void (*draw_line)(line* l) = nullptr;
  // F1 on a field; installed by the editor's help.
  void (*show_help)(field* f) = nullptr;
};

class run_context;
void start_reactions(run_context& ctx);

// Puts the field classes into the model (before the description is read).
void install_field_classes();

void raw_index_enter(field* f);
void raw_index_changed(field* f);
void raw_index_moved(line* raw, uint8_t old_index, uint8_t new_index);
void raw_data_changed(field* f);
void raw_data_update(line* raw);
void formatted_changed(field* f);
void formatted_update(line* formatted);
void register_set(idaux* aux, uint8_t index, uint8_t value);
void offset_set(idaux* aux, uint16_t pair, uint8_t value);
void disable_register_lines(idaux* aux, uint8_t index);
void enable_register_lines(idaux* aux, uint8_t index);
void fdisk_heads_changed(field* f);
void fdisk_precomp_changed(field* f);
void trim_text_lines(field* f, uint16_t key);
// The line being typed reaches its storage only when its edit ends, after
// its last key: the block is trimmed again with it then.
void text_line_stored(field* f);

}  // namespace pv
