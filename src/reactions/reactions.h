// Field reactions: the field classes that keep register tables, disk types
// and text blocks consistent, as operations on the model that the BMS
// reader and the editor both call.
#pragma once

#include <cstdint>

#include "model/model.h"

namespace pv {

class run_context;
void start_reactions(run_context& ctx);
// Installed by the editor: redraws a line the reactions changed, and shows
// the help of a field on its line (F1).
void set_redraw_hook(void (*draw_line)(line* l));
void set_help_hook(void (*show_help)(field* f, line* l));

// Puts the field classes into the model (before the description is read).
void install_field_classes();

// Redraws a line the reactions changed, through the editor's hook; nothing
// before the editor installs it.
void redraw_line(line* l);

// The hooks of the field classes: f is a field of line l.
void raw_index_enter(field* f, line* l);
void raw_index_changed(field* f, line* l);
void raw_index_moved(line* raw, uint8_t old_index, uint8_t new_index);
void raw_data_changed(field* f, line* l);
void raw_data_update(line* raw);
void formatted_changed(field* f, line* l);
void formatted_update(line* formatted);
void register_set(idaux* aux, uint8_t index, uint8_t value);
void offset_set(idaux* aux, uint16_t pair, uint8_t value);
void disable_register_lines(idaux* aux, uint8_t index);
void enable_register_lines(idaux* aux, uint8_t index);
void fdisk_heads_changed(field* f, line* l);
void fdisk_precomp_changed(field* f, line* l);
void trim_text_lines(field* f, line* l, uint16_t key);
// The line being typed reaches its storage only when its edit ends, after
// its last key: the block is trimmed again with it then.
void text_line_stored(field* f, line* l);

}  // namespace pv
