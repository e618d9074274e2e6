// The driver's run state and the steps of a run that its tests drive one by
// one: only the driver and its tests see them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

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
  int export_fd = -1;         // where /E- writes
  FILE* batch_out = nullptr;  // standard error, where batch messages go
  bool compare_flag = false;  // /C: the values compared with another image's
  std::string compared_name;
  // The comparison of a run with a screen, written once the screen is put back.
  std::string deferred_report;
  bool override_flag = false;
  bool info_flag = false;
  bool kill_flag = false;
  bool d_flag = false;
  bool search_dir_given = false;
  std::string bcfname;
};

// The steps that tests drive one by one.
void read_arguments(const std::vector<std::string>& args);
// Ends the run with the code: 3 after a bad command line or /?, 0 when
// asked for by --help.
[[noreturn]] void show_usage(int code = 3);
uint32_t choose_structure(const uint32_t* found, int count);

}  // namespace pv
