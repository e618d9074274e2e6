// The accounted allocator: every block is counted in one of 31 categories.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

namespace pv {

enum alloc_category : int {
  CAT_TEMPORARY = 0x00,
  CAT_WINDOW = 0x01,
  CAT_SCREEN_ARRAY = 0x02,
  CAT_IMAGE = 0x03,
  CAT_REGISTRY = 0x04,
  CAT_BOUND = 0x05,
  CAT_ALLOCSTR = 0x06,
  CAT_IDAUX = 0x07,
  CAT_STRING = 0x08,
  CAT_TEMP_STRING = 0x09,
  CAT_DATA_LIST = 0x0A,
  CAT_PROMPT = 0x0B,
  CAT_LINE = 0x0C,
  CAT_FIELD = 0x0D,
  CAT_FIELDS = 0x0E,
  CAT_LIST = 0x0F,
  CAT_MEMBER = 0x10,
  CAT_CHECKSUM = 0x11,
  CAT_IDAUX_ARRAYS = 0x12,
  CAT_PAGE = 0x13,
  CAT_FIX_LIST = 0x14,
  CAT_TEXTLINES = 0x15,
  CAT_FDISK = 0x16,
  CAT_RAW = 0x17,
  CAT_FORMATTED = 0x18,
  CAT_VIDTABLE = 0x19,
  CAT_VID3TABLE = 0x1A,
  CAT_BYTETABLE = 0x1B,
  CAT_DIRECTTABLE = 0x1C,
  CAT_INDEXEDTABLE = 0x1D,
  CAT_TABLE_COPIES = 0x1E,
  ALLOC_CATEGORIES = 31
};

// What the run has asked of the category so far (the memory report's figure).
uint32_t allocated_total(int category);

// Test seam: when set and it answers true, the allocation fails. The lookup
// tables' memory asks it with TABLE_MEMORY for the category.
using refusal_fn = bool (*)(size_t size, int category);
void set_allocation_refusal(refusal_fn fn);

// Installed by the messages layer: the out-of-memory report. Never returns.
using out_of_memory_fn = void (*)();
void set_out_of_memory_hook(out_of_memory_fn fn);
[[noreturn]] void report_out_of_memory();

void* acct_alloc(size_t size, int category);  // nullptr on failure
void acct_free(void* block, size_t size, int category);
void* alloc_mem(size_t size, int category);  // never returns nullptr
void* alloc_zeroed(size_t size, int category);
char* allocstr(const char* text);  // category 06
void zero_fill(void* block, size_t count);

// Memory outside the accounts, for the lookup tables: from a huge page up a
// mapping of its own, which the kernel may back with huge pages, so that a
// probe into a large table costs no page walk. Throws std::bad_alloc when
// there is none.
constexpr int TABLE_MEMORY = -1;
void* table_memory(size_t size);
void release_table_memory(void* block, size_t size);

// A zero-filled plain record of the model or the screen library.
template <class T>
T* alloc_record(int category) {
  static_assert(std::is_trivially_destructible_v<T>);
  return new (alloc_zeroed(sizeof(T), category)) T{};
}

template <class T>
void free_record(T* record, int category) {
  acct_free(record, sizeof(T), category);
}

}  // namespace pv
