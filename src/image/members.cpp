// Member working values and the image: numbers, copies and BIOS pointers.
#include "image/members.h"

#include <cstring>
#include <utility>

#include "image/file.h"
#include "image/state.h"
#include "image/table_copies.h"
#include "messages/messages.h"
#include "support/base.h"

namespace pv {

namespace {

// The mask covers the low bits of one byte: 3 bits give 0x07, and 8 or more give 0xFF. The clamp
// also keeps the shift count within the width of an unsigned.
uint8_t bit_mask(unsigned bits) {
  return static_cast<uint8_t>((1u << (bits > 8 ? 8 : bits)) - 1);
}

bool is_bit_member(const member* m) {
  return m->memb_bits != 0;
}

// Where image_pointer puts address 0 in an image of the length whose
// structure lies at tzr: every other address lies as far from it.
uint32_t pointer_origin(uint32_t length, uint32_t tzr) {
  const description& s = the_description();
  if (s.tzr_loc) return tzr - s.tzr_loc;
  // The image is taken to end at linear address 0xFFFFF.
  if (length == 0x8000) return 0u - 0xF8000u;
  if (length == 0x10000) return 0u - 0xF0000u;
  return 0u - 0xE0000u;
}

// The compared image in the image's place while its values are read, and
// the image back however the reading ends.
class compared_in_place {
 public:
  explicit compared_in_place(image_state& img) : img_(img) {
    compared_image& c = img.compared;
    img.layout_buf = img.image_buf;
    img.table_shift =
        pointer_origin(c.image_length, c.tzr_buf) - pointer_origin(img.image_length, img.tzr_buf);
    swap();
    img.reading_compared = true;
  }
  ~compared_in_place() {
    img_.reading_compared = false;
    swap();
  }
  compared_in_place(const compared_in_place&) = delete;
  compared_in_place& operator=(const compared_in_place&) = delete;

 private:
  void swap() {
    compared_image& c = img_.compared;
    std::swap(img_.image_buf, c.image_buf);
    std::swap(img_.image_length, c.image_length);
    std::swap(img_.image_path, c.image_path);
    std::swap(img_.tzr_buf, c.tzr_buf);
  }
  image_state& img_;
};

// The member's bytes in the image; stops the run when they do not all lie
// inside it. nullptr when the member has no bytes there.
uint8_t* member_bytes(const member* m) {
  image_state& img = the<image_state>();
  unsigned count = is_bit_member(m) ? 1 : m->memb_size;
  if (count == 0) return nullptr;
  uint64_t position = uint64_t(img.tzr_buf) + m->memb_offset;
  if (!img.image_buf || position + count > img.image_length)
    fatal("Member %s lies outside %s (position %08lx, %u bytes).", m->memb_name,
          image_named_in_messages(), static_cast<unsigned long>(position), count);
  return img.image_buf + position;
}

}  // namespace

// The lowest byte comes first: working bytes 34 12 read as 0x1234. Members of more than 4 bytes
// have no number and read as 0.
uint32_t get_member_value(const member* mem) {
  PV_ASSERT(mem->memb_size);
  if (mem->memb_size > 4) return 0;
  uint32_t value = 0;
  for (int i = mem->memb_size - 1; i >= 0; --i) value = value << 8 | mem->memb_data[i];
  return value;
}

// The inverse of get_member_value: bytes of the value beyond memb_size are dropped, and a member
// of more than 4 bytes is left as it was.
void put_member_value(member* mem, uint32_t value) {
  PV_ASSERT(mem->memb_size);
  if (mem->memb_size > 4) return;
  for (int i = 0; i < mem->memb_size; ++i) mem->memb_data[i] = static_cast<uint8_t>(value >> 8 * i);
}

void load_member(member* m) {
  uint8_t* bytes = member_bytes(m);
  if (!bytes) return;
  if (is_bit_member(m)) {
    // With byte 0xB4, bit position 4 and 3 bits, 0xB4 >> 4 is 0x0B, and masked with 0x07 it gives
    // 3.
    put_member_value(m, (*bytes >> m->memb_bitpos) & bit_mask(m->memb_bits));
    return;
  }
  std::memcpy(m->memb_data, bytes, m->memb_size);
}

void load_members() {
  for (member* m = the_description().first_member; m; m = m->memb_next) load_member(m);
}

void store_members() {
  // A TEXTLINES table writes into its member's working value, which the
  // members then carry into the structure.
  store_tables();
  for (member* m = the_description().first_member; m; m = m->memb_next) {
    uint8_t* bytes = member_bytes(m);
    if (!bytes) continue;
    if (is_bit_member(m)) {
      uint8_t mask = bit_mask(m->memb_bits);
      uint8_t v = get_member_value(m) & mask;
      *bytes = static_cast<uint8_t>((*bytes & ~(mask << m->memb_bitpos)) | v << m->memb_bitpos);
      continue;
    }
    std::memcpy(bytes, m->memb_data, m->memb_size);
  }
}

void load_compared_values() {
  image_state& img = the<image_state>();
  PV_ASSERT(img.has_compared);
  compared_in_place in_place(img);
  load_members();
  load_tables();
}

const char* image_named_in_messages() {
  const image_state& img = the<image_state>();
  return img.reading_compared ? img.image_path.c_str() : "the image";
}

uint32_t linear_address(uint32_t segment_offset) {
  // A real-mode far pointer, segment in the high word: 0xF0001234 gives 0xF0000 + 0x1234 =
  // 0xF1234.
  return (segment_offset >> 16) * 16 + (segment_offset & 0xFFFF);
}

uint32_t image_pointer(uint32_t address) {
  const description& s = the_description();
  const image_state& img = the<image_state>();
  if (s.tzr_loc) {
    uint32_t d = address - s.tzr_loc + s.bios_offset;
    if (s.bios_size && s.bios_offset && d > s.bios_size)
      show_warning("Pointer address %08lx exceeds bios size.", static_cast<unsigned long>(address));
    if (s.bios_offset && d > img.image_length)
      show_warning("Pointer address %08lx exceeds image length.",
                   static_cast<unsigned long>(address));
  }
  return address + pointer_origin(img.image_length, img.tzr_buf);
}

uint8_t image_byte(uint32_t offset) {
  const image_state& img = the<image_state>();
  if (!img.image_buf || offset >= img.image_length) return 0;
  return img.image_buf[offset];
}

uint16_t image_word(uint32_t n) {
  const image_state& img = the<image_state>();
  uint64_t position = uint64_t(n) * 2;
  if (!img.image_buf || position + 2 > img.image_length) return 0;
  return static_cast<uint16_t>(img.image_buf[position] | img.image_buf[position + 1] << 8);
}

}  // namespace pv
