// The whole program in batch mode, as a script would run it.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "console/console.h"
#include "driver/driver.h"

namespace pv::testing {

struct run_result {
  int code;
  std::string err;  // what the run wrote to standard error
};

inline run_result run_batch(const std::vector<std::string>& args, const run_setup& base = {}) {
  memory_console con(memory_console::options{true, true});
  FILE* err = tmpfile();
  run_setup setup = base;
  setup.batch_out = err;
  int code = run_program(args, con, setup);
  std::string text;
  rewind(err);
  for (int c; (c = fgetc(err)) != EOF;) text += char(c);
  fclose(err);
  return {code, text};
}

// The descriptors open in this process: a run that ends early must not
// leave a file open.
inline size_t open_descriptors() {
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) n += !e.path().empty();
  return n;
}

}  // namespace pv::testing
