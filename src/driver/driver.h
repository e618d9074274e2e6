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
  bool export_flag = false;  // /E: the values written as a BMS file
  bool export_to_stdout = false;
  std::string exportname;
  int export_fd = -1;  // where /E- writes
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
  int export_out = 1;        // where /E- writes; -1 when there is no standard output
  // Test seam: the run's accounted allocations ask it before they are made.
  bool (*refuse_allocation)(size_t size, int category) = nullptr;
};

// One whole run over the given console; returns the exit code.
int run_program(const std::vector<std::string>& args, console& con, const run_setup& setup = {});

// /E- is among the words: standard output is for the values, so the run has
// no screen.
bool exports_to_stdout(const std::vector<std::string>& args);

// Exposed for tests that drive a run's parts.
void read_arguments(const std::vector<std::string>& args);
[[noreturn]] void show_usage();
uint32_t choose_structure(const uint32_t* found, int count);

}  // namespace pv
