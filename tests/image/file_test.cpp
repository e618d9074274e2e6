/*
 * Checks finding structures in an image, decoding their headers, and reading an image or a
 * compared image from disk. Small builders lay out signatures and headers as bytes. The search and
 * header tests put such a vector straight into the image state, while the file tests write it to a
 * scratch directory and go through read_image or read_compared_image. Each test opens a test_run
 * first, since the image state, the batch messages and the exit code are looked at through it.
 * Fatal paths are run inside exit_code_of, which hands back the exit code so that the test can go
 * on to check the message and the memory count.
 */
#include "image/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "image/state.h"
#include "image/write.h"
#include "support/fileio.h"
#include "support/run_files.h"
#include "testlib/harness.h"
#include "testlib/temp_dir.h"

namespace pv {
namespace {

using bytes = std::vector<uint8_t>;
using pv::testing::temp_dir;
using pv::testing::test_run;

// A smaller n gives a signature cut short, which a search must not take for a structure.
bytes signature(size_t n = SIGNATURE_LENGTH) {
  return bytes(TZR_SIGNATURE, TZR_SIGNATURE + n);
}

// The signature and three bytes: the version, then the length with its low byte first, so 0x0345
// is stored as 45 03. With a signature of 29 bytes this makes 32, the size that the positions in
// the scan cases count on.
bytes old_header(uint8_t oldvers, uint16_t length) {
  bytes h = signature();
  h.insert(h.end(), {oldvers, uint8_t(length), uint8_t(length >> 8)});
  return h;
}

// The signature and ten bytes, 39 in all. The FF where an old header has its version marks the new
// form; the words after headvers are stored low byte first, so version 0x0102 becomes 02 01.
bytes new_header(uint8_t headvers, uint16_t version, uint16_t length, uint16_t product = 0) {
  bytes h = signature();
  h.insert(h.end(), {0xFF, headvers, uint8_t(version), uint8_t(version >> 8), uint8_t(length),
                     uint8_t(length >> 8), 0x00, 0x00, uint8_t(product), uint8_t(product >> 8)});
  return h;
}

// Used to cut a header or signature short. An n beyond the size would pad with zero bytes instead.
bytes first(bytes b, size_t n) {
  b.resize(n);
  return b;
}

// An image of filler bytes with pieces laid in at their positions.
bytes image_of(size_t size, std::vector<std::pair<size_t, bytes>> pieces, uint8_t fill = 'Z') {
  // A piece must fit between its position and size, as the copy does not check. Where pieces
  // overlap, the later one in the list wins.
  bytes image(size, fill);
  for (auto& [at, piece] : pieces) std::copy(piece.begin(), piece.end(), image.begin() + at);
  return image;
}

bytes concat(std::initializer_list<bytes> parts) {
  bytes all;
  for (const bytes& b : parts) all.insert(all.end(), b.begin(), b.end());
  return all;
}

// The image as read_image leaves it, over a vector sized exactly so that the
// sanitizer sees any read past its end.
void use_image(bytes& image) {
  // The block is borrowed from the vector, so the vector must neither be resized nor go away while
  // the image is in use, and it must not be given to acct_free.
  image_state& img = the<image_state>();
  img.image_buf = image.data();
  img.image_length = uint32_t(image.size());
}

std::vector<uint32_t> scan() {
  // Entries of found from n on are never set, so just the first n are copied out.
  uint32_t found[MAX_STRUCTURES];
  int n = find_structures(found);
  return std::vector<uint32_t>(found, found + n);
}

TEST(find_structures_test, positions_by_table) {
  std::vector<std::pair<size_t, bytes>> eleven;
  std::vector<uint32_t> first_ten;
  for (uint32_t i = 0; i < 11; ++i) {
    // Headers 50 bytes apart do not touch, being 39 bytes long; the last ends at 539, inside the
    // 600-byte image. All eleven are therefore whole, and the eleventh is missing from the result
    // because the list is full at ten.
    eleven.push_back({i * 50, new_header(1, 0x0102, 0x0180)});
    if (i < 10) first_ten.push_back(i * 50);
  }
  struct scan_case {
    const char* what;
    bytes image;
    std::vector<uint32_t> expected;
  };
  // The pairs of cases sit on either side of the size limit. In 100 bytes a new header at 61 ends
  // exactly at the end, 61 + 39 = 100, and is found; at 62 one byte is lacking and it is not. For
  // the old header the same holds at 10 with 42 bytes, 10 + 32, against 41.
  std::vector<scan_case> cases = {
      {"empty image", {}, {}},
      {"28 bytes of the signature", signature(28), {}},
      {"the bare signature, no header", signature(), {}},
      {"signature and oldvers only", concat({signature(), {0x12}}), {}},
      {"new header filling the whole image", new_header(1, 0x0102, 0x0180), {0}},
      {"old header filling the whole image", old_header(0x12, 0x40), {0}},
      {"new header ending at the last byte", image_of(100, {{61, new_header(1, 2, 3)}}), {61}},
      {"new header one byte short", image_of(100, {{62, first(new_header(1, 2, 3), 38)}}), {}},
      {"old header ending at the last byte", image_of(42, {{10, old_header(0x12, 5)}}), {10}},
      {"old header one byte short", image_of(41, {{10, first(old_header(0x12, 5), 31)}}), {}},
      // 0xFF needs the new header, which is longer than the old one.
      {"old-size room for a new header", first(new_header(1, 2, 3), 32), {}},
      {"eleven signatures", image_of(600, eleven), first_ten},
      {"near misses among first bytes",
       image_of(200, {{3, first(signature(), 28)},
                      {40, signature(28)},
                      {69, {'Z', 'E', 'L', 'O', 'K', ' ', 'T', 'Z', 'R'}},
                      {100, new_header(1, 2, 3)}}),
       {100}},
  };
  // A structure at every place against the probes of a search, after random bytes.
  std::mt19937 random(11);
  // Moving the structure one byte at a time from 0 to 239 gives it every alignment to a search
  // that skips ahead. The generator has a fixed seed, so a failure comes back on the next run.
  for (size_t at = 0; at < 240; ++at) {
    bytes image(at + 300);
    for (uint8_t& b : image) b = uint8_t(random());
    bytes h = new_header(1, 2, 3);
    std::copy(h.begin(), h.end(), image.begin() + at);
    cases.push_back({"one structure among random bytes", image, {uint32_t(at)}});
  }
  // The old header takes 32 bytes and the new one 39, so the structures begin at 0, 32 and 71. A
  // search that skips too far after a hit would lose the second or third.
  cases.push_back({"structures back to back",
                   concat({old_header(0x12, 5), new_header(1, 2, 3), old_header(0x12, 6)}),
                   {0, 32, 71}});
  for (scan_case& c : cases) {
    test_run run(test_run::options{.batch = true});
    use_image(c.image);
    EXPECT_EQ(scan(), c.expected) << c.what;
    // The bytes arriving in pieces of every size, as the read searches them;
    // those yet to come are others, so that a look at them shows.
    for (uint32_t piece : {1u, 2u, 7u, 28u, 29u, 30u, 31u, 57u, 100u}) {
      // Inverting with FF makes each byte that has not arrived differ from its real value, so a
      // search that reads ahead of what it was told cannot get the right answer by luck.
      bytes arriving(c.image.size());
      for (size_t i = 0; i < arriving.size(); ++i) arriving[i] = uint8_t(c.image[i] ^ 0xFF);
      structure_search search(arriving.data(), uint32_t(arriving.size()));
      // The last piece is clipped to the image size. An empty image skips the loop, and finish
      // must still report nothing.
      for (uint32_t ready = 0; ready < c.image.size();) {
        uint32_t next = std::min(ready + piece, uint32_t(c.image.size()));
        std::copy(c.image.begin() + ready, c.image.begin() + next, arriving.begin() + ready);
        // The search is told the total number of bytes present so far, not the size of the newest
        // piece: pieces of 7 give 7, 14, 21.
        search.arrived(ready = next);
      }
      uint32_t found[MAX_STRUCTURES];
      int n = search.finish(found);
      EXPECT_EQ(std::vector<uint32_t>(found, found + n), c.expected)
          << c.what << " in pieces of " << piece;
    }
  }
}

TEST(header_test, header_rule_by_table) {
  struct header_case {
    const char* what;
    bytes header;
    int old_struct;
    uint16_t structver;
    uint16_t structlen;
  };
  // The first byte after the signature picks the layout: 12 or 00 means an old header, whose
  // version is that byte, and FF a new one, whose version is a word. Version 00 shows that zero is
  // valid in the old form.
  std::vector<header_case> cases = {
      {"old header, version 12", old_header(0x12, 0x0345), 1, 0x12, 0x0345},
      {"old header, version 00", old_header(0x00, 0x0010), 1, 0x00, 0x0010},
      {"new header, headvers 1", new_header(1, 0x0102, 0x0180, 0x4A21), 0, 0x0102, 0x0180},
      {"new header, headvers 7", new_header(7, 0xABCD, 0x1234), 0, 0xABCD, 0x1234},
  };
  for (header_case& c : cases) {
    test_run run(test_run::options{.batch = true});
    // Position 5 shows that fields are read relative to the structure, and the header ends with
    // the vector, so a read beyond it is caught.
    bytes image = image_of(5 + c.header.size(), {{5, c.header}}, 0xEE);
    use_image(image);
    decode_header(5);
    image_state& img = the<image_state>();
    EXPECT_EQ(img.old_struct, c.old_struct) << c.what;
    EXPECT_EQ(img.structver, c.structver) << c.what;
    EXPECT_EQ(img.structlen, c.structlen) << c.what;
  }

  test_run run(test_run::options{.batch = true});
  bytes image = new_header(3, 0x0102, 0x0180, 0x4A21);
  use_image(image);
  header_facts h = header_at(0);
  EXPECT_EQ(h.oldvers, 0xFF);
  EXPECT_EQ(h.headvers, 3);
  EXPECT_EQ(h.version, 0x0102);
  EXPECT_EQ(h.product, 0x4A21);
}

// FF promises a new header, and a new header with headvers 0 is refused: the run ends with code 3
// rather than decoding the fields.
TEST(header_test, new_header_of_version_zero_is_fatal) {
  test_run run(test_run::options{.batch = true});
  bytes image = new_header(0, 0x0102, 0x0180);
  use_image(image);
  EXPECT_EQ(run.exit_code_of([] { decode_header(0); }), 3);
  EXPECT_EQ(run.batch_text(),
            "Fatal error: Bad TZR structure, Old version was FF, header version was 00\n");
}

TEST(header_test, reads_stop_at_the_end_of_the_image) {
  test_run run(test_run::options{.batch = true});
  bytes image = {0x34, 0x12, 0x78};
  use_image(image);
  EXPECT_EQ(image_word_at(0), 0x1234);
  // The word at 2 has its low byte 78 in the image and its high byte past the end, which counts as
  // zero.
  EXPECT_EQ(image_word_at(2), 0x0078);
  EXPECT_EQ(image_word_at(3), 0);
  // Adding 1 to this position wraps to 0 in 32 bits, so a bounds check written as position + 1 <
  // length would let it through.
  EXPECT_EQ(image_word_at(0xFFFFFFFF), 0);

  bytes bare = signature();  // header_at on a position without room for a header
  use_image(bare);
  header_facts h = header_at(0);
  EXPECT_EQ(h.oldvers, 0);
  EXPECT_EQ(h.product, 0);
  // Again a wrap: 0xFFFFFFF0 plus the 39 bytes of a new header is 0x17 in 32 bits, which is below
  // the image's 29 bytes.
  h = header_at(0xFFFFFFF0);
  EXPECT_EQ(h.version, 0);
}

// ---- read_image

// Runs a test inside a scratch directory and gives the image block back at
// the end, since a run never releases it.
class read_image_test : public ::testing::Test {
 protected:
  void SetUp() override {
    // The old directory is noted before the change, as an absolute path, so TearDown can return to
    // it from wherever a test has gone.
    ASSERT_TRUE(getcwd(old_dir_, sizeof old_dir_));
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  }
  void TearDown() override { ASSERT_EQ(chdir(old_dir_), 0); }

