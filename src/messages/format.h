// The text formatter: a printf-style format's arguments substituted so that
// they show as typed, and the text laid out in lines by its two-character
// escapes (\jl \jc \jr \n \p \s \t and a doubled backslash).
#pragma once

#include <cstdarg>
#include <cstddef>

namespace pv {

// Every message text is substituted into a buffer of this size, NUL included.
constexpr int MESSAGE_BUFFER_SIZE = 2000;
constexpr int FORMAT_WIDTH = 72;

enum justification : int { JUST_LEFT = 0, JUST_CENTRE = 1, JUST_RIGHT = 2 };

// What the formatter carries from one line of a text to the next: the
// justification, and how much of a \p name that did not fit one line is placed.
struct format_state {
  justification just = JUST_LEFT;
  size_t name_placed = 0;
};

// printf's substitution into buf, cut to its size: the format's escapes stay
// escapes, while each backslash of an argument is doubled so that it shows as
// typed. A conversion printf does not know stays as written.
void substitute(char* buf, size_t size, const char* format, va_list ap);

// One line of the formatter: places at most 72 characters into line (which
// holds 73), returns the position where the next line starts. Each call moves
// on: the position advances, or more of a long \p name is placed.
const char* format_line(const char* text, char* line, format_state& state);

}  // namespace pv
