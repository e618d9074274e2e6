// Message windows, fatal errors, assertions, the critical-error handler, the
// out-of-memory stop and the memory report; the formatter they lay their texts
// out with is format.h's.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "messages/format.h"
#include "screen/cfl.h"

namespace pv {

// The message windows' buffer, the status and out-of-memory windows and
// where batch mode writes.
void start_messages(run_context& ctx);
void set_batch_output(FILE* out);
void set_program_base(const std::string& base);  // what \p shows
// The editor's standard windows, for the critical-error box; open gives
// nullptr while there is no editor screen.
void set_standard_windows(window* (*open)(int slot), void (*close)(int slot));
// The out-of-memory report found no room for its window: it is written once
// the screen is put back, where it stays to be read.
void defer_oom_report();
bool oom_report_deferred();
window* status_box();     // the status window while one is shown
window* oom_box();        // the window kept for the out-of-memory report
const char* last_text();  // the last message text as substituted

// Installs the hooks that lower layers call: the out-of-memory report and the
// critical-error handler.
void install_message_hooks();

// Batch mode: the title, a colon and a blank, then the text's lines.
void write_batch(const char* title, const char* text);

window* new_window(int top, int left, int bottom, int right, uint8_t fill_attr, int border_type,
                   uint8_t border_colour, int title_align, const char* title);
window* open_text_window(const char* title, const char* footer, const char* text, int colour_role);
uint16_t show_text_window(const char* title, const char* footer, const char* text, int colour_role);

// Every message kind takes a format whose escapes are the formatter's; the
// arguments put into it show as typed, backslashes and all.
[[noreturn]] void fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A fatal error whose text is a message text of its own (a description's
// ERROR text): its escapes stay, and nothing is substituted.
[[noreturn]] void fatal_text(const char* text);
[[noreturn]] void assertion_failed(const char* expression, const char* module, int line);
uint16_t show_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
uint16_t show_warning(const char* format, ...) __attribute__((format(printf, 1, 2)));
uint16_t show_info(const char* format, ...) __attribute__((format(printf, 1, 2)));
void show_status(const char* format = nullptr, ...) __attribute__((format(printf, 1, 2)));
int confirm(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The longest name a prompt takes: what Linux takes, less the NUL.
constexpr int FILENAME_ROOM = PATH_MAX - 1;
// A one-line window asking for a file name: the buffer's text is offered and
// edited in place (largest bytes, the NUL included); a name longer than the
// field scrolls inside it. Tab completes the name before the cursor from the
// entries of its folder, and a second Tab in a row lists the names that
// match. Enter accepts, ESC cancels; returns the ending key.
uint16_t prompt_filename(const char* title, const char* label, char* buffer, int largest);
// The most bytes that prompt takes: a longer offered name comes back cut.
int prompt_filename_room(const char* label, int largest);
int confirm_replace(const std::string& name);

int critical_error_handler(uint16_t device_error, uint16_t error_code, const void* device);
void prepare_oom_window(int colour_role);
[[noreturn]] void out_of_memory();

// The two memory-usage report texts (part 1 or 2), filled with the totals.
std::string memory_usage_text(int part);

#define PV_ASSERT(expr) \
  ((expr) ? (void)0 : ::pv::assertion_failed(#expr, ::pv::module_name(__FILE__), __LINE__))
const char* module_name(const char* source_path);

}  // namespace pv
