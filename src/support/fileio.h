// File services: names that ignore letter case, reads and safe writes whose
// device errors go to the critical-error handler.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

namespace pv {

// A file whatever name it goes by: its device and inode.
struct file_identity {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const file_identity&) const = default;
};

// Critical-error handler, as the system sees it: the device-error word
// (bit 15 clear = disk, bit 8 = write, bits 12/13/11 = retry/ignore/fail
// allowed), the error code (low byte indexes the device-error texts).
// Returns 0 ignore, 1 retry, 2 abort, 3 fail.
enum critical_action : int { CE_IGNORE = 0, CE_RETRY = 1, CE_ABORT = 2, CE_FAIL = 3 };
using critical_error_fn = int (*)(uint16_t device_error, uint16_t error_code, const void* device);
void set_critical_error_handler(critical_error_fn fn);

// Device-error words for a non-disk device with Retry and Fail allowed.
constexpr uint16_t DEV_CHAR_DEVICE = 0x8000;
constexpr uint16_t DEV_WRITING = 0x0100;
constexpr uint16_t DEV_RETRY_OK = 0x1000;
constexpr uint16_t DEV_IGNORE_OK = 0x2000;
constexpr uint16_t DEV_FAIL_OK = 0x0800;

// open(2) with its mode always given, as the seam calls it.
int system_open(const char* path, int flags, mode_t mode);

// Test seam for the system calls that can meet a failing device. open makes
// the new file of a safe write; linkat gives an unnamed one its name.
struct io_calls {
  ssize_t (*read)(int fd, void* buf, size_t n) = ::read;
  ssize_t (*write)(int fd, const void* buf, size_t n) = ::write;
  int (*fsync)(int fd) = ::fsync;
  int (*close)(int fd) = ::close;
  int (*rename)(const char* from, const char* to) = ::rename;
  int (*open)(const char* path, int flags, mode_t mode) = system_open;
  int (*linkat)(int from_dir, const char* from, int to_dir, const char* to, int flags) = ::linkat;
};
io_calls& io();  // the calls in use; a test may replace them

// Resolves a name as the user gave it: "\" and "/" both separate directories,
// and each component matches a directory entry exactly or else ignoring case.
// A last component that matches nothing stays as spelled.
std::string resolve_name(const std::string& name);
bool file_exists(const std::string& name);

// Removes the temporary files of writes still in progress; safe to call
// from a signal handler, so that a run ended by a signal leaves no file.
void remove_unfinished_files();

// Why a file could not be opened, read or written: the errno of the call
// that failed, and what it was about. in_folder: the new file beside the target could not be made
// or given its name; not_plain: the target is no regular file to replace.
struct file_error {
  int err = 0;
  bool in_folder = false;
  bool not_plain = false;
};
// For a message: "Permission denied", "the folder is read-only", ...
std::string reason_of(const file_error& e);
// The reason as a sentence of its own: "Permission denied."
std::string reason_sentence(const file_error& e);

class in_file {
 public:
  // nullptr when the name does not open (missing, unreadable, a directory);
  // why says what failed.
  static std::unique_ptr<in_file> open(const std::string& name, file_error* why = nullptr);
  ~in_file();
  in_file(const in_file&) = delete;
  in_file& operator=(const in_file&) = delete;

  // Reads up to n bytes; fewer at the end of the file or after a failed read.
  size_t read(void* buf, size_t n);
  // The next byte, or -1 at the end or after a failure. Inline: a text
  // reader calls it for every character.
  int get_char() {
    if (buf_next_ < buf_len_) return buf_[buf_next_++];
    return fill() ? buf_[buf_next_++] : -1;
  }
  uint64_t tell() const;
  void seek(uint64_t position);
  uint64_t size() const;  // the file's length when it was opened
  bool failed() const { return failed_; }
  // What failed, once failed() is true.
  const file_error& error() const { return error_; }
  const std::string& path() const { return path_; }  // the resolved path
  file_identity identity() const { return identity_; }

 private:
  in_file(int fd, std::string path, uint64_t size, file_identity identity);
  bool fill();
  void fail(int err);
  int fd_;
  std::string path_;
  uint64_t size_;
  file_identity identity_;
  uint64_t buf_pos_ = 0;  // file position of buf_[0]
  size_t buf_len_ = 0;
  size_t buf_next_ = 0;
  bool failed_ = false;
  file_error error_;
  unsigned char buf_[4096];
};

// A safe write: the content goes to a temporary file beside the target,
// which commit() flushes and renames over it. Until then the target is
// untouched; without a commit the temporary file is removed. Where the file
// system allows it the temporary file has no name until the commit, so a
// run killed while it writes leaves nothing behind; a named one is watched
// by a child that removes it when the run ends without a word.
class out_file {
 public:
  // nullptr when the file cannot be created, or exists and may not be
  // written; why says what failed.
  static std::unique_ptr<out_file> create(const std::string& name, file_error* why = nullptr);
  // Writes straight onto a descriptor that stays the caller's (standard
  // output): no temporary file, and commit() only flushes.
  static std::unique_ptr<out_file> onto(int fd, std::string name);
  ~out_file();
  out_file(const out_file&) = delete;
  out_file& operator=(const out_file&) = delete;

  // The length the file is going to have: the file system may then lay out
  // its room in one piece rather than block by block as the data comes.
  // Only a hint; a refusal changes nothing.
  void expect_length(uint64_t length);
  bool write(const void* data, size_t n);  // false once anything failed
  bool put_text(const std::string& text) { return write(text.data(), text.size()); }
  // Flushes and renames. keep_time_of_target keeps the old file's
  // modification time. false when anything failed; the old file is intact.
  bool commit(bool keep_time_of_target = false);
  void discard();
  // What the new file is given at the commit in place of what it would keep
  // of the old one (or take from the umask): these mode bits, this time.
  void give_mode(mode_t mode) { given_mode_ = mode, mode_given_ = true; }
  void give_time(const struct timespec& mtime) { given_time_ = mtime, time_given_ = true; }
  bool failed() const { return failed_; }
  // What failed, once failed() is true.
  const file_error& error() const { return error_; }
  const std::string& path() const { return target_; }  // the resolved target
  // The new file's, once commit() has put it in place.
  file_identity identity() const { return written_; }

 private:
  // What the replaced file keeps: its mode bits, and its owner and group
  // where the user may set them.
  struct kept_metadata {
    bool existed;
    mode_t mode;
    uid_t owner;
    gid_t group;
  };
  class name_guard;
  out_file(int fd, std::string target, std::string temp, kept_metadata kept);
  bool flush_buffer();
  // Notes the first failure, err being the errno of the call that failed.
  void fail(int err, bool in_folder = false);
  // To the descriptor; false on failure, with errno the failed call's.
  bool put(const void* data, size_t n);
  int fd_;
  std::string target_;
  std::string temp_;  // empty while the file has no name
  kept_metadata kept_;
  bool failed_ = false;
  file_error error_;
  bool done_ = false;
  bool borrowed_ = false;  // the descriptor is not ours to close
  bool mode_given_ = false;
  bool time_given_ = false;
  mode_t given_mode_ = 0;
  struct timespec given_time_ = {};
  file_identity written_;
  uint64_t written_length_ = 0;  // the bytes put to the descriptor
  uint64_t writeback_from_ = 0;  // the first of them whose writeback has not been started
  std::string buf_;
  std::unique_ptr<name_guard> guard_;  // of a named temporary file, while it is written
};

}  // namespace pv