  // Declared after the test_run in each test that uses it, so that it is destroyed first, while
  // the run's image state is still there. The length must still be the one the block was allocated
  // with, as it is given back to the account.
  struct release_image {
    ~release_image() {
      image_state& img = the<image_state>();
      if (img.image_buf) acct_free(img.image_buf, img.image_length, CAT_IMAGE);
      img.image_buf = nullptr;
    }
  };

  temp_dir dir_;
  char old_dir_[4096];
};

TEST_F(read_image_test, search_finds_the_file_ignoring_case) {
  struct search_case {
    std::vector<const char*> files;
    const char* name;
    const char* image_path;
  };
  // The first file listed must be the one expected to open, since its content is what gets
  // compared. The cases fix the order: the name as given, then .dat, then .exe.
  std::vector<search_case> cases = {
      // The name that opened, as the disk spells it.
      {{"rom.dat"}, "ROM", "rom.dat"},
      {{"rom.exe"}, "ROM", "rom.exe"},
      {{"rom.dat", "rom.exe"}, "ROM", "rom.dat"},
      {{"rom", "rom.dat"}, "ROM", "rom"},
      {{"Board.Bin"}, "board.bin", "Board.Bin"},
  };
  for (search_case& c : cases) {
    temp_dir d;
    for (const char* f : c.files) d.write(f, std::string("content of ") + f);
    // The process stays in this directory after d is gone; the next round, or TearDown at the end,
    // moves it on.
    ASSERT_EQ(chdir(d.path().c_str()), 0);
    test_run run(test_run::options{.batch = true});
    release_image release;
    read_image(c.name);
    image_state& img = the<image_state>();
    EXPECT_EQ(img.image_path, c.image_path) << c.name;
    std::string expected = d.read(c.files[0]);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(img.image_buf), img.image_length), expected)
        << c.image_path;
    EXPECT_EQ(run.batch_text(), "");  // the status box is not written in batch mode
  }
}

