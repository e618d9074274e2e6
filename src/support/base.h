// Run state and the one way out of a run.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace pv {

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
