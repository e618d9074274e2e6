#include "support/fileio.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <new>

#include "support/base.h"
#include "support/util.h"

namespace pv {

namespace {

critical_error_fn critical_handler = nullptr;

// Error codes of the device-error table.
constexpr uint16_t CODE_WRITE_PROTECT = 0;
constexpr uint16_t CODE_WRITE_FAULT = 10;
constexpr uint16_t CODE_READ_FAULT = 11;

constexpr size_t OUT_BUFFER_SIZE = 65536;
constexpr int MAX_LINK_HOPS = 40;

bool is_device_error(int err) {
  return err == EIO || err == ENOSPC || err == EDQUOT || err == EROFS;
}

// Asks the handler what to do about a failed device operation; true means
// try again. errno is left as the failure set it.
bool retry_after(int err, bool writing) {
  if (!is_device_error(err)) return false;
  uint16_t word = DEV_CHAR_DEVICE | DEV_RETRY_OK | DEV_FAIL_OK;
  if (writing) word |= DEV_WRITING;
  uint16_t code = err == EROFS ? CODE_WRITE_PROTECT : writing ? CODE_WRITE_FAULT : CODE_READ_FAULT;
  int action = critical_handler ? critical_handler(word, code, nullptr) : CE_FAIL;
  if (action == CE_ABORT) leave_program(3);
  errno = err;
  return action == CE_RETRY;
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
    if (r == 0) return false;  // no progress: nothing more will come of it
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
    if (n < 0 || size_t(n) >= link.size()) return false;
    link.resize(size_t(n));
    if (link.empty()) return false;
    if (link[0] == '/') {
      path = link;
    } else {
      size_t slash = path.rfind('/');
      path = slash == std::string::npos ? link : path.substr(0, slash + 1) + link;
    }
  }
  return false;
}

mode_t current_umask() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

}  // namespace

void set_critical_error_handler(critical_error_fn fn) {
  critical_handler = fn;
}

io_calls& io() {
  static io_calls calls{::read, ::write, ::fsync};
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

std::unique_ptr<in_file> in_file::open(const std::string& name) {
  std::string path = resolve_name(name);
  if (path.empty()) return nullptr;
  // Without O_NONBLOCK the open of a FIFO waits for a writer that may never come.
  int fd = open_retrying(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return nullptr;
  struct stat st;
  // A FIFO has no length and may wait for ever: it is no file to read here.
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode) || S_ISFIFO(st.st_mode) ||
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    ::close(fd);
    return nullptr;
  }
  in_file* file;
  try {
    file = new in_file(fd, std::move(path), uint64_t(st.st_size));
  } catch (const std::bad_alloc&) {
    ::close(fd);
    throw;
  }
  return std::unique_ptr<in_file>(file);
}

in_file::in_file(int fd, std::string path, uint64_t size)
    : fd_(fd), path_(std::move(path)), size_(size) {}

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
    failed_ = true;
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
      if (r < 0) failed_ = true;
      if (r <= 0) break;
      buf_pos_ += uint64_t(r);
      done += size_t(r);
      continue;
    }
    if (!fill()) break;
  }
  return done;
}

int in_file::get_char() {
  if (buf_next_ < buf_len_) return buf_[buf_next_++];
  if (!fill()) return -1;
  return buf_[buf_next_++];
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
  if (position > uint64_t(INT64_MAX) || ::lseek(fd_, off_t(position), SEEK_SET) < 0) failed_ = true;
}

uint64_t in_file::size() const {
  return size_;
}

// ---- out_file

std::unique_ptr<out_file> out_file::create(const std::string& name) {
  std::string target = resolve_name(name);
  if (target.empty() || !follow_links(target)) return nullptr;
  kept_metadata kept{};
  struct stat st;
  if (::stat(target.c_str(), &st) == 0) {
    // A rename would replace a file its bits forbid writing; refuse it as
    // the create of that file would be refused. A FIFO, a device or a socket
    // would be replaced by a plain file: no place for a saved file either.
    if (!S_ISREG(st.st_mode) || ::access(target.c_str(), W_OK) != 0) return nullptr;
    kept = {true, mode_t(st.st_mode & 07777), st.st_uid, st.st_gid};
  } else {
    if (errno != ENOENT) return nullptr;
    kept = {false, mode_t(0666 & ~current_umask()), 0, 0};
  }
  std::string dir = directory_of(target);
  std::string temp = (dir == "/" ? "" : dir) + "/.palvane-XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return nullptr;
  out_file* file;
  try {
    // Only the allocation can fail, before the names are moved.
    file = new out_file(fd, std::move(target), std::move(temp), kept);
  } catch (const std::bad_alloc&) {
    // Without its record nothing would remove the file.
    ::close(fd);
    ::unlink(temp.c_str());
    throw;
  }
  return std::unique_ptr<out_file>(file);
}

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

out_file::out_file(int fd, std::string target, std::string temp, kept_metadata kept)
    : fd_(fd), target_(std::move(target)), temp_(std::move(temp)), kept_(kept) {
  note_unfinished(temp_);
}

out_file::~out_file() {
  discard();
}

bool out_file::flush_buffer() {
  if (failed_) return false;
  if (!buf_.empty() && !write_all(fd_, buf_.data(), buf_.size())) failed_ = true;
  buf_.clear();
  return !failed_;
}

bool out_file::write(const void* data, size_t n) {
  if (failed_ || done_) return false;
  if (buf_.size() + n > OUT_BUFFER_SIZE && !flush_buffer()) return false;
  if (n >= OUT_BUFFER_SIZE) {
    if (!write_all(fd_, data, n)) failed_ = true;
  } else {
    buf_.append(static_cast<const char*>(data), n);
  }
  return !failed_;
}

namespace {
// The rename is on disk only once its directory is; the new content is in
// place either way, so a failure here changes nothing for the caller.
void sync_directory_of(const std::string& path) {
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}
}  // namespace

bool out_file::commit(bool keep_time_of_target) {
  if (done_) return false;
  bool ok = flush_buffer();
  // A file of another user, saved by root, stays that user's. Anyone else
  // keeps at least the group where it is one of theirs; the rest is best effort.
  if (ok && kept_.existed && ::fchown(fd_, kept_.owner, kept_.group) != 0)
    (void)::fchown(fd_, uid_t(-1), kept_.group);
  // The mode is set only now: writing and chown would clear set-user-ID bits.
  if (ok && ::fchmod(fd_, mode_given_ ? given_mode_ : kept_.mode) != 0) ok = false;
  if (ok && time_given_) {
    struct timespec times[2] = {{0, UTIME_OMIT}, given_time_};
    if (::futimens(fd_, times) != 0) ok = false;
  } else if (ok && keep_time_of_target && kept_.existed) {
    struct stat st;
    if (::stat(target_.c_str(), &st) != 0) {
      ok = false;
    } else {
      struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
      if (::futimens(fd_, times) != 0) ok = false;
    }
  }
  if (ok) ok = sync_file(fd_);
  // close reports late write errors of some file systems.
  if (::close(fd_) != 0 && errno != EINTR) ok = false;
  fd_ = -1;
  if (ok && ::rename(temp_.c_str(), target_.c_str()) != 0) ok = false;
  if (ok) sync_directory_of(target_);
  if (!ok) {
    failed_ = true;
    ::unlink(temp_.c_str());
  }
  forget_unfinished(temp_);
  done_ = true;
  return ok;
}

void out_file::discard() {
  if (done_) return;
  done_ = true;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  ::unlink(temp_.c_str());
  forget_unfinished(temp_);
}

}  // namespace pv
