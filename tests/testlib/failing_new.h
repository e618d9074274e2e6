// operator new of a test program that links this, which a test can make fail:
// while armed it counts its calls, and the fail_at-th (from 1) throws
// std::bad_alloc.
#pragma once

namespace pv::testing::failing_new {
extern long calls;
extern long fail_at;
extern bool armed;
}  // namespace pv::testing::failing_new
