#include "driver/driver.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "bcf/bcf.h"
#include "bcf/bcffile.h"
#include "bind/bind.h"
#include "bms/bms.h"
#include "console/cp437.h"
#include "driver/state.h"
#include "editor/changes.h"
#include "editor/screen.h"
#include "editor/scrnutil.h"
#include "editor/tzrwind.h"
#include "editor/windows.h"
#include "image/file.h"
#include "image/members.h"
#include "image/table_copies.h"
#include "image/write.h"
#include "messages/messages.h"
#include "model/model.h"
#include "reactions/reactions.h"
#include "screen/cfl.h"
#include "support/alloc.h"
#include "support/base.h"
#include "support/fileio.h"
#include "support/run_files.h"
#include "support/util.h"

namespace pv {

namespace {

driver_state& ds() {
  return the<driver_state>();
}

// The A, B and S values are held in 100-character buffers.
constexpr size_t MAX_OPTION_VALUE = 99;
constexpr size_t PICK_LIST_SIZE = 2000;

const char* const usage_unbound =
    "\\jc\\p [name of binary file] [options]\\n\\n"
    "\\jl    \\p will allow editing of the BIOS Modification Structure (BMS) which is present in "
    "all ZELOK BIOS products, to customize the BIOS for a particular board or customer.\\n\\n"
    "  Example: \"\\p KORB.DAT\" will edit the BMS in KORB.DAT.\\n\\n"
    "  Options: /a<bmsname.bms> to apply a BMS file to the binary file\\n"
    "           /b<bindname.exe> to bind in BCF file\\n"
    "           /o to set the 'override' flag\\n"
    "           /s<pathname> to search another directory for data files\\n"
    "           /e<bmsname.bms> to write the values to a BMS file\\n"
    "           /c<binname.dat> to compare with another binary file\\n\\n";

const char* const usage_bound =
    "\\jc\\p [name of binary file] [options]\\n\\n"
    "\\jl    \\p will allow editing of the BIOS Modification Structure (BMS) which is present in "
    "all ZELOK BIOS products, to customize the BIOS for a particular board or application.\\n\\n"
    "  Example: \"\\p KORB.DAT\" will edit the BMS in KORB.DAT.\\n\\n"
    "  Options: /a<bmsname.bms> to apply a BMS file to the binary file\\n"
    "           /s<pathname> to search another directory for data files\\n"
    "           /e<bmsname.bms> to write the values to a BMS file\\n"
    "           /c<binname.dat> to compare with another binary file\\n\\n";

// Does not return: show_usage ends the run with code 3.
[[noreturn]] void bad_option(const std::string& word) {
  show_error("Bad option: %s", word.c_str());
  show_usage();
}

void read_option(const std::string& word) {
  driver_state& d = ds();
  char letter = ascii_upper(word.size() > 1 ? word[1] : 0);
  std::string value = word.size() > 2 ? word.substr(2) : std::string();
  bool unbound_only = letter == 'B' || letter == 'D' || letter == 'K' || letter == 'O';
  if (unbound_only && d.have_bound) bad_option(word);
  switch (letter) {
    case '?':
      show_usage();
    case 'A':
      if (value.size() > MAX_OPTION_VALUE) bad_option(word);
      d.apply_flag = true;
      d.bmsname = value;
      set_extension(d.bmsname, "BMS");
      break;
    case 'B':
      // Binding ends the run before any export could be written or any
      // image compared.
      if (value.size() > MAX_OPTION_VALUE || d.export_flag || d.compare_flag) bad_option(word);
      d.do_bind = true;
      d.bindname = value;
      set_extension(d.bindname, "EXE");
      break;
    case 'E':
      if (value.empty() || value.size() > MAX_OPTION_VALUE || d.do_bind) bad_option(word);
      d.export_flag = true;
      d.export_to_stdout = value == "-";
      d.exportname = value;
      if (!d.export_to_stdout) set_extension(d.exportname, "BMS");
      break;
    case 'C':
      if (value.empty() || d.compare_flag || d.do_bind) bad_option(word);
      d.compare_flag = true;
      d.compared_name = value;
      break;
    case 'D':
      d.d_flag = true;
      break;
    case 'I':
      d.info_flag = true;
      break;
    case 'K':
      d.kill_flag = true;
      break;
    case 'O':
      d.override_flag = true;
      break;
    case 'S':
      if (d.search_dir_given || value.size() > MAX_OPTION_VALUE) bad_option(word);
      d.search_dir_given = true;
      set_search_dir(value);
      break;
    default:
      bad_option(word);
  }
}

// Makes the list line for one structure and tells through choosable whether its number may be
// picked.
std::string pick_list_line(int number, uint32_t position, bool& choosable) {
  header_facts h = header_at(position);
  char line[96];
  choosable = true;
  // An oldvers other than 0xFF is itself the version of an old structure; 0xFF means that the
  // newer header fields count, and these are valid from headvers 1 on.
  if (h.oldvers != 0xFF) {
    std::snprintf(line, sizeof line, "%d) Version %02X (old)\\n", number, h.oldvers);
  } else if (h.headvers >= 1) {
    std::snprintf(line, sizeof line, "%d) Version %04X for product code %04X\\n", number, h.version,
                  h.product);
  } else {
    std::snprintf(line, sizeof line, "-- Invalid TZR structure, oldvers=%02X, headvers=%02X\\n",
                  h.oldvers, h.headvers);
    // An invalid structure still takes up a number, so that the numbers stay in step with the
    // found array: with the second of three invalid, the list shows 1), --, 3).
    choosable = false;
  }
  return line;
}

// A structure's version as the pick list shows it.
std::string version_text(const header_facts& h) {
  char text[32];
  if (h.oldvers != 0xFF)
    std::snprintf(text, sizeof text, "%02X (old)", h.oldvers);
  else if (h.headvers >= 1)
    std::snprintf(text, sizeof text, "%04X", h.version);
  else
    std::snprintf(text, sizeof text, "invalid");
  return text;
}

// /C: the image to compare with, and in it the structure of the image's
// structure version: the one as far along among those of that version as
// the image's own, or else the first.
void read_compared() {
  const loaded_image& img = the_image();
  read_compared_image(ds().compared_name);
  show_status();
  compared_image& c = *the_compared_image();
  // No write lands on the compared image: it cannot be the image itself.
  const run_file* f = run_file_named(c.image_path);
  if (f && f->role != ROLE_COMPARED)
    fatal("Unable to compare with %s: it is %s", c.image_path.c_str(), role_text(f->role));

  header_facts mine = header_at(img.tzr_buf);
  auto same_version = [&](const header_facts& h) {
    if (mine.oldvers != 0xFF) return h.oldvers == mine.oldvers;
    return h.oldvers == 0xFF && h.headvers >= 1 && h.version == mine.version;
  };
  int along = 0;
  for (int i = 0; i < img.tagcount && img.found[i] < img.tzr_buf; ++i)
    along += same_version(header_at(img.found[i]));
  int first = -1, chosen = -1;
  std::string held;
  for (int i = 0; i < c.tagcount; ++i) {
    header_facts h = compared_header_at(c.found[i]);
    held += (i ? ", " : "") + version_text(h);
    if (!same_version(h)) continue;
    if (first < 0) first = i;
    if (along-- == 0) chosen = i;
  }
  if (chosen < 0) chosen = first;
  std::string version = version_text(mine);
  if (c.tagcount == 0)
    fatal("Unable to compare with %s: it holds no TZR structure; %s holds structure version %s",
          c.image_path.c_str(), img.image_path.c_str(), version.c_str());
  if (chosen < 0)
    fatal(
        "Unable to compare with %s: it holds structure version%s %s; %s holds structure version %s",
        c.image_path.c_str(), c.tagcount > 1 ? "s" : "", held.c_str(), img.image_path.c_str(),
        version.c_str());
  c.tzr_buf = c.found[chosen];
}

// Every field whose text differs from the compared image's, one line each
// in page order as "page title: prompt: this image's -> the other's", then
// their count; in UTF-8, as the screen shows code page 437.
std::string comparison_text(int& differ) {
  pad_decimal_fields();
  take_compared_reference();
  std::vector<change_entry> entries = list_changes(true);
  std::string text;
  const page* p = the_description().first_page;
  int number = 1;
  for (const change_entry& e : entries) {
    for (; p && p != e.l->pg; p = p->next) ++number;
    // A page without a title is named by its number, as its indicator counts.
    std::string line = p && p->title && *p->title ? p->title : "Page " + std::to_string(number);
    line += ": ";
    line += e.text;
    for (char ch : line) text += cp437_to_utf8(uint8_t(ch));
    text += '\n';
  }
  differ = int(entries.size());
  if (differ == 0)
    text += "No settings differ\n";
  else if (differ == 1)
    text += "1 setting differs\n";
  else
    text += std::to_string(differ) + " settings differ\n";
  return text;
}

// The whole text onto a descriptor; false with errno when a write fails.
bool write_all(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

uint32_t choose_bound(const uint32_t* found, int count) {
  uint16_t want = ds().bound_structver;
  std::string held;
  for (int i = 0; i < count; ++i) {
    header_facts h = header_at(found[i]);
    bool match = h.oldvers != 0xFF ? h.oldvers == want : h.headvers >= 1 && h.version == want;
    if (match) return found[i];
    held += (i ? ", " : "") + version_text(h);
  }
  fatal(
      "This program is unable to edit the TZR structure in that file.\\n%s holds structure "
      "version%s %s; this program was bound for version %04X.",
      the_image().image_path.c_str(), count > 1 ? "s" : "", held.c_str(), unsigned(want));
}

void split_progname() {
  driver_state& d = ds();
  name_parts parts = split_name(d.progname);
  d.prog_drive = parts.drive;
  d.prog_dir = parts.dir;
  d.prog_base = parts.base;
  d.prog_ext = parts.ext;
  set_program_base(d.prog_base);
}

// The /A job: the values of a BMS file into the image, and the image saved.
void apply_bms_file() {
  driver_state& d = ds();
  std::string found;
  file_error why;
  std::unique_ptr<in_file> bms = fopen_search(d.bmsname, "BMS", found, "r", &why);
  if (!bms) fatal("Unable to open BMS file %s: %s", d.bmsname.c_str(), reason_of(why).c_str());
  show_status("\\jcLoading from BMS file %s", found.c_str());
  switch (read_bms(*bms, found)) {
    case BMS_APPLIED:
      break;
    case BMS_NOT_TEXT:
      fatal("File %s is not a BMS file: it holds NUL bytes", found.c_str());
    case BMS_UNREAD:
    case BMS_CUT_SHORT:
      fatal("Unable to read BMS file %s: %s", found.c_str(), reason_of(bms->error()).c_str());
  }
  show_status();
  bms.reset();

  const std::string& image = the_image().image_path;
  show_status("\\jcSaving binary file %s", image.c_str());
  store_members();
  write_image(image);
  show_status();
  show_info("Done updating binary file %s", image.c_str());
}

// Standard output redirected onto a file the run reads takes no text.
void refuse_stdout_onto_run_file() {
  const driver_state& d = ds();
  struct stat st;
  const run_file* f = d.export_fd >= 0 && ::fstat(d.export_fd, &st) == 0
                          ? run_file_with({st.st_dev, st.st_ino})
                          : nullptr;
  if (f && read_by_run(f->role))
    fatal("Standard output is %s %s", role_noun(f->role), f->name.c_str());
}

// Where /E writes, made before any other job so that a file that may not be
// replaced stops the run before the image changes. No file the run reads
// (the image, the description and its includes, the executable, the image
// compared with) is written over with text, neither by name nor by a
// redirected output.
std::unique_ptr<out_file> open_export() {
  driver_state& d = ds();
  if (d.export_to_stdout) {
    refuse_stdout_onto_run_file();
    return out_file::onto(d.export_fd, "standard output");
  }
  const run_file* f = run_file_named(d.exportname);
  if (f && read_by_run(f->role))
    fatal("Can't write BMS file %s: it is %s.", d.exportname.c_str(), role_text(f->role));
  if (!confirm_replace(d.exportname)) {
    // Nobody was asked in batch mode; the answer no needs its reason.
    if (batch_mode()) fatal("File %s already exists.  Not replaced.", d.exportname.c_str());
    fatal("Cancelled by operator");
  }
  file_error why;
  std::unique_ptr<out_file> file = create_file(d.exportname, &why);
  if (!file) fatal("Unable to create file %s: %s", d.exportname.c_str(), reason_of(why).c_str());
  return file;
}

// A reader that went away makes the write fail with EPIPE, to be reported,
// rather than end the run silently by the signal.
class pipe_signal_ignored {
 public:
  pipe_signal_ignored() {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    // held_ records that old_ really contains the former action; if the call failed, the
    // destructor must not install the empty one.
    held_ = ::sigaction(SIGPIPE, &ignore, &old_) == 0;
  }
  ~pipe_signal_ignored() {
    if (held_) ::sigaction(SIGPIPE, &old_, nullptr);
  }
  // A copy would restore the former action a second time, perhaps while the other object still
  // needs the signal ignored.
  pipe_signal_ignored(const pipe_signal_ignored&) = delete;
  pipe_signal_ignored& operator=(const pipe_signal_ignored&) = delete;

 private:
  struct sigaction old_ = {};
  bool held_ = false;
};

// The /E job, with the writer of the editor's F5.
void export_values(std::unique_ptr<out_file> file) {
  const driver_state& d = ds();
  const char* name = d.export_to_stdout ? "standard output" : d.exportname.c_str();
  show_status("\\jcSaving to file %s", name);
  bool written;
  {
    pipe_signal_ignored quiet;
    written = write_bms(*file) != 0 && file->commit();
  }
  show_status();
  if (!written) fatal("Unable to write to %s: %s", name, reason_of(file->error()).c_str());
  if (d.export_to_stdout)
    show_info("Done writing BMS file to standard output");
  else if (!d.export_to_stdout)
    show_info("Done writing BMS file %s", name);
}

// /C without the editor: the comparison on standard output, and exit code 1
// when anything differs, 0 when nothing does, as cmp and diff end. A run with a screen writes it
// once the screen is put back.
[[noreturn]] void compare_without_editor() {
  driver_state& d = ds();
  int differ = 0;
  std::string text = comparison_text(differ);
  int code = differ ? 1 : 0;
  if (!batch_mode()) {
    d.deferred_report = std::move(text);
    leave_program(code);
  }
  std::unique_ptr<out_file> out = out_file::onto(d.export_fd, "standard output");
  bool written;
  {
    pipe_signal_ignored quiet;
    written = out->put_text(text) && out->commit();
  }
  if (!written) fatal("Unable to write to standard output: %s", reason_of(out->error()).c_str());
  leave_program(code);
}

[[noreturn]] void show_version() {
  std::unique_ptr<out_file> out = out_file::onto(ds().export_fd, "standard output");
  bool written;
  {
    pipe_signal_ignored quiet;
    written = out->put_text(program_title_line() + "\n") && out->commit();
  }
  if (!written) fatal("Unable to write to standard output: %s", reason_of(out->error()).c_str());
  leave_program(0);
}

// Steps 4 to 20 of a run.
void run_sequence(const std::vector<std::string>& args) {
  open_editor_screen();
  driver_state& d = ds();
  d.bound_structver = have_bound_data(d.default_image);
  d.have_bound = d.bound_structver != 0;
  read_arguments(args);
  if (!d.binname_given) {
    if (!d.have_bound) show_usage();
    d.binname = d.default_image;
  }
  if (!d.have_bound && d.kill_flag)
    fatal("The /K option is meaningless, since this EXE file is not bound.");
  if (d.info_flag)
    show_info(
        "progname: %s\\nbinname: %s\\ndo_bind: %d\\nhave_bound: %d\\nbound_structver: %04X\\n",
        d.progname.c_str(), d.binname.c_str(), int(d.do_bind), int(d.have_bound),
        unsigned(d.bound_structver));

  // Searched piece by piece as it is read, while each piece is in the cache.
  structure_search search;
  read_image(d.binname, &search);
  loaded_image& img = the_image();
  show_status("\\jcSearching for TZR structure...");
  img.tagcount = search.finish(img.found);
  show_status();
  if (img.tagcount == 0) fatal("Editable structure not found in %s", img.image_path.c_str());
  img.tzr_buf = choose_structure(img.found, img.tagcount);
  decode_header(img.tzr_buf);
  if (d.info_flag) {
    auto address = uint32_t(reinterpret_cast<uintptr_t>(img.image_buf));
    show_info(
        "tzr_buf: %04X:%04X\\nimage_buf: %04X:%04X\\nimage_length: %06lX\\ntagcount: %d\\n"
        "structver: %04X\\nstructlen: %04X\\nimage_path: %s\\n",
        unsigned(img.tzr_buf >> 16), unsigned(img.tzr_buf & 0xFFFF), unsigned(address >> 16),
        unsigned(address & 0xFFFF), (unsigned long)img.image_length, img.tagcount,
        unsigned(img.structver), unsigned(img.structlen), img.image_path.c_str());
  }

  if (d.compare_flag) read_compared();
  if (d.do_bind) begin_binding(d.bindname, d.binname, img.structver);

  char name[32];
  if (d.have_bound)
    name[0] = 0;
  else if (img.old_struct)
    std::snprintf(name, sizeof name, "@OLD%02X.BCF", unsigned(img.structver));
  else
    std::snprintf(name, sizeof name, "@%04X.BCF", unsigned(img.structver));
  d.bcfname = name;
  if (d.info_flag) show_info("bcfname: %s\\n", d.bcfname.c_str());
  set_override(d.override_flag);
  set_description_name(d.bcfname);
  show_status("\\jcReading configuration file %s", d.bcfname.c_str());
  read_description(d.bcfname.c_str());
  show_status();

  if (d.do_bind) {
    show_info("Done binding, %s created", end_binding().c_str());
    leave_program(0);
  }
  // /E- beside /C asks for the comparison without the editor: it takes
  // standard output, and no values are written there.
  if (d.compare_flag && d.export_to_stdout) {
    d.export_flag = false;
    d.export_to_stdout = false;
  }
  // Where the comparison goes is checked, as the export's place is, before
  // any job writes.
  if (d.compare_flag) refuse_stdout_onto_run_file();
  if (d.export_flag) {
    std::unique_ptr<out_file> file = open_export();
    if (d.apply_flag) {
      apply_bms_file();
      // The values as the saved image holds them, stamp and checksums too.
      load_members();
      load_tables();
    }
    export_values(std::move(file));
    if (d.compare_flag) compare_without_editor();
    leave_program(0);
  }
  if (d.apply_flag) {
    apply_bms_file();
    if (d.compare_flag) {
      // The values as the saved image holds them, as an export takes them.
      load_members();
      load_tables();
      compare_without_editor();
    }
    leave_program(0);
  }
  if (d.compare_flag && batch_mode()) compare_without_editor();
  if (batch_mode()) fatal("The editor needs a terminal; use /A to apply a BMS file without one.");
  if (d.compare_flag) {
    take_compared_reference();
    show_compared_name(the_compared_image()->image_path);
  }
  run_editor(d.info_flag);
  leave_program(0);
}

}  // namespace

void show_usage(int code) {
  show_text_window("Usage", "Press a key to exit the program",
                   ds().have_bound ? usage_bound : usage_unbound, CLR_HELP);
  leave_program(code);
}

void read_arguments(const std::vector<std::string>& args) {
  driver_state& d = ds();
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& word = args[i];
    // The words every Linux program knows mean themselves even where a file
    // has their name (./-h still names it).
    if (word == "--help" || word == "-h") show_usage(0);
    if (word == "--version") show_version();
    // An absolute path is what a Linux user types first; a word that names an
    // existing file is the image, every other word with a slash an option.
    bool option = !word.empty() && word[0] == '/' && !file_exists(word);
    if (option) {
      read_option(word);
    } else if (!d.binname_given) {
      d.binname = word;
      d.binname_given = true;
    } else {
      bad_option(word);
    }
  }
}

bool asks_for_version(const std::vector<std::string>& args) {
  return std::find(args.begin() + (args.empty() ? 0 : 1), args.end(), "--version") != args.end();
}

// Repeats the tests of read_arguments and read_option for this one word, and must be kept in step
// with them. It looks at nothing but the words and the file system, because main calls it before
// run_program has installed any state.
bool exports_to_stdout(const std::vector<std::string>& args) {
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& w = args[i];
    if (w.size() == 3 && w[0] == '/' && ascii_upper(w[1]) == 'E' && w[2] == '-' && !file_exists(w))
      return true;
  }
  return false;
}

