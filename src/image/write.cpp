#include "image/write.h"

#include <algorithm>
#include <memory>

#include "image/file.h"
#include "image/state.h"
#include "messages/messages.h"
#include "support/base.h"
#include "support/util.h"

namespace pv {

namespace {

// The pieces the image is written in; a short one ends the write. A piece
// this large goes to the file without a copy through the write buffer.
constexpr uint32_t WRITE_PIECE = 1u << 20;

local_time_fn time_source = nullptr;

bool system_local_time(std::tm& out) {
  std::time_t now = std::time(nullptr);
  return localtime_r(&now, &out) != nullptr;
}

// Writes one stamp byte into the structure; a byte that would fall past the
// image (a stamp member at the very end) is left out.
void put_structure_byte(uint16_t offset, unsigned index, uint8_t value) {
  image_state& img = the<image_state>();
  uint64_t position = uint64_t(img.tzr_buf) + offset + index;
  if (position < img.image_length) img.image_buf[position] = value;
}

[[noreturn]] void bad_rule() {
  assertion_failed("FALSE", module_name(__FILE__), __LINE__);
}

void put_stamp(uint16_t offset, std::initializer_list<uint8_t> bytes) {
  if (offset == NOT_GIVEN) return;
  unsigned i = 0;
  for (uint8_t b : bytes) put_structure_byte(offset, i++, b);
}

}  // namespace

void set_local_time_source(local_time_fn fn) {
  time_source = fn;
}

void stamp_image() {
  const description& m = the_description();
  std::tm now{};
  bool have_time = (time_source ? time_source : system_local_time)(now);
  // Without a clock the old date and time stay; they are not replaced by a
  // made-up moment.
  if (have_time) {
    auto year = uint16_t(now.tm_year + 1900);
    put_stamp(m.ppdate_offset,
              {uint8_t(now.tm_mon + 1), uint8_t(now.tm_mday), uint8_t(year), uint8_t(year >> 8)});
    put_stamp(m.pptime_offset, {uint8_t(now.tm_hour), uint8_t(now.tm_min), uint8_t(now.tm_sec)});
  }
  put_stamp(m.ppcode_offset, {uint8_t(PATCH_CODE), uint8_t(PATCH_CODE >> 8)});
  put_stamp(m.ppver_offset, {uint8_t(PATCH_VERSION), uint8_t(PATCH_VERSION >> 8)});
}

void apply_checksums() {
  const description& m = the_description();
  image_state& img = the<image_state>();
  if (m.checksum_offset != NOT_GIVEN) {
    uint64_t at = uint64_t(img.tzr_buf) + m.checksum_offset;
    if (at < img.image_length) {
      img.image_buf[at] = 0;
      // A structure cut short by the end of the image is summed as far as it goes.
      uint64_t end = std::min<uint64_t>(uint64_t(img.tzr_buf) + img.structlen, img.image_length);
      uint8_t sum = 0;
      for (uint64_t i = img.tzr_buf; i < end; ++i) sum = uint8_t(sum + img.image_buf[i]);
      img.image_buf[at] = m.checksum_negated ? uint8_t(-sum) : sum;
    }
  }
  for (const checksum_record* r = m.first_checksum; r; r = r->next) apply_image_checksum(r);
}

void apply_image_checksum(const checksum_record* rule) {
  image_state& img = the<image_state>();
  if (img.image_length == 0) return;
  uint32_t last = img.image_length - 1;
  uint32_t start = std::min(rule->start, last);
  uint32_t end = std::min(rule->end, last);
  uint32_t at = std::min(rule->at, last);
  uint8_t* buf = img.image_buf;
  // The CHECKSUM statement refuses a word without room for its high byte.
  PV_ASSERT(rule->size != CK_WORD || at < last);

  if (rule->size == CK_BYTE) {
    buf[at] = 0;
  } else if (rule->size == CK_WORD) {
    buf[at] = 0;
    buf[at + 1] = 0;
  } else {
    bad_rule();
  }

  uint64_t first = start, stride = 2;
  if (rule->mode == CK_EVEN)
    first = start & ~1u;
  else if (rule->mode == CK_ODD)
    first = start | 1u;
  else if (rule->mode == CK_ALL)
    stride = 1;
  else
    bad_rule();

  uint16_t sum = 0;
  for (uint64_t i = first; i <= end; i += stride) sum = uint16_t(sum + buf[i]);
  auto negated = uint16_t(-sum);
  buf[at] = uint8_t(negated);
  if (rule->size == CK_WORD) buf[at + 1] = uint8_t(negated >> 8);
}

uint32_t write_block(out_file& f, const uint8_t* image, uint32_t length) {
  uint32_t written = 0;
  while (written < length) {
    uint32_t piece = std::min(WRITE_PIECE, length - written);
    if (!f.write(image + written, piece)) break;
    written += piece;
  }
  return written;
}

namespace {

enum save_result { SAVED, NOT_OPENED, NOT_WRITTEN };

save_result put_image_into(const std::string& name, file_error& why) {
  stamp_image();
  apply_checksums();
  const image_state& img = the<image_state>();
  std::unique_ptr<out_file> file = create_file(name, &why);
  if (!file) return NOT_OPENED;
  file->expect_length(img.image_length);
  uint32_t written = write_block(*file, img.image_buf, img.image_length);
  // Saved over the file it came from, the image keeps that file's time.
  bool own_file = equal_nocase(name, img.image_path);
  bool ok = written == img.image_length && file->commit(own_file);
  // Without a commit the temporary file goes and the old file stays as it was.
  if (!ok) why = file->error();
  return ok ? SAVED : NOT_WRITTEN;
}

const char* const NOT_OPENED_TEXT = "Unable to open %s for saving: %s";
const char* const NOT_WRITTEN_TEXT = "Unable to write to %s: %s";

}  // namespace

void write_image(const std::string& name) {
  file_error why;
  switch (put_image_into(name, why)) {
    case SAVED:
      return;
    case NOT_OPENED:
      fatal(NOT_OPENED_TEXT, name.c_str(), reason_of(why).c_str());
    case NOT_WRITTEN:
      fatal(NOT_WRITTEN_TEXT, name.c_str(), reason_of(why).c_str());
  }
}

bool save_image(const std::string& name) {
  file_error why;
  switch (put_image_into(name, why)) {
    case SAVED:
      return true;
    case NOT_OPENED:
      show_error(NOT_OPENED_TEXT, name.c_str(), reason_of(why).c_str());
      return false;
    case NOT_WRITTEN:
      show_error(NOT_WRITTEN_TEXT, name.c_str(), reason_of(why).c_str());
      return false;
  }
  return false;
}

}  // namespace pv