TEST_F(read_image_test, whole_file_in_one_block_counted_in_category_03) {
  // Longer than any read piece and not a multiple of one.
  std::string content(3 * 1024 * 1024 + 17, '\0');
  // The product alone repeats every 256 bytes. The shifted term adds one for each block of 4096,
  // so byte 0 is 0 and byte 4096 is 1, and a piece stored one block off is noticed.
  for (size_t i = 0; i < content.size(); ++i) content[i] = char(i * 131 + (i >> 12));
  dir_.write("big.dat", content);
  test_run run(test_run::options{.batch = true});
  release_image release;
  uint32_t before = allocated_total(CAT_IMAGE);
  read_image("BIG");
  image_state& img = the<image_state>();
  ASSERT_EQ(img.image_length, content.size());
  EXPECT_EQ(std::memcmp(img.image_buf, content.data(), content.size()), 0);
  // Exact equality: the account holds the file's length, with nothing added for rounding or spare
  // room.
  EXPECT_EQ(allocated_total(CAT_IMAGE) - before, content.size());
}

// The search made as the pieces are read finds what a search of the whole
// image finds, wherever a structure lies against the pieces.
TEST_F(read_image_test, search_while_reading_finds_what_a_whole_search_does) {
  std::string content(3 * 1024 * 1024 + 100, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = char(i * 131 + (i >> 12));
  // About the places where pieces of 64 KiB to 1 MiB would end, the last
  // one past the tenth and so not counted.
  std::vector<uint32_t> at = {65536 - 40,  131072 - 29,  262144 - 30, 262144 + 10,
                              524288 - 1,  1048576 - 35, 1048576 + 1, 2097152 - 31,
                              2097152 - 2, 3145728 - 20, 3145728 + 9};
  // Laid in rising order, so a later header may cover the fields of the one before but not its
  // signature. The structure at 3145728 - 20 has its 29 signature bytes end at 3145728 + 9, just
  // where the eleventh begins. Both still count as structures, since a search needs the signature
  // and room for a header.
  for (uint32_t a : at) {
    bytes h = new_header(1, 0x0102, 0x0180);
    std::copy(h.begin(), h.end(), content.begin() + a);
  }
  dir_.write("big.dat", content);
  test_run run(test_run::options{.batch = true});
  release_image release;
  // Built without a block, because read_image allocates the image itself; finish is called once
  // the read is over.
  structure_search search;
  read_image("BIG", &search);
  uint32_t found[MAX_STRUCTURES];
  int n = search.finish(found);
  // Drops the eleventh position, which the full list has no place for.
  at.resize(MAX_STRUCTURES);
  EXPECT_EQ(std::vector<uint32_t>(found, found + n), at);
  EXPECT_EQ(scan(), at);
}

// An empty file is a valid image, not an error: its name is set, its length is 0 and nothing is
// charged to the account.
TEST_F(read_image_test, empty_file_reads_with_no_structure) {
  dir_.write("empty.dat", "");
  test_run run(test_run::options{.batch = true});
  release_image release;
  read_image("empty");
  image_state& img = the<image_state>();
  EXPECT_EQ(img.image_length, 0u);
  EXPECT_EQ(img.image_path, "empty.dat");
  EXPECT_EQ(scan().size(), 0u);
  EXPECT_EQ(allocated_total(CAT_IMAGE), 0u);
}

TEST_F(read_image_test, missing_file_is_fatal_with_the_name_given) {
  test_run run(test_run::options{.batch = true});
  // No file was opened, so the message can name just what was asked for, without an extension.
  EXPECT_EQ(run.exit_code_of([] { read_image("nosuch"); }), 3);
  EXPECT_EQ(run.batch_text(), "Fatal error: Binary file nosuch not found\n");
  EXPECT_EQ(the<image_state>().image_buf, nullptr);
}

TEST_F(read_image_test, short_read_releases_the_block_and_is_fatal) {
  dir_.write("short.dat", std::string(5000, 'x'));
  test_run run(test_run::options{.batch = true});
  // The calls are put back before any check, so that a failing check cannot leave the replaced
  // read to later tests. exit_code_of returns even when the run ends, which is why the line that
  // restores them is reached.
  io_calls saved = io();
  io().read = [](int, void*, size_t) -> ssize_t { return 0; };  // the file seems cut short
  int code = run.exit_code_of([] { read_image("SHORT"); });
  io() = saved;
  EXPECT_EQ(code, 3);
  EXPECT_EQ(run.batch_text(),
            "Fatal error: Unable to read binary file short.dat: it shrank while it was read\n");
  EXPECT_EQ(allocated_total(CAT_IMAGE), 0u);
  EXPECT_EQ(the<image_state>().image_buf, nullptr);
}

TEST_F(read_image_test, a_fifo_or_a_directory_is_no_image) {
  ASSERT_EQ(::mkfifo((dir_ / "pipe.dat").c_str(), 0600), 0);  // no writer: an open would wait
  dir_.make_dir("tree.dat");
  for (const char* name : {"pipe", "tree"}) {
    test_run run(test_run::options{.batch = true});
    EXPECT_EQ(run.exit_code_of([&] { read_image(name); }), 3);
    // Comparing with a std::string compares the text; two char pointers would compare addresses.
    const char* why = name == std::string("pipe") ? "it is not a regular file" : "Is a directory";
    EXPECT_EQ(run.batch_text(),
              std::string("Fatal error: Binary file ") + name + " not found: " + why + "\n");
    EXPECT_EQ(allocated_total(CAT_IMAGE), 0u);
  }
}

// Larger than a huge page, so that the image has a block of its own.
std::string large_content() {
  std::string content((5u << 20) + 7, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = char(i * 7 + (i >> 16));
  return content;
}

// Another program cuts the file short while it is being read.
ssize_t read_then_truncate(int fd, void* buf, size_t n) {
  // The first piece is genuine, and then the file drops to 1000 bytes, so a later read that starts
  // beyond that gets 0. A truncate that fails is reported as a read error, which would give
  // another message than the test expects. The bare file name works because the fixture has made
  // its scratch directory the current one.
  ssize_t r = ::read(fd, buf, n);
  if (r > 0 && ::truncate("cut.dat", 1000) != 0) return -1;
  return r;
}

TEST_F(read_image_test, file_cut_short_while_read_is_fatal) {
  dir_.write("cut.dat", large_content());
  test_run run(test_run::options{.batch = true});
  io_calls saved = io();
  io().read = read_then_truncate;
  int code = run.exit_code_of([] { read_image("cut"); });
  io() = saved;
  EXPECT_EQ(code, 3);
  EXPECT_EQ(run.batch_text(),
            "Fatal error: Unable to read binary file cut.dat: it shrank while it was read\n");
  EXPECT_EQ(allocated_total(CAT_IMAGE), 0u);
}

// The image in memory owes nothing to its file once read: a file emptied or
// rewritten by another program neither faults a read of the image nor
// reaches the saved copy.
TEST_F(read_image_test, image_outlives_changes_to_its_file) {
  std::string content = large_content();
  for (const char* change : {"truncate", "rewrite"}) {
    SCOPED_TRACE(change);
    dir_.write("rom.dat", content);
    test_run run(test_run::options{.batch = true});
    release_image release;
    read_image("rom");
    if (std::string(change) == "truncate")
      ASSERT_EQ(::truncate("rom.dat", 0), 0);
    else
      dir_.write("rom.dat", std::string(content.size(), 'x'));
    image_state& img = the<image_state>();
    // Stops the test on a wrong length, since the memcmp below would otherwise run past the
    // shorter block.
    ASSERT_EQ(img.image_length, content.size());
    EXPECT_EQ(std::memcmp(img.image_buf, content.data(), content.size()), 0);
    img.image_buf[0] ^= 0xFF;  // the model writes into the image before saving
    // A result of -1 means that the code ran to its end without leaving the program.
    EXPECT_EQ(run.exit_code_of([] { write_image("rom.dat"); }), -1);
    // The expected content gets the same flip as the image. It is kept for the next round, which
    // therefore writes and reads a file whose first byte is already flipped.
    content[0] = char(content[0] ^ 0xFF);
    EXPECT_TRUE(dir_.read("rom.dat") == content);
  }
}

TEST_F(read_image_test, file_beyond_32_bit_positions_is_refused) {
  int fd = ::open((dir_ / "huge.dat").c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(fd, 0);
  // The size is 4294967296, one more than a 32-bit length can hold; cut to 32 bits it would look
  // like an empty file. The cast comes before the addition because UINT32_MAX + 1 would itself
  // wrap to 0. The file is sparse, so it takes hardly any disk space.
  bool sparse = ::ftruncate(fd, off_t(UINT32_MAX) + 1) == 0;
  ::close(fd);
  if (!sparse) GTEST_SKIP() << "no room for a sparse 4 GiB file here";
  test_run run(test_run::options{.batch = true});
  EXPECT_EQ(run.exit_code_of([] { read_image("huge"); }), 3);
  EXPECT_EQ(run.batch_text(),
            "Fatal error: Unable to read binary file huge.dat: it is 4 GiB or longer\n");
  EXPECT_EQ(allocated_total(CAT_IMAGE), 0u);
}

// The image to compare with: searched for and read as the image is, its
// structures found, noted as a file the run reads; the image stays unread.
TEST_F(read_image_test, the_compared_image_is_read_beside_the_image) {
  bytes image =
      image_of(0x400, {{0x100, new_header(1, 0x0102, 0x40)}, {0x300, old_header(5, 0x20)}});
  dir_.write("Other.Dat", std::string(image.begin(), image.end()));
  test_run run(test_run::options{.batch = true});
  read_compared_image("OTHER");
  compared_image* c = the_compared_image();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->image_path, "Other.Dat");
  EXPECT_EQ(c->image_length, 0x400u);
  // An assert, as found[0] and found[1] mean something only when two structures were counted.
  ASSERT_EQ(c->tagcount, 2);
  EXPECT_EQ(c->found[0], 0x100u);
  EXPECT_EQ(c->found[1], 0x300u);
  EXPECT_EQ(compared_header_at(0x100).version, 0x0102);
  EXPECT_EQ(compared_header_at(0x300).oldvers, 5);
  const run_file* f = run_file_named("other.dat");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->role, ROLE_COMPARED);
  EXPECT_EQ(the<image_state>().image_buf, nullptr);
  EXPECT_EQ(run.batch_text(), "");
  // Freed by hand, because release_image gives back the main image's block and not this one.
  acct_free(c->image_buf, c->image_length, CAT_IMAGE);
}

TEST_F(read_image_test, a_compared_image_that_does_not_read_is_named_with_the_reason) {
  // The messages differ in the name they carry: where no file could be read at all it is the name
  // as given, and once a file was opened it is the name on disk, short.dat.
  dir_.make_dir("tree.dat");
  dir_.write("short.dat", std::string(5000, 'x'));
  const struct {
    const char* name;
    bool reads_nothing;
    const char* message;
  } cases[] = {
      {"nosuch", false, "Unable to compare with nosuch: No such file or directory"},
      {"tree", false, "Unable to compare with tree: Is a directory"},
      {"short", true, "Unable to compare with short.dat: it shrank while it was read"},
  };
  for (const auto& c : cases) {
    test_run run(test_run::options{.batch = true});
    io_calls saved = io();
    if (c.reads_nothing) io().read = [](int, void*, size_t) -> ssize_t { return 0; };
    int code = run.exit_code_of([&] { read_compared_image(c.name); });
    io() = saved;
    EXPECT_EQ(code, 3);
    EXPECT_EQ(run.batch_text(), std::string("Fatal error: ") + c.message + "\n");
    // After a failure no half-read image may be left to compare with, and its block must be off
    // the account.
    EXPECT_EQ(the_compared_image(), nullptr);
    EXPECT_EQ(allocated_total(CAT_IMAGE), 0u);
  }
}

TEST_F(read_image_test, status_box_stays_open_on_the_screen) {
  dir_.write("rom.dat", "abc");
  // Without the batch option the run draws on its console, so the box can be found both as an
  // object and in the screen text after read_image has returned.
  test_run run;
  release_image release;
  read_image("rom");
  EXPECT_NE(status_box(), nullptr);
  EXPECT_NE(run.con().screen_text().find("Reading binary file rom"), std::string::npos);
}

}  // namespace
}  // namespace pv
