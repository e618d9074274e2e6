// ELF files made to measure, and the records binding appends to them: small
// stand-ins for the executable, so that a test need not copy the real one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pv::testing {

// Puts value at offset as size bytes in the given byte order, growing text.
inline void put_number(std::string& text, uint64_t offset, uint64_t value, int size, bool big) {
  if (text.size() < offset + size) text.resize(offset + size, '\0');
  for (int i = 0; i < size; ++i) {
    int shift = 8 * (big ? size - 1 - i : i);
    text[offset + i] = char((value >> shift) & 0xFF);
  }
}

struct elf_piece {
  uint32_t type;  // a segment's p_type or a section's sh_type
  uint64_t offset, size;
};

struct elf_layout {
  bool is64 = true;
  bool big_endian = false;
  uint64_t phoff = 0;
  std::vector<elf_piece> segments{};
  uint64_t shoff = 0;
  std::vector<elf_piece> sections{};
  uint64_t file_size = 0;  // the file is padded with zeros to this length
};

// The header and the tables as the layout places them; the pieces' own bytes
// are zeros.
inline std::string elf_file(const elf_layout& s) {
  const bool w = s.is64, big = s.big_endian;
  const int word = w ? 8 : 4;
  const uint64_t phentsize = w ? 56 : 32, shentsize = w ? 64 : 40;
  std::string f(w ? 64 : 52, '\0');
  f[0] = 0x7F, f[1] = 'E', f[2] = 'L', f[3] = 'F';
  f[4] = char(w ? 2 : 1), f[5] = char(big ? 2 : 1), f[6] = 1;
  put_number(f, 16, 2, 2, big);                     // e_type: executable
  put_number(f, 18, w ? 62 : 3, 2, big);            // e_machine
  put_number(f, 20, 1, 4, big);                     // e_version
  put_number(f, w ? 32 : 28, s.phoff, word, big);   // e_phoff
  put_number(f, w ? 40 : 32, s.shoff, word, big);   // e_shoff
  put_number(f, w ? 52 : 40, w ? 64 : 52, 2, big);  // e_ehsize
  put_number(f, w ? 54 : 42, phentsize, 2, big);    // e_phentsize
  put_number(f, w ? 56 : 44, s.segments.size(), 2, big);
  put_number(f, w ? 58 : 46, shentsize, 2, big);  // e_shentsize
  put_number(f, w ? 60 : 48, s.sections.size(), 2, big);
  for (size_t i = 0; i < s.segments.size(); ++i) {
    uint64_t at = s.phoff + i * phentsize;
    const elf_piece& p = s.segments[i];
    put_number(f, at, p.type, 4, big);
    put_number(f, at + (w ? 8 : 4), p.offset, word, big);
    put_number(f, at + (w ? 32 : 16), p.size, word, big);
    put_number(f, at + phentsize - 1, 0, 1, big);  // the whole entry is in the file
  }
  for (size_t i = 0; i < s.sections.size(); ++i) {
    uint64_t at = s.shoff + i * shentsize;
    const elf_piece& p = s.sections[i];
    put_number(f, at + 4, p.type, 4, big);
    put_number(f, at + (w ? 24 : 16), p.offset, word, big);
    put_number(f, at + (w ? 32 : 20), p.size, word, big);
    put_number(f, at + shentsize - 1, 0, 1, big);
  }
  if (f.size() < s.file_size) f.resize(s.file_size, '\0');
  return f;
}

// A valid executable that carries nothing: its content is its 64-byte header.
inline std::string minimal_elf() {
  return elf_file({});
}

// An executable whose content is all of its n bytes, in one segment.
inline std::string elf_of_size(uint64_t n) {
  return elf_file({.phoff = 64, .segments = {{1, 0, n}}, .file_size = n});
}

// A record as binding writes it: type, length, data (little-endian).
inline std::string record_bytes(uint16_t type, const std::string& data) {
  std::string r;
  put_number(r, 0, type, 2, false);
  put_number(r, 2, data.size(), 2, false);
  return r + data;
}

inline std::string header_record(uint16_t version, const std::string& image_name) {
  std::string data(102, '\0');
  put_number(data, 0, version, 2, false);
  data.replace(2, image_name.size(), image_name);
  return record_bytes(0x1945, data.substr(0, 102));
}

// A word (0x1947) or string (0x1948) record: the text and its NUL.
inline std::string token_record(uint16_t type, const std::string& text) {
  return record_bytes(type, text + '\0');
}

// Records of a bound description: its header, the words, the end record.
inline std::string bound_records(uint16_t version, const std::string& image_name,
                                 const std::vector<std::string>& words) {
  std::string r = header_record(version, image_name);
  for (const std::string& w : words) r += token_record(0x1947, w);
  return r + record_bytes(0x1946, "");
}

}  // namespace pv::testing
