// The run: the command line, the order of a run, choosing the structure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "console/console.h"

namespace pv {

struct driver_state {
  std::string progname;
  std::string prog_drive, prog_dir, prog_base, prog_ext;
  bool have_bound = false;
  uint16_t bound_structver = 0;
  std::string default_image;  // stored with a bound description
  std::string binname;
  bool binname_given = false;
  bool apply_flag = false;
  std::string bmsname;
  bool do_bind = false;
  std::string bindname;
  bool override_flag = false;
  bool info_flag = false;
  bool kill_flag = false;
  bool d_flag = false;
  bool search_dir_given = false;
  std::string bcfname;
};

struct run_setup {
  // The executable that may carry a bound description and that binding
  // copies; a test names another.
  std::string own_exe = "/proc/self/exe";
  FILE* batch_out = stderr;  // where batch mode writes its messages
  // Test seam: the run's accounted allocations ask it before they are made.
  bool (*refuse_allocation)(size_t size, int category) = nullptr;
};

// One whole run over the given console; returns the exit code.
int run_program(const std::vector<std::string>& args, console& con, const run_setup& setup = {});

// Exposed for tests that drive a run's parts.
void read_arguments(const std::vector<std::string>& args);
[[noreturn]] void show_usage();
uint32_t choose_structure(const uint32_t* found, int count);

}  // namespace pv
