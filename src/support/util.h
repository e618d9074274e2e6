// File names and the six-step search.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "support/fileio.h"

namespace pv {

// Letter case folds over the ASCII letters only, so that names compare the
// same in every locale (a terminal run sets one, a batch run does not).
constexpr char ascii_upper(char c) {
  return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}
constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}
bool equal_nocase(std::string_view a, std::string_view b);
// White space by the C rule (blank, tab, line feed, vertical tab, form feed,
// carriage return), whatever the locale says of bytes above 7Fh.
constexpr bool is_c_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}
size_t hash_nocase(std::string_view s);

// /S: the folder the search's fifth and sixth steps look in.
void set_search_dir(const std::string& dir);
const std::string& search_dir();  // empty when not given

struct name_parts {
  std::string drive, dir, base, ext;  // ext keeps its dot
};
name_parts split_name(const std::string& name);

void set_extension(std::string& name, const std::string& extension);
void add_default_extension(std::string& name, const std::string& extension);
size_t trim_trailing_blanks(std::string& text);

// The names the six-step search tries, in order.
std::string search_attempt(const std::string& name, const std::string& default_ext, int step);
// why: the failure most worth naming when no name opens.
std::unique_ptr<in_file> open_search(const std::string& name, const std::string& default_ext,
                                     std::string& found, file_error* why = nullptr);
// mode "r" or "rb": on this platform both read the bytes unchanged.
std::unique_ptr<in_file> fopen_search(const std::string& name, const std::string& default_ext,
                                      std::string& found, const char* mode,
                                      file_error* why = nullptr);
// Whether the file found lies in the folder that name gives (the current
// one for a bare name), whatever the spelling of either.
bool in_named_folder(const std::string& name, const std::string& found);
std::unique_ptr<out_file> create_file(const std::string& name, file_error* why = nullptr);

}  // namespace pv
