// The run: the command line, the order of a run, choosing the structure.
#pragma once

#include <string>
#include <vector>

#include "console/console.h"
#include "driver/start.h"

namespace pv {

// One whole run over the given console; returns the exit code.
int run_program(const std::vector<std::string>& args, console& con, const run_setup& setup = {});

// /E- is among the words: standard output is for the values, so the run has
// no screen.
bool exports_to_stdout(const std::vector<std::string>& args);
// --version is among the words: the run only writes the title on standard
// output, so it needs no screen either.
bool asks_for_version(const std::vector<std::string>& args);

}  // namespace pv
