#include "fuzz/fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <utility>

#include "bcf/bcf.h"
#include "bms/bms.h"
#include "console/keys.h"
#include "driver/driver.h"
#include "image/file.h"
#include "support/base.h"
#include "support/fileio.h"
#include "support/util.h"
#include "testlib/elf_file.h"
#include "testlib/harness.h"
#include "testlib/temp_dir.h"

namespace pv::fuzz {

namespace {

namespace fs = std::filesystem;

// A fault of the fuzzing itself, not of the program: stop at once.
[[noreturn]] void give_up(const std::string& what) {
  std::fprintf(stderr, "fuzz workspace: %s\n", what.c_str());
  std::abort();
}

std::string read_whole(const fs::path& name) {
  std::ifstream in(name, std::ios::binary);
  if (!in) give_up("cannot read " + name.string());
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The sample's values as the program writes them, from a run of its own.
std::string sample_bms() {
  testing::test_run run({.batch = true});
  try {
    read_image("SAMPLE.DAT");
    loaded_image& img = the_image();
    if (find_structures(img.found) != 1) give_up("the sample has no single structure");
    img.tzr_buf = img.found[0];
    decode_header(img.tzr_buf);
    read_description("@0102.BCF");
    std::unique_ptr<out_file> out = out_file::create("SAMPLE.BMS");
    if (!out || !write_bms(*out) || !out->commit()) give_up("cannot write SAMPLE.BMS");
  } catch (const program_exit&) {
    give_up("the sample does not load: " + run.batch_text());
  }
  return read_whole("SAMPLE.BMS");
}

struct workspace_state {
  explicit workspace_state(const std::string& base)
      : dir({.base = base, .prefix = "palvane-fuzz"}) {}
  testing::temp_dir dir;
  std::vector<std::pair<std::string, std::string>> files;  // name, bytes
  std::set<std::string> names;
};

// TMPDIR where it is set; else memory-backed where there is such a folder,
// since every input writes files.
std::string workspace_base() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? tmp : access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
}

workspace_state* workspace_made = nullptr;

// A target that crashes does not get here: its workspace stays to be seen.
void remove_workspace() {
  delete workspace_made;
  workspace_made = nullptr;
}

workspace_state* make_workspace() {
  auto* w = new workspace_state(workspace_base());
  if (chdir(w->dir.path().c_str()) != 0) give_up("cannot enter " + w->dir.path());
  std::string command = std::string("'") + PALVANE_MKSAMPLE + "' SAMPLE.DAT";
  if (std::system(command.c_str()) != 0) give_up("mksample failed");
  fs::path samples = fs::path(PALVANE_SOURCE_DIR) / "samples";
  w->files = {{"SAMPLE.DAT", read_whole("SAMPLE.DAT")},
              {"@0102.BCF", read_whole(samples / "@0102.BCF")},
              {"COMMON.INC", read_whole(samples / "COMMON.INC")},
              {"EXE", testing::minimal_elf()}};
  for (auto& [name, bytes] : w->files) write_file(name, bytes);
  w->files.emplace_back("SAMPLE.BMS", sample_bms());
  for (auto& f : w->files) w->names.insert(f.first);
  workspace_made = w;
  std::atexit(remove_workspace);
  return w;
}

workspace_state& ws() {
  static workspace_state* w = make_workspace();
  return *w;
}

// Where batch runs write their messages: nowhere, unless PALVANE_FUZZ_SHOW
// is set to see what a reproducer does.
FILE* batch_stream() {
  static FILE* f = std::getenv("PALVANE_FUZZ_SHOW") ? stderr : std::fopen("/dev/null", "w");
  return f;
}

}  // namespace

const std::string& workspace() {
  return ws().dir.path();
}

void write_file(const std::string& name, std::string_view bytes) {
  int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return;  // a name that cannot be a file here (".", "..")
  for (size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) give_up("cannot write " + name);
    done += size_t(n);
  }
  ::close(fd);
}

