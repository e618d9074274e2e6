// A run's state for tests, started as the program starts it up to the layer
// a test needs (the editor's by default), over a memory console, with the
// batch stream captured.
#pragma once

#include <cstdio>
#include <string>

#include "console/console.h"
#include "driver/start.h"
#include "editor/windows.h"
#include "messages/messages.h"
#include "support/base.h"

namespace pv::testing {

// Batch text with its line ends made blanks: the formatter breaks a message
// that holds a temporary folder's name where the test cannot tell.
inline std::string unwrapped(std::string text) {
  for (char& c : text)
    if (c == '\n') c = ' ';
  return text;
}

// The states and hooks of the layers up to top, for tests that bring their
// own console (attach it after) or need none.
template <layer top>
struct started_run {
  run_context ctx;
  explicit started_run(console* con = nullptr) { start_run<top>(ctx, con); }
};

template <layer top>
class basic_test_run {
 public:
  struct options {
    bool colours = true;
    bool batch = false;
    bool editor_screen = false;  // open the editor's screen as start-up does
    int rows = SCREEN_ROWS, cols = SCREEN_COLS;
  };
  basic_test_run() : basic_test_run(options{}) {}
  explicit basic_test_run(options opt)
      : con_(memory_console::options{opt.colours, opt.batch, opt.rows, opt.cols}) {
    batch_capture_ = tmpfile();
    run_setup setup;
    setup.batch_out = batch_capture_;
    start_run<top>(ctx_, &con_, setup);
    if constexpr (top >= layer::messages) set_program_base("PALVANE");
    if constexpr (top >= layer::editor) {
      if (opt.editor_screen) open_editor_screen();
    }
    if constexpr (top >= layer::screen) {
      if (!window_registry() && !open_window_registry()) std::abort();
    }
  }
  ~basic_test_run() {
    if (batch_capture_) fclose(batch_capture_);
  }

  memory_console& con() { return con_; }
  // What batch mode wrote in place of message windows.
  std::string batch_text() {
    fflush(batch_capture_);
    std::string out;
    rewind(batch_capture_);
    int c;
    while ((c = fgetc(batch_capture_)) != EOF) out += char(c);
    return out;
  }
  // Runs f, which is expected to end the run; returns the exit code or -1.
  template <class F>
  int exit_code_of(F&& f) {
    try {
      f();
    } catch (const program_exit& e) {
      return e.code;
    }
    return -1;
  }

 private:
  memory_console con_;
  FILE* batch_capture_ = nullptr;
  run_context ctx_;  // goes first, the console and the capture after it
};

// A test program starts runs up to the layer it tests (its build names it),
// and links that layer and those below.
#ifndef PALVANE_TEST_LAYER
#define PALVANE_TEST_LAYER driver
#endif
using test_run = basic_test_run<layer::PALVANE_TEST_LAYER>;

}  // namespace pv::testing
