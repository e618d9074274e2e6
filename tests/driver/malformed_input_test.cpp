// Malformed input through the whole program: every header byte of the
// sample's structure changed, the image cut short near its start and around
// the structure, an empty and a 1 GiB sparse image, and a directory or a FIFO
// named as the image or the BMS file. Each ends with the system's own
// message, and the image changes only by a whole save.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "driver/driver.h"
#include "driver/run_batch.h"
#include "driver/run_binary.h"
#include "image/file.h"
#include "testlib/sample.h"

namespace pv {
namespace {

namespace fs = std::filesystem;
using testing::run_batch;
using testing::run_result;

// The sample's layout: a 128 KiB image, the structure 2000h before its end.
constexpr size_t IMAGE_SIZE = 0x20000;
constexpr size_t TZR = IMAGE_SIZE - 0x2000;
constexpr size_t STRUCT_LENGTH = 0x180;

const std::string NO_TERMINAL =
    "Fatal error: The editor needs a terminal; use /A to apply a BMS file without one.\n";
const std::string DONE = "Status: Done updating binary file SAMPLE.DAT\n";

class malformed_input : public testing::in_sample_folder<> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(in_sample_folder::SetUp());
    sample_ = read("SAMPLE.DAT");
    ASSERT_EQ(sample_.size(), IMAGE_SIZE);
    write("VALUES.BMS", "$BootDelay 9\r\n");
  }