// Returns the position of the structure to edit. count must be at least 1, which run_sequence
// makes sure of. A bound program picks by version and never asks; otherwise several structures
// lead to a numbered list.
uint32_t choose_structure(const uint32_t* found, int count) {
  if (ds().have_bound) return choose_bound(found, count);
  if (count == 1) return found[0];

  char* text = static_cast<char*>(alloc_zeroed(PICK_LIST_SIZE, CAT_TEMPORARY));
  bool choosable[MAX_STRUCTURES] = {};
  size_t used = std::snprintf(text, PICK_LIST_SIZE, "%s",
                              "\\jcPick which TZR structure you want to edit:\\n\\n\\jl");
  for (int i = 0; i < count && i < MAX_STRUCTURES; ++i) {
    std::string line = pick_list_line(i + 1, found[i], choosable[i]);
    // The strict comparison keeps a byte for the terminating null, which the copy includes. With
    // 1990 bytes used, a line of 9 fills the buffer to its last byte, and a line of 10 is left
    // out.
    if (used + line.size() < PICK_LIST_SIZE) {
      std::memcpy(text + used, line.c_str(), line.size() + 1);
      used += line.size();
    }
  }
  if (batch_mode()) {
    // Nobody can answer the list without a terminal.
    write_batch("Select", text);
    // Freed with the size and category it was allocated with, here as well as on the way out
    // below, since leave_program does not come back.
    acct_free(text, PICK_LIST_SIZE, CAT_TEMPORARY);
    leave_program(3);
  }

  window* w = open_text_window("Select", nullptr, text, CLR_HELP);
  int chosen = -1;
  while (chosen < 0) {
    uint16_t key = read_key_code();
    int ch = key & 0xFF;
    // ESC leaves the whole program, not just the list, as there is nothing to edit without a
    // choice.
    if (ch == 27 || key == KC_ESC) leave_program(0);
    int n = ch - '0';
    // One key press decides, so only 1 to 9 can be picked. The key '2' arrives as 0x0332, its low
    // byte 0x32 gives n = 2, and entry 1 of found is returned. Lines marked invalid only beep.
    if (n >= 1 && n <= 9 && n <= count && choosable[n - 1])
      chosen = n - 1;
    else
      beep();
  }
  acct_free(text, PICK_LIST_SIZE, CAT_TEMPORARY);
  close_window(w);
  return found[chosen];
}

