#include "messages/messages.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "console/cp437.h"
#include "messages/state.h"
#include "screen/edit.h"
#include "screen/field.h"
#include "support/alloc.h"
#include "support/base.h"
#include "support/complete.h"
#include "support/fileio.h"
#include "support/util.h"

namespace pv {

namespace {

// message_state must already exist here; out_of_memory, which can run very early, checks for it
// with have<> first.
message_state& ms() {
  return the<message_state>();
}

// A text window's interior in the frame: 74 columns, at most 23 rows so
// that its border stays on the screen.
constexpr int TEXT_LEFT = 3;
constexpr int TEXT_RIGHT = 76;
constexpr int MAX_TEXT_LINES = 23;

void vformat(const char* format, va_list ap) {
  substitute(ms().message_buffer, MESSAGE_BUFFER_SIZE, format, ap);
}

void format_message(const char* format, ...) __attribute__((format(printf, 1, 2)));
// For callers with the arguments at hand; the attribute on the declaration has the compiler check
// them against the format.
void format_message(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  vformat(format, ap);
  va_end(ap);
}

// A macro because va_start has to run in the variadic function itself, with its last named
// parameter.
#define FORMAT_MESSAGE(format) \
  do {                         \
    va_list ap;                \
    va_start(ap, format);      \
    vformat(format, ap);       \
    va_end(ap);                \
  } while (0)

// Calls each(line, justification) for every line of the text while it
// returns true.
template <class F>
void for_each_line(const char* text, F&& each) {
  // One state serves the whole text: a justification holds until the next \j code, and a name
  // longer than a line is taken up where it stopped.
  char line[FORMAT_WIDTH + 1];
  format_state state;
  while (*text) {
    const char* from = text;
    size_t name_from = state.name_placed;
    text = format_line(text, line, state);
    // Each call must move on in the text or in the program name; otherwise this loop would never
    // end.
    PV_ASSERT(text > from || state.name_placed > name_from);
    if (!each(line, state.just)) break;
  }
}

// Uses the same walk as write_text_lines, so the window's height and the lines drawn in it agree.
int count_lines(const char* text) {
  int n = 0;
  for_each_line(text, [&](const char*, justification) { return ++n, true; });
  return n;
}

// Draws at most rows lines and drops the rest. Justification is done here with leading blanks, as
// format_line only reports it.
void write_text_lines(window* w, const char* text, int rows) {
  char padded[FORMAT_WIDTH + 1];
  int k = 0;
  for_each_line(text, [&](const char* line, justification just) {
    if (k >= rows) return false;
    int len = int(std::strlen(line));
    // format_line never gives more than FORMAT_WIDTH characters, so the padding cannot be
    // negative. An odd remainder leans left: with 11 columns spare, a centred line gets 5 blanks
    // before it.
    int pad = just == JUST_CENTRE  ? (FORMAT_WIDTH - len) / 2
              : just == JUST_RIGHT ? FORMAT_WIDTH - len
                                   : 0;
    std::memset(padded, ' ', pad);
    // White-space characters were placed as themselves; on screen they are blanks.
    for (int i = 0; i < len; ++i) padded[pad + i] = is_c_space(line[i]) ? ' ' : line[i];
    padded[pad + len] = 0;
    write_text_at(w, padded, k++, 1);
    return true;
  });
}

window* open_text_window_sized(const char* title, const char* footer, const char* text,
                               int colour_role, bool fail_softly) {
  int n = count_lines(text);
  if (n > MAX_TEXT_LINES) n = MAX_TEXT_LINES;
  // An empty text still gets one (empty) row: a window needs an interior.
  int rows = n < 1 ? 1 : n;
  int top = frame_top() + 12 - rows / 2;
  int left = frame_left() + TEXT_LEFT, right = frame_left() + TEXT_RIGHT;
  uint8_t attr = colour(colour_role);
  window* w;
  if (fail_softly) {
    w = window_registry() ? open_window(top, left, top + rows - 1, right, attr, 1, attr, -1,
                                        nullptr, window_registry())
                          : nullptr;
    if (!w) return nullptr;
  } else {
    w = new_window(top, left, top + rows - 1, right, attr, 1, attr, -1, nullptr);
  }
  if (title) set_title(w, -1, title, attr);
  if (footer) set_footer(w, 1, footer, attr);
  write_text_lines(w, text, rows);
  return w;
}

// Shows what is in the message buffer, so the caller must have formatted its message first.
uint16_t waiting_message(const char* title, const char* footer, int colour_role) {
  return show_text_window(title, footer, ms().message_buffer, colour_role);
}

// Set while out_of_memory makes its report, to recognise a second shortage caused by the report
// itself.
bool oom_reporting = false;

// Indexed by the low byte of the error code, so the order is fixed: code 2 is "Not ready error".
// Codes from 13 up have no text here.
const char* const device_error_texts[] = {
    "Write protect error",  "Unknown unit",       "Not ready error",
    "Unknown command",      "CRC error",          "Bad request structure length",
    "Seek error",           "Unknown media type", "Sector not found",
    "Printer out of paper", "Write fault",        "Read fault",
    "General failure",
};

}  // namespace

void start_messages(run_context& ctx) {
  ctx.add<message_state>();
}

void set_batch_output(FILE* out) {
  ms().batch_out = out;
}

void set_program_base(const std::string& base) {
  ms().program_base = base;
}

void set_standard_windows(window* (*open)(int slot), void (*close)(int slot)) {
  ms().open_std_window = open;
  ms().close_std_window = close;
}

void defer_oom_report() {
  ms().oom_after_restore = true;
}

bool oom_report_deferred() {
  return ms().oom_after_restore;
}

window* status_box() {
  return ms().status_window;
}

window* oom_box() {
  return ms().oom_window;
}

const char* last_text() {
  return ms().message_buffer;
}

// Until this has run, the memory, device and field code does not reach the reports below through
// these hooks.
void install_message_hooks() {
  set_out_of_memory_hook(out_of_memory);
  set_critical_error_handler(critical_error_handler);
  set_field_assert_hook(assertion_failed);
}

// Batch mode: lines without the blanks that centring adds.
void write_batch(const char* title, const char* text) {
  // Without a batch stream the text is dropped.
  FILE* out = ms().batch_out;
  if (!out) return;
  if (title) std::fprintf(out, "%s: ", title);
  bool first = true;
  for_each_line(text, [&](const char* line, justification) {
    // Line ends go between the lines and one more after the last, so an empty text still ends its
    // line.
    if (!first) std::fputc('\n', out);
    std::fputs(line, out);
    first = false;
    return true;
  });
  std::fputc('\n', out);
  // Callers such as fatal leave the program right after this, so the text is pushed out now.
  std::fflush(out);
}

window* new_window(int top, int left, int bottom, int right, uint8_t fill_attr, int border_type,
                   uint8_t border_colour, int title_align, const char* title) {
  window* w = window_registry() ? open_window(top, left, bottom, right, fill_attr, border_type,
                                              border_colour, title_align, title, window_registry())
                                : nullptr;
  if (!w) out_of_memory();
  return w;
}

// The window stays open until the caller closes it.
window* open_text_window(const char* title, const char* footer, const char* text, int colour_role) {
  return open_text_window_sized(title, footer, text, colour_role, false);
}

uint16_t show_text_window(const char* title, const char* footer, const char* text,
                          int colour_role) {
  // Batch mode has nobody to press a key: the text is written out and 0 stands for the key.
  if (batch_mode()) {
    write_batch(title, text);
    return 0;
  }
  window* w = open_text_window(title, footer, text, colour_role);
  uint16_t key = read_key_code();
  close_window(w);
  return key;
}

void fatal(const char* format, ...) {
  FORMAT_MESSAGE(format);
  waiting_message("Fatal error", "Press a key to exit the program", CLR_ALERT);
  leave_program(3);
}

void fatal_text(const char* text) {
  std::snprintf(ms().message_buffer, MESSAGE_BUFFER_SIZE, "%s", text);
  waiting_message("Fatal error", "Press a key to exit the program", CLR_ALERT);
  leave_program(3);
}

void assertion_failed(const char* expression, const char* module, int line) {
  // The expression goes in as an argument, so a % or a backslash in it shows as typed.
  format_message("%s, file %s, line %d", expression, module, line);
  waiting_message("Assertion failure", "Press a key to exit the program", CLR_ALERT);
  leave_program(3);
}

// Returns the key that closed the box, or 0 in batch mode.
uint16_t show_error(const char* format, ...) {
  FORMAT_MESSAGE(format);
  return waiting_message("Error", "Press a key to continue", CLR_ALERT);
}

uint16_t show_warning(const char* format, ...) {
  FORMAT_MESSAGE(format);
  return waiting_message("Warning", "Press a key to continue", CLR_ALERT);
}

uint16_t show_info(const char* format, ...) {
  FORMAT_MESSAGE(format);
  return waiting_message("Status", "Press a key to continue", CLR_HELP);
}

// Unlike the other messages this waits for no key: the box stays until the next call. A null
// format only takes the old box away.
void show_status(const char* format, ...) {
  message_state& m = ms();
  if (m.status_window) {
    close_window(m.status_window);
    // Cleared at once, so that no later call closes the same window twice.
    m.status_window = nullptr;
  }
  if (!format || batch_mode()) return;
  FORMAT_MESSAGE(format);
  m.status_window = open_text_window("Status", nullptr, m.message_buffer, CLR_HELP);
  flush_output();  // the work the box announces may take a while
}

// Returns 1 for yes and 0 for no. In batch mode the answer is no, so nothing that needs consent
// happens unasked.
int confirm(const char* format, ...) {
  if (batch_mode()) return 0;
  FORMAT_MESSAGE(format);
  window* w = open_text_window("Confirm", "Press F10 to confirm, ESC to abort", ms().message_buffer,
                               CLR_ALERT);
  int answer = -1;
  while (answer < 0) {
    // Other keys are ignored and the question stays. The low byte of a letter's code is its
    // character, 0x59 for Y and 0x79 for y, so both cases are listed.
    switch (read_key_code()) {
      case KC_F10:
      case 0x1559:  // Y
      case 0x1579:  // y
        answer = 1;
        break;
      case KC_ESC:
      case 0x314E:  // N
      case 0x316E:  // n
        answer = 0;
        break;
      default:
        break;
    }
  }
  close_window(w);
  return answer;
}

namespace {

// In the frame.
constexpr int PROMPT_TOP = 11, PROMPT_LEFT = 6, PROMPT_RIGHT = 73;

// The column and width of the prompt's field behind a label at label_col.
void prompt_field_span(const char* label, int label_col, int largest, int& col, int& width) {
  // Columns 6 to 73 make 68. With a 10-character label at column 0 and largest 80, col is 11 and
  // the first width 60, which the clamp below cuts to 56; the field then covers columns 11 to 66
  // and leaves 67 free.
  constexpr int interior = PROMPT_RIGHT - PROMPT_LEFT + 1;
  col = int(label ? std::strlen(label) : 0) + label_col + 1;
  width = std::min(PROMPT_RIGHT - col, largest - 1) - 2;
  // The last column would wrap the one-row window: the field ends before it.
  col = std::min(col, interior - 1);
  width = std::clamp(width, 0, interior - 1 - col);
}

}  // namespace

int prompt_filename_room(const char* label, int largest) {
  int col, width;
  prompt_field_span(label, 0, largest, col, width);
  // A field with no cell shows nothing, so it takes nothing.
  if (width <= 0) return 0;
  return std::clamp(largest - 1, 0, FILENAME_ROOM);
}

namespace {

// The matches of a second Tab: as many as a text window holds, the last
// line saying how many more there are when they do not all fit. Any key
// closes it.
void show_matches(const name_completion& c) {
  bool all = c.count <= size_t(MAX_TEXT_LINES);
  int names = all ? int(c.count) : MAX_TEXT_LINES - 1;
  names = std::min(names, int(c.first.size()));
  int rows = names + (all ? 0 : 1);
  int top = 12 - rows / 2;
  uint8_t attr = colour(CLR_HELP);
  window* w = new_window(top, TEXT_LEFT, top + rows - 1, TEXT_RIGHT, attr, 1, attr, -1, nullptr);
  set_title(w, -1, "Matching names", attr);
  set_footer(w, 1, "Press any key to continue", attr);
  for (int i = 0; i < names; ++i) {
    const std::string& name = c.first[size_t(i)];
    for (int k = 0; k < FORMAT_WIDTH && size_t(k) < name.size(); ++k) {
      char ch = name[size_t(k)];
      if (ch == '\n' || ch == '\r') ch = ' ';
      set_cell(w, uint8_t(ch), attr, i, 1 + k);
    }
  }
  if (!all) printf_at(w, names, 1, "and %zu more", c.count - size_t(names));
  read_key_code();
  close_window(w);
}

// Tab completes the name before the cursor; a second Tab in a row, when
// several names match, lists them.
class name_completer {
 public:
  bool operator()(uint16_t key, text_in_edit& line) {
    bool listing = key == 9 && several_before_;
    several_before_ = false;
    if (key >= 0x80 && key <= 0xFF) return typed_letter(uint8_t(key), line);
    if (key != 9) return false;
    std::string_view text = line.text();
    std::string_view before = text.substr(0, size_t(line.pos()));
    std::string_view after = text.substr(size_t(line.pos()));
    name_completion c = complete_name(before, size_t(MAX_TEXT_LINES));
    if (c.count == 0) {
      beep();
      return true;
    }
    bool adds = c.completed.size() > before.size();
    if (listing && c.count > 1 && !adds) {
      show_matches(c);
      return true;
    }
    if (!line.replace(c.completed + std::string(after), int(c.completed.size()))) {
      beep();
      return true;
    }
    several_before_ = c.count > 1;
    // Nothing more to add: a second Tab shows what there is to choose from.
    if (several_before_ && !adds) beep();
    return true;
  }

