// The image file: read whole, searched for TZR structures.
#pragma once

#include <cstdint>
#include <string>

namespace pv {

// The 29-byte signature that opens every TZR structure (no terminator).
constexpr char TZR_SIGNATURE[] = "ZELOK TZR STRUCTURE SIGNATURE";
constexpr uint32_t SIGNATURE_LENGTH = 29;
constexpr int MAX_STRUCTURES = 10;

// Header offsets from the first byte of a structure.
constexpr uint32_t HDR_OLDVERS = 29;
constexpr uint32_t HDR_OLD_LENGTH = 30;
constexpr uint32_t HDR_HEADVERS = 30;
constexpr uint32_t HDR_VERSION = 31;
constexpr uint32_t HDR_LENGTH = 33;
constexpr uint32_t HDR_PRODUCT = 37;
// Bytes a header needs inside the image: old up to offset 31, new up to 38.
constexpr uint32_t OLD_HEADER_END = 32;
constexpr uint32_t NEW_HEADER_END = 39;

// The image the run edits and the structure found in it.
struct loaded_image {
  uint8_t* image_buf = nullptr;
  uint32_t image_length = 0;
  std::string image_path;
  uint32_t found[MAX_STRUCTURES] = {};
  int tagcount = 0;
  uint32_t tzr_buf = 0;
  int old_struct = 0;
  uint16_t structver = 0;
  uint16_t structlen = 0;
};

// The image the working values are compared with (/C): read whole as the
// image is, and never written.
struct compared_image {
  uint8_t* image_buf = nullptr;
  uint32_t image_length = 0;
  std::string image_path;
  uint32_t found[MAX_STRUCTURES] = {};
  int tagcount = 0;
  uint32_t tzr_buf = 0;  // its structure of the image's structure version
};

class run_context;
void start_image(run_context& ctx);
loaded_image& the_image();
// nullptr until read_compared_image has read one.
compared_image* the_compared_image();

// The search for structures over bytes that may still be arriving in order,
// so that the read can search each piece while it is still in the cache.
class structure_search {
 public:
  structure_search() = default;
  structure_search(const uint8_t* buf, uint32_t length) : buf_(buf), length_(length) {}

  // The first ready bytes are in: searches every start whose signature and
  // header version byte lie among them.
  void arrived(uint32_t ready);
  // Searches the rest, all bytes being in; fills found[], returns tagcount.
  int finish(uint32_t found[MAX_STRUCTURES]);

 private:
  void search(uint64_t from, uint64_t to);  // the starts from..to
  bool probe(uint64_t j, uint64_t to);
  void test(uint64_t position);

  const uint8_t* buf_ = nullptr;
  uint32_t length_ = 0;
  uint64_t next_ = 0;  // the first start not yet searched
  int count_ = 0;
  uint32_t found_[MAX_STRUCTURES] = {};
};

// With a search, the image is searched piece by piece as it is read; its
// finish then gives what find_structures would.
void read_image(const std::string& name, structure_search* search = nullptr);
// Searched for as the image is; its structures are found too. A name that
// does not open, or reads short, stops the run with a message naming it.
void read_compared_image(const std::string& name);
// Fills found[] and returns tagcount. A signature whose header would reach
// past the image is passed over.
int find_structures(uint32_t found[MAX_STRUCTURES]);
// Sets old_struct, structver, structlen from the structure at tzr_buf, or stops.
void decode_header(uint32_t position);

uint16_t image_word_at(uint32_t position);  // little-endian, inside the image
// The structure-pick key facts of a header.
struct header_facts {
  uint8_t oldvers;
  uint8_t headvers;
  uint16_t version;
  uint16_t product;
};
header_facts header_at(uint32_t position);
header_facts compared_header_at(uint32_t position);

}  // namespace pv
