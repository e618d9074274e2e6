#include "bind/bind.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "bind/elf_content.h"
#include "bind/state.h"
#include "messages/messages.h"
#include "screen/cfl.h"
#include "support/alloc.h"
#include "support/base.h"
#include "support/run_files.h"
#include "support/util.h"

namespace pv {

namespace {

bind_state& bs() {
  return the<bind_state>();
}

uint16_t le16(const uint8_t* p) {
  return uint16_t(p[0] | p[1] << 8);
}

[[noreturn]] void no_own_exe() {
  fatal("Unable to open my own .EXE file '%s'!", bs().progname.c_str());
}

[[noreturn]] void not_created(const std::string& name, const file_error& why) {
  fatal("Can't create new file '%s'.\\n%s", name.c_str(), reason_sentence(why).c_str());
}

// The copy never takes the place of a file the run reads: the image it is
// to edit, the description, an include, the executable it is made from.
// Before the replace question this knows the image and the executable; the
// description and its includes are known by the end of the binding.
void refuse_files_of_the_run(const std::string& output) {
  const run_file* f = run_file_named(output);
  if (!f || !read_by_run(f->role)) return;
  binder& c = bs().copy;
  if (c.out) {
    set_binding_sink(nullptr);
    c.out->discard();
    c.out.reset();
  }
  fatal("Can't create new file '%s'; it is %s.", output.c_str(), role_text(f->role));
}

// The executable's content, up to where records would follow, into out.
// The buffer is the largest that can be had, halving from 32000 bytes.
bool copy_content(in_file& exe, uint64_t end, out_file& out) {
  size_t size = COPY_BUFFER_SIZE;
  void* block = nullptr;
  while (size > 0 && !(block = acct_alloc(size, CAT_TEMPORARY))) {
    // A refused size counts in the total; the run goes on, so it is taken back.
    acct_free(nullptr, size, CAT_TEMPORARY);
    size /= 2;
  }
  unsigned char small[100];
  unsigned char* buf = block ? static_cast<unsigned char*>(block) : small;
  if (!block) size = sizeof small;
  exe.seek(0);
  bool read_ok = true, written = true;
  for (uint64_t done = 0; read_ok && written && done < end;) {
    size_t want = size_t(std::min<uint64_t>(size, end - done));
    size_t got = exe.read(buf, want);
    read_ok = got == want;  // else the file shrank, or a read failed
    written = out.write(buf, got);
    done += got;
  }
  if (block) acct_free(block, size, CAT_TEMPORARY);
  if (!read_ok) {
    out.discard();
    no_own_exe();
  }
  return written;
}

}  // namespace

// ---- reading

bool bound_reader::read_record() {
  record_start_ = exe->tell();
  uint8_t head[4];
  if (exe->read(head, sizeof head) != sizeof head) return false;
  type = le16(head);
  length = le16(head + 2);
  if (length >= RECORD_BUFFER_SIZE) return false;
  return exe->read(buffer, length) == length;
}

// The description ends where its records do; said once, though a lookahead
// may come back to the place.
uint16_t bound_reader::broken_record() {
  exe->seek(record_start_);
  if (!broken_shown_) {
    broken_shown_ = true;
    show_error("The bound description is damaged at offset %llu; it ends there.",
               (unsigned long long)record_start_);
  }
  return REC_END;
}

uint16_t bound_reader::read_bound_token(char* text) {
  text[0] = 0;
  if (!read_record()) return broken_record();
  if (type == REC_WORD || type == REC_STRING) {
    // The text and its NUL fit the token; a longer record is broken.
    const char* data = reinterpret_cast<const char*>(buffer);
    size_t n = strnlen(data, length);
    if (length > TOKEN_SIZE || n > size_t(TOKEN_SIZE - 1)) return broken_record();
    std::memcpy(text, data, n);
    text[n] = 0;
  }
  return type;
}

uint64_t bound_reader::bound_position() {
  return exe->tell();
}

void bound_reader::seek_bound(uint64_t position) {
  exe->seek(position);
}

void start_bind(run_context& ctx) {
  ctx.add<bind_state>();
}

void set_bind_program(const std::string& own_exe, const std::string& progname) {
  bs().own_exe = own_exe;
  bs().progname = progname;
}

uint16_t have_bound_data(std::string& image_name) {
  bind_state& b = bs();
  bound_reader& r = b.reader;
  r.buffer = static_cast<uint8_t*>(alloc_zeroed(RECORD_BUFFER_SIZE, CAT_BOUND));
  std::unique_ptr<in_file> exe = in_file::open(b.own_exe);
  if (!exe) no_own_exe();
  note_run_file(ROLE_EXECUTABLE, b.progname, exe->identity());
  std::optional<uint64_t> end = elf_content_end(*exe);
  // A read that failed says nothing of what the executable carries: taken
  // as no records, a bound copy would go looking for description files.
  if (exe->failed()) no_own_exe();
  if (!end) return 0;
  exe->seek(*end);
  r.exe = std::move(exe);
  uint16_t version = 0;
  if (r.read_record() && r.type == REC_HEADER && r.length >= 2) version = le16(r.buffer);
  if (r.exe->failed()) no_own_exe();
  if (version == 0) {
    r.exe.reset();
    return 0;
  }
  const char* name = reinterpret_cast<const char*>(r.buffer + 2);
  size_t room = std::min<size_t>(r.length - 2, BOUND_NAME_SIZE - 1);
  image_name.assign(name, strnlen(name, room));
  set_bound_source(&r);
  return version;
}

// ---- binding

void binder::write_record(uint16_t type, const void* data, uint16_t length) {
  if (!out) return;
  PV_ASSERT(length < RECORD_BUFFER_SIZE);
  const uint8_t head[4] = {uint8_t(type), uint8_t(type >> 8), uint8_t(length),
                           uint8_t(length >> 8)};
  if (out->write(head, sizeof head) && (length == 0 || out->write(data, length))) return;
  // Nothing of a copy that could not be written stays behind.
  file_error why = out->error();
  out->discard();
  out.reset();
  set_binding_sink(nullptr);
  not_created(name, why);
}

void begin_binding(const std::string& name, const std::string& image_name, uint16_t structver) {
  bind_state& b = bs();
  binder& c = b.copy;
  // Messages name the copy as it is made: each folder as the disk spells it.
  const std::string output = resolve_name(name);
  // A version 0 header reads as no bound description at all.
  if (structver == 0)
    fatal("A structure of version 0 can't be bound; %s was not created.", output.c_str());
  // The copy could not find an image whose name its header has no room for.
  if (image_name.size() > BOUND_NAME_SIZE - 1)
    fatal(
        "The name of the binary file has %zu characters; a bound copy keeps at most %zu, so %s "
        "was not created.",
        image_name.size(), BOUND_NAME_SIZE - 1, output.c_str());
  refuse_files_of_the_run(output);
  if (!confirm_replace(output)) {
    // Nobody was asked in batch mode; the answer no needs its reason.
    if (batch_mode()) fatal("File %s already exists.  Not replaced.", output.c_str());
    fatal("Cancelled by operator");
  }
  file_error why;
  std::unique_ptr<out_file> out = create_file(output, &why);
  if (!out) not_created(output, why);

  std::unique_ptr<in_file> exe = in_file::open(b.own_exe);
  if (!exe) no_own_exe();
  // Records go where a bound copy's reader looks for them, whatever the
  // executable carries behind its content.
  std::optional<uint64_t> end = elf_content_end(*exe);
  struct stat st;
  if (!end || ::stat(exe->path().c_str(), &st) != 0) no_own_exe();
  if (!copy_content(*exe, *end, *out)) {
    why = out->error();
    out->discard();
    not_created(output, why);
  }
  exe.reset();
  out->give_mode(st.st_mode & 0777);
  out->give_time(st.st_mtim);

  c.out = std::move(out);
  c.name = output;
  set_binding_sink(&c);
  uint8_t header[HEADER_DATA_SIZE] = {uint8_t(structver), uint8_t(structver >> 8)};
  std::memcpy(header + 2, image_name.data(), std::min(image_name.size(), BOUND_NAME_SIZE - 1));
  c.write_record(REC_HEADER, header, HEADER_DATA_SIZE);
}

const std::string& end_binding() {
  binder& c = bs().copy;
  if (!c.out) return c.name;
  refuse_files_of_the_run(c.name);
  set_binding_sink(nullptr);
  bool ok = c.out->commit();
  file_error why = c.out->error();
  c.out.reset();
  if (!ok) not_created(c.name, why);
  return c.name;
}

}  // namespace pv
