// Run state and the one way out of a run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace pv {

// Hooks: where a lower layer must reach a higher one, the higher one installs
// a function (or an object) as the run starts; start_run in driver/start.h
// installs every one of them. These are all of them:
//   support   out-of-memory report (set_out_of_memory_hook)        messages
//   support   critical-error handler (set_critical_error_handler)  messages
//   screen    failed field assertion (set_field_assert_hook)       messages
//   screen    give up a page buffer (set_page_buffer_release)      editor
//   messages  the standard windows (set_standard_windows)          editor
//   model     field classes (set_field_class)                      reactions
//   bcf       the title line (set_title_hook)                      editor
//   bcf       bound records, the bound copy (set_bound_source,     bind, when the run
//             set_binding_sink)                                     finds or makes them
//   reactions redraw a line (set_redraw_hook)                      editor
//   reactions field help (set_help_hook)                           editor
//
// Each layer keeps the state of one run in structs of its own, in its
// state.h, which only that layer and its tests include. A run installs one of
// each (run_context), so that tests can run the whole program many times in
// one process; the layer reaches its state through the<T>().
template <class T>
struct run_slot {
  static inline T* current = nullptr;
};

[[noreturn]] void no_run_state(const char* what);
[[noreturn]] void no_room_for_state(const char* what);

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

// The states of one run: each layer adds its own as the run starts
// (start_run in driver/start.h names them all), and they go, the last added
// first, when the context does. They live inside it, so that starting a run
// asks nothing of the heap and cannot fail for want of memory.
class run_context {
 public:
  static constexpr size_t STORAGE = 16384;
  static constexpr int MOST_STATES = 16;

  run_context() = default;
  run_context(const run_context&) = delete;
  run_context& operator=(const run_context&) = delete;
  ~run_context() {
    while (count_ > 0) {
      --count_;
      held_[count_].destroy(held_[count_].state);
    }
  }

  template <class T>
  T& add() {
    using slot = installed<T>;
    static_assert(alignof(slot) <= alignof(std::max_align_t));
    size_t at = (used_ + alignof(slot) - 1) / alignof(slot) * alignof(slot);
    if (count_ == MOST_STATES || at + sizeof(slot) > STORAGE)
      no_room_for_state(__PRETTY_FUNCTION__);
    slot* s = new (storage_ + at) slot();
    held_[count_++] = {s, [](void* p) { static_cast<slot*>(p)->~slot(); }};
    used_ = at + sizeof(slot);
    return **s;
  }

 private:
  struct held {
    void* state;
    void (*destroy)(void* state);
  };
  alignas(std::max_align_t) unsigned char storage_[STORAGE];
  held held_[MOST_STATES] = {};
  size_t used_ = 0;
  int count_ = 0;
};

// The allocator's accounts, the search's folder and the files the run reads.
void start_support(run_context& ctx);

// Thrown by leave_program and caught by the driver, which restores the
// screen and returns the code.
struct program_exit {
  int code;
};

[[noreturn]] void leave_program(int code);

}  // namespace pv
