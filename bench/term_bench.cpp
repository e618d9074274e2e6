// The bytes the program writes to its terminal in answer to one key. The
// program runs on a pseudo-terminal that this bench reads as a terminal
// emulator would; once its output has gone quiet, one key is sent and what
// comes back is counted: all of it (bytes), its bells, and the rest (other).
// run.sh holds the limits. Each case runs on several terminal types, as
// CASE/TYPE.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_util.h"

// Two terminfo calls, declared here rather than through term.h, whose
// capability macros (lines, columns, bell, ...) would take over C++ names.
extern "C" int setupterm(const char* term, int fd, int* err);
extern "C" char* tigetstr(const char* cap);

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;

// Long enough for a loaded machine; a case that takes longer fails.
constexpr auto deadline = std::chrono::seconds(60);
// The output has gone quiet when nothing came for this long while the
// program sleeps with its input read. A busy machine only makes it longer.
constexpr auto quiet = std::chrono::milliseconds(250);

struct terminal {
  const char* type;
  const char* locale;
};
const terminal terminals[] = {
    {"xterm-256color", "C.UTF-8"}, {"xterm", "C.UTF-8"}, {"tmux-256color", "C.UTF-8"},
    {"linux", "C.UTF-8"},          {"vt100", "C"},
};

// A key as the terminal sends it: by its terminfo capability (kcud1 is
// Down), or its bytes where it has none.
struct key {
  const char* cap;
  std::string bytes;
};
key cap(const char* name) {
  return {name, {}};
}
key text(const char* bytes) {
  return {nullptr, bytes};
}

// The files a case runs on, made once in the scratch directory.
enum class files {
  two_structures,  // MULTI.DAT: the pick list, the second without a description
  sample,          // SAMPLE.DAT and its description, as make demo opens it
};

struct term_case {
  const char* name;
  files setup;
  std::vector<std::string> args;  // after the program's name
  const char* shows;              // text on the screen first, or the case is not what it says
  std::vector<key> before;        // each answered before the next
  key measured;
  bool ends = false;         // the measured key ends the run
  int rows = 25, cols = 80;  // the terminal's size
};

const term_case cases[] = {
    // The editor on the sample, as make demo opens it: Down one line on a
    // page that does not scroll moves the marker and the edited field.
    {"editor_down", files::sample, {"sample.dat"}, "Boot Settings", {}, cap("kcud1")},
    // One digit typed into the boot delay.
    {"editor_digit", files::sample, {"sample.dat"}, "Boot Settings", {}, text("5")},
    // The same two on a larger terminal, where the page window is 52 rows
    // of the 80 columns centred in 132.
    {"editor_down_132x60",
     files::sample,
     {"sample.dat"},
     "Boot Settings",
     {},
     cap("kcud1"),
     false,
     60,
     132},
    {"editor_digit_132x60",
     files::sample,
     {"sample.dat"},
     "Boot Settings",
     {},
     text("5"),
     false,
     60,
     132},
    // Up on the first line: the cursor stays where it is, and nothing on
    // the screen changes.
    {"editor_still", files::sample, {"sample.dat"}, "Boot Settings", {}, cap("kcuu1")},
    // A digit that picks nothing only beeps.
    {"pick_list_invalid_digit",
     files::two_structures,
     {"multi.dat"},
     "Pick which TZR structure",
     {},
     text("7")},
    // Down, as the keypad sends it, is no digit either.
    {"pick_list_arrow",
     files::two_structures,
     {"multi.dat"},
     "Pick which TZR structure",
     {},
     cap("kcud1")},
    // Alt+1 stands in for F1, which the list does not take either: a beep,
    // where a lone ESC would end the run.
    {"pick_list_alt_digit",
     files::two_structures,
     {"multi.dat"},
     "Pick which TZR structure",
     {},
     text("\0331")},
    // ESC leaves the list and the run: what it costs to put the terminal back.
    {"pick_list_esc",
     files::two_structures,
     {"multi.dat"},
     "Pick which TZR structure",
     {},
     text("\033"),
     true},
};

std::string scratch;

