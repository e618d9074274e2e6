// mksample: writes sample BIOS images with TZR structures for the demo,
// the tests and the benchmarks.
//
//   mksample OUT [--size N] [--struct LAYOUT]... [--random-fill SEED] [--other]
//
// Without --struct, one new-header structure (version 0102, product 4A21) is
// placed 0x2000 bytes before the end, with the sample member bytes. --other
// makes the image to compare the sample with: four settings differ (see
// other_settings). LAYOUT is
//   OFFSET:old:VERS:LEN  or  OFFSET:new:HEADVERS:VERS:LEN:PRODUCT
// and when any is given only those are placed. A structure reaching past the
// end of the image is cut at the end. Numbers are decimal or 0x hexadecimal.
// --random-fill fills the image with pseudo-random bytes in place of the
// ROM-like content. Only the default layout without --random-fill gets the
// tables and the checksums of samples/@0102.BCF.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "image/file.h"

namespace {

struct structure_layout {
  uint64_t offset = 0;
  bool old_header = false;
  uint8_t oldvers = 0xFF;  // old header: the structure version itself
  uint8_t headvers = 1;
  uint16_t version = 0;
  uint16_t length = 0;
  uint16_t product = 0;
};

// Member bytes of the sample structure, by offset from its first byte, as
// samples/@0102.BCF lays them out. The header (signature to product code) is
// written apart.
struct member_bytes {
  uint16_t offset;
  std::vector<uint8_t> bytes;
};

std::vector<uint8_t> text_field(const char* text, size_t width) {
  std::vector<uint8_t> field(width, 0);
  std::memcpy(field.data(), text, std::min(width, std::strlen(text)));
  return field;
}

std::vector<uint8_t> dword(uint32_t value) {
  return {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
}

// The BIOS is the top 64 KiB of the image (or all of a smaller one); the
// image ends at linear address 0xFFFFF.
constexpr uint64_t BIOS_SIZE = 0x10000;

uint64_t bios_size_of(uint64_t image_size) {
  return std::min(image_size, BIOS_SIZE);
}

uint32_t bios_offset_of(uint64_t position, uint64_t image_size) {
  uint64_t bios_start = image_size - bios_size_of(image_size);
  return position > bios_start ? uint32_t(position - bios_start) : 0;
}

// The structure's own run-time address as segment:offset.
uint32_t run_address(uint64_t position, uint64_t image_size) {
  if (image_size > 0x100000) return 0;
  uint32_t linear = uint32_t(0x100000 - (image_size - position));
  uint32_t segment = (linear >> 4) & 0xF000;
  return segment << 16 | (linear - segment * 16);
}

std::vector<member_bytes> sample_members(uint64_t position, uint64_t image_size) {
  return {
      // patch stamp of the last save: 23 March 2025 15:07:08, program A000h version 7Fh
      {0x28, {0x03, 0x17, 0xE9, 0x07, 0x0F, 0x07, 0x08, 0x00, 0x00, 0xA0, 0x7F, 0x00}},
      {0x34, dword(run_address(position, image_size))},
      {0x38, dword(uint32_t(bios_size_of(image_size)))},
      {0x3C, dword(bios_offset_of(position, image_size))},
      {0x40, text_field("ZELOK Palvane sample BIOS 1.02", 64)},  // sign-on text
      // boot delay 3 s; fast boot, num lock, boot order C:, A:; halt on all but
      // keyboard, quiet boot; memory test normal; 15360 KB extended memory; cache
      {0x80, {0x03, 0x07, 0x22, 0x01, 0x00, 0x3C, 0x0D}},
      {0x88, {0x01, 0x00, 0x0F, 0x00, 0xEA, 0x07}},  // BIOS date 01/15/2026
      {0x90, text_field("09:30:00", 9)},             // BIOS time
      {0xA0, {80, 25, 70, 0x01, 0x03}},              // video: columns, rows, refresh, flags, mode
      {0xA5, text_field("07:30:00", 9)},             // the wake-up alarm's time
      // chip register table: index, value pairs
      {0xB0, {0x50, 0x00, 0x51, 0x3F, 0x52, 0x80, 0x53, 0x0C, 0x54, 0x21, 0x55, 0x00}},
      {0xC0, text_field("ZELOK", 16)},  // OEM name
      {0xD0, {0x01, 0x00, 0x03}},       // OEM id, the second stage's copy of the boot delay
      // far pointers to the chipset register table, the disk types, the keyboard table
      {0xD4, dword(0xF000B000)},
      {0xD8, dword(0xF000E401)},
      {0xDC, dword(0xF000A100)},
      // offsets in the BIOS segment: CRT registers, sequencer registers, table directory
      {0xE0, {0x00, 0xA0, 0x20, 0xA0, 0x00, 0xA2}},
      // 47 disk types; 6 of 8 CRT slots used; 4 sequencer entries; 58 keyboard codes
      {0xE6, {47, 6, 8, 4, 58}},
      {0xF0, text_field("ZELOK 486DX2-66 Mainboard\r\nPress DEL to enter SETUP\r\n", 128)},
      // power management: user defined; doze 10, standby 20, suspend 40, disk off
      // 15 minutes; wake on LAN and alarm, video off in suspend, the button off
      // after 4 s, the last state after a power loss; IRQ 1 and 12 wake; alarm
      // 06/01/2026
      {0x170, {0x03, 10, 20, 40, 15, 0xAD, 0x02, 0x10, 0x06, 0x00, 0x01, 0x00, 0xEA, 0x07}},
  };
}

// The image position of a linear address: the image ends at 0xFFFFF. Past
// the image when the image does not reach down to it.
uint64_t at_linear(uint32_t linear, uint64_t image_size) {
  return linear - (0x100000 - image_size);
}

struct disk_type {
  uint16_t cylinders;
  uint8_t heads;
  uint16_t precomp;  // 0xFFFF: none
  uint16_t landing;
  uint8_t sectors;
};

// The classic AT fixed-disk types 1 to 47; 15 is reserved and 47 is the
// user's own.
const disk_type disk_types[47] = {
    {306, 4, 128, 305, 17},
    {615, 4, 300, 615, 17},
    {615, 6, 300, 615, 17},
    {940, 8, 512, 940, 17},
    {940, 6, 512, 940, 17},
    {615, 4, 0xFFFF, 615, 17},
    {462, 8, 256, 511, 17},
    {733, 5, 0xFFFF, 733, 17},
    {900, 15, 0xFFFF, 901, 17},
    {820, 3, 0xFFFF, 820, 17},
    {855, 5, 0xFFFF, 855, 17},
    {855, 7, 0xFFFF, 855, 17},
    {306, 8, 128, 319, 17},
    {733, 7, 0xFFFF, 733, 17},
    {0, 0, 0, 0, 0},
    {612, 4, 0, 663, 17},
    {977, 5, 300, 977, 17},
    {977, 7, 0xFFFF, 977, 17},
    {1024, 7, 512, 1023, 17},
    {733, 5, 300, 732, 17},
    {733, 7, 300, 732, 17},
    {733, 5, 300, 733, 17},
    {306, 4, 0, 336, 17},
    {612, 4, 305, 663, 17},
    {306, 4, 0xFFFF, 340, 17},
    {612, 4, 0xFFFF, 670, 17},
    {698, 7, 300, 732, 17},
    {976, 5, 488, 977, 17},
    {306, 4, 0, 340, 17},
    {611, 4, 306, 663, 17},
    {732, 7, 300, 732, 17},
    {1023, 5, 0xFFFF, 1023, 17},
    {614, 4, 0xFFFF, 663, 25},
    {775, 2, 0xFFFF, 900, 17},
    {921, 2, 0xFFFF, 1000, 17},
    {402, 4, 0xFFFF, 460, 17},
    {580, 6, 0xFFFF, 640, 17},
    {845, 2, 0xFFFF, 1023, 17},
    {769, 3, 0xFFFF, 1023, 17},
    {531, 4, 0xFFFF, 532, 17},
    {577, 2, 0xFFFF, 1023, 17},
    {654, 2, 0xFFFF, 674, 17},
    {923, 5, 0xFFFF, 1023, 17},
    {531, 8, 0xFFFF, 532, 17},
    {989, 5, 0xFFFF, 989, 17},
    {1024, 9, 0xFFFF, 1024, 17},
    {0, 0, 0, 0, 0},
};

std::vector<uint8_t> disk_table() {
  std::vector<uint8_t> table;
  for (const disk_type& t : disk_types) {
    std::vector<uint8_t> entry(16, 0);
    entry[0] = uint8_t(t.cylinders);
    entry[1] = uint8_t(t.cylinders >> 8);
    entry[2] = t.heads;
    entry[5] = uint8_t(t.precomp);
    entry[6] = uint8_t(t.precomp >> 8);
    entry[8] = t.heads > 8 ? 0x08 : 0x00;  // more than 8 heads
    entry[12] = uint8_t(t.landing);
    entry[13] = uint8_t(t.landing >> 8);
    entry[14] = t.sectors;
    table.insert(table.end(), entry.begin(), entry.end());
  }
  return table;
}

// The tables the sample structure points to, at the linear addresses its
// members hold.
void sample_tables(std::vector<uint8_t>& image) {
  uint64_t size = image.size();
  auto put_at = [&](uint32_t linear, const std::vector<uint8_t>& bytes) {
    uint64_t position = at_linear(linear, size);
    for (size_t i = 0; i < bytes.size(); ++i)
      if (position + i < size) image[position + i] = bytes[i];
  };
  // Chipset registers: 16 index bytes, then their 16 data bytes; FDh marks unused pairs.
  put_at(0xFB000, {0x50, 0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x5B, 0x60,
                   0x61, 0xFD, 0xFD});
  put_at(0xFB010, {0x00, 0x3F, 0x80, 0x0C, 0x21, 0x00, 0xA5, 0x12, 0x00, 0x44, 0x03, 0xF0, 0x07,
                   0x00, 0x00, 0x00});
  put_at(0xFE401, disk_table());
  // CRT controller (index, value) pairs of 80x25 text; the last two slots are free.
  put_at(0xFA000, {0x00, 0x5F, 0x01, 0x4F, 0x02, 0x50, 0x03, 0x82, 0x04, 0x55, 0x05, 0x81, 0x00,
                   0xBF, 0x00, 0x1F});
  // Sequencer (index, value, mask) triples.
  put_at(0xFA020, {0x01, 0x00, 0xDF, 0x02, 0x03, 0x0F, 0x03, 0x00, 0x3F, 0x04, 0x02, 0x0E});
  // Scan codes 00h to 39h as ASCII.
  std::vector<uint8_t> keys = {0x00, 0x1B};
  for (const char* p = "1234567890-=\b\tqwertyuiop[]\r"; *p; ++p) keys.push_back(uint8_t(*p));
  keys.push_back(0x00);  // Ctrl
  for (const char* p = "asdfghjkl;'`"; *p; ++p) keys.push_back(uint8_t(*p));
  keys.push_back(0x00);  // left Shift
  for (const char* p = "\\zxcvbnm,./"; *p; ++p) keys.push_back(uint8_t(*p));
  keys.insert(keys.end(), {0x00, '*', 0x00, ' '});  // right Shift, keypad *, Alt, space
  put_at(0xFA100, keys);
  // The table directory at BIOS offset A200h: CRT defaults, the word offset of
  // the DRAM timing table, the port enables.
  put_at(0xFA200, {0x5F, 0x4F, 0x50, 0x82, 0x55, 0x81, 0xBF, 0x1F, 0x00, 0x4F, 0x0D, 0x0E, 0x00,
                   0x00, 0x00, 0x00, 0x80, 0xA2});
  put_at(0xFA220, {0xB1, 0x0F, 0x03, 0x80});
  // DRAM timing: a signature, then 8 values for each of 4 banks.
  std::vector<uint8_t> timing = {'D', 'R', 'A', 'M'};
  const uint8_t bank[8] = {0x03, 0x02, 0x02, 0x01, 0x06, 0x04, 0x0A, 0x00};
  for (int b = 0; b < 4; ++b)
    for (int i = 0; i < 8; ++i) timing.push_back(uint8_t(bank[i] + (i == 7 ? b : 0)));
  put_at(0xFA280, timing);
}

// The settings in which the --other image differs from the sample, as the
// editor names them: Boot delay (seconds) 3 -> 9 (with its copy), Boot
// sequence "C:, A:" -> "CD-ROM, C:, A:", Fixed disk type 2's heads 4 -> 6,
// Power management "User defined" -> "Maximum saving".
void other_settings(std::vector<uint8_t>& image, uint64_t position) {
  image[position + 0x80] = 9;
  image[position + 0xD2] = 9;
  image[position + 0x81] = 0x0F;  // fast boot, num lock, boot order 3
  image[position + 0x170] = 2;
  uint64_t disk_type_2 = at_linear(0xFE401, image.size()) + 16;
  if (disk_type_2 + 2 < image.size()) image[disk_type_2 + 2] = 6;
}

// One checksum of the sample description, computed as saving computes it.
struct checksum_rule {
  uint64_t start, end, at;
  int stride;  // 1 every byte, 2 every other byte from start
  bool word;   // the negated sum stored as a word
};

void apply_rule(std::vector<uint8_t>& image, const checksum_rule& r) {
  image[r.at] = 0;
  if (r.word) image[r.at + 1] = 0;
  uint16_t sum = 0;
  for (uint64_t i = r.start; i <= r.end; i += r.stride) sum = uint16_t(sum + image[i]);
  uint16_t negated = uint16_t(-sum);
  image[r.at] = uint8_t(negated);
  if (r.word) image[r.at + 1] = uint8_t(negated >> 8);
}

// The sample description's checksums in the order saving applies them: the
// structure, the BIOS, then the option ROM area below it.
void sample_checksums(std::vector<uint8_t>& image, uint64_t position, uint16_t length) {
  constexpr uint32_t CHECKSUM_OFFSET = 0x23;
  image[position + CHECKSUM_OFFSET] = 0;
  uint8_t sum = 0;
  for (uint64_t i = 0; i < length; ++i) sum = uint8_t(sum + image[position + i]);
  image[position + CHECKSUM_OFFSET] = uint8_t(-sum);

  uint64_t bios_start = image.size() - bios_size_of(image.size());
  apply_rule(image, {bios_start, image.size() - 1, image.size() - 1, 1, false});
  if (image.size() < 0x20000) return;
  apply_rule(image, {0x0000, 0x7FFF, 0x7FFE, 2, false});
  apply_rule(image, {0x0001, 0x7FFF, 0x7FFF, 2, false});
  apply_rule(image, {0x8000, 0xFFFD, 0xFFFE, 1, true});
}

[[noreturn]] void usage(const char* why) {
  std::fprintf(stderr,
               "mksample: %s\n"
               "usage: mksample OUT [--size N] [--struct OFFSET:old:VERS:LEN]...\n"
               "       [--struct OFFSET:new:HEADVERS:VERS:LEN:PRODUCT]... [--random-fill SEED]\n"
               "       [--other]\n",
               why);
  std::exit(2);
}

uint64_t number(const std::string& text, uint64_t max) {
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (text.empty() || *end || errno || v > max) usage(("bad number: " + text).c_str());
  return v;
}

std::vector<std::string> split(const std::string& text, char sep) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t i; (i = text.find(sep, start)) != std::string::npos; start = i + 1)
    parts.push_back(text.substr(start, i - start));
  parts.push_back(text.substr(start));
  return parts;
}

