// The editor's screen: the window registry, the standard windows, the main
// window with its title line.
#pragma once

#include <string>

#include "screen/cfl.h"

namespace pv {

constexpr int REGISTRY_CAPACITY = 128;
constexpr int STD_WINDOW_SLOTS = 5;

struct editor_state {
  registry_record registry{};
  window* std_windows[STD_WINDOW_SLOTS] = {};
  std::string title;  // the title shown on row 0
};

int alloc_windows(int capacity, registry_record& registry);
void open_editor_screen();
window* open_std_window(int slot);
void close_std_window(int slot);
void show_title(const char* text);
window* main_window();

}  // namespace pv
