// The files a run reads or has written, known by identity, so that no write
// lands on one of them under another name (letter case, a link, ./ or ../).
#pragma once

#include <string>
#include <vector>

#include "support/fileio.h"

namespace pv {

// In order of weight: a file of several roles answers with the first.
enum file_role : int {
  ROLE_IMAGE,
  ROLE_DESCRIPTION,
  ROLE_INCLUDE,
  ROLE_EXECUTABLE,
  ROLE_COMPARED,  // the image the working values are compared with (/C)
  ROLE_BMS_READ,
  ROLE_BMS_WRITTEN,
};

// The image, the description, its includes, the executable and the image
// compared with: no write but the image's own save may replace one of them.
constexpr bool read_by_run(file_role role) {
  return role <= ROLE_COMPARED;
}

struct run_file {
  file_role role;
  std::string name;  // as the run found it, for messages
  file_identity identity;
};

void note_run_file(file_role role, const std::string& name, file_identity identity);
// The recorded file that a write to name would replace (the name resolved
// ignoring case, through symbolic links); nullptr for a name that leads to
// no existing file or to none of them.
const run_file* run_file_named(const std::string& name);
const run_file* run_file_with(file_identity identity);
// A save put a new file where old was: the new one is what the run knew the
// old one as. The old one keeps its roles too while another name still has it.
void note_replaced(file_identity old_file, file_identity new_file, bool old_still_named);

// For "it is %s.": "the binary file being edited", ...
const char* role_text(file_role role);
// For a name that follows: "the binary file", ...
const char* role_noun(file_role role);

}  // namespace pv