structure_layout parse_struct(const std::string& text) {
  std::vector<std::string> f = split(text, ':');
  structure_layout s;
  if (f.size() == 4 && f[1] == "old") {
    s.old_header = true;
    s.oldvers = uint8_t(number(f[2], 0xFF));
    s.version = s.oldvers;
    s.length = uint16_t(number(f[3], 0xFFFF));
  } else if (f.size() == 6 && f[1] == "new") {
    s.headvers = uint8_t(number(f[2], 0xFF));
    s.version = uint16_t(number(f[3], 0xFFFF));
    s.length = uint16_t(number(f[4], 0xFFFF));
    s.product = uint16_t(number(f[5], 0xFFFF));
  } else {
    usage(("bad --struct: " + text).c_str());
  }
  s.offset = number(f[0], UINT32_MAX);
  return s;
}

// Writes the bytes at the position, cutting whatever lies past the end.
void put(std::vector<uint8_t>& image, uint64_t position, const std::vector<uint8_t>& bytes) {
  for (size_t i = 0; i < bytes.size() && position + i < image.size(); ++i)
    image[position + i] = bytes[i];
}

void put_text(std::vector<uint8_t>& image, uint64_t position, const char* text) {
  put(image, position, std::vector<uint8_t>(text, text + std::strlen(text) + 1));
}

