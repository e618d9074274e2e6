// Failing system calls through the file layer's seam: the k-th counted call
// fails with an errno, once or from then on, and the sweep that places such
// a fault at every call of an operation in turn.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "support/fileio.h"

namespace pv::testing {

enum io_kind : unsigned {
  IO_READ = 1,
  IO_WRITE = 2,
  IO_FSYNC = 4,
  IO_CLOSE = 8,
  IO_RENAME = 16,
  IO_OPEN = 32,  // the new file of a safe write
  IO_LINK = 64,  // its name, given at the commit
  IO_ALL = 127,
};

inline const char* kind_name(unsigned kind) {
  switch (kind) {
    case IO_READ:
      return "read";
    case IO_WRITE:
      return "write";
    case IO_FSYNC:
      return "fsync";
    case IO_CLOSE:
      return "close";
    case IO_RENAME:
      return "rename";
    case IO_OPEN:
      return "open";
    case IO_LINK:
      return "linkat";
  }
  return "?";
}

struct fault_plan {
  int at = 0;  // the counted call that fails first, from 1; 0 for none
  bool persistent = false;
  int err = EIO;
  unsigned kinds = IO_ALL;  // the calls that count
  bool unnamed = true;      // false: no O_TMPFILE, as on a file system without it
};

inline bool is_unnamed_open(int flags) {
  return (flags & O_TMPFILE) == O_TMPFILE;
}

// An open that refuses unnamed files, as a file system without them does.
inline int open_without_unnamed(const char* path, int flags, mode_t mode) {
  if (is_unnamed_open(flags)) return errno = EOPNOTSUPP, -1;
  return system_open(path, flags, mode);
}

// Installs the plan for one scope. One at a time: the calls reach it
// through static state.
class fault_seam {
 public:
  explicit fault_seam(const fault_plan& plan) : saved_(io()) {
    plan_ = plan;
    calls_ = 0;
    failed_.clear();
    trace_.clear();
    io() = {seam_read, seam_write, seam_fsync, seam_close, seam_rename, seam_open, seam_link};
  }
  ~fault_seam() { io() = saved_; }
  fault_seam(const fault_seam&) = delete;
  fault_seam& operator=(const fault_seam&) = delete;

  struct failure {
    unsigned kind;
    std::string path;  // the file the call was about, where one is known
  };
  static int calls() { return calls_; }
  // Every counted call, failed or not, in order.
  static const std::vector<failure>& trace() { return trace_; }
  static const std::vector<failure>& failures() { return failed_; }
  // What the first injected failure was; kind 0 when none was.
  static failure first() { return failed_.empty() ? failure{0, ""} : failed_.front(); }

 private:
  static std::string path_of(int fd) {
    char link[64], path[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = ::readlink(link, path, sizeof path - 1);
    return n > 0 ? std::string(path, size_t(n)) : "";
  }
  // Whether this call fails; errno is set when it does.
  static bool fails(unsigned kind, const std::string& path) {
    if (!(plan_.kinds & kind)) return false;
    ++calls_;
    trace_.push_back({kind, path});
    if (plan_.at == 0 || calls_ < plan_.at || (!plan_.persistent && calls_ > plan_.at))
      return false;
    failed_.push_back({kind, path});
    errno = plan_.err;
    return true;
  }
  static ssize_t seam_read(int fd, void* buf, size_t n) {
    if (fails(IO_READ, path_of(fd))) return -1;
    return ::read(fd, buf, n);
  }
  static ssize_t seam_write(int fd, const void* buf, size_t n) {
    if (fails(IO_WRITE, path_of(fd))) return -1;
    return ::write(fd, buf, n);
  }
  static int seam_fsync(int fd) {
    if (fails(IO_FSYNC, path_of(fd))) return -1;
    return ::fsync(fd);
  }
  static int seam_close(int fd) {
    if (fails(IO_CLOSE, path_of(fd))) {
      ::close(fd);  // as the system does: the descriptor goes all the same
      errno = plan_.err;
      return -1;
    }
    return ::close(fd);
  }
  static int seam_rename(const char* from, const char* to) {
    if (fails(IO_RENAME, to)) return -1;
    return ::rename(from, to);
  }
  static int seam_open(const char* path, int flags, mode_t mode) {
    if (!plan_.unnamed && is_unnamed_open(flags)) return errno = EOPNOTSUPP, -1;
    if (fails(IO_OPEN, path)) return -1;
    return system_open(path, flags, mode);
  }
  static int seam_link(int from_dir, const char* from, int to_dir, const char* to, int flags) {
    if (fails(IO_LINK, to)) return -1;
    return ::linkat(from_dir, from, to_dir, to, flags);
  }

  static inline fault_plan plan_;
  static inline int calls_ = 0;
  static inline std::vector<failure> failed_;
  static inline std::vector<failure> trace_;
  io_calls saved_;
};

// The errors of a failing device, and whether a fault stays once it came.
inline const int DEVICE_ERRORS[] = {ENOSPC, EDQUOT, EIO, EROFS};

// Places the fault at every counted call of attempt in turn: attempt(plan)
// runs the operation once under a fault_seam of that plan and checks its
// outcome. The sweep ends with the first run that no fault reached; returns
// the number of runs with a fault.
template <class Attempt>
int sweep(fault_plan plan, Attempt&& attempt, int most = 10000) {
  int faulted = 0;
  for (plan.at = 1; plan.at <= most; ++plan.at) {
    attempt(plan);
    if (fault_seam::failures().empty()) return faulted;
    ++faulted;
  }
  return faulted;  // the operation never ended: the caller sees the count
}

}  // namespace pv::testing