void start_driver(run_context& ctx, const run_setup& setup) {
  driver_state& d = ctx.add<driver_state>();
  d.export_fd = setup.export_out;
  d.batch_out = setup.batch_out;
}

int run_program(const std::vector<std::string>& args, console& con, const run_setup& setup) {
  run_context ctx;
  start_run(ctx, &con, setup);
  driver_state& driver = ds();

  int code;
  try {
    try {
      driver.progname = args.empty() ? std::string("palvane") : args[0];
      split_progname();
      set_bind_program(setup.own_exe, driver.progname);
      run_sequence(args);
      code = 0;
    } catch (const std::bad_alloc&) {
      out_of_memory();
    }
  } catch (const program_exit& e) {
    code = e.code;
  } catch (const std::bad_alloc&) {
    // The report itself found no memory.
    defer_oom_report();
    code = 3;
  }
  clear_screen(7);
  set_cursor_pos(0, 0, 0);
  show_cursor(1);
  flush_output();
  if (oom_report_deferred()) {
    restore_terminal();
    std::fputs("Unable to allocate memory\n", setup.batch_out);
    std::fflush(setup.batch_out);
  }
  if (!driver.deferred_report.empty()) {
    restore_terminal();
    const std::string& text = driver.deferred_report;
    bool written = driver.export_to_stdout ? std::fputs(text.c_str(), setup.batch_out) >= 0 &&
                                                 std::fflush(setup.batch_out) == 0
                                           : write_all(setup.export_out, text);
    if (!written) {
      std::fprintf(setup.batch_out, "Unable to write to standard %s: %s\n",
                   driver.export_to_stdout ? "error" : "output", std::strerror(errno));
      std::fflush(setup.batch_out);
      code = 3;
    }
  }
  return code;
}

}  // namespace pv
