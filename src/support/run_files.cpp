/*
 * Keeps the run's list of files, each known by device and inode rather than by name. A name asked
 * about goes through resolve_name and stat to an identity, and run_file_with looks that identity
 * up. After a save, note_replaced carries the entries over to the new file. The pointers handed
 * out lead into the list's vector, so they hold only until an entry is added.
 */
#include "support/run_files.h"

#include <sys/stat.h>

#include "support/base.h"
#include "support/state.h"

namespace pv {

void note_run_file(file_role role, const std::string& name, file_identity identity) {
  std::vector<run_file>& files = the<run_files_state>().files;
  // An include met again, or a file loaded twice, is one entry.
  for (const run_file& f : files)
    if (f.role == role && f.identity == identity) return;
  files.push_back({role, name, identity});
}

const run_file* run_file_with(file_identity identity) {
  const run_file* found = nullptr;
  // One file may have several entries, one for each role. The lowest role value wins, so a file
  // noted as ROLE_BMS_READ and as ROLE_IMAGE answers as ROLE_IMAGE.
  for (const run_file& f : the<run_files_state>().files)
    if (f.identity == identity && (!found || f.role < found->role)) found = &f;
  return found;
}

const run_file* run_file_named(const std::string& name) {
  struct stat st;
  if (name.empty() || ::stat(resolve_name(name).c_str(), &st) != 0) return nullptr;
  return run_file_with({st.st_dev, st.st_ino});
}

void note_replaced(file_identity old_file, file_identity new_file, bool old_still_named) {
  // Writes of tests that run no program have nothing to follow.
  if (!have<run_files_state>() || old_file == new_file) return;
  std::vector<run_file>& files = the<run_files_state>().files;
  // n is taken before the loop, so that the copies added below are not visited. Indexes stay good
  // when push_back moves the storage, where references and iterators would not.
  for (size_t i = 0, n = files.size(); i < n; ++i) {
    if (!(files[i].identity == old_file)) continue;
    if (!old_still_named) {
      // The old inode is gone, and its number free for an unrelated file.
      files[i].identity = new_file;
      continue;
    }
    run_file copy = files[i];
    copy.identity = new_file;
    files.push_back(std::move(copy));
  }
}

const char* role_text(file_role role) {
  switch (role) {
    case ROLE_IMAGE:
      return "the binary file being edited";
    case ROLE_DESCRIPTION:
      return "the description file";
    case ROLE_INCLUDE:
      return "a file the description includes";
    case ROLE_EXECUTABLE:
      return "this program's own executable";
    case ROLE_COMPARED:
      return "the binary file being compared with";
    case ROLE_BMS_READ:
      return "a BMS file loaded in this run";
    case ROLE_BMS_WRITTEN:
      return "a BMS file saved in this run";
  }
  return "a file this run uses";
}

const char* role_noun(file_role role) {
  switch (role) {
    case ROLE_IMAGE:
      return "the binary file";
    case ROLE_DESCRIPTION:
      return "the description file";
    case ROLE_INCLUDE:
      return "the included file";
    case ROLE_EXECUTABLE:
      return "the program's executable";
    case ROLE_COMPARED:
      return "the compared binary file";
    case ROLE_BMS_READ:
      return "the loaded BMS file";
    case ROLE_BMS_WRITTEN:
      return "the saved BMS file";
  }
  return "the file";
}

}  // namespace pv
