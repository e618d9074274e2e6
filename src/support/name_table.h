// A table of named records in one flat array: a lookup in a long description
// costs about one cache miss, where a table of linked nodes costs several.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "support/alloc.h"
#include "support/util.h"

namespace pv {

// How names compare. A table's Names also says where a value keeps its name:
// static const char* name_of(V value).
struct exact_names {
  static size_t hash(std::string_view s) { return std::hash<std::string_view>{}(s); }
  static bool same(char a, char b) { return a == b; }
};

struct nocase_names {
  static size_t hash(std::string_view s) { return hash_nocase(s); }
  static bool same(char a, char b) { return ascii_lower(a) == ascii_lower(b); }
};

// The slots live in table memory.
template <class T>
struct table_allocator {
  using value_type = T;
  table_allocator() = default;
  template <class U>
  table_allocator(const table_allocator<U>&) {}
  T* allocate(size_t n) { return static_cast<T*>(table_memory(n * sizeof(T))); }
  void deallocate(T* p, size_t n) { release_table_memory(p, n * sizeof(T)); }
  bool operator==(const table_allocator&) const = default;
};

// V is a pointer to a record that holds its name, a C string; the table
// holds no copy of either. Each slot keeps its name's hash beside the
// value, so that a probe reads a record only when the hashes agree. Linear
// probing over a power-of-two size, doubled before it is three quarters full.
template <class V, class Names>
class name_table {
 public:
  // nullptr when no value has the name.
  V find(std::string_view name) const {
    if (slots_.empty()) return nullptr;
    size_t h = Names::hash(name);
    for (size_t i = home(h);; i = (i + 1) & (slots_.size() - 1)) {
      const slot& s = slots_[i];
      if (!s.value) return nullptr;
      if (s.hash == h && matches(Names::name_of(s.value), name)) return s.value;
    }
  }

  // Starts bringing the name's first slot into the cache.
  void prefetch(std::string_view name) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[home(Names::hash(name))]);
  }

  // No value of the same name may be in the table yet.
  void insert(V value) {
    if (4 * (count_ + 1) > 3 * slots_.size())
      resize(slots_.empty() ? MIN_SLOTS : 2 * slots_.size());
    place(slot{value, Names::hash(Names::name_of(value))});
    ++count_;
  }

  // Room for count values before the table grows.
  void reserve(size_t count) {
    size_t slots = slots_.empty() ? MIN_SLOTS : slots_.size();
    while (slots / 4 * 3 < count && slots < SIZE_MAX / 4) slots *= 2;
    if (slots > slots_.size()) resize(slots);
  }

  size_t size() const { return count_; }

 private:
  struct slot {
    V value = nullptr;  // nullptr: an empty slot
    size_t hash = 0;
  };
  static constexpr size_t MIN_SLOTS = 16;

  // The top bits of the hash times a Fibonacci multiplier: they depend on
  // every bit of the hash, where FNV-1a's low bits alone mix poorly.
  size_t home(size_t h) const { return size_t((uint64_t(h) * 0x9E3779B97F4A7C15ull) >> shift_); }

  // The walk stops at the stored name's end, whatever the key holds.
  static bool matches(const char* stored, std::string_view key) {
    for (char c : key) {
      if (!*stored || !Names::same(*stored, c)) return false;
      ++stored;
    }
    return !*stored;
  }

  void place(const slot& s) {
    size_t i = home(s.hash);
    while (slots_[i].value) i = (i + 1) & (slots_.size() - 1);
    slots_[i] = s;
  }

  void resize(size_t slots) {
    std::vector<slot, table_allocator<slot>> old(slots);
    old.swap(slots_);
    shift_ = 64;
    for (size_t n = slots; n > 1; n /= 2) --shift_;
    for (const slot& s : old)
      if (s.value) place(s);
  }

  std::vector<slot, table_allocator<slot>> slots_;
  size_t count_ = 0;
  int shift_ = 64;  // 64 less the bits of the slot count
};

}  // namespace pv
