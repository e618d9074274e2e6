#include "support/fileio.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>

#include "support/base.h"
#include "support/run_files.h"
#include "support/util.h"

namespace pv {

namespace {

critical_error_fn critical_handler = nullptr;

// Error codes of the device-error table.
constexpr uint16_t CODE_WRITE_PROTECT = 0;
constexpr uint16_t CODE_WRITE_FAULT = 10;
constexpr uint16_t CODE_READ_FAULT = 11;

constexpr size_t OUT_BUFFER_SIZE = 65536;
// How much written data waits before its writeback is started (a large file only).
constexpr uint64_t WRITEBACK_STEP = uint64_t(4) << 20;
constexpr int MAX_LINK_HOPS = 40;

bool is_device_error(int err) {
  return err == EIO || err == ENOSPC || err == EDQUOT || err == EROFS;
}

// Asks the handler what to do about a failed device operation; true means
// try again. errno is left as the failure set it. A call that cannot be
// repeated (a close) offers no Retry.
bool retry_after(int err, bool writing, bool can_retry = true) {
  if (!is_device_error(err)) return false;
  uint16_t word = DEV_CHAR_DEVICE | DEV_FAIL_OK;
  if (can_retry) word |= DEV_RETRY_OK;
  if (writing) word |= DEV_WRITING;
  uint16_t code = err == EROFS ? CODE_WRITE_PROTECT : writing ? CODE_WRITE_FAULT : CODE_READ_FAULT;
  int action = critical_handler ? critical_handler(word, code, nullptr) : CE_FAIL;
  if (action == CE_ABORT) leave_program(3);
  errno = err;
  return can_retry && action == CE_RETRY;
}

ssize_t read_some(int fd, void* buf, size_t n) {
  for (;;) {
    ssize_t r = io().read(fd, buf, n);
    if (r >= 0) return r;
    if (errno == EINTR) continue;
    if (!retry_after(errno, false)) return -1;
  }
}

bool write_all(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t r = io().write(fd, p, n);
    if (r > 0) {
      p += r;
      n -= size_t(r);
      continue;
    }
    // No progress: nothing more will come of it. The device is full, as
    // far as anyone can tell.
    if (r == 0) return errno = ENOSPC, false;
    if (errno == EINTR) continue;
    if (!retry_after(errno, true)) return false;
  }
  return true;
}

bool sync_file(int fd) {
  for (;;) {
    if (io().fsync(fd) == 0) return true;
    if (errno == EINTR) continue;
    if (!retry_after(errno, true)) return false;
  }
}

int open_retrying(const char* path, int flags) {
  int fd;
  do fd = ::open(path, flags);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// The entry of dir (a resolved prefix ending in "/", or empty for the
// current directory) that the component names, if any.
bool match_entry(const std::string& dir, const std::string& component, std::string& hit) {
  struct stat st;
  if (::lstat((dir + component).c_str(), &st) == 0) {
    hit = component;
    return true;
  }
  if (component == "." || component == "..") return false;
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return false;
  bool found = false;
  while (dirent* e = ::readdir(d)) {
    if (!equal_nocase(e->d_name, component)) continue;
    // Among several spellings take the same one every time, whatever the
    // directory's order.
    if (!found || std::strcmp(e->d_name, hit.c_str()) < 0) hit = e->d_name;
    found = true;
  }
  ::closedir(d);
  return found;
}

std::string directory_of(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Follows symbolic links to the file that a write must replace.
bool follow_links(std::string& path) {
  for (int hop = 0; hop < MAX_LINK_HOPS; ++hop) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
    std::string link(size_t(st.st_size > 0 ? st.st_size : 256) + 1, '\0');
    ssize_t n = ::readlink(path.c_str(), link.data(), link.size());
    if (n < 0) return false;
    // The link changed while it was read.
    if (size_t(n) >= link.size()) return errno = EAGAIN, false;
    link.resize(size_t(n));
    if (link.empty()) return errno = ENOENT, false;
    if (link[0] == '/') {
      path = link;
    } else {
      size_t slash = path.rfind('/');
      path = slash == std::string::npos ? link : path.substr(0, slash + 1) + link;
    }
  }
  errno = ELOOP;
  return false;
}

mode_t current_umask() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

}  // namespace

std::string reason_of(const file_error& e) {
  if (e.not_plain) return "it is not a regular file";
  // The new file goes beside the old one: a folder that refuses it is
  // read-only for this user, whatever the file's own bits say.
  if (e.in_folder && (e.err == EACCES || e.err == EPERM)) return "the folder is read-only";
  return std::strerror(e.err ? e.err : EIO);
}

std::string reason_sentence(const file_error& e) {
  std::string text = reason_of(e);
  if (!text.empty()) text[0] = ascii_upper(text[0]);
  return text + ".";
}

void set_critical_error_handler(critical_error_fn fn) {
  critical_handler = fn;
}

int system_open(const char* path, int flags, mode_t mode) {
  return ::open(path, flags, mode);
}

io_calls& io() {
  static io_calls calls;
  return calls;
}

std::string resolve_name(const std::string& name) {
  std::string path = name;
  std::replace(path.begin(), path.end(), '\\', '/');
  std::string out;
  size_t i = 0, n = path.size();
  while (i < n && path[i] == '/') ++i;
  out.append(path, 0, i);
  while (i < n) {
    size_t end = path.find('/', i);
    if (end == std::string::npos) end = n;
    std::string hit;
    if (!match_entry(out, path.substr(i, end - i), hit)) {
      // Nothing further down can exist: the rest stays as spelled.
      out.append(path, i, std::string::npos);
      return out;
    }
    out += hit;
    i = end;
    while (i < n && path[i] == '/') out += path[i++];
  }
  return out;
}

bool file_exists(const std::string& name) {
  struct stat st;
  return ::stat(resolve_name(name).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// ---- in_file

std::unique_ptr<in_file> in_file::open(const std::string& name, file_error* why) {
  file_error ignored;
  file_error& e = why ? *why : ignored;
  e = {};
  std::string path = resolve_name(name);
  if (path.empty()) {
    e.err = ENOENT;
    return nullptr;
  }
  // Without O_NONBLOCK the open of a FIFO waits for a writer that may never come.
  int fd = open_retrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    e.err = errno;
    return nullptr;
  }
  struct stat st;
  // A FIFO has no length and may wait for ever: it is no file to read here.
  bool ok = ::fstat(fd, &st) == 0;
  if (!ok)
    e.err = errno;
  else if (S_ISDIR(st.st_mode))
    e.err = EISDIR, ok = false;
  else if (S_ISFIFO(st.st_mode))
    e.not_plain = true, ok = false;
  else if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
    e.err = errno, ok = false;
  if (!ok) {
    ::close(fd);
    return nullptr;
  }
  in_file* file;
  try {
    file = new in_file(fd, std::move(path), uint64_t(st.st_size), {st.st_dev, st.st_ino});
  } catch (const std::bad_alloc&) {
    ::close(fd);
    throw;
  }
  return std::unique_ptr<in_file>(file);
}

in_file::in_file(int fd, std::string path, uint64_t size, file_identity identity)
    : fd_(fd), path_(std::move(path)), size_(size), identity_(identity) {}

in_file::~in_file() {
  ::close(fd_);
}

// The descriptor's offset is always buf_pos_ + buf_len_.
bool in_file::fill() {
  buf_pos_ += buf_len_;
  buf_len_ = buf_next_ = 0;
  if (failed_) return false;
  ssize_t r = read_some(fd_, buf_, sizeof buf_);
  if (r < 0) {
    fail(errno);
    return false;
  }
  buf_len_ = size_t(r);
  return r > 0;
}

size_t in_file::read(void* buf, size_t n) {
  unsigned char* dst = static_cast<unsigned char*>(buf);
  size_t done = 0;
  while (done < n) {
    if (buf_next_ < buf_len_) {
      size_t k = std::min(n - done, buf_len_ - buf_next_);
      std::memcpy(dst + done, buf_ + buf_next_, k);
      buf_next_ += k;
      done += k;
      continue;
    }
    if (failed_) break;
    if (n - done >= sizeof buf_) {
      // Large reads (the image) go straight into the caller's buffer.
      buf_pos_ += buf_len_;
      buf_len_ = buf_next_ = 0;
      ssize_t r = read_some(fd_, dst + done, n - done);
      if (r < 0) fail(errno);
      if (r <= 0) break;
      buf_pos_ += uint64_t(r);
      done += size_t(r);
      continue;
    }
    if (!fill()) break;
  }
  return done;
}

uint64_t in_file::tell() const {
  return buf_pos_ + buf_next_;
}

void in_file::seek(uint64_t position) {
  if (position >= buf_pos_ && position <= buf_pos_ + buf_len_) {
    buf_next_ = size_t(position - buf_pos_);
    return;
  }
  buf_len_ = buf_next_ = 0;
  buf_pos_ = position;
  if (position > uint64_t(INT64_MAX))
    fail(EINVAL);
  else if (::lseek(fd_, off_t(position), SEEK_SET) < 0)
    fail(errno);
}

void in_file::fail(int err) {
  if (!failed_) error_.err = err ? err : EIO;
  failed_ = true;
}

uint64_t in_file::size() const {
  return size_;
}

// ---- out_file

namespace {

// The temporary files of writes in progress, kept where a signal handler can
// reach them without allocating.
constexpr int UNFINISHED_SLOTS = 4;
constexpr size_t UNFINISHED_PATH = 4096;
char unfinished_path[UNFINISHED_SLOTS][UNFINISHED_PATH];
volatile sig_atomic_t unfinished_used[UNFINISHED_SLOTS];

void note_unfinished(const std::string& temp) {
  if (temp.size() >= UNFINISHED_PATH) return;
  for (int i = 0; i < UNFINISHED_SLOTS; ++i) {
    if (unfinished_used[i]) continue;
    std::memcpy(unfinished_path[i], temp.c_str(), temp.size() + 1);
    // A signal handler that sees the slot in use must see the whole name.
    std::atomic_signal_fence(std::memory_order_release);
    unfinished_used[i] = 1;
    return;
  }
}

void forget_unfinished(const std::string& temp) {
  for (int i = 0; i < UNFINISHED_SLOTS; ++i)
    if (unfinished_used[i] && temp == unfinished_path[i]) unfinished_used[i] = 0;
}

}  // namespace

void remove_unfinished_files() {
  for (int i = 0; i < UNFINISHED_SLOTS; ++i) {
    if (!unfinished_used[i]) continue;
    std::atomic_signal_fence(std::memory_order_acquire);
    ::unlink(unfinished_path[i]);
  }
}

namespace {

// Holds back the signals a handler would catch while the new file has a name
// the rename has not yet taken, so that a handler finds the name noted or gone.
class signals_held {
 public:
  signals_held() {
    sigset_t all;
    sigfillset(&all);
    held_ = ::sigprocmask(SIG_BLOCK, &all, &old_) == 0;
  }
  ~signals_held() {
    if (held_) ::sigprocmask(SIG_SETMASK, &old_, nullptr);
  }
  signals_held(const signals_held&) = delete;
  signals_held& operator=(const signals_held&) = delete;

 private:
  sigset_t old_;
  bool held_;
};

}  // namespace

// A child that outlives a killed run just long enough to take away the name
// a temporary file was given: at the end of its parent without the word that
// the name is dealt with, it removes the name, if it still names the file.
// SIGKILL can fall between the link and the rename; no handler runs then.
class out_file::name_guard {
 public:
  name_guard() = default;
  name_guard(const name_guard&) = delete;
  name_guard& operator=(const name_guard&) = delete;
  ~name_guard() { finish(); }

  void start(const std::string& name, int fd) {
    finish();
    // A socket rather than a pipe: the word to a child already gone raises no SIGPIPE.
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return;
    const char* path = name.c_str();
    pid_t pid = ::fork();
    if (pid == 0) {
      // Only calls that are safe in a child of a forked process from here on.
      // The run's handlers are not this child's to run: only the end of its
      // parent (or SIGKILL) ends it.
      sigset_t all;
      sigfillset(&all);
      ::sigprocmask(SIG_SETMASK, &all, nullptr);
      ::close(fds[1]);
      char word;
      ssize_t r;
      do r = ::read(fds[0], &word, 1);
      while (r < 0 && errno == EINTR);
      struct stat written, named;
      if (r != 1 && ::fstat(fd, &written) == 0 && ::lstat(path, &named) == 0 &&
          written.st_dev == named.st_dev && written.st_ino == named.st_ino)
        ::unlink(path);
      ::_exit(0);
    }
    ::close(fds[0]);
    if (pid < 0) {
      ::close(fds[1]);
      return;
    }
    pid_ = pid;
    pipe_ = fds[1];
  }
  // The name is renamed away or removed: the child ends without a word more.
  void finish() {
    if (pid_ < 0) return;
    const char word = 0;
    (void)::send(pipe_, &word, 1, MSG_NOSIGNAL);
    ::close(pipe_);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    pipe_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int pipe_ = -1;
};

namespace {

// A name for the temporary file that no other file in the directory is
// likely to have; the create or link that uses it still checks.
std::string temporary_name(const std::string& dir) {
  static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static uint64_t counter = 0;
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  uint64_t x = uint64_t(now.tv_nsec) ^ uint64_t(now.tv_sec) << 30 ^ uint64_t(::getpid()) << 20 ^
               ++counter * 0x9E3779B97F4A7C15ull;
  std::string name = (dir == "/" ? "" : dir) + "/.palvane-";
  for (int i = 0; i < 6; ++i) {
    x ^= x >> 33, x *= 0xFF51AFD7ED558CCDull, x ^= x >> 29;
    name += letters[x % (sizeof letters - 1)];
  }
  return name;
}

constexpr int NAME_TRIES = 100;

std::string descriptor_path(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

// An unnamed file in the directory, which a name can be given later; -1
// with errno EOPNOTSUPP where the file system or the system has none.
int open_unnamed(const std::string& dir) {
  int fd;
  do fd = io().open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    // A kernel without O_TMPFILE opens the directory itself and refuses to write it.
    if (errno == EISDIR || errno == EINVAL) errno = EOPNOTSUPP;
    return -1;
  }
  struct stat st;
  if (::stat(descriptor_path(fd).c_str(), &st) != 0) {
    // No /proc to name it through: a named temporary file instead.
    ::close(fd);
    errno = EOPNOTSUPP;
    return -1;
  }
  return fd;
}

int open_named(const std::string& dir, std::string& temp) {
  int err = EEXIST;
  for (int i = 0; i < NAME_TRIES; ++i) {
    temp = temporary_name(dir);
    // Noted before a handler can run, so that a signal takes the file along.
    signals_held held;
    int fd = io().open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      note_unfinished(temp);
      return fd;
    }
    err = errno;
    if (err != EEXIST && err != EINTR) break;
  }
  temp.clear();
  errno = err;
  return -1;
}

}  // namespace

std::unique_ptr<out_file> out_file::create(const std::string& name, file_error* why) {
  file_error unasked;
  file_error& e = why ? *why : unasked;
  e = {};
  std::string target = resolve_name(name);
  if (target.empty()) {
    e.err = ENOENT;
    return nullptr;
  }
  if (!follow_links(target)) {
    e.err = errno;
    return nullptr;
  }
  kept_metadata kept{};
  struct stat st;
  if (::stat(target.c_str(), &st) == 0) {
    // A rename would replace a file its bits forbid writing; refuse it as
    // the create of that file would be refused. A FIFO, a device or a socket
    // would be replaced by a plain file: no place for a saved file either.
    if (S_ISDIR(st.st_mode)) {
      e.err = EISDIR;
      return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
      e.not_plain = true;
      return nullptr;
    }
    if (::access(target.c_str(), W_OK) != 0) {
      e.err = errno;
      return nullptr;
    }
    kept = {true, mode_t(st.st_mode & 07777), st.st_uid, st.st_gid};
  } else {
    if (errno != ENOENT) {
      e.err = errno;
      return nullptr;
    }
    kept = {false, mode_t(0666 & ~current_umask()), 0, 0};
  }
  std::string dir = directory_of(target);
  std::string temp;
  int fd = open_unnamed(dir);
  if (fd < 0 && errno == EOPNOTSUPP) fd = open_named(dir, temp);
  if (fd < 0) {
    e = {errno, true, false};
    return nullptr;
  }
  out_file* file;
  try {
    // Only the allocation can fail, before the names are moved.
    file = new out_file(fd, std::move(target), std::move(temp), kept);
  } catch (const std::bad_alloc&) {
    // Without its record nothing would remove the file.
    ::close(fd);
    if (!temp.empty()) {
      ::unlink(temp.c_str());
      forget_unfinished(temp);
    }
    throw;
  }
  std::unique_ptr<out_file> out(file);
  if (!out->temp_.empty()) {
    out->guard_ = std::make_unique<name_guard>();
    out->guard_->start(out->temp_, out->fd_);
  }
  return out;
}

std::unique_ptr<out_file> out_file::onto(int fd, std::string name) {
  std::unique_ptr<out_file> out(new out_file(fd, std::move(name), std::string(), kept_metadata{}));
  out->borrowed_ = true;
  return out;
}

out_file::out_file(int fd, std::string target, std::string temp, kept_metadata kept)
    : fd_(fd), target_(std::move(target)), temp_(std::move(temp)), kept_(kept) {}

out_file::~out_file() {
  discard();
}

void out_file::fail(int err, bool in_folder) {
  if (!failed_) error_ = {err ? err : EIO, in_folder, false};
  failed_ = true;
}

bool out_file::flush_buffer() {
  if (failed_) return false;
  if (!buf_.empty() && !put(buf_.data(), buf_.size())) fail(errno);
  buf_.clear();
  return !failed_;
}

bool out_file::put(const void* data, size_t n) {
  if (!write_all(fd_, data, n)) return false;
  written_length_ += n;
  // The disk starts on what is written while the rest is still coming, so
  // that the flush of the commit waits for the last piece only. A failure
  // here is the flush's to report.
  if (!borrowed_ && written_length_ - writeback_from_ >= WRITEBACK_STEP) {
    (void)::sync_file_range(fd_, off_t(writeback_from_), off_t(written_length_ - writeback_from_),
                            SYNC_FILE_RANGE_WRITE);
    writeback_from_ = written_length_;
  }
  return true;
}

void out_file::expect_length(uint64_t length) {
  if (borrowed_ || done_ || failed_ || length == 0 || length > uint64_t(INT64_MAX)) return;
  // The size still grows only with what is written.
  (void)::fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, off_t(length));
}

bool out_file::write(const void* data, size_t n) {
  if (failed_ || done_) return false;
  if (buf_.size() + n > OUT_BUFFER_SIZE && !flush_buffer()) return false;
  if (n >= OUT_BUFFER_SIZE) {
    if (!put(data, n)) fail(errno);
  } else {
    buf_.append(static_cast<const char*>(data), n);
  }
  return !failed_;
}

namespace {
// The rename is on disk only once its directory is; the new content is in
// place either way, so a failure here changes nothing for the caller.
void sync_directory_of(const std::string& path) {
  int fd = ::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)io().fsync(fd);
  ::close(fd);
}

int link_descriptor(int fd, const std::string& name) {
  int r =
      io().linkat(AT_FDCWD, descriptor_path(fd).c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
  // Without /proc only a privileged process can link a descriptor.
  if (r != 0 && errno == ENOENT) r = io().linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH);
  return r;
}
}  // namespace

