#include "support/alloc.h"

#include <sanitizer/asan_interface.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/base.h"
#include "support/state.h"

namespace pv {

// Every block carries a header that links it into its run's list of live blocks.
struct alignas(alignof(std::max_align_t)) block_header {
  block_header* prev;
  block_header* next;
  void* mapping;  // a large block's own mapping; nullptr for a malloc'ed one
  size_t mapping_length;
};

namespace {

// Blocks of a huge page or more (the image) get a mapping of their own on a
// 2 MiB boundary, so that the kernel may back them with huge pages: filling
// fresh 4 KiB pages costs one page fault each, about 1 ms per MiB.
constexpr size_t HUGE_PAGE = size_t(2) << 20;

size_t page_size() {
  static const size_t size = size_t(::sysconf(_SC_PAGESIZE));
  return size;
}

// The header ends one small page before the block, so that the block itself
// starts on the boundary. Under the sanitizer the slack round the block is
// poisoned, so that a read past the image is still caught.
block_header* map_block(size_t size) {
  size_t page = page_size();
  if (size > SIZE_MAX - 2 * HUGE_PAGE - 2 * page) return nullptr;
  size_t body = (size + page - 1) / page * page;
  size_t length = page + body;
  size_t reserved = length + HUGE_PAGE;
  void* raw = ::mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  auto base = uintptr_t(raw);
  uintptr_t block = (base + page + HUGE_PAGE - 1) & ~uintptr_t(HUGE_PAGE - 1);
  uintptr_t start = block - page, end = block + body;
  if (start > base) ::munmap(raw, start - base);
  if (base + reserved > end) ::munmap(reinterpret_cast<void*>(end), base + reserved - end);
#ifdef MADV_HUGEPAGE
  // Only a request: without huge pages the block is just as whole.
  ::madvise(reinterpret_cast<void*>(block), body, MADV_HUGEPAGE);
#endif
  auto* h = reinterpret_cast<block_header*>(block) - 1;
  h->mapping = reinterpret_cast<void*>(start);
  h->mapping_length = length;
  ASAN_POISON_MEMORY_REGION(h->mapping, uintptr_t(h) - start);
  ASAN_POISON_MEMORY_REGION(reinterpret_cast<void*>(block + size), body - size);
  return h;
}

void release_block(block_header* h) {
  if (!h->mapping) {
    std::free(h);
    return;
  }
  ASAN_UNPOISON_MEMORY_REGION(h->mapping, h->mapping_length);
  ::munmap(h->mapping, h->mapping_length);
}

// A block of its own mapping from a huge page up, else a malloc'ed one.
block_header* obtain_block(size_t size) {
  if (size >= HUGE_PAGE) return map_block(size);
  auto* h = static_cast<block_header*>(std::malloc(sizeof(block_header) + size));
  if (h) h->mapping = nullptr;
  return h;
}

}  // namespace

// The blocks of the categories that last the run (the model's records and
// texts) are cut from chunks: a description's many small blocks then lie
// packed in the order made, with no header and no malloc of their own.
struct alignas(alignof(std::max_align_t)) arena_chunk {
  arena_chunk* older;
  block_header* block;  // the chunk's own block
  size_t length;        // of the block, this record included
  char* end;
};

namespace {

// Chunks grow from the first size to the largest, each twice the last. A
// block over SMALL_BLOCK is malloc'ed: it could leave much of a chunk unused.
constexpr size_t FIRST_CHUNK = size_t(64) << 10;
constexpr size_t LARGEST_CHUNK = HUGE_PAGE;
constexpr size_t SMALL_BLOCK = FIRST_CHUNK / 16;

// The categories released singly while the run goes on (the image, windows
// and their cells, the registry, temporary texts, pages left without lines)
// keep blocks of their own, so that their room comes back.
bool lasts_the_run(int category) {
  switch (category) {
    case CAT_TEMPORARY:
    case CAT_WINDOW:
    case CAT_SCREEN_ARRAY:
    case CAT_IMAGE:
    case CAT_REGISTRY:
    case CAT_PAGE:
      return false;
    default:
      return true;
  }
}

constexpr size_t ALIGNMENT = alignof(std::max_align_t);

// A new chunk with room for size bytes; false when there is no memory.
bool add_chunk(alloc_state& st, size_t size) {
  size_t length = st.chunks ? std::min(2 * st.chunks->length, LARGEST_CHUNK) : FIRST_CHUNK;
  length = std::max(length, sizeof(arena_chunk) + size);
  block_header* h = obtain_block(length);
  if (!h) return false;
  auto* c = new (h + 1) arena_chunk{st.chunks, h, length, reinterpret_cast<char*>(h + 1) + length};
  st.chunks = c;
  st.arena_next = reinterpret_cast<char*>(c + 1);
  // Room not yet handed out is out of bounds.
  ASAN_POISON_MEMORY_REGION(st.arena_next, size_t(c->end - st.arena_next));
  return true;
}

void* arena_block(alloc_state& st, size_t size) {
  size_t room = (std::max<size_t>(size, 1) + ALIGNMENT - 1) & ~(ALIGNMENT - 1);
  if (!st.chunks || size_t(st.chunks->end - st.arena_next) < room)
    if (!add_chunk(st, room)) return nullptr;
  char* block = st.arena_next;
  st.arena_next += room;
  ASAN_UNPOISON_MEMORY_REGION(block, size);
  return block;
}

bool in_arena(const alloc_state& st, const void* block) {
  auto* p = static_cast<const char*>(block);
  for (const arena_chunk* c = st.chunks; c; c = c->older)
    if (p >= reinterpret_cast<const char*>(c + 1) && p < c->end) return true;
  return false;
}

}  // namespace

alloc_state::~alloc_state() {
  while (live) {
    block_header* h = live;
    live = h->next;
    release_block(h);
  }
  while (chunks) {
    arena_chunk* c = chunks;
    chunks = c->older;
    ASAN_UNPOISON_MEMORY_REGION(c + 1, size_t(c->end - reinterpret_cast<char*>(c + 1)));
    release_block(c->block);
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

uint32_t allocated_total(int category) {
  return total_of(category);
}

void set_allocation_refusal(refusal_fn fn) {
  the<alloc_state>().refuse = fn;
}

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
  if (size <= SMALL_BLOCK && lasts_the_run(category)) return arena_block(st, size);
  block_header* h = obtain_block(size);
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
  if (in_arena(st, block)) {
    // Its room comes back with the run's; until then a use of it is caught.
    ASAN_POISON_MEMORY_REGION(block, size);
    return;
  }
  block_header* h = static_cast<block_header*>(block) - 1;
  if (h->prev)
    h->prev->next = h->next;
  else
    st.live = h->next;
  if (h->next) h->next->prev = h->prev;
  release_block(h);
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

void* table_memory(size_t size) {
  if (have<alloc_state>()) {
    const alloc_state& st = the<alloc_state>();
    if (st.refuse && st.refuse(size, TABLE_MEMORY)) throw std::bad_alloc();
  }
  void* block = nullptr;
  if (size >= HUGE_PAGE) {
    if (block_header* h = map_block(size)) block = h + 1;
  } else {
    block = std::malloc(size ? size : 1);
  }
  if (!block) throw std::bad_alloc();
  return block;
}

void release_table_memory(void* block, size_t size) {
  if (size >= HUGE_PAGE)
    release_block(static_cast<block_header*>(block) - 1);
  else
    std::free(block);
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
