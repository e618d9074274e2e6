// Run state and the one way out of a run.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace pv {

// Hooks: where a lower layer must reach a higher one, the higher one installs
// a function (or an object) at the start of a run. These are all of them:
//   support  out-of-memory report (set_out_of_memory_hook)    messages
//   support  critical-error handler (set_critical_error_handler) messages
//   screen   failed field assertion (set_field_assert_hook)   messages
//   screen   give up a page buffer (cfl_state::release_page_buffer)  editor (install_page_hooks)
//   messages open and close a standard window (message_state)  editor
//   model    field classes (model_state::classes)             reactions
//   bcf      the title line (bcf_state::show_title)           driver, with the editor's
//   bcf      bound records, the bound copy (bcf_state::bound, ::binding)  bind (have_bound_data,
//            begin_binding)
//   reactions redraw a line (reaction_state::draw_line)       editor (install_page_hooks)
//   reactions field help (reaction_state::show_help)           editor (install_help_hook)
//
// Each layer keeps the state of one run in one struct. A run installs one of
// each (installed<T>), so that tests can run the whole program many times in
// one process; the layer reaches its state through the<T>().
template <class T>
struct run_slot {
  static inline T* current = nullptr;
};

[[noreturn]] void no_run_state(const char* what);

template <class T>
T& the() {
  T* p = run_slot<T>::current;
  if (!p) no_run_state(__PRETTY_FUNCTION__);
  return *p;
}

template <class T>
bool have() {
  return run_slot<T>::current != nullptr;
}

template <class T>
class installed {
 public:
  installed() : prev_(run_slot<T>::current) { run_slot<T>::current = &state_; }
  ~installed() { run_slot<T>::current = prev_; }
  installed(const installed&) = delete;
  installed& operator=(const installed&) = delete;
  T& operator*() { return state_; }
  T* operator->() { return &state_; }

 private:
  T state_{};
  T* prev_;
};

// Thrown by leave_program and caught by the driver, which restores the
// screen and returns the code.
struct program_exit {
  int code;
};

[[noreturn]] void leave_program(int code);

}  // namespace pv
