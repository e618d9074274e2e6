// A whole run's state for tests: every layer's state installed, over a
// memory console, with the batch stream captured.
#pragma once

#include <cstdio>
#include <string>

#include "bcf/bcffile.h"
#include "editor/state.h"  // installed by the run
#include "editor/windows.h"
#include "image/file.h"
#include "image/table_copies.h"
#include "messages/messages.h"
#include "model/model.h"
#include "reactions/reactions.h"
#include "reactions/state.h"  // installed by the run
#include "screen/cfl.h"
#include "support/alloc.h"
#include "support/base.h"
#include "support/run_files.h"
#include "support/util.h"

namespace pv::testing {

// Batch text with its line ends made blanks: the formatter breaks a message
// that holds a temporary folder's name where the test cannot tell.
inline std::string unwrapped(std::string text) {
  for (char& c : text)
    if (c == '\n') c = ' ';
  return text;
}

class test_run {
 public:
  struct options {
    bool colours = true;
    bool batch = false;
    bool editor_screen = false;  // open the editor's screen as start-up does
  };
  test_run() : test_run(options{}) {}
  explicit test_run(options opt) : con_(memory_console::options{opt.colours, opt.batch}) {
    install_message_hooks();
    install_field_classes();
    attach_console(&con_);
    batch_capture_ = tmpfile();
    msg_->batch_out = batch_capture_;
    msg_->program_base = "PALVANE";
    bcf_->show_title = show_title;
    if (opt.editor_screen) {
      open_editor_screen();
    } else {
      alloc_windows(REGISTRY_CAPACITY, editor_->registry);
      msg_->registry = &editor_->registry;
    }
  }
  ~test_run() {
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
  installed<alloc_state> alloc_;
  installed<file_name_state> names_;
  installed<run_files_state> files_;
  installed<cfl_state> cfl_;
  installed<message_state> msg_;
  installed<image_state> image_;
  installed<editor_state> editor_;
  installed<model_state> model_;
  installed<bcf_state> bcf_;
  installed<reaction_state> reactions_;
  installed<screen_state> screen_;
  memory_console con_;
  FILE* batch_capture_ = nullptr;
};

}  // namespace pv::testing
