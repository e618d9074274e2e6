// The support layer's run state: only this layer and its tests see it.
#pragma once

#include <string>
#include <vector>

#include "support/alloc.h"
#include "support/run_files.h"

namespace pv {

struct block_header;
struct arena_chunk;

// The model is never freed while the run lasts; the blocks still held when
// the run's state goes are released then, so that many runs fit one process.
struct alloc_state {
  uint32_t alloc_totals[ALLOC_CATEGORIES] = {};
  refusal_fn refuse = nullptr;
  block_header* live = nullptr;
  arena_chunk* chunks = nullptr;  // the newest first
  char* arena_next = nullptr;     // the newest chunk's first free byte

  alloc_state() = default;
  alloc_state(const alloc_state&) = delete;
  alloc_state& operator=(const alloc_state&) = delete;
  ~alloc_state();
};

struct file_name_state {
  std::string search_dir;  // from /S; empty when not given
};

struct run_files_state {
  std::vector<run_file> files;
};

}  // namespace pv
