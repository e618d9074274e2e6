#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "console/console.h"
#include "driver/driver.h"

namespace {

// A standard descriptor the run was started without is held on /dev/null,
// so that no file the run opens takes its number and gets what was meant
// for it. False when standard output was one of them.
bool hold_closed_standard_descriptors() {
  bool had_stdout = fcntl(STDOUT_FILENO, F_GETFD) != -1;
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) continue;
    int null = open("/dev/null", O_RDWR);
    if (null >= 0 && null != fd) {
      dup2(null, fd);
      close(null);
    }
  }
  return had_stdout;
}

}  // namespace

int main(int argc, char** argv) {
  pv::install_signal_handlers();
  bool have_stdout = hold_closed_standard_descriptors();
  int code;
  try {
    std::vector<std::string> args(argv, argv + argc);
    // Without a terminal on both ends there is no screen: batch mode. Values
    // written to standard output leave no room for a screen either.
    bool batch = !isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO) || pv::exports_to_stdout(args) ||
                 pv::asks_for_version(args);
    std::unique_ptr<pv::console> con;
    if (batch)
      con = std::make_unique<pv::memory_console>(pv::memory_console::options{true, true});
    else
      con = pv::open_terminal_console();
    pv::run_setup setup;
    setup.export_out = have_stdout ? STDOUT_FILENO : -1;
    code = pv::run_program(args, *con, setup);
  } catch (const std::bad_alloc&) {
    // Before a run or after it: nothing to put right but the terminal.
    pv::restore_terminal();
    std::fputs("Unable to allocate memory\n", stderr);
    code = 3;
  }
  pv::restore_terminal();
  return code;
}
