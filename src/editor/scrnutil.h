// Help for the field under the cursor, and the file commands of the main
// loop: save and load BMS files, save the image.
#pragma once

#include <cstdint>

#include "model/model.h"

namespace pv {

// Help for line l, then general help on F1; returns the key that closed the
// last help window (0 without a line).
uint16_t show_help(const line* l);

// F5 (0x3F00), F6 (0x4000) and F10 (0x4400); any other key does nothing. A
// command that fails says so and leaves the files and the edits as they were.
void file_command(uint16_t key);

// Whether the working values differ from those last saved or loaded: what
// ESC asks about before it quits.
bool image_changed();

// Puts show_help behind the help slot of every field class.
void install_help_hook();

}  // namespace pv
