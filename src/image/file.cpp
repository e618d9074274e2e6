#include "image/file.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include "image/state.h"
#include "messages/messages.h"
#include "support/alloc.h"
#include "support/base.h"
#include "support/run_files.h"
#include "support/util.h"

namespace pv {

namespace {

// Larger than the historical 1024-byte pieces only for speed, and small
// enough to be searched while still in the cache: a short piece still ends
// the read, so what is read and reported is the same.
constexpr size_t READ_PIECE = size_t(256) << 10;

uint8_t byte_at(const uint8_t* buf, uint32_t length, uint64_t position) {
  return position < length ? buf[position] : 0;
}

// 64-bit positions, so that an offset from a position near the top of the
// 32-bit range cannot wrap round into the image.
uint16_t word_at(const uint8_t* buf, uint32_t length, uint64_t position) {
  return uint16_t(byte_at(buf, length, position) | byte_at(buf, length, position + 1) << 8);
}

uint16_t word_at(const image_state& img, uint64_t position) {
  return word_at(img.image_buf, img.image_length, position);
}

header_facts header_in(const uint8_t* buf, uint32_t length, uint64_t p) {
  return header_facts{byte_at(buf, length, p + HDR_OLDVERS), byte_at(buf, length, p + HDR_HEADVERS),
                      word_at(buf, length, p + HDR_VERSION), word_at(buf, length, p + HDR_PRODUCT)};
}

// Whether the header of a structure at the position lies wholly inside the
// image; one that does not is treated as no structure at all.
bool header_fits(const uint8_t* buf, uint32_t length, uint64_t position) {
  if (position + HDR_OLDVERS + 1 > length) return false;
  uint32_t end = buf[position + HDR_OLDVERS] != 0xFF ? OLD_HEADER_END : NEW_HEADER_END;
  return position + end <= length;
}

}  // namespace

void start_image(run_context& ctx) {
  ctx.add<image_state>();
}

loaded_image& the_image() {
  return the<image_state>();
}

namespace {

// What a read says of the file it reads, each with the name given first.
struct read_texts {
  const char* missing;   // nowhere to be found; nullptr: unopened says it
  const char* unopened;  // and the reason
  const char* moved;     // the name opened elsewhere: and the file that did
  const char* moved_unopened;
  const char* unreadable;  // and the reason
};

constexpr read_texts IMAGE_TEXTS = {"Binary file %s not found", "Binary file %s not found: %s",
                                    "%s not found; editing %s", "%s can't be opened; editing %s",
                                    "Unable to read binary file %s: %s"};
constexpr read_texts COMPARED_TEXTS = {
    nullptr, "Unable to compare with %s: %s", "%s not found; comparing with %s",
    "%s can't be opened; comparing with %s", "Unable to compare with %s: %s"};

struct whole_file {
  uint8_t* block = nullptr;
  uint32_t length = 0;
  std::string path;
};

// The whole file that the name finds (as it is, or with .DAT or .EXE),
// noted among the run's files in its role.
whole_file read_whole(const std::string& name, file_role role, const read_texts& texts,
                      structure_search* search) {
  whole_file whole;
  file_error why;
  std::unique_ptr<in_file> file = open_search(name, "DAT", whole.path, &why);
  if (!file) {
    file_error second;
    file = open_search(name, "EXE", whole.path, &second);
    if (why.err == ENOENT && !why.not_plain) why = second;
  }
  // A name that is nowhere needs no reason; one that is there but will not open does.
  if (!file && why.err == ENOENT && !why.not_plain && texts.missing)
    fatal(texts.missing, name.c_str());
  if (!file) fatal(texts.unopened, name.c_str(), reason_of(why).c_str());
  // Every message and the save name the file that opened, as the disk spells it.
  whole.path = file->path();
  note_run_file(role, whole.path, file->identity());
  // The search may leave the folder the name gave; that is said before
  // anything can be written.
  if (!in_named_folder(name, whole.path))
    show_warning(file_exists(name) ? texts.moved_unopened : texts.moved, name.c_str(),
                 whole.path.c_str());
  show_status("\\jcReading binary file %s", whole.path.c_str());

  // Image positions are 32 bits wide; a longer file cannot be addressed.
  if (file->size() > UINT32_MAX) {
    file.reset();
    fatal(texts.unreadable, whole.path.c_str(), "it is 4 GiB or longer");
  }
  uint32_t length = uint32_t(file->size());
  auto* block = static_cast<uint8_t*>(acct_alloc(length, CAT_IMAGE));
  // An empty image needs no bytes; malloc(0) may answer either way.
  if (!block && length != 0) out_of_memory();

  if (search) *search = structure_search(block, length);
  uint64_t total = 0;
  while (total < length) {
    size_t want = size_t(std::min<uint64_t>(READ_PIECE, length - total));
    size_t got = file->read(block + total, want);
    total += got;
    if (search) search->arrived(uint32_t(total));
    if (got < want) break;
  }
  // A file that came out shorter than its length had no read error: it was cut meanwhile.
  std::string reason = file->failed() ? reason_of(file->error()) : "it shrank while it was read";
  file.reset();

  if (total != length) {
    acct_free(block, length, CAT_IMAGE);
    fatal(texts.unreadable, whole.path.c_str(), reason.c_str());
  }
  whole.block = block;
  whole.length = length;
  return whole;
}

}  // namespace

void read_image(const std::string& name, structure_search* search) {
  image_state& img = the<image_state>();
  whole_file whole = read_whole(name, ROLE_IMAGE, IMAGE_TEXTS, search);
  img.image_path = whole.path;
  img.image_buf = whole.block;
  img.image_length = whole.length;
}

void read_compared_image(const std::string& name) {
  image_state& img = the<image_state>();
  structure_search search;
  whole_file whole = read_whole(name, ROLE_COMPARED, COMPARED_TEXTS, &search);
  compared_image& c = img.compared;
  c.image_path = whole.path;
  c.image_buf = whole.block;
  c.image_length = whole.length;
  c.tagcount = search.finish(c.found);
  img.has_compared = true;
}

compared_image* the_compared_image() {
  image_state& img = the<image_state>();
  return img.has_compared ? &img.compared : nullptr;
}

void structure_search::arrived(uint32_t ready) {
  // The header's version byte follows the signature; the rest of the header
  // is only measured against the image's length.
  constexpr uint32_t NEEDED = HDR_OLDVERS + 1;
  if (ready < NEEDED || ready - NEEDED < next_) return;
  search(next_, ready - NEEDED);
  next_ = ready - NEEDED + 1;
}

int structure_search::finish(uint32_t found[MAX_STRUCTURES]) {
  if (length_ >= SIGNATURE_LENGTH && next_ <= length_ - SIGNATURE_LENGTH)
    search(next_, length_ - SIGNATURE_LENGTH);
  next_ = uint64_t(length_) + 1;
  std::copy(found_, found_ + count_, found);
  return count_;
}

void structure_search::test(uint64_t position) {
  if (std::memcmp(buf_ + position, TZR_SIGNATURE, SIGNATURE_LENGTH) == 0 &&
      header_fits(buf_, length_, position))
    found_[count_++] = uint32_t(position);
}

namespace {

// The two-byte pairs of the signature, as a bitmap of 65536 bits.
constexpr std::array<uint64_t, 1024> SIGNATURE_PAIRS = [] {
  std::array<uint64_t, 1024> pairs{};
  for (uint32_t o = 0; o + 1 < SIGNATURE_LENGTH; ++o) {
    unsigned pair = uint8_t(TZR_SIGNATURE[o]) | unsigned(uint8_t(TZR_SIGNATURE[o + 1])) << 8;
    pairs[pair >> 6] |= uint64_t(1) << (pair & 63);
  }
  return pairs;
}();

bool is_signature_pair(const uint8_t* at) {
  unsigned pair = at[0] | unsigned(at[1]) << 8;
  return SIGNATURE_PAIRS[pair >> 6] >> (pair & 63) & 1;
}

// The starts one probe covers.
constexpr uint32_t PROBE_SPAN = SIGNATURE_LENGTH - 1;

}  // namespace

// Every signature at the starts from..to, whose bytes are all in. The pair
// of bytes at probe j lies inside a signature that starts anywhere from
// j - 27 to j, so one probe in every 28 bytes meets each signature once;
// on random bytes one probe in about 2,600 is a pair of the signature,
// where a scan for the first byte stops every 256 bytes.
void structure_search::search(uint64_t from, uint64_t to) {
  const uint8_t* buf = buf_;
  uint64_t j = from + PROBE_SPAN - 1, last = to + PROBE_SPAN - 1;
  // Eight probes a round, looked into only when one of them is a pair.
  constexpr uint32_t ROUND = 8 * PROBE_SPAN;
  for (; j + ROUND - PROBE_SPAN <= last; j += ROUND) {
    bool any = false;
    for (uint32_t k = 0; k < ROUND; k += PROBE_SPAN) any |= is_signature_pair(buf + j + k);
    if (!any) continue;
    for (uint64_t k = j; k < j + ROUND; k += PROBE_SPAN)
      if (!probe(k, to)) return;
  }
  for (; j <= last; j += PROBE_SPAN)
    if (!probe(j, to)) return;
}

// Tests the starts up to `to` that the pair at probe j may open, in
// increasing order so that the found list stays in image order; false once
// the list is full.
bool structure_search::probe(uint64_t j, uint64_t to) {
  if (count_ == MAX_STRUCTURES) return false;
  uint8_t b0 = buf_[j], b1 = buf_[j + 1];
  for (uint32_t o = PROBE_SPAN; o-- > 0;) {
    if (uint8_t(TZR_SIGNATURE[o]) != b0 || uint8_t(TZR_SIGNATURE[o + 1]) != b1 || j - o > to)
      continue;
    test(j - o);
    if (count_ == MAX_STRUCTURES) return false;
  }
  return true;
}

int find_structures(uint32_t found[MAX_STRUCTURES]) {
  const image_state& img = the<image_state>();
  return structure_search(img.image_buf, img.image_length).finish(found);
}

uint16_t image_word_at(uint32_t position) {
  return word_at(the<image_state>(), position);
}

header_facts header_at(uint32_t position) {
  const image_state& img = the<image_state>();
  return header_in(img.image_buf, img.image_length, position);
}

header_facts compared_header_at(uint32_t position) {
  const compared_image& c = the<image_state>().compared;
  return header_in(c.image_buf, c.image_length, position);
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
