// Help for the field under the cursor, and the file commands of the main
// loop: save and load BMS files, save the image.
#pragma once

#include <cstdint>

namespace pv {

// Help for the current line, then general help on F1; returns the key that
// closed the last help window (0 without a current line).
uint16_t show_help();

// F5 (0x3F00), F6 (0x4000) and F10 (0x4400); any other key does nothing. A
// command that fails says so and leaves the files and the edits as they were.
void file_command(uint16_t key);

// Puts show_help behind the help slot of every field class.
void install_help_hook();

}  // namespace pv