void restore_workspace() {
  workspace_state& w = ws();
  std::error_code ec;
  for (auto& e : fs::directory_iterator(w.dir.path(), ec))
    if (!w.names.count(e.path().filename().string())) fs::remove_all(e.path(), ec);
  for (auto& [name, bytes] : w.files) {
    fs::remove_all(name, ec);  // whatever took the name, it is a file again
    write_file(name, bytes);
  }
}

int run(const std::vector<std::string>& args, console& con, const std::string& own_exe) {
  workspace();
  run_setup setup;
  setup.own_exe = own_exe;
  setup.batch_out = batch_stream();
  setup.export_out = fileno(setup.batch_out);  // what /E- writes goes there too
  return run_program(args, con, setup);
}

int run_batch(const std::vector<std::string>& args, const std::string& own_exe) {
  memory_console con(memory_console::options{true, true});
  return run(args, con, own_exe);
}

script_console::script_console(const uint8_t* data, size_t size) {
  for (size_t i = 0; i < size; ++i) push_key(key_of_byte(data[i]));
}

uint16_t script_console::read_key() {
  idle_polls_ = 0;
  if (keys_left()) return memory_console::read_key();
  constexpr int TAIL_KEYS = 64;
  if (tail_ < TAIL_KEYS) return tail_++ % 2 == 0 ? KC_ESC : key_for_char('Y');
  // Every window gives way to ESC, and the quit question to Y: a run that
  // takes all these keys without ending holds the user in it.
  std::fprintf(stderr, "fuzz: %d keys of ESC and Y did not end the run\n", TAIL_KEYS);
  std::abort();
}

// Printable and control bytes type their character; bytes from 80h on are
// the keys that type none.
uint16_t script_console::key_of_byte(uint8_t byte) {
  static constexpr uint16_t keys[] = {
      KC_F1,   KC_F2,    KC_F3,        KC_F4,    KC_F5,   KC_F6,        KC_F7,
      KC_F8,   KC_F9,    KC_F10,       KC_F11,   KC_F12,  KC_UP,        KC_DOWN,
      KC_LEFT, KC_RIGHT, KC_HOME,      KC_END,   KC_PGUP, KC_PGDN,      KC_INS,
      KC_DEL,  KC_TAB,   KC_SHIFT_TAB, KC_ENTER, KC_ESC,  KC_BACKSPACE, KC_CTRL_END};
  if (byte >= 0x80) return keys[(byte - 0x80) % std::size(keys)];
  if (byte == '/' || byte == '\\') byte = '_';
  return key_for_char(byte);
}

namespace {

// Only letters, digits, '_' and '.', as an include name is read.
std::string include_name(std::string_view text) {
  std::string name(text.substr(0, 59));
  for (char& c : name)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.')) c = '_';
  return name.empty() ? "EMPTY.INC" : name;
}

}  // namespace

void write_description_files(std::string_view in) {
  std::string name = "@0102.BCF";
  size_t start = 0;
  for (size_t at = 0; at + 1 < in.size(); ++at) {
    if (in[at] != '%' || in[at + 1] != '%' || (at > 0 && in[at - 1] != '\n')) continue;
    write_file(name, in.substr(start, at - start));
    size_t end = in.find('\n', at);
    if (end == std::string_view::npos) end = in.size();
    name = include_name(in.substr(at + 2, end - at - 2));
    start = at = std::min(end + 1, in.size());
  }
  write_file(name, in.substr(start));
}

std::vector<std::string> split_words(const uint8_t* data, size_t size) {
  std::vector<std::string> words(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      words.emplace_back();
      continue;
    }
    char c = char(data[i]);
    // An option's own slash stays; no other may lead out of the workspace.
    if (c == '\\' || (c == '/' && !words.back().empty())) c = '_';
    words.back() += c;
  }
  return words;
}

}  // namespace pv::fuzz
