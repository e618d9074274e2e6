/*
 * Finds where an ELF file's own content stops, so that data placed behind it can be located. The
 * header is checked first, then the bounds of the segment and section tables, then the extent of
 * each entry; the result is the furthest end met on the way. Offsets from the file are held
 * against its size before use, and a misfit or failed read gives nullopt. The reader keeps one
 * loaded structure at a time, so its fields must be fetched before the next load.
 */
#include "bind/elf_content.h"

#include <algorithm>

namespace pv {

namespace {

constexpr uint32_t SHT_NOBITS = 8;
constexpr uint16_t PN_XNUM = 0xFFFF;  // the segment count stands in section 0

// Field offsets and sizes of the two classes.
struct elf_layout {
  size_t header_size, phdr_size, shdr_size;
  size_t phoff, shoff, ehsize, phentsize, phnum, shentsize, shnum;  // in the header
  size_t p_offset, p_filesz;                                        // in a segment
  size_t sh_type, sh_offset, sh_size, sh_info;                      // in a section
  size_t word;                                                      // size of an address or offset
};

constexpr elf_layout ELF32 = {52, 32, 40, 28, 32, 40, 42, 44, 46, 48, 4, 16, 4, 16, 20, 28, 4};
constexpr elf_layout ELF64 = {64, 56, 64, 32, 40, 52, 54, 56, 58, 60, 8, 32, 4, 24, 32, 44, 8};

class elf_reader {
 public:
  elf_reader(in_file& f, bool big_endian) : f_(f), big_(big_endian) {}

  // Reads n bytes (at most 64) at the position; false past the end.
  bool load(uint64_t at, size_t n) {
    // Tested by subtraction, because at + n could wrap for an offset near the top of 64 bits.
    if (at > f_.size() || n > f_.size() - at) return false;
    f_.seek(at);
    return f_.read(buf_, n) == n && !f_.failed();
  }
  uint64_t get(size_t offset, size_t size) const {
    uint64_t v = 0;
    for (size_t i = 0; i < size; ++i) {
      // Bytes are gathered most significant first: a little-endian 2-byte field at 18 takes
      // buf_[19], then buf_[18], so 34 12 gives 0x1234.
      unsigned char b = buf_[big_ ? offset + i : offset + size - 1 - i];
      v = (v << 8) | b;
    }
    return v;
  }

 private:
  in_file& f_;
  bool big_;
  unsigned char buf_[64];
};

// A table of count entries of entsize bytes at offset, inside the file.
bool table_fits(uint64_t offset, uint64_t count, uint64_t entsize, uint64_t size) {
  // Dividing avoids an overflow in count * entsize: with 100 bytes left and 3 entries, entsize may
  // be at most 33. A count of 0 must be let through before the division.
  return offset <= size && (count == 0 || entsize <= (size - offset) / count);
}

bool piece_fits(uint64_t offset, uint64_t length, uint64_t size) {
  return offset <= size && length <= size - offset;
}

}  // namespace

std::optional<uint64_t> elf_content_end(in_file& f) {
  const uint64_t size = f.size();
  unsigned char ident[16];
  f.seek(0);
  if (size < 16 || f.read(ident, 16) != 16 || f.failed()) return std::nullopt;
  if (ident[0] != 0x7F || ident[1] != 'E' || ident[2] != 'L' || ident[3] != 'F' || ident[6] != 1)
    return std::nullopt;
  if ((ident[4] != 1 && ident[4] != 2) || (ident[5] != 1 && ident[5] != 2)) return std::nullopt;
  const elf_layout& L = ident[4] == 1 ? ELF32 : ELF64;
  elf_reader r(f, ident[5] == 2);

  if (!r.load(0, L.header_size)) return std::nullopt;
  // The header fields are all copied out here, since loading section 0 below overwrites the
  // buffer.
  uint64_t phoff = r.get(L.phoff, L.word), shoff = r.get(L.shoff, L.word);
  uint64_t ehsize = r.get(L.ehsize, 2);
  uint64_t phentsize = r.get(L.phentsize, 2), phnum = r.get(L.phnum, 2);
  uint64_t shentsize = r.get(L.shentsize, 2), shnum = r.get(L.shnum, 2);
  if (ehsize < L.header_size || ehsize > size) return std::nullopt;
  uint64_t end = ehsize;

  // Section 0 holds the counts that do not fit the header's 16 bits.
  if (shoff != 0) {
    if (shentsize < L.shdr_size || !r.load(shoff, L.shdr_size)) return std::nullopt;
    if (shnum == 0) shnum = r.get(L.sh_size, L.word);
    if (phnum == PN_XNUM) phnum = r.get(L.sh_info, 4);
  } else if (shnum != 0) {
    return std::nullopt;  // sections where the ELF header is
  }
  if (phnum != 0) {
    // Larger entries than the known layout are accepted; the file's own entry size is then the
    // stride.
    if (phentsize < L.phdr_size || phoff == 0 || !table_fits(phoff, phnum, phentsize, size))
      return std::nullopt;
    end = std::max(end, phoff + phnum * phentsize);
  }
  if (shnum != 0) {
    if (!table_fits(shoff, shnum, shentsize, size)) return std::nullopt;
    end = std::max(end, shoff + shnum * shentsize);
  }

  for (uint64_t i = 0; i < phnum; ++i) {
    if (!r.load(phoff + i * phentsize, L.phdr_size)) return std::nullopt;
    uint64_t offset = r.get(L.p_offset, L.word), filesz = r.get(L.p_filesz, L.word);
    if (!piece_fits(offset, filesz, size)) return std::nullopt;
    // Pieces may overlap or come in any order, so the maximum is kept: 0-1000 followed by 200-600
    // leaves 1000.
    end = std::max(end, offset + filesz);
  }
  for (uint64_t i = 0; i < shnum; ++i) {
    if (!r.load(shoff + i * shentsize, L.shdr_size)) return std::nullopt;
    // Such a section has a size but occupies no bytes in the file; counting it could push the end
    // too far or fail the bounds test.
    if (r.get(L.sh_type, 4) == SHT_NOBITS) continue;
    uint64_t offset = r.get(L.sh_offset, L.word), length = r.get(L.sh_size, L.word);
    if (!piece_fits(offset, length, size)) return std::nullopt;
    end = std::max(end, offset + length);
  }
  return end;
}

}  // namespace pv
