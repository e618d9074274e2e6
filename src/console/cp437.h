// Code page 437.
#pragma once

#include <cstdint>
#include <string>

namespace pv {

char32_t cp437_to_unicode(uint8_t ch);
// The code page 437 character for a Unicode character, or -1 when it has none.
int unicode_to_cp437(char32_t u);
std::string cp437_to_utf8(uint8_t ch);
// The ASCII stand-in for a terminal that cannot show the character.
char cp437_to_ascii(uint8_t ch);

}  // namespace pv
