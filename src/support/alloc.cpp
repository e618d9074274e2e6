#include "support/alloc.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/base.h"

namespace pv {

// Every block carries a header that links it into its run's list of live blocks.
struct alignas(alignof(std::max_align_t)) block_header {
  block_header* prev;
  block_header* next;
};

alloc_state::~alloc_state() {
  while (live) {
    block_header* h = live;
    live = h->next;
    std::free(h);
  }
}

namespace {

out_of_memory_fn oom_hook = nullptr;

uint32_t& total_of(int category) {
  // A category outside the table is a programming error; counting it would
  // write past the totals.
  if (category < 0 || category >= ALLOC_CATEGORIES) {
    std::fprintf(stderr, "palvane: allocation category %d does not exist\n", category);
    std::abort();
  }
  return the<alloc_state>().alloc_totals[category];
}

}  // namespace

void set_out_of_memory_hook(out_of_memory_fn fn) {
  oom_hook = fn;
}

void report_out_of_memory() {
  if (oom_hook) oom_hook();
  // Without the messages layer (or should its report come back), the plain
  // console report.
  std::fputs("Unable to allocate memory\n", stderr);
  leave_program(3);
}

void* acct_alloc(size_t size, int category) {
  // The total is counted before the attempt, so that it grows even when
  // the allocation fails.
  total_of(category) += uint32_t(size);
  alloc_state& st = the<alloc_state>();
  if (st.refuse && st.refuse(size, category)) return nullptr;
  if (size > SIZE_MAX - sizeof(block_header)) return nullptr;
  auto* h = static_cast<block_header*>(std::malloc(sizeof(block_header) + size));
  if (!h) return nullptr;
  h->prev = nullptr;
  h->next = st.live;
  if (st.live) st.live->prev = h;
  st.live = h;
  return h + 1;
}

void acct_free(void* block, size_t size, int category) {
  total_of(category) -= uint32_t(size);
  if (!block) return;
  alloc_state& st = the<alloc_state>();
  block_header* h = static_cast<block_header*>(block) - 1;
  if (h->prev)
    h->prev->next = h->next;
  else
    st.live = h->next;
  if (h->next) h->next->prev = h->prev;
  std::free(h);
}

void* alloc_mem(size_t size, int category) {
  if (size == 0) size = 1;
  void* block = acct_alloc(size, category);
  if (!block) report_out_of_memory();
  return block;
}

void* alloc_zeroed(size_t size, int category) {
  void* block = alloc_mem(size, category);
  zero_fill(block, size);
  return block;
}

char* allocstr(const char* text) {
  size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(alloc_mem(n, CAT_ALLOCSTR));
  std::memcpy(copy, text, n);
  return copy;
}

void zero_fill(void* block, size_t count) {
  if (count) std::memset(block, 0, count);
}

}  // namespace pv
