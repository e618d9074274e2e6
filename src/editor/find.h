// Find (F3, Ctrl+F): asks for a text and goes to the next line whose prompt
// or member name holds it, on this page or a later one, round to the first.
#pragma once

#include <string_view>

#include "model/model.h"

namespace pv {

// The most characters a search text has.
constexpr int FIND_TEXT_CHARS = 60;

// Asks, searches and moves: the line the cursor is on afterwards; p follows
// it to its page, the page left keeping its saved line as Tab leaves it.
line* find_command(page*& p, line* cur);

// The next selectable line after from (none: the first page's first line)
// whose prompt text or member name holds text, letter case ignored; from
// itself comes last. nullptr when no line has it.
line* find_next_line(const line* from, std::string_view text);

// Moves the cursor to target as Tab would to its page; its first field.
line* go_to_line(page*& p, line* cur, line* target);

}  // namespace pv