 private:
  // The console gives a letter beyond ASCII in code page 437; a name is kept
  // in the bytes the file system holds, as typed in a UTF-8 terminal.
  static bool typed_letter(uint8_t ch, text_in_edit& line) {
    std::string bytes = cp437_to_utf8(ch);
    std::string_view text = line.text();
    size_t at = size_t(line.pos());
    std::string edited = std::string(text.substr(0, at)) + bytes + std::string(text.substr(at));
    if (!line.replace(edited, int(at + bytes.size()))) beep();
    return true;
  }

  bool several_before_ = false;
};

}  // namespace

uint16_t prompt_filename(const char* title, const char* label, char* buffer, int largest) {
  uint8_t attr = colour(CLR_NORMAL);
  window* w =
      new_window(frame_top() + PROMPT_TOP, frame_left() + PROMPT_LEFT, frame_top() + PROMPT_TOP,
                 frame_left() + PROMPT_RIGHT, attr, 1, colour(CLR_BORDER), -1, nullptr);
  if (title) set_title(w, -1, title, attr);
  prompt label_prompt{w->cur_col, attr, label};
  int col, width;
  prompt_field_span(label, label_prompt.column, largest, col, width);
  field f{};
  f.fld_kind = 0x80;
  set_field_kind(&f, FK_TEXT);
  f.fld_row = w->cur_row;
  f.fld_col = uint8_t(col);
  f.fld_width = uint8_t(width);
  f.fld_color = attr;
  f.fld_prompt = label ? &label_prompt : nullptr;
  int room = buffer ? prompt_filename_room(label, largest) : 0;
  name_completer completer;
  int key = edit_long_text(w, &f, buffer, room, std::ref(completer));
  close_window(w);
  return uint16_t(key);
}

// A name not yet in use needs no question and gives 1. In batch mode an existing file gives 0
// through confirm.
int confirm_replace(const std::string& name) {
  if (!file_exists(name)) return 1;
  return confirm("File %s already exists.  Replace it?", name.c_str());
}

int critical_error_handler(uint16_t device_error, uint16_t error_code, const void* device) {
  (void)device;
  bool retry_ok = device_error & DEV_RETRY_OK;
  bool ignore_ok = device_error & DEV_IGNORE_OK;
  bool fail_ok = device_error & DEV_FAIL_OK;
  message_state& m = ms();
  if (batch_mode() || !m.open_std_window) return fail_ok ? CE_FAIL : CE_ABORT;

  unsigned code = error_code & 0xFF;
  char text[64];
  if (code < sizeof device_error_texts / sizeof *device_error_texts)
    std::snprintf(text, sizeof text, "%s", device_error_texts[code]);
  else
    std::snprintf(text, sizeof text, "Unknown error %02X", code);

  window* w = m.open_std_window(0);
  if (!w) return fail_ok ? CE_FAIL : CE_ABORT;  // no editor screen yet
  uint8_t attr = colour(CLR_NORMAL);
  char line[96];
  if (!(device_error & DEV_CHAR_DEVICE)) {
    std::snprintf(line, sizeof line, "%s %s drive %c", text,
                  (device_error & DEV_WRITING) ? "writing" : "reading",
                  char('A' + (device_error & 0xFF)));
  } else {
    std::snprintf(line, sizeof line, "%s", text);
  }
  write_text_attr(w, line, attr, 0, 0);
  std::snprintf(line, sizeof line, "Abort%s%s%s?", retry_ok ? ", Retry" : "",
                ignore_ok ? ", Ignore" : "", fail_ok ? ", Fail" : "");
  write_text_attr(w, line, attr, 1, 0);

  int action = -1;
  while (action < 0) {
    switch (ascii_upper(char(read_key_code() & 0xFF))) {
      case 'A':
        action = CE_ABORT;
        break;
      case 'R':
        if (retry_ok) action = CE_RETRY;
        break;
      case 'I':
        if (ignore_ok) action = CE_IGNORE;
        break;
      case 'F':
        if (fail_ok) action = CE_FAIL;
        break;
      default:
        break;
    }
  }
  if (m.close_std_window) m.close_std_window(0);
  return action;
}

// Replaces any earlier window with an empty one-row one. The soft opening may leave oom_window
// null, which out_of_memory allows for.
void prepare_oom_window(int colour_role) {
  message_state& m = ms();
  if (m.oom_window) {
    close_window(m.oom_window);
    m.oom_window = nullptr;
  }
  m.oom_window = open_text_window_sized(nullptr, nullptr, "", colour_role, true);
}

void out_of_memory() {
  static const char text[] = "Unable to allocate memory";
  if (!have<message_state>() || !screen_started()) {
    std::fprintf(stderr, "%s\n", text);
    leave_program(3);
  }
  if (oom_reporting) {
    ms().oom_after_restore = true;
    leave_program(3);
  }
  oom_reporting = true;
  struct reset {
    ~reset() { oom_reporting = false; }
  } reset_flag;
  if (batch_mode()) {
    write_batch("Fatal error", text);
    leave_program(3);
  }
  prepare_oom_window(CLR_ALERT);
  message_state& m = ms();
  if (window* w = m.oom_window) {
    uint8_t attr = colour(CLR_ALERT);
    set_title(w, -1, "Fatal error", attr);
    set_footer(w, 1, "Press a key to exit the program", attr);
    write_text_lines(w, text, 1);
    read_key_code();
  } else {
    // Written now, it would vanish with the screen.
    m.oom_after_restore = true;
  }
  leave_program(3);
}

// Not counted in any category, since the report's categories have no place
// for them: the lookup tables of member, list and kept-text names (table
// memory), the model's and the editor's hash maps (register-pair tables by
// member, page indicators, a member's lines), the BMS reader's map of entry
// names and its lists, the run's strings (program, file and path names, the
// title, the reader's scratch text), open files and their buffers, and the
// console with its copy of the screen. When they find no memory,
// std::bad_alloc ends the run through the same report.
std::string memory_usage_text(int part) {
  static const char* const labels[ALLOC_CATEGORIES] = {
      "[00] Temporary allocations      =", "[01] CFL13:   window structures =",
      "[02] SCRNUTIL: screen arrays    =", "[03] FILE:    image of DAT file =",
      "[04] TZRWIND: alloc_windows()   =", "[05] BIND:    have_bound_data() =",
      "[06] UTIL:    allocstr()        =", "[07] UTIL:    create_new_idaux()=",
      "[08] BCFFILE: get_string()      =", "[09] BCFFILE: get_temp_string() =",
      "[0A] BCFFILE: attach_data_list()=", "[0B] BCF:     alloc_prompt()    =",
      "[0C] BCF:     create_new_line() =", "[0D] BCF:     create_new_field()=",
      "[0E] BCF: create_multiple_fields=", "[0F] BCF: create_new_list()     =",
      "[10] BCF: create_new_member()   =", "[11] BCF: create_checksum_record=",
      "[12] BCF: get_idaux()           =", "[13] BCF: create_new_page()     =",
      "[14] BCF: fix_list()            =", "[15] BCF: process_textlines()   =",
      "[16] BCF: process_fdisk()       =", "[17] BCF: process_raw()         =",
      "[18] BCF: process_formatted()   =", "[19] BCF: process_vidtable()    =",
      "[1A] BCF: process_vid3table()   =", "[1B] BCF: process_bytetable()   =",
      "[1C] BCF: process_directtable() =", "[1D] BCF: process_indexedtable()=",
      "[1E] BCF: create_multiple_lines =",
  };
  std::string text = part == 1 ? "Memory Usage:\\n" : "Memory Usage: (cont'd)\\n";
  int first = part == 1 ? 0x00 : 0x0E;
  int last = part == 1 ? 0x0D : 0x1E;
  for (int c = first; c <= last; ++c) {
    char line[64];
    std::snprintf(line, sizeof line, "%s%06lx\\n", labels[c], (unsigned long)allocated_total(c));
    text += line;
  }
  return text;
}

// Gives "write.cpp" for "src/image/write.cpp", and the path itself if it has no slash. The result
// points into source_path and lives only as long as it does.
const char* module_name(const char* source_path) {
  const char* slash = std::strrchr(source_path, '/');
  return slash ? slash + 1 : source_path;
}

}  // namespace pv
