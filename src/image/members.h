// Member values and pointers in the image.
#pragma once

#include <cstdint>

#include "model/model.h"

namespace pv {

uint32_t get_member_value(const member* m);
void put_member_value(member* m, uint32_t value);
// Working value from the structure; a member that does not lie wholly
// inside the image stops the run with a message naming it.
void load_member(member* m);
void load_members();
// Tables first, then every member.
void store_members();
// The working values as the compared image holds them, read through this
// image's layout: each member at its offset in the compared structure, each
// table where this image's pointers would put it there. Only the shown
// values are meant to be taken from them: put_working_values gives the
// image's own back.
void load_compared_values();
// "the image", or the compared image's name while its values are read.
const char* image_named_in_messages();

uint32_t linear_address(uint32_t segment_offset);
uint32_t image_pointer(uint32_t address);
// Both read 0 past the image; callers that must refuse such offsets check
// them against image_length first.
uint8_t image_byte(uint32_t offset);
uint16_t image_word(uint32_t n);  // the word at byte offset 2n

}  // namespace pv
