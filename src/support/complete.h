// Completing a typed file name against the entries of its folder, as a
// shell does.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace pv {

struct name_completion {
  size_t count = 0;  // entries that match; none when the folder cannot be read
  // The typed text with what every match shares added; one match is whole,
  // and a folder gets its '/'.
  std::string completed;
  // The first matches in byte order, as many as asked for; folders end in '/'.
  std::vector<std::string> first;
};

// The part of typed after its last '/' is matched against the entries of
// the folder named before it, or the current folder; the name is taken as
// it is (a leading "~/" is a folder called "~"). Entries that begin with a
// dot, "." and ".." among them, match only a part that begins with one.
// Reads that one folder and nothing else: no entry is opened.
name_completion complete_name(std::string_view typed, size_t keep);

}  // namespace pv
