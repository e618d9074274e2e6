// How a run starts: every layer's state and every hook, in one order. The
// program starts all of it; a test starts the layers up to the one it tests
// and links no more than those.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "bcf/bcffile.h"
#include "bind/bind.h"
#include "editor/screen.h"
#include "editor/scrnutil.h"
#include "editor/windows.h"
#include "image/file.h"
#include "messages/messages.h"
#include "model/model.h"
#include "reactions/reactions.h"
#include "screen/cfl.h"
#include "support/alloc.h"
#include "support/base.h"

namespace pv {

// Lowest first: each links only those before it. The console and the BMS
// files keep no state of their own.
enum class layer : int {
  support,
  console,
  screen,
  messages,
  model,
  image,
  bcf,
  reactions,
  bms,
  editor,
  bind,
  driver
};

struct run_setup {
  // The executable that may carry a bound description and that binding
  // copies; a test names another.
  std::string own_exe = "/proc/self/exe";
  FILE* batch_out = stderr;  // where batch mode writes its messages
  int export_out = 1;        // where /E- writes; -1 when there is no standard output
  // Test seam: the run's accounted allocations ask it before they are made.
  refusal_fn refuse_allocation = nullptr;
};

// The driver's command line and the run's steps.
void start_driver(run_context& ctx, const run_setup& setup);

template <layer top = layer::driver>
void start_run(run_context& ctx, console* con, const run_setup& setup = {}) {
  start_support(ctx);  // alloc_state, file_name_state, run_files_state
  if constexpr (top >= layer::screen) {
    start_screen(ctx);  // cfl_state
    if (con) attach_console(con);
  }
  if constexpr (top >= layer::messages) {
    start_messages(ctx);  // message_state
    set_batch_output(setup.batch_out);
    // support: the out-of-memory report, the critical-error handler;
    // screen: a failed field assertion.
    install_message_hooks();
  }
  if constexpr (top >= layer::model) start_model(ctx);  // model_state
  if constexpr (top >= layer::image) start_image(ctx);  // image_state
  if constexpr (top >= layer::bcf) start_bcf(ctx);      // bcf_state
  if constexpr (top >= layer::reactions) {
    start_reactions(ctx);     // reaction_state
    install_field_classes();  // model: the field classes of table lines
  }
  if constexpr (top >= layer::editor) {
    start_editor(ctx);     // editor_state, screen_state
    install_page_hooks();  // screen: give up a page buffer, lay out a new size; reactions: redraw a
                           // line
    install_help_hook();   // reactions: F1 on a field
    set_standard_windows(open_std_window, close_std_window);  // messages: the critical-error box
    set_title_hook(show_title);                               // bcf: VERSION's title line
  }
  // bcf: the bound records and the bound copy are plugged in by
  // have_bound_data and begin_binding, as the run finds them.
  if constexpr (top >= layer::bind) start_bind(ctx);             // bind_state
  if constexpr (top >= layer::driver) start_driver(ctx, setup);  // driver_state
  // Last, so that only the run's own allocations can be refused.
  set_allocation_refusal(setup.refuse_allocation);
}

}  // namespace pv
