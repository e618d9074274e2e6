/*
 * Tests name lookup that ignores case, reading with seeks, and writing that replaces a file only
 * at the commit. A write goes through create, then write or put_text, then commit; until then the
 * new bytes are in an unnamed file or, where there is none, in a named one beside the target.
 * System calls go through the table that io() returns, which tests swap for failing versions and
 * must put back. Device errors are put to the critical error handler, whose answer decides whether
 * the call is repeated, the write fails or the run ends. The closing sweep fails the calls one by
 * one and checks which file is left.
 */
#include "support/fileio.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <vector>

#include "support/base.h"
#include "testlib/fault_seam.h"
#include "testlib/temp_dir.h"

namespace pv {
namespace {

using pv::testing::as_unprivileged;
using pv::testing::temp_dir;

// ---- names

TEST(resolve_name_test, components_match_ignoring_case) {
  temp_dir d;
  d.write("board.bms", "b");
  d.make_dir("sub");
  d.write("sub/file.dat", "f");
  // Two names that differ only in case need a file system that tells them apart.
  d.write("Data.txt", "upper");
  d.write("data.txt", "lower");

  // The result carries the spelling found on disk, not the one asked for. A backslash separates
  // components just as a slash does.
  EXPECT_EQ(resolve_name(d / "BOARD.BMS"), d / "board.bms");
  EXPECT_EQ(resolve_name(d.path() + "\\SUB\\File.DAT"), d / "sub/file.dat");
  // An exact spelling wins over one that differs in case.
  EXPECT_EQ(resolve_name(d / "data.txt"), d / "data.txt");
  EXPECT_EQ(resolve_name(d / "Data.txt"), d / "Data.txt");
  // What matches nothing stays as spelled, down to the end.
  EXPECT_EQ(resolve_name(d / "SUB/New.Txt"), d / "sub/New.Txt");
  // Backslashes become slashes even where no component matches.
  EXPECT_EQ(resolve_name(d / "NoDir\\Sub\\X"), d / "NoDir/Sub/X");
  EXPECT_EQ(resolve_name(d / "SUB/"), d / "sub/");

  EXPECT_TRUE(file_exists(d / "BOARD.BMS"));
  EXPECT_TRUE(file_exists(d.path() + "\\sub\\FILE.dat"));
  EXPECT_FALSE(file_exists(d / "BOARD.DAT"));
  EXPECT_FALSE(file_exists(d / "SUB"));  // a directory is not a file

  auto f = in_file::open(d / "SUB/FILE.DAT");
  ASSERT_TRUE(f);
  // open() resolves the name itself, and path() reports the resolved spelling.
  EXPECT_EQ(f->path(), d / "sub/file.dat");
  EXPECT_EQ(f->get_char(), 'f');
}

TEST(resolve_name_test, relative_names_and_a_drive_prefix) {
  temp_dir d;
  // The drive is an ordinary directory named "c:" here, so the prefix is matched like any other
  // component, below the current directory.
  d.make_dir("c:/work");
  d.write("c:/work/rom", "r");
  char old[4096];
  ASSERT_TRUE(getcwd(old, sizeof old));
  ASSERT_EQ(chdir(d.path().c_str()), 0);
  // Both names are resolved while the process is in the temporary directory but checked after it
  // has left, so a failed check cannot strand it there.
  std::string drive = resolve_name("C:\\WORK\\ROM");
  std::string plain = resolve_name("c:/Work/Rom.Dat");
  ASSERT_EQ(chdir(old), 0);
  EXPECT_EQ(drive, "c:/work/rom");
  // The directories take their spelling from disk. Rom.Dat does not exist, so it keeps the
  // spelling asked for.
  EXPECT_EQ(plain, "c:/work/Rom.Dat");
}

// ---- reading

TEST(in_file_test, reads_seeks_and_ends) {
  temp_dir d;
  std::string content;
  // The byte at offset n is the letter n % 26, so offset 5 holds an f.
  for (int i = 0; i < 10000; ++i) content += char('a' + i % 26);
  d.write("big.dat", content);

  auto f = in_file::open(d / "BIG.DAT");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->size(), 10000u);
  EXPECT_EQ(f->get_char(), 'a');
  EXPECT_EQ(f->get_char(), 'b');
  EXPECT_EQ(f->tell(), 2u);