void add_word(std::vector<uint8_t>& bytes, uint16_t value) {
  bytes.push_back(uint8_t(value));
  bytes.push_back(uint8_t(value >> 8));
}

void place_structure(std::vector<uint8_t>& image, const structure_layout& s) {
  put(image, s.offset, std::vector<uint8_t>(s.length, 0));
  std::vector<uint8_t> header(pv::TZR_SIGNATURE, pv::TZR_SIGNATURE + pv::SIGNATURE_LENGTH);
  if (s.old_header) {
    header.push_back(s.oldvers);
    add_word(header, s.length);
  } else {
    header.push_back(0xFF);
    header.push_back(s.headvers);
    add_word(header, s.version);
    add_word(header, s.length);
    add_word(header, 0);  // the structure checksum, when a description declares one
    add_word(header, s.product);
    for (const member_bytes& m : sample_members(s.offset, image.size()))
      if (m.offset + m.bytes.size() <= s.length) put(image, s.offset + m.offset, m.bytes);
  }
  put(image, s.offset, header);
}

// The look of a ROM: erased flash, some code, the copyright, the reset vector.
void rom_content(std::vector<uint8_t>& image) {
  uint64_t size = image.size();
  std::fill(image.begin(), image.end(), 0xFF);
  if (size >= 0x8000) {
    // cli; cld; xor ax,ax; mov ss,ax; mov sp,N; mov ds,ax; call N; out 80h,al; sti
    for (uint64_t at = size - 0x8000, n = 0; at + 20 <= size - 0x7000; at += 20, ++n)
      put(image, at, {0xFA, 0xFC, 0x33,           0xC0, 0x8E, 0xD0, 0xBC, uint8_t(n), 0x7C, 0x8E,
                      0xD8, 0xE8, uint8_t(n * 7), 0x01, 0xE6, 0x80, 0xFB, 0x90,       0x90, 0xC3});
  }
  if (size >= 0x20000) {
    // An option ROM of 32 KiB below the BIOS.
    put(image, 0, {0x55, 0xAA, 0x40, 0xEB, 0x1D});
    put_text(image, 0x20, "ZELOK option ROM 1.00");
  }
  if (size >= 0x4000)
    put_text(image, size - 0x4000, "Copyright (C) 2026 ZELOK.  All rights reserved.");
  if (size >= 16) {
    put(image, size - 16, {0xEA, 0x5B, 0xE0, 0x00, 0xF0});  // jmp F000:E05B
    put_text(image, size - 11, "01/15/26");
    image[size - 2] = 0xFC;  // model byte
  }
}

