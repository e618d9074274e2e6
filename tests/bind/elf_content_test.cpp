#include "bind/elf_content.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "testlib/elf_file.h"
#include "testlib/temp_dir.h"

namespace pv {
namespace {

using testing::elf_file;
using testing::elf_layout;
using testing::put_number;
using testing::temp_dir;

constexpr uint32_t PT_LOAD = 1, SHT_PROGBITS = 1, SHT_NOBITS = 8;

// An empty result is also the expected answer for invalid ELF, so a file that can't be opened is
// reported as a failure of its own and can't pass for one.
std::optional<uint64_t> end_of(const std::string& content) {
  temp_dir dir;
  dir.write("exe", content);
  auto f = in_file::open(dir / "exe");
  if (!f) ADD_FAILURE() << "no file";
  return f ? elf_content_end(*f) : std::nullopt;
}

// 64-bit header fields, for breaking a file on purpose.
constexpr uint64_t E_PHOFF = 32, E_SHOFF = 40, E_EHSIZE = 52, E_PHENTSIZE = 54, E_PHNUM = 56,
                   E_SHENTSIZE = 58, E_SHNUM = 60;

// Takes the string by value, so the caller's image stays unchanged and can be patched again for
// the next case. The number is written little-endian, size bytes wide, to match the images it is
// used on.
std::string patched(std::string f, uint64_t at, uint64_t value, int size) {
  put_number(f, at, value, size, false);
  return f;
}

// In each case a different part ends last. With segments at 0 and 0x200, each 0x100 long, the end
// is 0x300. The NOBITS section would reach 0x100300 if its size counted, but the end is that of
// the section header table, 0x200 + 2 * 64 = 0x280.
TEST(ElfContent, TheLargestEndOfWhatTheHeadersDescribe) {
  struct {
    const char* what;
    std::string file;
    uint64_t end;
  } cases[] = {
      {"the header alone", elf_file({}), 64},
      {"the header alone, with more behind it", elf_file({.file_size = 500}), 64},
      {"a segment ends last, 32-bit big-endian",
       elf_file({.is64 = false,
                 .big_endian = true,
                 .phoff = 52,
                 .segments = {{PT_LOAD, 0, 0x100}, {PT_LOAD, 0x200, 0x100}},
                 .file_size = 0x400}),
       0x300},
      {"the section header table ends last, 64-bit big-endian",
       elf_file({.big_endian = true,
                 .shoff = 0x200,
                 .sections = {{0, 0, 0}, {SHT_PROGBITS, 0x40, 0x100}, {SHT_PROGBITS, 0x140, 8}},
                 .file_size = 0x400}),
       0x200 + 3 * 64},
      {"a section ends last, 32-bit little-endian",
       elf_file({.is64 = false,
                 .shoff = 0x40,
                 .sections = {{0, 0, 0}, {SHT_PROGBITS, 0x100, 0x280}},
                 .file_size = 0x1000}),
       0x380},
      {"a NOBITS section takes no room in the file",
       elf_file({.phoff = 64,
                 .segments = {{PT_LOAD, 0, 0x200}},
                 .shoff = 0x200,
                 .sections = {{0, 0, 0}, {SHT_NOBITS, 0x300, 0x100000}},
                 .file_size = 0x300}),
       0x280},
      {"the program header table ends last",
       elf_file({.phoff = 0x100, .segments = {{PT_LOAD, 0, 0x40}}, .file_size = 0x200}),
       0x100 + 56},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(end_of(c.file), std::optional<uint64_t>(c.end));
  }
}

TEST(ElfContent, SectionZeroHoldsCountsTooLargeForTheHeader) {
  // e_shnum 0: the count is section 0's sh_size; e_phnum FFFFh: its sh_info.
  std::string f = elf_file({.phoff = 64,
                            .segments = {{PT_LOAD, 0, 0x100}},
                            .shoff = 0x100,
                            .sections = {{0, 0, 0}, {SHT_PROGBITS, 0x200, 0x10}},
                            .file_size = 0x400});
  f = patched(f, E_SHNUM, 0, 2);
  f = patched(f, 0x100 + 32, 2, 8);  // section 0's sh_size
  // 0x210 is the end of section 1, 0x200 + 0x10. If the count of 0 were taken literally, that
  // section would not be seen.
  EXPECT_EQ(end_of(f), std::optional<uint64_t>(0x210));
  f = patched(f, E_PHNUM, 0xFFFF, 2);
  f = patched(f, 0x100 + 44, 1, 4);  // section 0's sh_info
  // Taken literally, FFFFh entries of 56 bytes would run far past this 0x400-byte file and there
  // would be no end; the real count of 1 leaves the result as it was.
  EXPECT_EQ(end_of(f), std::optional<uint64_t>(0x210));
}

TEST(ElfContent, WhatIsNotValidElfHasNoEnd) {
  const std::string good = elf_file({.phoff = 64,
                                     .segments = {{PT_LOAD, 0, 0x100}},
                                     .shoff = 0x100,
                                     .sections = {{0, 0, 0}, {SHT_PROGBITS, 0x40, 0x40}},
                                     .file_size = 0x180});
  // The image must be valid before it is patched, or the cases below would prove nothing. Its
  // section header table ends at 0x100 + 2 * 64 = 0x180, exactly the file size, so one byte more
  // is already too much: a section at 0x40 with size 0x141 ends at 0x181.
  ASSERT_EQ(end_of(good), std::optional<uint64_t>(0x180));
  struct {
    const char* what;
    std::string file;
  } cases[] = {
      {"empty", ""},
      {"shorter than its identification", good.substr(0, 10)},
      {"shorter than its header", good.substr(0, 50)},
      {"no ELF magic", "MZ" + good.substr(2)},
      {"a class of its own", patched(good, 4, 3, 1)},
      {"a byte order of its own", patched(good, 5, 0, 1)},
      {"an identification version of its own", patched(good, 6, 2, 1)},
      {"a header size smaller than the header", patched(good, E_EHSIZE, 40, 2)},
      {"a header size beyond the file", patched(good, E_EHSIZE, 0x1000, 2)},
      {"segment entries smaller than a segment header", patched(good, E_PHENTSIZE, 32, 2)},
      {"section entries smaller than a section header", patched(good, E_SHENTSIZE, 40, 2)},
      {"the program header table beyond the file", patched(good, E_PHOFF, 0x170, 8)},
      {"more segments than the file holds", patched(good, E_PHNUM, 0xFFFE, 2)},
      {"more sections than the file holds", patched(good, E_SHNUM, 0x4000, 2)},
      {"the section header table beyond the file", patched(good, E_SHOFF, 0x1000, 8)},
      {"sections at offset 0", patched(good, E_SHOFF, 0, 8)},
      {"a segment past the end of the file", patched(good, 64 + 32, 0x181, 8)},
      {"a segment whose end wraps around", patched(good, 64 + 8, ~uint64_t(0) - 8, 8)},
      {"a section past the end of the file", patched(good, 0x100 + 64 + 32, 0x141, 8)},
      {"a section count in section 0 beyond the file",
       patched(patched(good, E_SHNUM, 0, 2), 0x100 + 32, uint64_t(1) << 60, 8)},
  };
  // Two cases depend on overflow. A segment offset of 2^64 - 9 plus its size 0x100 wraps to 0xF7,
  // which looks as if it were inside the file, and 2^60 section headers of 64 bytes wrap to a
  // table size of 0. Sums and products must therefore be checked before they are compared with the
  // file size.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(end_of(c.file), std::nullopt);
  }
}

// The real program must end exactly where its headers say, with nothing behind, as records written
// after the content are looked for directly at that end.
TEST(ElfContent, TheBuiltProgramEndsWithItsFile) {
  auto f = in_file::open(PALVANE_BINARY);
  ASSERT_TRUE(f);
  EXPECT_EQ(elf_content_end(*f),
            std::optional<uint64_t>(std::filesystem::file_size(PALVANE_BINARY)));
}

}  // namespace
}  // namespace pv
