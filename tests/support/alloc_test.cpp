/*
 * Checks an allocator that adds the size of each block to a total for its category and takes it
 * off on release. The caller names size and category again when freeing, and both must match for
 * the totals to return to zero. The fixture installs an accounting state of its own, through which
 * tests read totals and make allocations fail. A failed request either returns null or goes to the
 * out-of-memory report, depending on the function called.
 */
#include "support/alloc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "support/base.h"
#include "support/state.h"

namespace pv {
namespace {

// A type of its own, so that a test can tell the hook's throw from the program_exit of the default
// report.
struct oom_thrown {};
[[noreturn]] void throwing_report() {
  throw oom_thrown{};
}

bool refuse_all(size_t, int) {
  return true;
}

class alloc_test : public ::testing::Test {
 protected:
  void TearDown() override { set_out_of_memory_hook(nullptr); }
  uint32_t total(int category) { return state_->alloc_totals[category]; }
  installed<alloc_state> state_;
};

TEST_F(alloc_test, totals_follow_allocations_and_releases) {
  // A request for 0 bytes is counted as 1, so the release below has to name 1 as well.
  void* one = alloc_mem(0, CAT_LIST);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(total(CAT_LIST), 1u);

  auto* zeroed = static_cast<unsigned char*>(alloc_zeroed(2000, CAT_TEMPORARY));
  EXPECT_EQ(total(CAT_TEMPORARY), 2000u);
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(zeroed[i], 0) << i;
  acct_free(zeroed, 2000, CAT_TEMPORARY);
  EXPECT_EQ(total(CAT_TEMPORARY), 0u);

  // The image is the one block beyond 16-bit sizes.
  auto* image = static_cast<char*>(alloc_mem(300000, CAT_IMAGE));
  image[299999] = 'x';
  EXPECT_EQ(total(CAT_IMAGE), 300000u);
  acct_free(image, 300000, CAT_IMAGE);
  acct_free(one, 1, CAT_LIST);

  for (int c = 0; c < ALLOC_CATEGORIES; ++c) EXPECT_EQ(total(c), 0u) << c;
}

TEST_F(alloc_test, large_blocks_whole_aligned_and_released) {
  constexpr size_t HUGE_PAGE = size_t(2) << 20;
  // The first size is exactly one huge page; the others run 5 bytes and 1 byte past a boundary.
  for (size_t size : {HUGE_PAGE, 3 * HUGE_PAGE + 5, (size_t(64) << 20) + 1}) {
    SCOPED_TRACE(size);
    auto* block = static_cast<unsigned char*>(alloc_mem(size, CAT_IMAGE));
    // On a huge-page boundary, so that the kernel may back it with huge pages.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % HUGE_PAGE, 0u);
    EXPECT_EQ(total(CAT_IMAGE), size);
    // Writes the whole block, so that a mapping shorter than the size asked for would fault.
    std::memset(block, 0xA5, size);
    EXPECT_EQ(block[0] + block[size - 1], 2 * 0xA5);
    acct_free(block, size, CAT_IMAGE);
    EXPECT_EQ(total(CAT_IMAGE), 0u);
  }
  // A run that ends with large and small blocks still held releases both.
  {
    // This state takes over inside the braces and is charged with the three blocks. Its destructor
    // has to release them, as no call here does.
    installed<alloc_state> inner;
    alloc_mem(5 * HUGE_PAGE, CAT_IMAGE);
    alloc_mem(100, CAT_LINE);
    alloc_mem(3 * HUGE_PAGE, CAT_TEMPORARY);
  }
  // total() reads the fixture's state, which the inner blocks must not have touched.
  EXPECT_EQ(total(CAT_IMAGE), 0u);
}

// The model's small blocks are cut from shared chunks, the other
// categories' blocks are malloc'ed: every block stays whole and apart from
// its neighbours, through chunks of every size.
TEST_F(alloc_test, small_blocks_of_every_kind_keep_their_bytes) {
  struct made {
    unsigned char* block;
    size_t size;
    int category;
  };
  std::vector<made> blocks;
  uint64_t expected[ALLOC_CATEGORIES] = {};
  const int categories[] = {CAT_LINE, CAT_STRING, CAT_WINDOW, CAT_FIELD, CAT_PAGE, CAT_TEXTLINES};
  for (int i = 0; i < 40000; ++i) {
    // Every seventh request is for 0 bytes; the others vary up to 699, such as 37 for i = 1 and 74
    // for i = 2.
    size_t size = i % 7 == 0 ? 0 : size_t(i * 37 % 700);
    if (i % 997 == 0) size = 6000;  // more than a chunk's small block
    int category = categories[i % 6];
    auto* block = static_cast<unsigned char*>(alloc_mem(size, category));
    // Follows the allocator's rule that 0 counts as 1, so the fill, the expected total and the
    // later release agree.
    size = size ? size : 1;
    ASSERT_EQ(reinterpret_cast<uintptr_t>(block) % alignof(std::max_align_t), 0u) << i;
    // Blocks made one after another get different bytes, so a write that spills into a neighbour
    // shows up.
    std::memset(block, i & 0xFF, size);
    blocks.push_back({block, size, category});
    expected[category] += size;
  }
  // Checked only after the last allocation, so damage done by later blocks to earlier ones is
  // found too.
  for (size_t i = 0; i < blocks.size(); ++i)
    for (size_t k = 0; k < blocks[i].size; ++k)
      ASSERT_EQ(blocks[i].block[k], i & 0xFF) << i << " byte " << k;
  for (int c = 0; c < ALLOC_CATEGORIES; ++c) EXPECT_EQ(total(c), expected[c]) << c;
  // Released singly, a block of either kind is counted out.
  for (size_t i = 0; i < blocks.size(); i += 3)
    acct_free(blocks[i].block, blocks[i].size, blocks[i].category);
  // Multiples of 3 give i % 6 as 0 or 3, so only CAT_LINE and CAT_FIELD go down.
  for (size_t i = 0; i < blocks.size(); i += 3) expected[blocks[i].category] -= blocks[i].size;
  for (int c = 0; c < ALLOC_CATEGORIES; ++c) EXPECT_EQ(total(c), expected[c]) << c;
  // Indexes 1, 4, 7 and so on were not released and must have outlived the release of their
  // neighbours.
  for (size_t i = 1; i < blocks.size(); i += 3)
    ASSERT_EQ(blocks[i].block[blocks[i].size - 1], i & 0xFF) << i;
}

#if defined(__SANITIZE_ADDRESS__)
// A block cut from a chunk is still guarded: a read past its end, or after
// its release, is caught.
TEST_F(alloc_test, the_sanitizer_guards_blocks_cut_from_chunks) {
  // This style runs the test program anew for the dying statement instead of only forking it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // volatile keeps the compiler from dropping a read whose value is not used.
  auto* text = static_cast<volatile char*>(alloc_mem(5, CAT_STRING));
  alloc_mem(40, CAT_LINE);
  EXPECT_DEATH((void)text[5], "AddressSanitizer");
  auto* line = static_cast<volatile char*>(alloc_mem(40, CAT_LINE));
  acct_free(const_cast<char*>(line), 40, CAT_LINE);
  EXPECT_DEATH((void)line[0], "AddressSanitizer");
}
#endif

TEST_F(alloc_test, allocstr_copies_into_its_own_category) {
  char* copy = allocstr("BOARD.BMS");
  EXPECT_STREQ(copy, "BOARD.BMS");
  // Nine characters and the terminator make 10, the size the release must name.
  EXPECT_EQ(total(CAT_ALLOCSTR), 10u);
  acct_free(copy, 10, CAT_ALLOCSTR);
  EXPECT_EQ(total(CAT_ALLOCSTR), 0u);
}

struct record {
  int a;
  char text[40];
  void* next;
};

TEST_F(alloc_test, records_start_zeroed) {
  auto* r = alloc_record<record>(CAT_MEMBER);
  EXPECT_EQ(r->a, 0);
  EXPECT_EQ(r->next, nullptr);
  // Compares all 40 bytes; a string comparison would stop at the first zero.
  EXPECT_EQ(std::memcmp(r->text, std::string(40, '\0').data(), 40), 0);
  EXPECT_EQ(total(CAT_MEMBER), sizeof(record));
  free_record(r, CAT_MEMBER);
  EXPECT_EQ(total(CAT_MEMBER), 0u);
}

TEST_F(alloc_test, failed_allocation_still_counts) {
  state_->refuse = refuse_all;
  EXPECT_EQ(acct_alloc(500, CAT_PAGE), nullptr);
  // The size is added even though no block was handed out.
  EXPECT_EQ(total(CAT_PAGE), 500u);
}

TEST_F(alloc_test, failure_goes_to_the_report) {
  state_->refuse = refuse_all;
  set_out_of_memory_hook(throwing_report);
  EXPECT_THROW(alloc_mem(0, CAT_FIELD), oom_thrown);
  EXPECT_THROW(alloc_zeroed(64, CAT_FIELD), oom_thrown);
  EXPECT_THROW(allocstr("x"), oom_thrown);
  // The refused requests still count: 1 for the one of 0 bytes, plus 64.
  EXPECT_EQ(total(CAT_FIELD), 65u);
  EXPECT_EQ(total(CAT_ALLOCSTR), 2u);
}

TEST_F(alloc_test, without_a_hook_the_report_prints_and_leaves_with_3) {
  state_->refuse = refuse_all;
  set_out_of_memory_hook(nullptr);
  ::testing::internal::CaptureStderr();
  // Stays -1 if nothing is thrown, so a report that returned would fail the check.
  int code = -1;
  try {
    alloc_mem(10, CAT_LINE);
  } catch (const program_exit& e) {
    code = e.code;
  }
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 3);
  EXPECT_NE(err.find("Unable to allocate memory"), std::string::npos) << err;
}

}  // namespace
}  // namespace pv