// Runs a program to its end; true when it exits 0.
bool run_tool(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

bool make_files() {
  std::string multi = scratch + "/MULTI.DAT", sample = scratch + "/SAMPLE.DAT";
  if (!run_tool({MKSAMPLE, multi, "--struct", "0x1000:new:1:0x0102:0x100:0x4A21", "--struct",
                 "0x4000:new:1:0x0999:0x100:0x1234"}) ||
      !run_tool({MKSAMPLE, sample}))
    return false;
  std::error_code ec;
  for (const char* name : {"@0102.BCF", "COMMON.INC"})
    fs::copy_file(fs::path(PALVANE_SOURCE_DIR) / "samples" / name, fs::path(scratch) / name, ec);
  return !ec;
}

// The program on a pseudo-terminal of the case's size that it has as its
// controlling terminal, as under a terminal emulator.
class session {
 public:
  ~session() { stop(); }

  bool start(const terminal& t, const term_case& c, std::string& why) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
      why = "no pseudo-terminal";
      return false;
    }
    // Held open here too, so that its input queue can be looked at.
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) {
      why = "cannot open the pseudo-terminal";
      return false;
    }
    struct winsize ws = {};
    ws.ws_row = uint16_t(c.rows);
    ws.ws_col = uint16_t(c.cols);
    ioctl(slave_, TIOCSWINSZ, &ws);
    std::vector<std::string> argv = {PALVANE_BINARY};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::vector<char*> cargs;
    for (const std::string& a : argv) cargs.push_back(const_cast<char*>(a.c_str()));
    cargs.push_back(nullptr);
    std::string err_path = scratch + "/stderr.txt";
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      ioctl(slave_, TIOCSCTTY, 0);
      dup2(slave_, STDIN_FILENO);
      dup2(slave_, STDOUT_FILENO);
      int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (err >= 0) dup2(err, STDERR_FILENO);
      if (chdir(scratch.c_str()) != 0) _exit(126);
      setenv("TERM", t.type, 1);
      setenv("LC_ALL", t.locale, 1);
      unsetenv("LINES");
      unsetenv("COLUMNS");
      execv(cargs[0], cargs.data());
      _exit(127);
    }
    if (pid_ < 0) {
      why = "cannot start the program";
      return false;
    }
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    return true;
  }

  void send(const std::string& bytes) {
    for (size_t done = 0; done < bytes.size();) {
      ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
      if (n > 0)
        done += size_t(n);
      else if (n < 0 && errno != EINTR && errno != EAGAIN)
        return;
    }
  }

  // Reads the terminal until its output has gone quiet (or, once the
  // program has ended, until what was on its way has come); false at the
  // deadline.
  bool settle(std::string& got) {
    auto end = clock_type::now() + deadline;
    auto last = clock_type::now();
    for (;;) {
      struct pollfd p = {master_, POLLIN, 0};
      poll(&p, 1, 20);
      char buf[4096];
      ssize_t n;
      while ((n = read(master_, buf, sizeof buf)) > 0) {
        got.append(buf, size_t(n));
        last = clock_type::now();
      }
      if (!ended_ && waitpid(pid_, &status_, WNOHANG) == pid_) ended_ = true;
      auto now = clock_type::now();
      if (now - last >= quiet && (ended_ || (input_read() && sleeping()))) return true;
      if (now > end) return false;
    }
  }

  bool ended() const { return ended_; }
  int status() const { return status_; }

  // Stops the program by its own id: asked first, then made to.
  void stop() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGTERM);
      auto end = clock_type::now() + deadline;
      while (waitpid(pid_, &status_, WNOHANG) != pid_) {
        if (clock_type::now() > end) {
          kill(pid_, SIGKILL);
          waitpid(pid_, &status_, 0);
          break;
        }
        struct pollfd p = {master_, POLLIN, 0};
        if (poll(&p, 1, 20) > 0) {
          char buf[4096];
          while (read(master_, buf, sizeof buf) > 0) {
          }
        }
      }
      ended_ = true;
    }
    for (int* fd : {&master_, &slave_})
      if (*fd >= 0) {
        close(*fd);
        *fd = -1;
      }
  }

 private:
  // Nothing typed is left for the program to read.
  bool input_read() const {
    int waiting = 0;
    return ioctl(slave_, FIONREAD, &waiting) == 0 && waiting == 0;
  }

  // Asleep (waiting for a key), not running or in the middle of I/O.
  bool sleeping() const {
    std::ifstream stat("/proc/" + std::to_string(pid_) + "/stat");
    std::string line;
    std::getline(stat, line);
    size_t at = line.rfind(") ");
    return at != std::string::npos && at + 2 < line.size() && line[at + 2] == 'S';
  }

  int master_ = -1, slave_ = -1;
  pid_t pid_ = -1;
  bool ended_ = false;
  int status_ = 0;
};

// The bytes a key sends on a terminal type; empty when it has none.
std::string key_bytes(const key& k, const terminal& t) {
  if (!k.cap) return k.bytes;
  int err = 0;
  if (setupterm(t.type, STDOUT_FILENO, &err) != 0) return {};
  const char* s = tigetstr(k.cap);
  if (!s || s == reinterpret_cast<const char*>(-1)) return {};
  return s;
}

void run_case(benchmark::State& state, const term_case& c, const terminal& t) {
  std::vector<std::string> keys;
  for (const key& k : c.before) keys.push_back(key_bytes(k, t));
  std::string measured = key_bytes(c.measured, t);
  if (measured.empty() || std::count(keys.begin(), keys.end(), std::string())) {
    state.SkipWithError("a key the terminal type does not have");
    return;
  }
  for (auto _ : state) {
    session s;
    std::string why, shown;
    if (!s.start(t, c, why)) {
      state.SkipWithError(why.c_str());
      break;
    }
    if (!s.settle(shown) || shown.find(c.shows) == std::string::npos) {
      state.SkipWithError("the screen the case starts from did not come");
      break;
    }
    bool ok = true;
    for (const std::string& k : keys) {
      s.send(k);
      ok = ok && s.settle(shown) && !s.ended();
    }
    if (!ok) {
      state.SkipWithError("a key before the measured one was not answered");
      break;
    }
    std::string answer;
    s.send(measured);
    if (!s.settle(answer) || s.ended() != c.ends) {
      state.SkipWithError(c.ends ? "the run did not end" : "the run ended");
      break;
    }
    double bells = double(std::count(answer.begin(), answer.end(), '\a'));
    state.counters["bytes"] = double(answer.size());
    state.counters["bells"] = bells;
    state.counters["other"] = double(answer.size()) - bells;
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const pv::testing::temp_dir folder = pv::bench::scratch_dir();
  scratch = folder.path();
  if (!make_files()) {
    std::fprintf(stderr, "term_bench: cannot make the sample files\n");
    return 1;
  }
  for (const term_case& c : cases)
    for (const terminal& t : terminals)
      benchmark::RegisterBenchmark((std::string(c.name) + "/" + t.type).c_str(),
                                   [&c, &t](benchmark::State& state) { run_case(state, c, t); })
          ->Apply([](benchmark::internal::Benchmark* b) { pv::bench::counted(b, 3); });
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
