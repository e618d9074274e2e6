// The description interpreter: the statements that build the model.
#pragma once

#include <cstdint>

#include "model/model.h"

namespace pv {

// Reads the whole description (empty name: bound records) and builds the model.
void read_description(const char* name);

// Also read inside the register tables' FORMAT sections.
void process_list();
void parse_field_attributes(line* l, unsigned bits);

void fix_list(field* f);
void set_field_width(field* f, unsigned bits);
void create_checksum_record(uint32_t start, uint32_t end, uint32_t at, uint16_t mode,
                            uint16_t size);
void add_bios_checksum();

}  // namespace pv
