// Screens and texts compared with files under tests/golden. A change that is
// meant rewrites them: PALVANE_REWRITE_GOLDENS=1 make test, then review the
// diff before committing it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace pv::testing {

inline std::string golden_path(const std::string& name) {
  return std::string(PALVANE_SOURCE_DIR) + "/tests/golden/" + name;
}

inline bool rewriting_goldens() {
  const char* v = std::getenv("PALVANE_REWRITE_GOLDENS");
  return v && *v && std::string(v) != "0";
}

// The golden text of that name; a missing file fails the test.
inline std::string golden(const std::string& name) {
  std::ifstream in(golden_path(name), std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "no golden file " << golden_path(name)
                  << " (PALVANE_REWRITE_GOLDENS=1 writes it)";
    return {};
  }
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Compares actual with the golden file, or writes it when rewriting.
inline void expect_golden(const std::string& name, const std::string& actual) {
  if (rewriting_goldens()) {
    std::ofstream out(golden_path(name), std::ios::binary | std::ios::trunc);
    out << actual;
    if (!out) ADD_FAILURE() << "unable to write " << golden_path(name);
    return;
  }
  EXPECT_EQ(golden(name), actual) << "golden file " << golden_path(name);
}

}  // namespace pv::testing
