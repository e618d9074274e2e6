// Find (F3, Ctrl+F): asks for a text and goes to the next line whose prompt
// or member name holds it, on this page or a later one, round to the first.
#pragma once

#include <string_view>

#include "editor/cursor.h"
#include "model/model.h"

namespace pv {

// The most characters a search text has.
constexpr int FIND_TEXT_CHARS = 60;

// Asks, searches and moves: the cursor afterwards, on the line found and its
// page, the page left keeping its saved line as Tab leaves it.
cursor find_command(const cursor& at);

// The next selectable line after from (none: the first page's first line)
// whose prompt text or member name holds text, letter case ignored; from
// itself comes last. nullptr when no line has it.
line* find_next_line(const line* from, std::string_view text);

}  // namespace pv
