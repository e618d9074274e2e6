// A fixed moment for the patch stamp, apart from the sample so that tests
// below the description reader can use it.
#pragma once

#include <ctime>

namespace pv::testing {

// 23 March 1995, 15:07:08, for set_local_time_source.
inline bool march_1995(std::tm& t) {
  t = {};
  t.tm_year = 95;
  t.tm_mon = 2;
  t.tm_mday = 23;
  t.tm_hour = 15;
  t.tm_min = 7;
  t.tm_sec = 8;
  return true;
}

}  // namespace pv::testing
