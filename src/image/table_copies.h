// Table working copies: filled from the image after the description is
// read, put back before the image is written.
#pragma once

#include <cstdint>
#include <vector>

#include "model/model.h"

namespace pv {

// The image location of a table of length bytes at image position
// position; a table that does not lie wholly inside the image stops the run
// with a message naming its member.
uint8_t* table_location(const member* m, uint32_t position, uint32_t length);

void load_tables();
// Every working value of the members and tables, kept aside and put back
// whole: what load_compared_values takes away.
std::vector<uint8_t> take_working_values();
void put_working_values(const std::vector<uint8_t>& kept);
void store_tables();  // store_members' first step
void load_idaux(idaux* aux);
void store_idaux(idaux* aux);
void load_textlines(line* first);
void store_textlines(line* first);

}  // namespace pv