  std::vector<char> buf(9000);
  // The block read goes on where get_char() stopped: from offset 2 to 9002.
  ASSERT_EQ(f->read(buf.data(), buf.size()), 9000u);
  EXPECT_EQ(std::string(buf.data(), 9000), content.substr(2, 9000));
  EXPECT_EQ(f->tell(), 9002u);

  f->seek(5);
  EXPECT_EQ(f->get_char(), 'f');
  f->seek(9998);
  // Only 2 of the 10000 bytes are left after offset 9998. A short count marks the end and is no
  // error.
  EXPECT_EQ(f->read(buf.data(), 100), 2u);
  EXPECT_EQ(std::string(buf.data(), 2), content.substr(9998));
  EXPECT_EQ(f->get_char(), -1);
  // The end of the file and a read error both give -1; failed() tells them apart.
  EXPECT_FALSE(f->failed());

  // Seeking back after the end was reached makes the file readable again.
  f->seek(0);
  ASSERT_EQ(f->read(buf.data(), 10), 10u);
  EXPECT_EQ(std::string(buf.data(), 10), "abcdefghij");

  EXPECT_FALSE(in_file::open(d / "missing"));
  d.make_dir("dir");
  EXPECT_FALSE(in_file::open(d / "dir"));
  // Refused at once, without waiting for a writer.
  ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);
  EXPECT_FALSE(in_file::open(d / "fifo"));
}

// ---- safe writes

class out_file_test : public ::testing::Test {
 protected:
  void SetUp() override { set_critical_error_handler(nullptr); }
  void TearDown() override { set_critical_error_handler(nullptr); }
  mode_t mode_of(const std::string& name) {
    struct stat st;
    EXPECT_EQ(stat((d / name).c_str(), &st), 0);
    // Drops the file type but keeps the set-ID and sticky bits along with the permissions.
    return st.st_mode & 07777;
  }
  temp_dir d;
};

TEST_F(out_file_test, commit_replaces_content_and_keeps_the_bits) {
  d.write("board.dat", "old content");
  // An unusual mode, so that one given to new files by default would not pass for it.
  chmod((d / "board.dat").c_str(), 0751);

  auto out = out_file::create(d / "BOARD.DAT");
  ASSERT_TRUE(out);
  EXPECT_EQ(out->path(), d / "board.dat");
  ASSERT_TRUE(out->put_text("new"));
  // One long text between two short ones checks that the order holds whatever way each takes to
  // the file.
  ASSERT_TRUE(out->put_text(std::string(100000, ' ')));
  ASSERT_TRUE(out->put_text(" content, longer"));
  // Until the commit the old file is all there is: the new one has no name yet.
  EXPECT_EQ(d.read("board.dat"), "old content");
  EXPECT_EQ(d.entries(), std::set<std::string>{"board.dat"});
  ASSERT_TRUE(out->commit());
  EXPECT_EQ(d.read("board.dat"), "new" + std::string(100000, ' ') + " content, longer");
  EXPECT_EQ(mode_of("board.dat"), 0751u);
  EXPECT_EQ(d.entries(), std::set<std::string>{"board.dat"});
}

// Long enough that the disk is set to work on it before the commit. Told a
// length or not (here more than it gets), the file holds the pieces,
// buffered or written straight, whole and in order, and nothing more.
TEST_F(out_file_test, a_file_of_many_megabytes_in_pieces_of_both_kinds_is_saved_whole) {
  for (uint64_t told : {uint64_t(0), uint64_t(12) << 20}) {
    auto out = out_file::create(d / "big.dat");
    ASSERT_TRUE(out);
    out->expect_length(told);
    std::string expected;
    for (size_t i = 0; expected.size() < (size_t(9) << 20); ++i) {
      // Every third piece is a little over 1 MiB and the others a little over 40000 bytes: i = 0
      // gives 1048576 a's, i = 1 gives 40001 b's. The uneven lengths keep the joints off round
      // offsets.
      std::string piece(i % 3 ? 40000 + i : (size_t(1) << 20) + 7 * i, char('a' + i % 26));
      ASSERT_TRUE(out->put_text(piece));
      expected += piece;
    }
    ASSERT_TRUE(out->commit());
    EXPECT_EQ(d.read("big.dat"), expected) << told;
  }
}

