// The editor's screen and its keyboard loop: the window registry, the
// standard windows, the main window with its title and key-help lines, and
// the loop that moves the cursor over the pages and edits their fields.
#pragma once

#include <string>

#include "model/model.h"
#include "screen/cfl.h"
#include "screen/field.h"

namespace pv {

constexpr int STD_WINDOW_SLOTS = 5;

// The current page is the model's, the current line the reactions' (they
// need it below the editor); both are set by the main loop.
struct editor_state {
  window* std_windows[STD_WINDOW_SLOTS] = {};
  std::string title;                // the title shown on row 0
  field* current_field = nullptr;   // set only while a line is handled
  int16_t field_index = 0;          // within the current line
  uint16_t image_changed = 0;       // values differ from those last saved or loaded
  uint16_t hint_state = 0;          // the state the save hints were last drawn for
  bool show_memory_report = false;  // /I: the two memory boxes when the loop starts
  std::string last_find;            // what F3 looks for again after an empty answer
};

class run_context;
void start_editor(run_context& ctx);

void open_editor_screen();  // also opens the window registry
window* open_std_window(int slot);
void close_std_window(int slot);
void show_title(const char* text);
window* main_window();

void show_key_help();
// Recolours the F5 and F10 hints when the state differs from the last shown.
void show_save_hints(uint16_t changed);
// Opens the page windows, lays the pages out and runs the loop; returns the
// key that ended it.
uint16_t run_editor();
uint16_t editor_loop();
// Edits or inspects the current field of the line; returns the ending key.
uint16_t handle_line(line* l);
// The nearest selectable line: direction 1 forward first, 0 backward first.
line* select_line(line* l, int direction);

}  // namespace pv