void random_content(std::vector<uint8_t>& image, uint64_t seed) {
  uint64_t x = seed;
  for (size_t i = 0; i < image.size(); i += 8) {
    // splitmix64
    uint64_t z = (x += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    for (size_t k = 0; k < 8 && i + k < image.size(); ++k) image[i + k] = uint8_t(z >> (8 * k));
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string out;
  uint64_t size = 0x20000;
  std::vector<structure_layout> structs;
  std::optional<uint64_t> seed;
  bool other = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage(("missing value after " + a).c_str());
      return argv[++i];
    };
    if (a == "--size")
      size = number(value(), UINT32_MAX);
    else if (a == "--struct")
      structs.push_back(parse_struct(value()));
    else if (a == "--random-fill")
      seed = number(value(), UINT64_MAX);
    else if (a == "--other")
      other = true;
    else if (a.rfind("--", 0) == 0 || !out.empty())
      usage(("unexpected argument: " + a).c_str());
    else
      out = a;
  }
  if (out.empty()) usage("no output file named");

  bool default_layout = structs.empty();
  if (other && (!default_layout || seed))
    usage("--other goes with neither --struct nor --random-fill");
  if (default_layout) {
    if (size < 0x2000) usage("the sample structure needs --size 0x2000 or more; use --struct");
    structure_layout s;
    s.offset = size - 0x2000;
    s.version = 0x0102;
    s.length = 0x0180;
    s.product = 0x4A21;
    structs.push_back(s);
  }

  std::vector<uint8_t> image(size);
  if (seed)
    random_content(image, *seed);
  else
    rom_content(image);
  for (const structure_layout& s : structs) place_structure(image, s);
  if (default_layout && !seed) {
    sample_tables(image);
    if (other) other_settings(image, structs[0].offset);
    sample_checksums(image, structs[0].offset, structs[0].length);
  }

  FILE* f = std::fopen(out.c_str(), "wb");
  bool ok = f && std::fwrite(image.data(), 1, image.size(), f) == image.size();
  if (f && std::fclose(f) != 0) ok = false;
  if (!ok) {
    std::perror(out.c_str());
    return 1;
  }
  return 0;
}
