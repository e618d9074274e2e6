#include <unistd.h>

#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "console/console.h"
#include "driver/driver.h"

int main(int argc, char** argv) {
  pv::install_signal_handlers();
  int code;
  try {
    std::vector<std::string> args(argv, argv + argc);
    // Without a terminal on both ends there is no screen: batch mode.
    bool batch = !isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO);
    std::unique_ptr<pv::console> con;
    if (batch)
      con = std::make_unique<pv::memory_console>(pv::memory_console::options{true, true});
    else
      con = pv::open_terminal_console();
    code = pv::run_program(args, *con);
  } catch (const std::bad_alloc&) {
    // Before a run or after it: nothing to put right but the terminal.
    pv::restore_terminal();
    std::fputs("Unable to allocate memory\n", stderr);
    code = 3;
  }
  pv::restore_terminal();
  return code;
}