TEST_F(out_file_test, the_owner_and_group_stay_where_the_user_may_set_them) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  d.write("theirs.dat", "old");
  ASSERT_EQ(chown((d / "theirs.dat").c_str(), 4321, 8765), 0);
  // Set after the chown above, which would have cleared the set-ID bits.
  chmod((d / "theirs.dat").c_str(), 06755);
  auto out = out_file::create(d / "theirs.dat");
  ASSERT_TRUE(out);
  ASSERT_TRUE(out->put_text("new"));
  ASSERT_TRUE(out->commit());
  struct stat st;
  ASSERT_EQ(stat((d / "theirs.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 8765u);
  // chown clears set-user-ID bits; the mode is given back after it.
  EXPECT_EQ(st.st_mode & 07777, 06755u);
  EXPECT_EQ(d.read("theirs.dat"), "new");
}

TEST_F(out_file_test, new_file_as_spelled_with_the_umask) {
  // The mask belongs to the whole process, so it is put back right after the create. The mode must
  // therefore be settled there: 0666 without 027 is 0640.
  mode_t old = umask(027);
  auto out = out_file::create(d / "New.Bms");
  umask(old);
  ASSERT_TRUE(out);
  ASSERT_TRUE(out->put_text("x"));
  ASSERT_TRUE(out->commit());
  EXPECT_EQ(d.entries(), std::set<std::string>{"New.Bms"});
  EXPECT_EQ(mode_of("New.Bms"), 0640u);
}

TEST_F(out_file_test, without_commit_nothing_changes) {
  d.write("keep.dat", "old");
  {
    auto out = out_file::create(d / "keep.dat");
    ASSERT_TRUE(out);
    // No commit follows, so the end of this block destroys the writer and the new bytes have to go
    // with it.
    out->put_text(std::string(100000, 'n'));  // large enough to reach the disk
  }
  EXPECT_EQ(d.read("keep.dat"), "old");
  EXPECT_EQ(d.entries(), std::set<std::string>{"keep.dat"});

  auto out = out_file::create(d / "keep.dat");
  ASSERT_TRUE(out);
  out->put_text("new");
  out->discard();
  // After a discard the writer is finished, and a commit reports failure instead of saving.
  EXPECT_FALSE(out->commit());
  EXPECT_EQ(d.read("keep.dat"), "old");
  EXPECT_EQ(d.entries(), std::set<std::string>{"keep.dat"});
}

// Where the file system has no unnamed files, a named one stands beside the
// target until the commit.
TEST_F(out_file_test, without_unnamed_files_a_named_one_until_the_commit) {
  // A copy of the whole table, so that the replaced open can be undone at the end.
  io_calls saved = io();
  io().open = testing::open_without_unnamed;
  d.write("rom.dat", "old");
  auto out = out_file::create(d / "rom.dat");
  ASSERT_TRUE(out);
  out->put_text(std::string(100000, 'n'));
  // The target and the temporary file. In the unnamed case there would be one entry.
  EXPECT_EQ(d.entries().size(), 2u);
  EXPECT_EQ(d.read("rom.dat"), "old");
  EXPECT_TRUE(out->commit(true));
  io() = saved;
  EXPECT_EQ(d.entries(), std::set<std::string>{"rom.dat"});
  EXPECT_EQ(d.read("rom.dat"), std::string(100000, 'n'));
}

// What a signal handler runs: the temporary files of unfinished writes go,
// committed files stay.
TEST_F(out_file_test, a_signal_leaves_no_unfinished_file) {
  io_calls saved = io();
  io().open = testing::open_without_unnamed;
  d.write("rom.dat", "old");
  auto done = out_file::create(d / "done.bms");
  // This writer stays in scope with its file committed, so the cleanup must tell it from the
  // unfinished one.
  ASSERT_TRUE(done && done->put_text("kept") && done->commit());
  auto out = out_file::create(d / "rom.dat");
  ASSERT_TRUE(out);
  out->put_text(std::string(100000, 'n'));
  // done.bms, rom.dat and the temporary file of the open write.
  EXPECT_EQ(d.entries().size(), 3u);
  // Called directly, without a signal. The writer still exists at this point, so its destructor
  // cannot be what removes the file.
  remove_unfinished_files();
  io() = saved;
  EXPECT_EQ(d.entries(), (std::set<std::string>{"done.bms", "rom.dat"}));
  EXPECT_EQ(d.read("rom.dat"), "old");
  EXPECT_EQ(d.read("done.bms"), "kept");
}

// SIGKILL runs no handler: a kill while a named temporary file is written,
// or just after an unnamed one got its name, still leaves only the old file
// once every process of the run has ended.
int link_then_die(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  // The real link is made first, so the process dies with the new file named but not yet moved
  // over the target.
  int r = ::linkat(from_dir, from, to_dir, to, flags);
  ::raise(SIGKILL);
  return r;
}

TEST_F(out_file_test, a_killed_write_leaves_only_the_old_file) {
  struct {
    const char* what;
    bool unnamed;
  } cases[] = {{"a named temporary file", false}, {"killed between the link and the rename", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    d.write("rom.dat", "old");
    // The pipe tells the parent when the child and whatever it started have ended: reading meets
    // the end only once the last copy of the write end is closed.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);  // the write end stays open in this process and its children
      if (c.unnamed)
        io().linkat = link_then_die;
      else
        io().open = testing::open_without_unnamed;
      auto out = out_file::create(d / "rom.dat");
      // _exit() runs no destructors, so the child cannot clean up the directory it shares with the
      // parent. The codes 1 and 2 show how far a child got that was not killed.
      if (!out || !out->put_text(std::string(100000, 'n'))) ::_exit(1);
      // The named case dies with its data written but not committed. The unnamed one goes on to
      // the commit and dies inside the replaced linkat.
      if (!c.unnamed) ::raise(SIGKILL);
      out->commit();
      ::_exit(2);
    }
    ::close(fds[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A normal exit with any code would mean that the kill did not happen where the case needs it.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    char byte;
    // Waiting for the child alone is not enough, as a process it left behind may still be removing
    // the file. The parent has closed its own write end, or this loop would never finish.
    while (::read(fds[0], &byte, 1) > 0) {
    }
    ::close(fds[0]);
    EXPECT_EQ(d.entries(), std::set<std::string>{"rom.dat"});
    EXPECT_EQ(d.read("rom.dat"), "old");
  }
}

TEST_F(out_file_test, a_link_stays_a_link) {
  d.make_dir("real");
  d.write("real/target.dat", "old");
  // The target is given relative to the directory of the link.
  ASSERT_EQ(symlink("real/target.dat", (d / "link.dat").c_str()), 0);

  auto out = out_file::create(d / "LINK.DAT");
  ASSERT_TRUE(out);
  out->put_text("new");
  ASSERT_TRUE(out->commit());

  struct stat st;
  ASSERT_EQ(lstat((d / "link.dat").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  char link[256] = {};
  // readlink() adds no terminator; the zeroed array and the byte held back supply it.
  ASSERT_GT(readlink((d / "link.dat").c_str(), link, sizeof link - 1), 0);
  EXPECT_STREQ(link, "real/target.dat");
  EXPECT_EQ(d.read("real/target.dat"), "new");
  // Neither directory may keep a temporary file, neither the link's nor the target's.
  EXPECT_EQ(d.entries("real"), std::set<std::string>{"target.dat"});
  EXPECT_EQ(d.entries(), (std::set<std::string>{"link.dat", "real"}));
}

TEST_F(out_file_test, keeps_the_time_of_the_target_exactly) {
  d.write("image.dat", "old");
  // The first entry is the access time, the second the modification time. Its nanoseconds show
  // whether the full precision is kept.
  struct timespec times[2] = {{1000000000, 0}, {1234567890, 123456789}};
  ASSERT_EQ(utimensat(AT_FDCWD, (d / "image.dat").c_str(), times, 0), 0);

  auto out = out_file::create(d / "image.dat");
  ASSERT_TRUE(out);
  out->put_text("new");
  // Passing true keeps the old modification time; the plain commit() further down lets the file
  // take a new one.
  ASSERT_TRUE(out->commit(true));
  struct stat st;
  ASSERT_EQ(stat((d / "image.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1234567890);
  EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);

  out = out_file::create(d / "image.dat");
  ASSERT_TRUE(out);
  out->put_text("newer");
  ASSERT_TRUE(out->commit());
  ASSERT_EQ(stat((d / "image.dat").c_str(), &st), 0);
  EXPECT_NE(st.st_mtim.tv_sec, 1234567890);
}

TEST_F(out_file_test, a_target_its_bits_forbid_is_refused) {
  // The directory lets anyone write, so only the file's bits stand in the way.
  d.make_dir("open");
  chmod((d / "open").c_str(), 0777);
  d.write("open/locked.dat", "old");
  chmod((d / "open/locked.dat").c_str(), 0444);
  {
    // Root is not held back by permission bits, so the checks run under another user id until the
    // end of this block.
    as_unprivileged user;
    if (!user.ok()) GTEST_SKIP() << "running as root and cannot take another user id";
    file_error why;
    EXPECT_FALSE(out_file::create(d / "OPEN/LOCKED.DAT", &why));
    EXPECT_EQ(reason_of(why), "Permission denied");
    // This writer is dropped at once without a commit, so other.dat never shows up in the listing
    // below.
    EXPECT_TRUE(out_file::create(d / "open/other.dat", &why));
    // A create that succeeds clears the reason left by the one before.
    EXPECT_EQ(why.err, 0);
  }
  EXPECT_EQ(d.read("open/locked.dat"), "old");
  EXPECT_EQ(d.entries("open"), std::set<std::string>{"locked.dat"});
}

TEST_F(out_file_test, only_a_plain_file_is_replaced) {
  d.make_dir("sub");
  ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);
  struct stat before;
  // The inode number is kept to show at the end that the FIFO is still the same one, not a new one
  // under its name.
  ASSERT_EQ(::lstat((d / "fifo").c_str(), &before), 0);
  file_error why;
  EXPECT_FALSE(out_file::create(d / "sub", &why));
  EXPECT_EQ(reason_of(why), "Is a directory");
  EXPECT_FALSE(out_file::create(d / "FIFO", &why));
  EXPECT_EQ(reason_of(why), "it is not a regular file");
  // A link to the FIFO is refused the same way.
  ASSERT_EQ(::symlink("fifo", (d / "to-fifo").c_str()), 0);
  EXPECT_FALSE(out_file::create(d / "to-fifo", &why));
  EXPECT_EQ(reason_of(why), "it is not a regular file");
  // A link that leads round in a circle, and a folder that is not there.
  ASSERT_EQ(::symlink("loop", (d / "loop").c_str()), 0);
  // The link names itself, so following it can never arrive at a file.
  EXPECT_FALSE(out_file::create(d / "loop", &why));
  EXPECT_EQ(reason_of(why), "Too many levels of symbolic links");
  EXPECT_FALSE(out_file::create(d / "none/new.dat", &why));
  EXPECT_EQ(reason_of(why), "No such file or directory");
  struct stat after;
  ASSERT_EQ(::lstat((d / "fifo").c_str(), &after), 0);
  EXPECT_TRUE(S_ISFIFO(after.st_mode));
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(d.entries(), (std::set<std::string>{"fifo", "loop", "sub", "to-fifo"}));
}

TEST_F(out_file_test, an_unwritable_directory_fails_the_create) {
  d.make_dir("ro");
  d.write("ro/old.dat", "old");
  chmod((d / "ro/old.dat").c_str(), 0666);
  // Without write permission on the directory no file can be made in it, whatever the bits of
  // old.dat allow.
  chmod((d / "ro").c_str(), 0555);
  {
    as_unprivileged user;
    if (!user.ok()) GTEST_SKIP() << "running as root and cannot take another user id";
    // The old file may be written; the new one cannot go beside it.
    for (const char* name : {"ro/old.dat", "ro/new.dat"}) {
      file_error why;
      EXPECT_FALSE(out_file::create(d / name, &why)) << name;
      // Marks the folder as the cause, not the file, which is what changes the wording of the
      // reason.
      EXPECT_TRUE(why.in_folder) << name;
      EXPECT_EQ(reason_of(why), "the folder is read-only") << name;
      EXPECT_EQ(reason_sentence(why), "The folder is read-only.") << name;
    }
  }
  EXPECT_EQ(d.read("ro/old.dat"), "old");
  EXPECT_EQ(d.entries("ro"), std::set<std::string>{"old.dat"});
}

// ---- device errors

struct fault {
  int err = 0;
  int times = 0;  // how many calls fail
  // Counts all calls, the failed ones and those passed on.
  int calls = 0;
};
fault write_fault, read_fault, fsync_fault;

// Fails with the planned error while times lasts, then passes calls on to the real write. With
// {ENOSPC, 1, 0} the first call fails and the second goes through.
ssize_t faulty_write(int fd, const void* buf, size_t n) {
  ++write_fault.calls;
  if (write_fault.times > 0) {
    --write_fault.times;
    errno = write_fault.err;
    return -1;
  }
  return ::write(fd, buf, n);
}
ssize_t faulty_read(int fd, void* buf, size_t n) {
  ++read_fault.calls;
  if (read_fault.times > 0) {
    --read_fault.times;
    errno = read_fault.err;
    return -1;
  }
  return ::read(fd, buf, n);
}
int faulty_fsync(int fd) {
  ++fsync_fault.calls;
  if (fsync_fault.times > 0) {
    --fsync_fault.times;
    errno = fsync_fault.err;
    return -1;
  }
  return ::fsync(fd);
}

struct handler_call {
  uint16_t word, code;
};
std::vector<handler_call> handler_calls;
std::vector<int> answers;  // taken in order; Fail once they run out

int scripted_handler(uint16_t word, uint16_t code, const void*) {
  // Recorded before the answer is chosen, so the list also holds questions no answer was scripted
  // for.
  handler_calls.push_back({word, code});
  if (answers.empty()) return CE_FAIL;
  int a = answers.front();
  answers.erase(answers.begin());
  return a;
}

// What the handler must be told about a failed write: that Retry and Fail are both allowed and
// that the device was being written. A read differs only in the last flag.
constexpr uint16_t WRITE_WORD = DEV_CHAR_DEVICE | DEV_RETRY_OK | DEV_FAIL_OK | DEV_WRITING;
constexpr uint16_t READ_WORD = DEV_CHAR_DEVICE | DEV_RETRY_OK | DEV_FAIL_OK;

class device_error_test : public out_file_test {
 protected:
  void SetUp() override {
    // Saved before the table is replaced. TearDown() gives it back even when a test stops at a
    // failed ASSERT.
    saved_ = io();
    // Only the first three calls are named; the rest of the table takes its default values.
    io() = {faulty_read, faulty_write, faulty_fsync};
    write_fault = read_fault = fsync_fault = fault{};
    handler_calls.clear();
    answers.clear();
    set_critical_error_handler(scripted_handler);
    d.write("board.dat", "old content");
  }
  void TearDown() override {
    io() = saved_;
    set_critical_error_handler(nullptr);
  }
  // The old file byte for byte, and no temporary file beside it.
  void expect_old_file_intact() {
    EXPECT_EQ(d.read("board.dat"), "old content");
    EXPECT_EQ(d.entries(), std::set<std::string>{"board.dat"});
  }
  io_calls saved_{};
};

TEST_F(device_error_test, write_errors_answered_fail) {
  struct {
    int err;
    uint16_t code;
  } cases[] = {{ENOSPC, 10}, {EDQUOT, 10}, {EIO, 10}, {EROFS, 0}};
  for (auto c : cases) {
    SCOPED_TRACE(c.err);
    handler_calls.clear();
    // 1000 failures are more than one write attempts, so the error is a lasting one here.
    write_fault = {c.err, 1000, 0};
    auto out = out_file::create(d / "board.dat");
    ASSERT_TRUE(out);
    EXPECT_FALSE(out->write(std::string(100000, 'n').data(), 100000));
    // The first error sticks: later writes and the commit fail too, without asking the handler
    // again, so one question is expected in all.
    EXPECT_FALSE(out->put_text("more"));
    EXPECT_FALSE(out->commit());
    EXPECT_TRUE(out->failed());
    // Kept for the caller's message, though the handler was asked between.
    EXPECT_EQ(out->error().err, c.err);
    ASSERT_EQ(handler_calls.size(), 1u);
    EXPECT_EQ(handler_calls[0].word, WRITE_WORD);
    EXPECT_EQ(handler_calls[0].code, c.code);
    expect_old_file_intact();
  }
}

TEST_F(device_error_test, without_a_handler_a_write_error_fails) {
  set_critical_error_handler(nullptr);
  write_fault = {ENOSPC, 1000, 0};
  auto out = out_file::create(d / "board.dat");
  ASSERT_TRUE(out);
  out->put_text("new");  // buffered: the error comes with the commit
  // The buffered bytes first meet the device here. With no handler set, the error counts as
  // answered with Fail.
  EXPECT_FALSE(out->commit());
  expect_old_file_intact();
}

TEST_F(device_error_test, retry_repeats_the_write) {
  write_fault = {ENOSPC, 1, 0};
  answers = {CE_RETRY};
  auto out = out_file::create(d / "board.dat");
  ASSERT_TRUE(out);
  out->put_text("new content");
  ASSERT_TRUE(out->commit());
  EXPECT_EQ(handler_calls.size(), 1u);
  // One failed call and its repetition; the handler was asked once in between.
  EXPECT_EQ(write_fault.calls, 2);
  EXPECT_EQ(d.read("board.dat"), "new content");
}

TEST_F(device_error_test, abort_leaves_the_run_and_the_old_file) {
  write_fault = {EIO, 1000, 0};
  answers = {CE_ABORT};
  int code = -1;
  try {
    // Declared inside the try block, so the exception destroys the writer, and its unfinished file
    // goes before the directory is checked.
    auto out = out_file::create(d / "board.dat");
    ASSERT_TRUE(out);
    out->put_text("new");
    out->commit();
  } catch (const program_exit& e) {
    code = e.code;
  }
  EXPECT_EQ(code, 3);
  expect_old_file_intact();
}

TEST_F(device_error_test, a_failing_flush_to_disk_fails_the_commit) {
  fsync_fault = {EIO, 1000, 0};
  auto out = out_file::create(d / "board.dat");
  ASSERT_TRUE(out);
  out->put_text("new");
  EXPECT_FALSE(out->commit());
  EXPECT_EQ(reason_of(out->error()), "Input/output error");
  // A failed flush is put to the handler as a write error, with the same word and code.
  ASSERT_EQ(handler_calls.size(), 1u);
  EXPECT_EQ(handler_calls[0].word, WRITE_WORD);
  EXPECT_EQ(handler_calls[0].code, 10);
  expect_old_file_intact();
}

TEST_F(device_error_test, interrupted_calls_and_other_errors_ask_nothing) {
  // Interrupted calls are simply repeated: two failed writes and one failed flush, and still the
  // commit succeeds unasked.
  write_fault = {EINTR, 2, 0};
  fsync_fault = {EINTR, 1, 0};
  auto out = out_file::create(d / "board.dat");
  ASSERT_TRUE(out);
  out->put_text("new");
  EXPECT_TRUE(out->commit());
  EXPECT_EQ(d.read("board.dat"), "new");

  // Puts the old content back, as the commit above has replaced it.
  d.write("board.dat", "old content");
  write_fault = {EFBIG, 1, 0};
  out = out_file::create(d / "board.dat");
  ASSERT_TRUE(out);
  out->put_text("new");
  EXPECT_FALSE(out->commit());
  EXPECT_EQ(reason_of(out->error()), "File too large");
  // EFBIG is not treated as a device error, so the write fails without a question.
  EXPECT_TRUE(handler_calls.empty());
  expect_old_file_intact();

  // A write that takes nothing and says nothing: the device is full.
  io().write = [](int, const void*, size_t) -> ssize_t { return 0; };
  out = out_file::create(d / "board.dat");
  ASSERT_TRUE(out);
  out->put_text("new");
  EXPECT_FALSE(out->commit());
  EXPECT_EQ(reason_of(out->error()), "No space left on device");
  expect_old_file_intact();
}

TEST_F(device_error_test, read_errors) {
  read_fault = {EIO, 1000, 0};
  auto f = in_file::open(d / "board.dat");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->get_char(), -1);
  EXPECT_TRUE(f->failed());
  char buf[8];
  // The error sticks for reading as well: nothing is read and the handler is not asked a second
  // time.
  EXPECT_EQ(f->read(buf, sizeof buf), 0u);
  ASSERT_EQ(handler_calls.size(), 1u);
  EXPECT_EQ(handler_calls[0].word, READ_WORD);
  // Reads report code 11 where writes of the same EIO report 10.
  EXPECT_EQ(handler_calls[0].code, 11);

  handler_calls.clear();
  read_fault = {EIO, 1, 0};
  answers = {CE_RETRY};
  f = in_file::open(d / "board.dat");
  ASSERT_TRUE(f);
  // The first read fails, Retry repeats it, and the caller sees only the three bytes.
  ASSERT_EQ(f->read(buf, 3), 3u);
  EXPECT_EQ(std::string(buf, 3), "old");
  EXPECT_EQ(handler_calls.size(), 1u);
  EXPECT_FALSE(f->failed());
}

// ---- the failure sweep

int retrying_handler(uint16_t word, uint16_t code, const void*) {
  handler_calls.push_back({word, code});
  // Answers Retry only where the word allows it, and Fail otherwise.
  return (word & DEV_RETRY_OK) ? CE_RETRY : CE_FAIL;
}

// Every counted call of a safe write fails in turn, with and without unnamed
// files, once or from then on, answered Fail or Retry. Each run ends with the
// old file as it was (the same file, bytes and time) or the new one whole,
// and never with a third file beside it.
TEST_F(out_file_test, a_fault_at_any_call_leaves_the_old_file_or_the_new_one) {
  using testing::fault_plan;
  using testing::fault_seam;
  const std::string old_content = "old content";
  // 150004 bytes: the first 100000 go through write(), the other 50004 through put_text().
  const std::string new_content = std::string(150000, 'n') + "tail";
  const struct timespec old_time = {1234567890, 123456789};
  // A lasting fault answered with Retry is not among the modes, as such a run would ask again
  // without end.
  struct {
    bool persistent;
    bool retry;
  } modes[] = {{false, false}, {false, true}, {true, false}};
  // Collects the kinds of call that failed first, to show at the end that the sweep reached them.
  std::set<unsigned> faulted;
  int cases = 0;
  for (bool unnamed : {true, false}) {
    for (int err : testing::DEVICE_ERRORS) {
      for (auto mode : modes) {
        fault_plan plan{.persistent = mode.persistent, .err = err, .unnamed = unnamed};
        cases += testing::sweep(plan, [&](const fault_plan& p) {
          SCOPED_TRACE(::testing::Message() << (unnamed ? "unnamed" : "named") << " errno " << err
                                            << (mode.persistent ? " from" : " at") << " call "
                                            << p.at << (mode.retry ? ", Retry" : ", Fail"));
          d.write("board.dat", old_content);
          // UTIME_OMIT leaves the access time alone and sets only the modification time.
          struct timespec times[2] = {{0, UTIME_OMIT}, old_time};
          ASSERT_EQ(utimensat(AT_FDCWD, (d / "board.dat").c_str(), times, 0), 0);
          struct stat before;
          ASSERT_EQ(stat((d / "board.dat").c_str(), &before), 0);
          handler_calls.clear();
          set_critical_error_handler(mode.retry ? retrying_handler : scripted_handler);
          bool ok;
          {
            // The faults last only for this block, so the checks below use working calls. The
            // writer is declared after the seam and so destroyed before it, which puts its cleanup
            // under the faults as well.
            fault_seam seam(p);
            auto out = out_file::create(d / "board.dat");
            ok = out && out->write(new_content.data(), 100000) &&
                 out->put_text(new_content.substr(100000)) && out->commit(true);
          }
          auto first = fault_seam::first();
          // The planned call number lay past the last call, so nothing failed and the save must
          // have worked.
          if (fault_seam::failures().empty()) {
            EXPECT_TRUE(ok);
            return;
          }
          faulted.insert(first.kind);
          // The directory's flush comes after the rename: the new file is in place.
          bool after_rename = first.kind == testing::IO_FSYNC && first.path == d.path();
          // A failed open is returned to the caller without a question, and so is a failed flush
          // of the directory.
          bool asked = first.kind != testing::IO_OPEN && !after_rename;
          bool retried = mode.retry && !mode.persistent && first.kind != testing::IO_CLOSE;
          // A write that fails once and is retried saves the new file. A failed close is asked
          // about but cannot be retried, so the old file stays. A failed directory flush comes too
          // late to matter.
          bool saved = after_rename || (asked && retried);
          EXPECT_EQ(ok, saved) << testing::kind_name(first.kind) << " " << first.path;
          // A lasting fault brings one question too, since Fail ends the matter.
          ASSERT_EQ(handler_calls.size(), asked ? 1u : 0u) << testing::kind_name(first.kind);
          if (asked) {
            EXPECT_EQ(bool(handler_calls[0].word & DEV_RETRY_OK), first.kind != testing::IO_CLOSE);
          }
          struct stat after;
          ASSERT_EQ(stat((d / "board.dat").c_str(), &after), 0);
          if (saved) {
            EXPECT_EQ(d.read("board.dat"), new_content);
          } else {
            EXPECT_EQ(d.read("board.dat"), old_content);
            // The same inode shows that the old file was never replaced, not even by a copy with
            // equal bytes.
            EXPECT_EQ(after.st_ino, before.st_ino);
          }
          // Holds for both outcomes: the old file was not touched, and commit(true) gives the new
          // one the old time.
          EXPECT_EQ(after.st_mtim.tv_sec, old_time.tv_sec);
          EXPECT_EQ(after.st_mtim.tv_nsec, old_time.tv_nsec);
          EXPECT_EQ(d.entries(), std::set<std::string>{"board.dat"});
        });
      }
    }
  }
  RecordProperty("faulted_runs", cases);
  using namespace testing;
  // Without this check a sweep that never reached some kind of call would pass unnoticed.
  EXPECT_EQ(faulted,
            (std::set<unsigned>{IO_OPEN, IO_WRITE, IO_FSYNC, IO_LINK, IO_CLOSE, IO_RENAME}));
}

}  // namespace
}  // namespace pv
