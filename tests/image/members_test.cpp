#include "image/members.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/state.h"
#include "testlib/harness.h"

namespace pv {
namespace {

using testing::test_run;

class members : public ::testing::Test {
 protected:
  static constexpr uint32_t TZR = 0x40;

  // The structure starts at 0x40, not 0, so code that forgets to add tzr_buf reads the wrong
  // bytes.
  members() : run(test_run::options{.batch = true}) { set_image(0x200); }
  // Clears the borrowed pointer while the vector still exists; the fixture's members are destroyed
  // only after this body.
  ~members() override { the<image_state>().image_buf = nullptr; }

  void set_image(uint32_t length, uint32_t tzr = TZR) {
    // May move the storage, so the pointer is set again below and references taken earlier through
    // structure() are no longer valid.
    image.assign(length, 0);
    image_state& img = the<image_state>();
    img.image_buf = image.data();
    img.image_length = length;
    img.tzr_buf = tzr;
  }
  // With bits left at 0 the member is a whole number or a run of bytes; otherwise it is that many
  // bits from bitpos up, within one byte.
  member* declare(const char* name, uint16_t offset, unsigned size, uint8_t bitpos = 0,
                  uint16_t bits = 0) {
    member* m = create_new_member(name, size);
    m->memb_offset = offset;
    m->memb_bitpos = bitpos;
    m->memb_bits = bits;
    return m;
  }
  uint8_t& structure(uint32_t offset) { return image[TZR + offset]; }
  // Searches all that the run has written so far, not only the last message.
  bool said(const std::string& text) { return run.batch_text().find(text) != std::string::npos; }

  std::vector<uint8_t> image;  // outlives the run, which points at it
  test_run run;
};

TEST_F(members, numbers_by_size_round_trip_through_the_structure) {
  struct {
    unsigned size;
    uint32_t read;
    std::vector<uint8_t> stored;  // structure bytes 0-4 after 0x12345678 is put and stored
  } cases[] = {
      {1, 0x01, {0x78, 0x02, 0x03, 0x04, 0x05}},
      {2, 0x0201, {0x78, 0x56, 0x03, 0x04, 0x05}},
      {3, 0x030201, {0x78, 0x56, 0x34, 0x04, 0x05}},
      {4, 0x04030201, {0x78, 0x56, 0x34, 0x12, 0x05}},
      {5, 0, {0x01, 0x02, 0x03, 0x04, 0x05}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    run_context fresh_model;
    start_model(fresh_model);
    for (int i = 0; i < 5; ++i) structure(0x10 + i) = uint8_t(i + 1);
    member* m = declare(("m" + std::to_string(n++)).c_str(), 0x10, c.size);
    load_member(m);
    EXPECT_EQ(get_member_value(m), c.read);
    put_member_value(m, 0x12345678);
    store_members();
    EXPECT_EQ(std::vector<uint8_t>(&structure(0x10), &structure(0x15)), c.stored);
  }
}

// Ten bytes are too many for a number, so the value reads as 0 and the text is reached through
// memb_data.
TEST_F(members, a_long_member_is_copied_as_bytes) {
  const char text[] = "Award BIOS";
  std::copy(text, text + 10, &structure(0x20));
  member* m = declare("Sign_On", 0x20, 10);
  load_member(m);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(m->memb_data), 10), "Award BIOS");
  EXPECT_EQ(get_member_value(m), 0u);
  m->memb_data[0] = 'X';
  // The byte just after the member, 0x20 + 10, is set after the load; the store must leave it
  // alone.
  structure(0x2A) = 0x77;
  store_members();
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&structure(0x20)), 10), "Xward BIOS");
  EXPECT_EQ(structure(0x2A), 0x77);
}

