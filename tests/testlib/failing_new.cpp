/*
 * Replaces global operator new and delete with malloc and free, counting allocations while armed
 * to make a chosen one throw.
 */
#include "testlib/failing_new.h"

#include <cstdlib>
#include <new>

namespace pv::testing::failing_new {
long calls = 0;
long fail_at = 0;
bool armed = false;
}  // namespace pv::testing::failing_new

namespace fn = pv::testing::failing_new;

void* operator new(size_t size) {
  if (fn::armed && ++fn::calls == fn::fail_at) throw std::bad_alloc();
  // malloc(0) may return null, which would pass for exhausted memory.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}

void operator delete(void* p) noexcept {
  std::free(p);
}

void operator delete(void* p, size_t) noexcept {
  std::free(p);
}
