// What the editor tests share: a page-like window over the memory console,
// key scripts, exactly sized field storage and a field class that records
// its calls.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "screen/cfl.h"
#include "screen/edit.h"
#include "screen/field.h"
#include "support/alloc.h"
#include "support/base.h"
#include "testlib/harness.h"

namespace pv::testing {

// One item of a key script: a text typed key by key, or one key code.
struct typed {
  std::vector<uint16_t> codes;
  typed(const char* text) {
    for (const char* c = text; *c; ++c) codes.push_back(key_for_char(uint8_t(*c)));
  }
  typed(uint16_t code) : codes{code} {}
};

inline std::vector<uint16_t> keys(std::initializer_list<typed> items) {
  std::vector<uint16_t> out;
  for (const typed& t : items) out.insert(out.end(), t.codes.begin(), t.codes.end());
  return out;
}

// Storage of exactly the field's size, so that a write past it is caught.
class storage {
 public:
  explicit storage(size_t size) : size_(size), bytes_(new uint8_t[size ? size : 1]) {
    std::memset(bytes_.get(), 0, size ? size : 1);
  }
  uint8_t* data() { return bytes_.get(); }
  size_t size() const { return size_; }
  std::vector<uint8_t> bytes() const { return {bytes_.get(), bytes_.get() + size_}; }
  void set(const std::vector<uint8_t>& b) { std::memcpy(bytes_.get(), b.data(), b.size()); }

 private:
  size_t size_;
  std::unique_ptr<uint8_t[]> bytes_;
};

// What the hooks of recording_class saw, in order.
struct hook_log {
  std::vector<std::string> calls;
  std::vector<uint16_t> keys;
  memory_console* con = nullptr;
  std::vector<uint16_t> shapes;  // the cursor shape at each on_key
  std::function<void()> each_key;
  int helps = 0;
  std::vector<const line*> lines;  // the line each hook was given
};
inline hook_log* hooks_seen = nullptr;

inline const field_class recording_class = {
    [](field*, line* l) {
      hooks_seen->calls.push_back("enter");
      hooks_seen->lines.push_back(l);
    },
    [](field*, line* l) {
      hooks_seen->calls.push_back("store");
      hooks_seen->lines.push_back(l);
    },
    [](field*, line* l, uint16_t key) {
      hooks_seen->keys.push_back(key);
      hooks_seen->lines.push_back(l);
      if (hooks_seen->con) hooks_seen->shapes.push_back(hooks_seen->con->cursor_shape());
      if (hooks_seen->each_key) hooks_seen->each_key();
    },
    [](field*, line* l) {
      hooks_seen->calls.push_back("help");
      hooks_seen->lines.push_back(l);
      ++hooks_seen->helps;
    },
    nullptr,
};

class editing : public ::testing::Test {
 protected:
  static constexpr int CAPACITY = 16;
  static constexpr uint8_t FIELD_COLOUR = 0x0E;
  static constexpr uint8_t EDIT_COLOUR = 0x74;  // colour_table entry 3

  editing() {
    attach_console(&con);
    entries.assign(CAPACITY + 2, registry_entry{0, nullptr});
    entries[0] = {REG_HEADER, nullptr};
    entries[1] = {REG_END, nullptr};
    reg = {entries.data(), CAPACITY, 0x0E};
    clear_screen(0x0E);
    // The page windows' place: rows 3-20, columns 1-78.
    win = open_window(3, 1, 20, 78, FIELD_COLOUR, 1, 0x03, -1, nullptr, &reg);
    log.con = &con;
    hooks_seen = &log;
  }
  ~editing() override { hooks_seen = nullptr; }

  void script(const std::vector<uint16_t>& codes) {
    for (uint16_t k : codes) con.push_key(k);
  }
  // Screen text of the field's cells.
  std::string cells(const field& f, int n) const {
    std::string out;
    for (int i = 0; i < n; ++i)
      out += char(con.char_at(win->top + f.fld_row, win->left + f.fld_col + i));
    return out;
  }
  uint8_t attr_of(const field& f, int i = 0) const {
    return con.attr_at(win->top + f.fld_row, win->left + f.fld_col + i);
  }

  started_run<layer::screen> run_;
  memory_console con;
  std::vector<registry_entry> entries;
  registry_record reg{};
  window* win = nullptr;
  hook_log log;
};

}  // namespace pv::testing
