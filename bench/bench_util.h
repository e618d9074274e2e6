// Pieces the benchmarks share: the way they run, a scratch directory and a
// plain whole-file read, the baseline the program's own reading is measured
// against.
#pragma once

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "testlib/temp_dir.h"

namespace pv::bench {

constexpr size_t PIECE = 1u << 20;

// The time the calling thread has waited, ready to run, for a processor, in
// nanoseconds, as the scheduler counts it; -1 when it does not say.
inline int64_t run_delay_ns() {
  static const int fd = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
  char text[128];
  ssize_t n = fd >= 0 ? ::pread(fd, text, sizeof text - 1, 0) : -1;
  if (n <= 0) return -1;
  text[n] = '\0';
  unsigned long long running = 0, waiting = 0;
  return std::sscanf(text, "%llu %llu", &running, &waiting) == 2 ? int64_t(waiting) : -1;
}

// Wall-clock time less the time spent waiting for a processor: a busy
// machine stretches the work of a measure and of its baseline by its own
// share, which would move their ratio, while waits for the disk stay in.
// Without the scheduler's count it is the wall-clock time.
class unloaded_clock {
 public:
  void start() {
    delay_ = run_delay_ns();
    begin_ = std::chrono::steady_clock::now();
  }
  // Seconds since start, for benchmark::State::SetIterationTime.
  double seconds() const {
    auto wall = std::chrono::steady_clock::now() - begin_;
    int64_t delay = run_delay_ns();
    int64_t waited = delay_ >= 0 && delay >= delay_ ? delay - delay_ : 0;
    int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wall).count() - waited;
    return double(std::max<int64_t>(ns, 0)) * 1e-9;
  }

 private:
  int64_t delay_ = -1;
  std::chrono::steady_clock::time_point begin_;
};

// run.sh compares medians of many short repetitions. The repetitions of a
// program's benchmarks take turns in random order (see initialize), so that
// a measure and its baseline meet the machine in the same states, however
// its load and speed change. Each iteration times itself with an
// unloaded_clock.
inline void repeated(benchmark::internal::Benchmark* b) {
  b->Repetitions(25)->MinTime(0.1)->UseManualTime()->ReportAggregatesOnly(true)->Unit(
      benchmark::kMillisecond);
}

inline double most(const std::vector<double>& v) {
  return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}
inline double least(const std::vector<double>& v) {
  return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}

// Counts taken once per repetition: run.sh checks each repetition's, so the
// least and the most of them are reported.
inline void counted(benchmark::internal::Benchmark* b, int repetitions) {
  b->Iterations(1)
      ->Repetitions(repetitions)
      ->ReportAggregatesOnly(true)
      ->ComputeStatistics("max", most)
      ->ComputeStatistics("min", least)
      ->Unit(benchmark::kMillisecond);
}

// A line of /proc/self/status ("VmRSS:", "RssAnon:") in KiB; -1 when unknown.
inline long own_status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  const std::string key(field);
  for (std::string line; std::getline(status, line);)
    if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + key.size(), nullptr, 10);
  return -1;
}

// One run of a program as a child of its own, without a terminal, with what
// it wrote to standard error and its peak resident size (wait4), in KiB.
struct child_run {
  bool exited_zero = false;
  std::string errors;
  long peak_kib = -1;
};

inline child_run run_child(const char* program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_RDWR);
    int err = ::open("STDERR.TXT", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (null < 0 || err < 0) ::_exit(126);
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    ::execv(program, argv.data());
    ::_exit(127);
  }
  child_run r;
  int status = 0;
  struct rusage usage = {};
  r.exited_zero = pid > 0 && ::wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status) &&
                  WEXITSTATUS(status) == 0;
  r.peak_kib = long(usage.ru_maxrss);
  std::ifstream err("STDERR.TXT");
  r.errors.assign(std::istreambuf_iterator<char>(err), std::istreambuf_iterator<char>());
  return r;
}

// Flags given on the command line come after the interleaving and win.
inline void initialize(int& argc, char**& argv) {
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  static std::vector<char*> args;
  args.assign(argv, argv + argc);
  args.insert(args.begin() + (argc > 0 ? 1 : 0), interleave);
  args.push_back(nullptr);
  argc = int(args.size()) - 1;
  argv = args.data();
  benchmark::Initialize(&argc, argv);
}

// A new directory in TMPDIR (or /tmp), gone at the end of its scope.
inline pv::testing::temp_dir scratch_dir() {
  const char* tmp = std::getenv("TMPDIR");
  return pv::testing::temp_dir({.base = tmp && *tmp ? tmp : "/tmp", .prefix = "palvane-bench"});
}

// Reads the whole file into buf, which holds its length, in pieces; the
// bytes that came, or -1 when it cannot be opened or is not that long.
inline int64_t read_file_into(const char* path, uint8_t* buf, size_t length) {
  int fd = ::open(path, O_RDONLY);
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0 || uint64_t(st.st_size) != length) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  size_t read = 0;
  while (read < length) {
    size_t want = std::min(PIECE, length - read);
    ssize_t got = ::read(fd, buf + read, want);
    if (got <= 0) break;
    read += size_t(got);
    if (size_t(got) < want) break;
  }
  ::close(fd);
  return int64_t(read);
}

}  // namespace pv::bench