  static std::string read(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void write(const std::string& name, const std::string& bytes) {
    std::ofstream(name, std::ios::binary | std::ios::trunc) << bytes;
  }
  // Nothing but the sample's files and what a test made: no temporary file.
  static bool no_temporary_file() {
    for (const auto& e : fs::directory_iterator("."))
      if (e.path().filename().string().rfind(".palvane", 0) == 0) return false;
    return true;
  }

  // The image as given, run in batch mode with or without /A. A failed run
  // leaves the file as it was; a whole save keeps its length.
  run_result run_on(const std::string& image, bool apply) {
    write("SAMPLE.DAT", image);
    std::vector<std::string> args{"palvane", "SAMPLE.DAT"};
    if (apply) args.push_back("/Avalues");
    size_t descriptors = testing::open_descriptors();
    run_result r = run_batch(args);
    EXPECT_EQ(testing::open_descriptors(), descriptors);
    std::string after = read("SAMPLE.DAT");
    if (r.code != 0)
      EXPECT_EQ(after, image) << r.err;
    else
      EXPECT_EQ(after.size(), image.size());
    EXPECT_TRUE(no_temporary_file());
    return r;
  }

  std::string sample_;
};

// Every line a message of the system's own, the last one the run's end.
bool clean_messages(const run_result& r) {
  static const char* const kinds[] = {"Fatal error: ", "Warning: ", "Error: ", "Status: "};
  if (r.err.empty() || r.err.back() != '\n') return false;
  size_t from = 0;
  std::string last;
  while (from < r.err.size()) {
    size_t end = r.err.find('\n', from);
    std::string line = r.err.substr(from, end - from);
    from = end + 1;
    bool known = false;
    for (const char* k : kinds) known = known || line.rfind(k, 0) == 0;
    if (!known) return false;
    last = line;
  }
  return r.code == 3 ? last.rfind("Fatal error: ", 0) == 0 : last.rfind("Status: Done", 0) == 0;
}

// What the header rule and the description make of a structure header: the
// description it names, whether its length and product code are the ones
// the sample's description lays out.
std::string expected_without_apply(const std::string& image) {
  auto byte = [&](size_t at) { return uint8_t(image[TZR + at]); };
  auto word = [&](size_t at) { return unsigned(byte(at) | byte(at + 1) << 8); };
  char text[160];
  if (byte(29) != 0xFF) {
    std::snprintf(text, sizeof text,
                  "Fatal error: Unable to open file @OLD%02X.BCF: No such file or directory\n",
                  byte(29));
    return text;
  }
  if (byte(30) == 0)
    return "Fatal error: Bad TZR structure, Old version was FF, header version was 00\n";
  if (word(31) != 0x0102) {
    std::snprintf(text, sizeof text,
                  "Fatal error: Unable to open file @%04X.BCF: No such file or directory\n",
                  word(31));
    return text;
  }
  std::string out;
  if (word(33) != STRUCT_LENGTH) {
    std::snprintf(text, sizeof text,
                  "Warning: TZR structure is %04Xh bytes long, BCF file describes 0180h bytes.\n",
                  word(33));
    out = text;
  }
  if (word(37) != 0x4A21)
    return out + "Fatal error: This configuration file is for product 4A21h only.\n";
  return out + NO_TERMINAL;
}

class header_byte : public malformed_input, public ::testing::WithParamInterface<int> {};

TEST_P(header_byte, EveryValueEndsAsTheHeaderSays) {
  const size_t at = size_t(GetParam());
  for (int value = 0; value < 256; ++value) {
    SCOPED_TRACE("value " + std::to_string(value));
    std::string image = sample_;
    image[TZR + at] = char(value);
    run_result r = run_on(image, false);
    ASSERT_EQ(r.code, 3);
    ASSERT_EQ(r.err, expected_without_apply(image));
  }
}

INSTANTIATE_TEST_SUITE_P(Offsets29To38, header_byte, ::testing::Range(29, 39));

// With /A: a structure that claims more bytes than the image holds is summed
// up to the image's end; the rest ends before anything is written.
TEST_F(malformed_input, EveryBitOfEveryHeaderByteFlippedThenApplied) {
  int saved = 0;
  for (size_t at = 29; at <= 38; ++at) {
    for (int bit = 0; bit < 8; ++bit) {
      SCOPED_TRACE("byte " + std::to_string(at) + " bit " + std::to_string(bit));
      std::string image = sample_;
      image[TZR + at] = char(image[TZR + at] ^ (1 << bit));
      run_result r = run_on(image, true);
      ASSERT_TRUE(clean_messages(r)) << r.err;
      std::string expected = expected_without_apply(image);
      if (expected.size() >= NO_TERMINAL.size() &&
          expected.compare(expected.size() - NO_TERMINAL.size(), std::string::npos, NO_TERMINAL) ==
              0) {
        ASSERT_EQ(r.code, 0);
        ASSERT_EQ(r.err, expected.substr(0, expected.size() - NO_TERMINAL.size()) + DONE);
        ++saved;
      } else {
        ASSERT_EQ(r.code, 3);
        ASSERT_EQ(r.err, expected);
      }
    }
  }
  // Any header version but 0, the checksum byte and the one after it, any length.
  EXPECT_EQ(saved, 7 + 16 + 16);
}

// The structure at the very start cut at every length of its first 64
// bytes, and the sample cut at every length around its structure: a header
// cut short is no structure, and a description that reaches past the end
// stops before anything is written.
TEST_F(malformed_input, ImageCutShortAnywhere) {
  struct cut {
    std::string image;
    size_t tzr;
  };
  std::vector<cut> cuts;
  std::string at_start = sample_.substr(TZR);
  for (size_t length = 0; length <= 64; ++length) cuts.push_back({at_start.substr(0, length), 0});
  for (size_t length = TZR - 1; length <= TZR + STRUCT_LENGTH + 64; ++length)
    cuts.push_back({sample_.substr(0, length), TZR});
  for (const cut& c : cuts) {
    SCOPED_TRACE("cut at " + std::to_string(c.image.size()));
    run_result r = run_on(c.image, true);
    ASSERT_EQ(r.code, 3) << r.err;
    ASSERT_TRUE(clean_messages(r)) << r.err;
    if (c.image.size() < c.tzr + NEW_HEADER_END)
      ASSERT_EQ(r.err, "Fatal error: Editable structure not found in SAMPLE.DAT\n");
    else
      ASSERT_EQ(r.err.find("Editable structure not found"), std::string::npos) << r.err;
  }
}

// A few of the sweeps' images through the real program, sanitizers and all.
TEST_F(malformed_input, TheRealProgramOnMalformedImages) {
  struct image_case {
    const char* what;
    size_t at;  // from the structure; a cut when value < 0
    int value;
    int code;
    std::string err;
  };
  const image_case cases[] = {
      {"header version 0", 30, 0, 3,
       "Fatal error: Bad TZR structure, Old version was FF, header version was 00\n"},
      {"cut inside the header", 35, -1, 3,
       "Fatal error: Editable structure not found in SAMPLE.DAT\n"},
      {"cut inside the structure", 0x60, -1, 3,
       "Fatal error: Can't checksum 00010000 to 0001ffff and store at 0001ffff.\n"},
      {"a length past the image", 34, 0xFF, 0,
       "Warning: TZR structure is FF80h bytes long, BCF file describes 0180h bytes.\n" + DONE},
  };
  for (const image_case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string image = sample_;
    if (c.value < 0)
      image.resize(TZR + c.at);
    else
      image[TZR + c.at] = char(c.value);
    write("SAMPLE.DAT", image);
    testing::child_outcome r = testing::run_binary(
        PALVANE_BINARY, {"palvane", "SAMPLE.DAT", "/Avalues"}, std::chrono::seconds(60));
    EXPECT_TRUE(r.ended);
    EXPECT_EQ(r.code(), c.code);
    EXPECT_EQ(r.err, c.err);
    if (c.code != 0) {
      EXPECT_EQ(read("SAMPLE.DAT"), image);
    }
    EXPECT_TRUE(no_temporary_file());
  }
}

// A directory or a FIFO where the run needs a file: the image, the BMS
// file, the description, an included file. Each is no file to read, refused
// at once (a FIFO is never waited on), in the run and in the real program.
TEST_F(malformed_input, DirectoryOrFifoNamedAsAFile) {
  struct place {
    const char* what;
    std::vector<std::string> args;
    const char* make;  // the name that becomes a directory or a FIFO
    std::string err;
  };
  const std::vector<place> places = {
      {"image", {"palvane", "odd.dat"}, "odd.dat", "Fatal error: Binary file odd.dat not found: "},
      {"BMS file",
       {"palvane", "SAMPLE.DAT", "/Aodd"},
       "odd.bms",
       "Fatal error: Unable to open BMS file ODD.BMS: "},
      {"description",
       {"palvane", "SAMPLE.DAT", "/Avalues"},
       "@0102.BCF",
       "Fatal error: Unable to open file @0102.BCF: "},
      {"included file",
       {"palvane", "SAMPLE.DAT", "/Avalues"},
       "COMMON.INC",
       "Fatal error: Unable to open file COMMON: "},
  };
  for (const place& p : places) {
    for (bool fifo : {false, true}) {
      SCOPED_TRACE(std::string(fifo ? "a FIFO" : "a directory") + " as the " + p.what);
      std::string kept = fs::exists(p.make) ? read(p.make) : std::string();
      fs::remove(p.make);
      ASSERT_EQ(fifo ? ::mkfifo(p.make, 0644) : ::mkdir(p.make, 0755), 0);
      size_t descriptors = testing::open_descriptors();
      run_result r = run_batch(p.args);
      EXPECT_EQ(testing::open_descriptors(), descriptors);
      EXPECT_EQ(r.code, 3);
      const std::string err = p.err + (fifo ? "it is not a regular file\n" : "Is a directory\n");
      EXPECT_EQ(r.err, err);
      testing::child_outcome c =
          testing::run_binary(PALVANE_BINARY, p.args, std::chrono::seconds(60));
      EXPECT_TRUE(c.ended) << "still running after a minute";
      EXPECT_EQ(c.code(), 3);
      EXPECT_EQ(c.err, err);
      EXPECT_EQ(read("SAMPLE.DAT"), sample_);
      EXPECT_TRUE(no_temporary_file());
      fs::remove(p.make);
      if (!kept.empty()) write(p.make, kept);
    }
  }
}

// An empty image has no structure; so has a 1 GiB sparse one, read whole in
// the real program with no more memory than its length and some, and ended
// well inside a hard time limit.
TEST_F(malformed_input, EmptyAndHugeSparseImages) {
  write("EMPTY.DAT", "");
  run_result r = run_batch({"palvane", "empty.dat"});
  EXPECT_EQ(r.code, 3);
  // Named as the file that opened.
  EXPECT_EQ(r.err, "Fatal error: Editable structure not found in EMPTY.DAT\n");

  constexpr off_t GIB = off_t(1) << 30;
  int fd = ::open("BIG.DAT", O_CREAT | O_WRONLY | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  bool sparse = ::ftruncate(fd, GIB) == 0;
  ::close(fd);
  if (!sparse) GTEST_SKIP() << "no room for a sparse 1 GiB file here";
  // Typed in lower case, named as the disk spells them.
  for (auto [typed, opened] : {std::pair{"empty.dat", "EMPTY.DAT"}, {"big.dat", "BIG.DAT"}}) {
    SCOPED_TRACE(typed);
    testing::child_outcome c =
        testing::run_binary(PALVANE_BINARY, {"palvane", typed}, std::chrono::seconds(110));
    EXPECT_TRUE(c.ended) << "still running after the time limit";
    EXPECT_EQ(c.code(), 3);
    EXPECT_EQ(c.err, std::string("Fatal error: Editable structure not found in ") + opened + "\n");
  }
  // The largest child so far is the program reading the big image; the
  // sanitizer's own memory is part of the "some".
  struct rusage usage {};
  ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &usage), 0);
  EXPECT_LE(uint64_t(usage.ru_maxrss) * 1024, uint64_t(GIB) + (uint64_t(256) << 20));
  EXPECT_GE(uint64_t(usage.ru_maxrss) * 1024, uint64_t(GIB)) << "the image is read whole";
}

}  // namespace
}  // namespace pv
