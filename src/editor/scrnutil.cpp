#include "editor/scrnutil.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "bms/bms.h"
#include "console/keys.h"
#include "editor/changes.h"
#include "editor/screen.h"
#include "editor/state.h"
#include "image/file.h"
#include "image/members.h"
#include "image/table_copies.h"
#include "image/write.h"
#include "messages/messages.h"
#include "model/model.h"
#include "reactions/reactions.h"
#include "support/base.h"
#include "support/fileio.h"
#include "support/run_files.h"
#include "support/util.h"

namespace pv {

namespace {

// A buffer for a name of the longest length Linux takes, and its NUL.
constexpr int FILENAME_BYTES = FILENAME_ROOM + 1;
constexpr const char* FILENAME_LABEL = "Filename:";

bool has_text(const char* text) {
  return text && *text;
}

bool cancelled(uint16_t key) {
  return key == 27 || key == KC_ESC;
}

// Asks for a file name, offering offered; false when the user cancels. An
// offered name longer than the prompt takes comes back cut; taken as it was
// shown, it stands for the whole name.
bool ask_name(const char* title, const std::string& offered, std::string& name) {
  char buffer[FILENAME_BYTES] = {};
  std::strncpy(buffer, offered.c_str(), FILENAME_BYTES - 1);
  if (cancelled(prompt_filename(title, FILENAME_LABEL, buffer, FILENAME_BYTES))) return false;
  name = buffer;
  size_t room = size_t(prompt_filename_room(FILENAME_LABEL, FILENAME_BYTES));
  if (offered.size() > room && name.size() == room && offered.compare(0, room, name) == 0)
    name = offered;
  return true;
}

// A file of the run that this save may not replace, whatever name it was
// typed by: said before any question, and nothing is written.
bool refused(const char* kind, const std::string& name, bool (*may_replace)(file_role)) {
  const run_file* f = run_file_named(name);
  if (!f || may_replace(f->role)) return false;
  show_error("Can't write %s %s: it is %s.", kind, name.c_str(), role_text(f->role));
  return true;
}

// A BMS file goes over an earlier BMS file, never over a file the run reads.
bool bms_may_replace(file_role role) {
  return !read_by_run(role);
}

// The image goes over its own file only.
bool image_may_replace(file_role role) {
  return role == ROLE_IMAGE;
}

std::string offered_bms_name() {
  std::string name = the_image().image_path;
  set_extension(name, "BMS");
  return name;
}

void save_bms() {
  std::string name;
  if (!ask_name(" Save to BMS file ", offered_bms_name(), name)) return;
  if (refused("BMS file", name, bms_may_replace) || !confirm_replace(name)) return;
  file_error why{ENOENT};
  std::unique_ptr<out_file> file = name.empty() ? nullptr : create_file(name, &why);
  if (!file) {
    show_error("Unable to create file %s: %s", name.c_str(), reason_of(why).c_str());
    return;
  }
  show_status("\\jcSaving to file %s", name.c_str());
  // A write error may show only when the file is flushed at the commit.
  bool written = write_bms(*file) != 0 && file->commit();
  show_status();
  if (!written) {
    show_error("Unable to write to %s: %s", name.c_str(), reason_of(file->error()).c_str());
    return;
  }
  note_run_file(ROLE_BMS_WRITTEN, name, file->identity());
  the<editor_state>().image_changed = 0;
}

void load_bms() {
  std::string name;
  if (!ask_name(" Load from BMS file ", offered_bms_name(), name)) return;
  std::string found;
  file_error why{ENOENT};
  std::unique_ptr<in_file> file =
      name.empty() ? nullptr : fopen_search(name, "BMS", found, "r", &why);
  if (!file) {
    show_error("Unable to open file %s: %s", name.c_str(), reason_of(why).c_str());
    return;
  }
  note_run_file(ROLE_BMS_READ, found, file->identity());
  show_status("\\jcLoading from file %s", found.c_str());
  bms_read_result read = read_bms(*file, found);
  // A file that could not be read, or is no text, stored nothing: the values
  // are still those of before.
  bool stored = read == BMS_APPLIED || read == BMS_CUT_SHORT;
  if (stored) {
    the<editor_state>().image_changed = 1;
    redraw_pages();
  }
  show_status();
  if (read == BMS_NOT_TEXT)
    show_error("File %s is not a BMS file: it holds NUL bytes", found.c_str());
  std::string reason = reason_of(file->error());
  if (read == BMS_UNREAD) show_error("Unable to read file %s: %s", found.c_str(), reason.c_str());
  if (read == BMS_CUT_SHORT)
    show_error("Unable to read file %s: %s; the values before the failure are stored",
               found.c_str(), reason.c_str());
}

void save_dat() {
  const std::string& image_path = the_image().image_path;
  std::string name;
  if (!ask_name(" Save to DAT file ", image_path, name)) return;
  // The image's own name is written over without a question. An empty name
  // is refused by the save as it stands, not made into a hidden ".DAT".
  bool own_name = name.empty() || equal_nocase(name, image_path);
  if (!own_name) add_default_extension(name, "DAT");
  if (refused("DAT file", name, image_may_replace)) return;
  if (!own_name && !confirm_replace(name)) return;
  show_status("\\jcSaving DAT file %s", name.c_str());
  store_members();
  // A failed save has shown its error; the edits stay, still unsaved.
  bool saved = save_image(name);
  if (saved) {
    load_members();
    load_tables();
    take_change_reference();
    redraw_pages();
  }
  show_status();
  if (saved) the<editor_state>().image_changed = 0;
}

void help_of_field(field*, line* l) {
  show_help(l);
}

}  // namespace

uint16_t show_help(const line* l) {
  if (!l) return 0;
  const char* general = the_description().general_help;
  bool has_general = has_text(general);
  uint16_t key = show_text_window("Help",
                                  has_general ? "Press any key to continue, or F1 for general help"
                                              : "Press any key to continue",
                                  has_text(l->help) ? l->help : "No help for this field", CLR_HELP);
  if (key == KC_F1 && has_general)
    key = show_text_window("General Help", "Press any key to continue", general, CLR_HELP);
  return key;
}

void file_command(uint16_t key) {
  switch (key) {
    case KC_F5:
      save_bms();
      break;
    case KC_F6:
      load_bms();
      break;
    case KC_F10:
      save_dat();
      break;
    default:
      break;
  }
}

bool image_changed() {
  return the<editor_state>().image_changed != 0;
}

void install_help_hook() {
  set_help_hook(help_of_field);
}

}  // namespace pv
