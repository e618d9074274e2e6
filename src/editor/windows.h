// The editor's windows: the window registry, the standard windows, the main
// window with its title and key-help lines.
#pragma once

#include <cstdint>
#include <string>

#include "screen/cfl.h"

namespace pv {

class run_context;
// The editor's states: its windows and title, the pages' screen state.
void start_editor(run_context& ctx);

void open_editor_screen();  // also opens the window registry
window* open_std_window(int slot);
void close_std_window(int slot);
// "ZELOK Palvane Version 127", as the title line shows it when given no other.
std::string program_title_line();
void show_title(const char* text);
// The title line says, after the title, that the values are compared with
// the image of that name.
void show_compared_name(const std::string& name);
// The title as last given, the program's own when none was.
const std::string& shown_title();
window* main_window();

void show_key_help();
// Recolours the F5 and F10 hints when the state differs from the last shown.
void show_save_hints(uint16_t changed);

// Where the page windows' text lies on the screen: every row between the
// title lines and the key help, the 78 columns inside the centred frame.
struct page_area {
  int top, left, bottom, right;
};
page_area page_window_area();
// The main window on the screen's new size, its title, copyright and (once
// shown) key help written again.
void lay_out_main_window();

}  // namespace pv
