#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "console/console.h"
#include "driver/driver.h"

int main(int argc, char** argv) {
  pv::install_signal_handlers();
  std::vector<std::string> args(argv, argv + argc);
  // Without a terminal on both ends there is no screen: batch mode.
  bool batch = !isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO);
  std::unique_ptr<pv::console> con;
  if (batch)
    con = std::make_unique<pv::memory_console>(pv::memory_console::options{true, true});
  else
    con = pv::open_terminal_console();
  int code = pv::run_program(args, *con);
  pv::restore_terminal();
  return code;
}
