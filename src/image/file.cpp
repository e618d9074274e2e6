#include "image/file.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "messages/messages.h"
#include "support/alloc.h"
#include "support/base.h"
#include "support/util.h"

namespace pv {

namespace {

// Larger than the historical 1024-byte pieces only for speed: a short piece
// still ends the read, so what is read and reported is the same.
constexpr size_t READ_PIECE = 1u << 20;

uint8_t byte_at(const image_state& img, uint64_t position) {
  return position < img.image_length ? img.image_buf[position] : 0;
}

// 64-bit positions, so that an offset from a position near the top of the
// 32-bit range cannot wrap round into the image.
uint16_t word_at(const image_state& img, uint64_t position) {
  return uint16_t(byte_at(img, position) | byte_at(img, position + 1) << 8);
}

// Whether the header of a structure at the position lies wholly inside the
// image; one that does not is treated as no structure at all.
bool header_fits(const image_state& img, uint64_t position) {
  if (position + HDR_OLDVERS + 1 > img.image_length) return false;
  uint32_t end = byte_at(img, position + HDR_OLDVERS) != 0xFF ? OLD_HEADER_END : NEW_HEADER_END;
  return position + end <= img.image_length;
}

}  // namespace

void read_image(const std::string& name) {
  image_state& img = the<image_state>();
  std::unique_ptr<in_file> file = open_search(name, "DAT", img.image_path);
  if (!file) file = open_search(name, "EXE", img.image_path);
  if (!file) fatal("Binary file %s not found", name.c_str());
  show_status("\\jcReading binary file %s", name.c_str());

  // Image positions are 32 bits wide; a longer file cannot be addressed.
  if (file->size() > UINT32_MAX) {
    file.reset();
    fatal("Unable to read binary file %s", img.image_path.c_str());
  }
  uint32_t length = uint32_t(file->size());
  auto* block = static_cast<uint8_t*>(acct_alloc(length, CAT_IMAGE));
  // An empty image needs no bytes; malloc(0) may answer either way.
  if (!block && length != 0) out_of_memory();

  uint64_t total = 0;
  while (total < length) {
    size_t want = size_t(std::min<uint64_t>(READ_PIECE, length - total));
    size_t got = file->read(block + total, want);
    total += got;
    if (got < want) break;
  }
  file.reset();

  if (total != length) {
    acct_free(block, length, CAT_IMAGE);
    fatal("Unable to read binary file %s", img.image_path.c_str());
  }
  img.image_buf = block;
  img.image_length = length;
}

int find_structures(uint32_t found[MAX_STRUCTURES]) {
  const image_state& img = the<image_state>();
  uint32_t length = img.image_length;
  if (length < SIGNATURE_LENGTH) return 0;
  const uint8_t* buf = img.image_buf;
  const uint8_t* p = buf;
  const uint8_t* last = buf + (length - SIGNATURE_LENGTH);  // the last possible start
  int count = 0;
  // A first-byte scan: memchr is far faster than a 29-byte compare everywhere.
  while (p <= last) {
    p = static_cast<const uint8_t*>(std::memchr(p, TZR_SIGNATURE[0], size_t(last - p) + 1));
    if (!p) break;
    if (std::memcmp(p + 1, TZR_SIGNATURE + 1, SIGNATURE_LENGTH - 1) == 0) {
      auto position = uint32_t(p - buf);
      if (count < MAX_STRUCTURES && header_fits(img, position)) found[count++] = position;
    }
    ++p;
  }
  return count;
}

uint16_t image_word_at(uint32_t position) {
  return word_at(the<image_state>(), position);
}

header_facts header_at(uint32_t position) {
  const image_state& img = the<image_state>();
  uint64_t p = position;
  return header_facts{byte_at(img, p + HDR_OLDVERS), byte_at(img, p + HDR_HEADVERS),
                      word_at(img, p + HDR_VERSION), word_at(img, p + HDR_PRODUCT)};
}

void decode_header(uint32_t position) {
  image_state& img = the<image_state>();
  header_facts h = header_at(position);
  if (h.oldvers != 0xFF) {
    img.old_struct = 1;
    img.structver = h.oldvers;
    img.structlen = word_at(img, uint64_t(position) + HDR_OLD_LENGTH);
  } else if (h.headvers >= 1) {
    img.old_struct = 0;
    img.structver = h.version;
    img.structlen = word_at(img, uint64_t(position) + HDR_LENGTH);
  } else {
    fatal("Bad TZR structure, Old version was %02X, header version was %02X", h.oldvers,
          h.headvers);
  }
}

}  // namespace pv