// Get and put need a size and stop on the assertion, whose text names the failed condition.
TEST_F(members, size_zero_as_a_number_is_an_assertion_failure) {
  member* m = declare("Table", 0x10, 0);
  EXPECT_EQ(run.exit_code_of([&] { get_member_value(m); }), 3);
  EXPECT_TRUE(said("mem->memb_size")) << run.batch_text();
  EXPECT_EQ(run.exit_code_of([&] { put_member_value(m, 1); }), 3);
  // As a copy it is simply empty, wherever it claims to be.
  m->memb_offset = 0xFFFF;
  load_member(m);
  store_members();
}

TEST_F(members, bit_members_read_and_merge_into_their_byte) {
  structure(3) = 0xFF;
  // Two bits from bit 3 cover the mask 0x18. Putting 1 into 0xFF clears them to 0xE7 and sets
  // 0x08, which gives 0xEF.
  member* m = declare("Two_Bits", 3, 1, 3, 2);
  load_member(m);
  EXPECT_EQ(get_member_value(m), 3u);
  put_member_value(m, 1);
  store_members();
  EXPECT_EQ(structure(3), 0xEF);

  // Only the member's bits of the value are stored.
  put_member_value(m, 0xFE);
  store_members();
  EXPECT_EQ(structure(3), 0xF7);
}

TEST_F(members, bit_members_sharing_a_byte) {
  structure(8) = 0x5A;
  member* low = declare("Low", 8, 1, 0, 4);
  member* mid = declare("Mid", 8, 1, 4, 3);
  member* top = declare("Top", 8, 1, 7, 1);
  // 0x5A is 0101 1010: the low four bits are 0xA, the next three 101 or 5, and the top one 0.
  load_members();
  EXPECT_EQ(get_member_value(low), 0xAu);
  EXPECT_EQ(get_member_value(mid), 0x5u);
  EXPECT_EQ(get_member_value(top), 0u);

  put_member_value(low, 0x3);
  put_member_value(mid, 0x2);
  put_member_value(top, 1);
  // Each member has to merge into the byte as the one before left it: 0x03, 0x20 and 0x80 make
  // 0xA3. If each wrote back the whole byte it had loaded, the last would undo the others.
  store_members();
  EXPECT_EQ(structure(8), 0xA3);
}

TEST_F(members, a_member_outside_the_image_is_never_read) {
  // The structure sits 0x40 into a 0x200-byte image: 0x1C0 bytes of it are there.
  member* fits = declare("Last_Word", 0x1BE, 2);
  image[0x1FE] = 0x34;
  image[0x1FF] = 0x12;
  load_member(fits);
  EXPECT_EQ(get_member_value(fits), 0x1234u);

  // One byte further, the word starts at 0x1FF inside the image but would end beyond it.
  member* past = declare("Tail", 0x1BF, 2);
  EXPECT_EQ(run.exit_code_of([&] { load_member(past); }), 3);
  EXPECT_TRUE(said("Member Tail lies outside the image (position 000001ff, 2 bytes)."))
      << run.batch_text();

  // 0x40 + 0xFFFF is 0x1003F; a sum kept in 16 bits would wrap to 0x3F and pass as inside the
  // image.
  member* bit = declare("Far_Bit", 0xFFFF, 1, 2, 1);
  EXPECT_EQ(run.exit_code_of([&] { load_member(bit); }), 3);
  EXPECT_TRUE(said("Member Far_Bit lies outside the image (position 0001003f, 1 bytes)."));

  // The store meets members that lie outside and ends the run, and the image must come out
  // unchanged.
  std::vector<uint8_t> before = image;
  EXPECT_EQ(run.exit_code_of([] { store_members(); }), 3);
  EXPECT_EQ(image, before);
}

TEST_F(members, linear_address_of_segment_and_offset) {
  // The high word times 16 plus the low word: 0xF0000 + 0xFFF0. The last case reaches 0x10FFEF, so
  // the sum is not cut to 20 bits.
  EXPECT_EQ(linear_address(0xF000FFF0), 0xFFFF0u);
  EXPECT_EQ(linear_address(0x12345678), 0x179B8u);
  EXPECT_EQ(linear_address(0xFFFFFFFF), 0x10FFEFu);
}

