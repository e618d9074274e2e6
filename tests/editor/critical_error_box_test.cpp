// The critical-error box in the editor's standard window.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "messages/messages.h"
#include "support/fileio.h"
#include "testlib/harness.h"
#include "testlib/temp_dir.h"

namespace pv {
namespace {

using testing::test_run;

TEST(CriticalError, PromptNamesTheAllowedAnswers) {
  test_run run({.editor_screen = true});
  struct {
    uint16_t word, code;
    // Each key holds its character in the low byte: 0x1769 is i, 0x2166 f, 0x1372 r and 0x1E41 a
    // capital A. Letters the prompt doesn't offer come first, so the second case has i and f
    // passed over before r gives CE_RETRY.
    std::vector<uint16_t> keys;
    const char *line0, *line1;
    int action;
  } cases[] = {
      {DEV_CHAR_DEVICE | DEV_WRITING | DEV_RETRY_OK | DEV_FAIL_OK,
       10,
       {0x1769, 0x2166},
       "Write fault",
       "Abort, Retry, Fail?",
       CE_FAIL},
      {DEV_CHAR_DEVICE | DEV_RETRY_OK,
       11,
       {0x1769, 0x2166, 0x1372},
       "Read fault",
       "Abort, Retry?",
       CE_RETRY},
      {DEV_WRITING | DEV_RETRY_OK | DEV_IGNORE_OK | DEV_FAIL_OK | 2,
       0,
       {0x1769},
       "Write protect error writing drive C",
       "Abort, Retry, Ignore, Fail?",
       CE_IGNORE},
      {DEV_RETRY_OK | 0, 2, {0x1E41}, "Not ready error reading drive A", "Abort, Retry?", CE_ABORT},
  };
  for (const auto& c : cases) {
    for (uint16_t k : c.keys) run.con().push_key(k);
    int action = critical_error_handler(c.word, c.code, nullptr);
    EXPECT_EQ(action, c.action) << c.line0;
    // An empty queue shows that the refused keys were read too; a leftover one would answer the
    // next case, as all cases share one console.
    EXPECT_EQ(run.con().keys_left(), 0u);
  }
}

// The box's text, checked on the screen while it is up: the key script
// runs dry at the wait, which leaves the box drawn.
TEST(CriticalError, BoxText) {
  test_run run({.editor_screen = true});
  EXPECT_THROW(critical_error_handler(DEV_CHAR_DEVICE | DEV_WRITING | DEV_RETRY_OK | DEV_FAIL_OK,
                                      10, nullptr),
               key_queue_empty);
  // find counts bytes, so 14 is also the screen column only while single-byte characters stand to
  // the left of the border.
  EXPECT_EQ(run.con().row_text(7).find("│Write fault         "), 14u);
  EXPECT_EQ(run.con().row_text(8).find("│Abort, Retry, Fail? "), 14u);
  EXPECT_EQ(run.con().row_text(6).find("┌──"), 14u);
}

// Writes still to fail; each failure takes one off, so with 1 a retried write reaches the real
// call.
int enospc_left = 0;
ssize_t full_disk_write(int fd, const void* buf, size_t n) {
  if (enospc_left > 0) {
    --enospc_left;
    errno = ENOSPC;
    return -1;
  }
  return ::write(fd, buf, n);
}

// A full disk during a save reaches the box; its answer decides.
TEST(CriticalError, FailingWriteAsksTheUser) {
  testing::test_run run({.editor_screen = true});
  testing::temp_dir dir;
  dir.write("ROM.DAT", "old");
  io_calls saved = io();
  io().write = full_disk_write;
  struct {
    uint16_t key;
    bool saved;
    const char* content;
  } cases[] = {{0x1372 /* r */, true, "new"}, {0x2166 /* f */, false, "old"}};
  for (const auto& c : cases) {
    // The retry case leaves "new" behind, so the old content is put back before each round.
    dir.write("ROM.DAT", "old");
    enospc_left = 1;
    // Queued before the write, because the box asks for its key from inside put_text or commit.
    run.con().push_key(c.key);
    auto out = create_file(dir / "ROM.DAT");
    ASSERT_TRUE(out);
    bool ok = out->put_text("new") && out->commit();
    EXPECT_EQ(ok, c.saved);
    EXPECT_EQ(dir.read("ROM.DAT"), c.content);
    EXPECT_EQ(run.con().keys_left(), 0u);
  }
  // io() is shared by the whole process, so later tests would otherwise keep writing through
  // full_disk_write.
  io() = saved;
}

}  // namespace
}  // namespace pv