bool out_file::commit(bool keep_time_of_target) {
  if (done_) return false;
  bool ok = flush_buffer();
  if (borrowed_) {
    done_ = true;
    fd_ = -1;
    return ok;
  }
  // A file of another user, saved by root, stays that user's. Anyone else
  // keeps at least the group where it is one of theirs; the rest is best effort.
  if (ok && kept_.existed && ::fchown(fd_, kept_.owner, kept_.group) != 0)
    (void)::fchown(fd_, uid_t(-1), kept_.group);
  // What failed is kept with its errno, for the caller's message.
  auto failing = [&](int err, bool in_folder = false) {
    ok = false;
    fail(err, in_folder);
  };
  // The mode is set only now: writing and chown would clear set-user-ID bits.
  if (ok && ::fchmod(fd_, mode_given_ ? given_mode_ : kept_.mode) != 0) failing(errno);
  if (ok && time_given_) {
    struct timespec times[2] = {{0, UTIME_OMIT}, given_time_};
    if (::futimens(fd_, times) != 0) failing(errno);
  } else if (ok && keep_time_of_target && kept_.existed) {
    struct stat st;
    if (::stat(target_.c_str(), &st) != 0) {
      failing(errno);
    } else {
      struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
      if (::futimens(fd_, times) != 0) failing(errno);
    }
  }
  if (ok && !sync_file(fd_)) failing(errno);
  struct stat st;
  if (ok && ::fstat(fd_, &st) == 0) written_ = {st.st_dev, st.st_ino};

  // Signals are let through again before the user is asked anything.
  std::optional<signals_held> held;
  auto ask = [&](int err, bool can_retry) {
    held.reset();
    return retry_after(err, true, can_retry);
  };
  // An unnamed file is given its name, a link to the written content.
  name_guard guard;
  for (int tries = 0; ok && temp_.empty();) {
    std::string name = temporary_name(directory_of(target_));
    held.emplace();
    guard.start(name, fd_);
    if (link_descriptor(fd_, name) == 0) {
      // A move cannot fail for memory: from here on discard() removes the name.
      temp_ = std::move(name);
      note_unfinished(temp_);
      break;
    }
    int err = errno;
    if ((err == EEXIST || err == EINTR) && ++tries < NAME_TRIES) continue;
    if (err == EEXIST || !ask(err, true)) failing(err, true);
  }
  // close reports late write errors of some file systems. The descriptor is
  // gone either way, so the call is never repeated; after a failure it is
  // not worth a question.
  int fd = fd_;
  fd_ = -1;
  if (io().close(fd) != 0 && errno != EINTR && ok) {
    int err = errno;
    failing(err);
    ask(err, false);
  }
  // The file put out of its place, so that what the run knew of it follows the name.
  struct stat old;
  bool replacing = ok && ::stat(target_.c_str(), &old) == 0;
  while (ok) {
    if (!held) held.emplace();
    if (io().rename(temp_.c_str(), target_.c_str()) == 0) break;
    int err = errno;
    if (err != EINTR && !ask(err, true)) failing(err, true);
  }
  if (!ok && !temp_.empty()) ::unlink(temp_.c_str());
  if (!temp_.empty()) forget_unfinished(temp_);
  guard.finish();
  if (guard_) guard_->finish();
  held.reset();
  if (ok) sync_directory_of(target_);
  if (!ok) failed_ = true;
  done_ = true;
  if (ok && replacing && written_ != file_identity{})
    note_replaced({old.st_dev, old.st_ino}, written_, old.st_nlink > 1);
  return ok;
}

void out_file::discard() {
  if (done_) return;
  done_ = true;
  if (borrowed_) {
    fd_ = -1;
    return;
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  // An unnamed file goes with its descriptor.
  if (temp_.empty()) return;
  ::unlink(temp_.c_str());
  forget_unfinished(temp_);
  if (guard_) guard_->finish();
}

}  // namespace pv