// Up to 0x20000 bytes the image is taken to end at 0x100000, so 0x8000 bytes start at 0xF8000. The
// 0x40000 case counts from 0xE0000, as the 0x20000 one does.
TEST_F(members, image_pointer_without_tzrloc_assumes_the_image_ends_the_bios) {
  struct {
    uint32_t length;
    uint32_t address;
    uint32_t position;
  } cases[] = {
      {0x8000, 0xF8000, 0},       {0x8000, 0xFFFFF, 0x7FFF}, {0x10000, 0xF0000, 0},
      {0x10000, 0xFFFFF, 0xFFFF}, {0x20000, 0xE0000, 0},     {0x20000, 0xFFFFF, 0x1FFFF},
      {0x40000, 0xE1234, 0x1234},
  };
  for (const auto& c : cases) {
    set_image(c.length);
    EXPECT_EQ(image_pointer(c.address), c.position) << std::hex << c.length << " " << c.address;
  }
  EXPECT_EQ(run.batch_text(), "");
}

TEST_F(members, image_pointer_with_tzrloc_and_its_warnings) {
  set_image(0x10000, 0x100);
  description& s = the_description();
  s.tzr_loc = 0xC0100;
  EXPECT_EQ(image_pointer(0xC0200), 0x200u);
  EXPECT_EQ(image_pointer(0xC0100), 0x100u);
  EXPECT_EQ(image_pointer(0xD0100), 0x10100u);  // no BIOS offset: no checks
  EXPECT_EQ(run.batch_text(), "");

  s.bios_size = 0x8000;
  s.bios_offset = 0x100;
  struct {
    uint32_t address;
    bool bios_warning, length_warning;
  } cases[] = {
      {0xC8000, false, false},  // d = 0x8000, not above the BIOS size
      {0xC8001, true, false},
      {0xD0000, true, false},  // d = 0x10000, not above the image length
      {0xD0001, true, true},
  };
  for (const auto& c : cases) {
    set_image(0x10000, 0x100);
    std::string before = run.batch_text();
    EXPECT_EQ(image_pointer(c.address), 0x100 + c.address - 0xC0100);
    std::string shown = run.batch_text().substr(before.size());
    char address[9];
    std::snprintf(address, sizeof address, "%08x", c.address);
    EXPECT_EQ(shown.find("Pointer address " + std::string(address) + " exceeds bios size.") !=
                  std::string::npos,
              c.bios_warning)
        << shown;
    EXPECT_EQ(shown.find("Pointer address " + std::string(address) + " exceeds image length.") !=
                  std::string::npos,
              c.length_warning)
        << shown;
  }

  s.bios_size = 0;  // not declared: only the image length is checked
  std::string before = run.batch_text();
  image_pointer(0xC9000);
  EXPECT_EQ(run.batch_text(), before);
  image_pointer(0xD0001);
  EXPECT_TRUE(run.batch_text().substr(before.size()).find("exceeds image length.") !=
              std::string::npos);
}

TEST_F(members, image_bytes_and_words_stay_inside_the_image) {
  // 0x21 bytes, an odd count, so that the last word is only half there.
  set_image(0x21);
  for (uint32_t i = 0; i < 0x21; ++i) image[i] = uint8_t(i);
  EXPECT_EQ(image_byte(0x20), 0x20);
  EXPECT_EQ(image_byte(0x21), 0);
  EXPECT_EQ(image_byte(0xFFFFFFFF), 0);
  // The argument counts words from the start of the image: word 8 is bytes 0x10 and 0x11.
  EXPECT_EQ(image_word(8), 0x1110);
  EXPECT_EQ(image_word(0xF), 0x1F1E);
  EXPECT_EQ(image_word(0x10), 0);         // only its low byte is inside
  EXPECT_EQ(image_word(0x80000000u), 0);  // 2n does not wrap to position 0
  EXPECT_EQ(image_word(0x80000004u), 0);
}

}  // namespace
}  // namespace pv
