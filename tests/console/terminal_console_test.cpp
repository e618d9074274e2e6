// The terminal console on a real pseudo-terminal: each case runs in a child
// process whose standard input and output are the terminal's slave side,
// while the test plays the terminal on the master side.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "console/console.h"
#include "console/keys.h"
#include "console/term_keys.h"
#include "support/fileio.h"
#include "testlib/failing_new.h"
#include "testlib/fault_seam.h"
#include "testlib/temp_dir.h"

namespace pv {
namespace {

namespace fs = std::filesystem;

// Long enough for a loaded machine running the tests in parallel.
constexpr auto deadline = std::chrono::seconds(60);

struct child_result {
  int status = -1;
  std::string output;  // what the child sent to the terminal
  std::string errors;  // its standard error
  bool timed_out = false;
};

class pty_child {
 public:
  struct setup {
    int cols = 80, rows = 25;
    const char* term = "xterm";
    std::vector<std::pair<const char*, const char*>> env = {};
  };

  // body runs in the child; it calls ready() once the test may go on, and
  // its result is the child's exit code.
  pty_child(const setup& s, std::function<int(std::function<void()> ready)> body) {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0) return;
    struct winsize ws = {};
    ws.ws_row = (unsigned short)s.rows;
    ws.ws_col = (unsigned short)s.cols;
    ioctl(slave_, TIOCSWINSZ, &ws);
    tcgetattr(slave_, &modes_before_);
    int err[2], ready[2];
    if (pipe2(err, O_CLOEXEC) != 0 || pipe2(ready, O_CLOEXEC) != 0) return;
    std::fflush(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      setsid();  // no controlling terminal: closing the master is an end of input, no hang-up
      struct rlimit no_core = {0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      dup2(slave_, STDIN_FILENO);
      dup2(slave_, STDOUT_FILENO);
      dup2(err[1], STDERR_FILENO);
      close(master_);
      int ready_fd = ready[1];
      setenv("TERM", s.term, 1);
      unsetenv("LINES");
      unsetenv("COLUMNS");
      for (auto& [name, value] : s.env) setenv(name, value, 1);
      _exit(body([ready_fd] {
        char c = 1;
        (void)!write(ready_fd, &c, 1);
      }));
    }
    close(err[1]);
    close(ready[1]);
    err_ = err[0];
    ready_ = ready[0];
  }

  ~pty_child() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    for (int fd : {master_, slave_, err_, ready_})
      if (fd >= 0) close(fd);
  }

  bool started() const { return pid_ > 0; }

  // Waits until the child says it is ready, keeping the terminal drained;
  // false when it ended first.
  bool wait_ready() {
    int got = -1;
    pump(ready_, [&] {
      char c;
      struct pollfd p = {ready_, POLLIN, 0};
      if (poll(&p, 1, 0) > 0) got = int(read(ready_, &c, 1));
      return got >= 0;
    });
    return got == 1;
  }

  void send(const std::string& bytes) { (void)!write(master_, bytes.data(), bytes.size()); }

  // Waits until the child has read everything sent to it; false when it
  // ended first.
  bool wait_input_taken() {
    // Bytes written to the far end reach this one a moment later; a poll
    // waits for what is on its way, so that the count that follows is true.
    auto taken = [&] {
      struct pollfd p = {slave_, POLLIN, 0};
      (void)poll(&p, 1, 0);
      int waiting = 0;
      return ioctl(slave_, FIONREAD, &waiting) == 0 && waiting == 0;
    };
    bool done = false;
    pump(-1, [&] { return (done = taken()) || err_ < 0; });
    return done && err_ >= 0;
  }

  const std::string& errors_so_far() const { return res_.errors; }

  // Waits until the child's standard error ends with text; false when the
  // child ended or the deadline passed first.
  bool wait_errors(const std::string& text) {
    auto has = [&] { return res_.errors.ends_with(text); };
    pump(-1, [&] { return has() || err_ < 0; });
    return has();
  }

  // The far end of the terminal goes away.
  void hang_up() {
    close(master_);
    master_ = -1;
  }

  void signal(int sig) { kill(pid_, sig); }

  // The terminal's new size and the signal a terminal sends with it (the
  // child has no controlling terminal to get it from the kernel).
  void resize(int cols, int rows) {
    struct winsize ws = {};
    ws.ws_row = (unsigned short)rows;
    ws.ws_col = (unsigned short)cols;
    ioctl(slave_, TIOCSWINSZ, &ws);
    kill(pid_, SIGWINCH);
  }

  // What the child sent to the terminal from a mark on, once it has rung the
  // bell there (its sign that it is done); empty when it never does.
  size_t output_mark() {
    drain(master_, res_.output);
    return res_.output.size();
  }
  std::string output_after_bell(size_t mark) { return output_after(mark, "\a"); }
  // The same, once the child has sent text there.
  std::string output_after(size_t mark, const std::string& text) {
    auto sent = [&] { return res_.output.find(text, mark) != std::string::npos; };
    pump(-1, [&] { return sent() || err_ < 0; });
    return sent() ? res_.output.substr(mark) : std::string();
  }

  // Waits for the child to end and collects what it left.
  child_result finish() {
    res_.timed_out = !pump(-1, [&] { return err_ < 0; });
    if (res_.timed_out) kill(pid_, SIGKILL);
    waitpid(pid_, &res_.status, 0);
    pid_ = -1;
    drain(master_, res_.output);
    return res_;
  }

  struct termios modes_now() const {
    struct termios now = {};
    tcgetattr(slave_, &now);
    return now;
  }

  // The terminal's modes now, against those before the child started.
  const struct termios& modes_before() const { return modes_before_; }
  bool modes_as_before() const {
    struct termios now;
    if (tcgetattr(slave_, &now) != 0) return false;
    return now.c_iflag == modes_before_.c_iflag && now.c_oflag == modes_before_.c_oflag &&
           now.c_cflag == modes_before_.c_cflag && now.c_lflag == modes_before_.c_lflag &&
           std::memcmp(now.c_cc, modes_before_.c_cc, sizeof now.c_cc) == 0;
  }

 private:
  static void drain(int fd, std::string& into) {
    if (fd < 0) return;
    char buf[4096];
    for (;;) {
      struct pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) return;
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) return;
      into.append(buf, size_t(n));
    }
  }

  // Reads the terminal and standard error (until it closes) while waiting
  // on also_fd, until done() or the deadline.
  bool pump(int also_fd, const std::function<bool()>& done) {
    auto end = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      struct pollfd p[3] = {{master_, POLLIN, 0}, {err_, POLLIN, 0}, {also_fd, POLLIN, 0}};
      poll(p, 3, 50);
      drain(master_, res_.output);
      if (err_ >= 0 && (p[1].revents & (POLLIN | POLLHUP))) {
        char buf[4096];
        ssize_t n = read(err_, buf, sizeof buf);
        if (n > 0) {
          res_.errors.append(buf, size_t(n));
        } else {
          close(err_);
          err_ = -1;
        }
      }
    }
    return true;
  }

  int master_ = -1, slave_ = -1, err_ = -1, ready_ = -1;
  pid_t pid_ = -1;
  struct termios modes_before_ = {};
  child_result res_;
};

bool exited_with(const child_result& r, int code) {
  return !r.timed_out && WIFEXITED(r.status) && WEXITSTATUS(r.status) == code;
}

std::string hex4(int v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04X", unsigned(v));
  return buf;
}

std::string repeat_text(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Reads keys until ESC and writes their codes to standard error.
int read_keys_until_esc(std::function<void()> ready) {
  auto con = open_terminal_console();
  ready();
  for (;;) {
    uint16_t k = con->read_key();
    std::fprintf(stderr, "%04X ", k);
    if (k == KC_ESC) break;
  }
  restore_terminal();
  return 0;
}

// Reads keys until q, writing each code to standard error as it comes.
int read_keys_until_q(std::function<void()> ready) {
  auto con = open_terminal_console();
  ready();
  for (;;) {
    uint16_t k = con->read_key();
    std::fprintf(stderr, "%04X ", k);
    if (k == key_for_char('q')) break;
  }
  restore_terminal();
  return 0;
}

// Reads keys until q, writing each code, and for a mouse event where and
// what it was, to standard error.
int read_mouse_until_q(std::function<void()> ready) {
  auto con = open_terminal_console();
  ready();
  for (;;) {
    uint16_t k = con->read_key();
    if (k == KC_MOUSE) {
      mouse_event ev = con->last_mouse();
      std::fprintf(stderr, "M%d,%d,%d ", ev.row, ev.col, int(ev.action));
    } else {
      std::fprintf(stderr, "%04X ", k);
    }
    if (k == key_for_char('q')) break;
  }
  restore_terminal();
  return 0;
}

std::string x10_mouse(int button, int row, int col) {
  return std::string("\033[M") + char(32 + button) + char(33 + col) + char(33 + row);
}

// Presses and the wheel come as KC_MOUSE with their screen cell, in both of
// xterm's encodings; releases, and cells past the screen, come as nothing.
// Each event is sent once the one before has arrived, as a hand makes them.
// The reports are asked for, and switched off again at the end.
TEST(TerminalConsole, MouseEventsArriveAsTheirKey) {
  auto seen = [](int row, int col, mouse_action a) {
    return "M" + std::to_string(row) + "," + std::to_string(col) + "," + std::to_string(int(a)) +
           " ";
  };
  const std::string click = seen(5, 40, mouse_action::click),
                    up = seen(0, 0, mouse_action::wheel_up),
                    down = seen(24, 79, mouse_action::wheel_down), q = "1071 ";
  struct encoding {
    const char* term;
    std::vector<std::pair<std::string, std::string>> events;  // sent, then arrived
    const char* on;
    const char* off;
  };
  const encoding encodings[] = {
      {"screen",
       {{x10_mouse(0, 5, 40) + x10_mouse(3, 5, 40), click},
        {x10_mouse(64, 0, 0), up},
        {x10_mouse(65, 24, 79), down},
        {"q", q}},
       "\033[?1000h",
       "\033[?1000l"},
      {"xterm-256color",
       {{"\033[<0;41;6M\033[<0;41;6m", click},
        {"\033[<0;100;3M\033[<64;1;1M", up},
        {"\033[<65;80;25M", down},
        {"q", q}},
       "\033[?1006;1000h",
       "\033[?1006;1000l"},
  };
  for (const encoding& e : encodings) {
    pty_child child({.term = e.term}, read_mouse_until_q);
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(child.wait_ready()) << e.term;
    std::string want;
    for (const auto& [sent, arrived] : e.events) {
      child.send(sent);
      want += arrived;
      EXPECT_TRUE(child.wait_errors(want)) << e.term << ": " << child.errors_so_far();
    }
    child_result r = child.finish();
    EXPECT_TRUE(exited_with(r, 0)) << e.term << ": " << r.errors;
    EXPECT_EQ(r.errors, want) << e.term;
    size_t on = r.output.find(e.on);
    EXPECT_NE(on, std::string::npos) << e.term;
    EXPECT_NE(r.output.find(e.off, on), std::string::npos) << e.term;
  }
  // Without xterm's reports in the entry, and on the linux console, the
  // terminal is never asked for them.
  for (const char* term : {"vt100", "linux"}) {
    pty_child child({.term = term}, read_keys_until_q);
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(child.wait_ready()) << term;
    child.send("q");
    child_result r = child.finish();
    EXPECT_TRUE(exited_with(r, 0)) << term << ": " << r.errors;
    EXPECT_EQ(r.output.find("\033[?1000"), std::string::npos) << term;
  }
}

// Alt and a digit come as ESC and the digit in one piece; an ESC alone is
// still ESC, and a digit typed after it is a digit.
TEST(TerminalConsole, AltDigitsArriveAsFunctionKeys) {
  for (const char* term : {"xterm", "screen", "tmux-256color", "linux", "vt100"}) {
    pty_child child({.term = term}, read_keys_until_q);
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(child.wait_ready()) << term;
    // Each step waits for the last one's keys; one that never comes ends the case.
    const struct {
      const char *send, *then;
    } steps[] = {{"\0331\0339\0330", "3B00 4300 4400 "}, {"\033", "011B "}, {"5", "011B 0635 "}};
    bool arrived = true;
    for (const auto& step : steps) {
      child.send(step.send);
      if (!(arrived = child.wait_errors(step.then))) break;
    }
    EXPECT_TRUE(arrived) << term << ": " << child.errors_so_far();
    if (!arrived) continue;
    // ESC, then Alt+2 at once: the first ESC has nothing after it that it starts.
    child.send("\033\0332q");
    child_result r = child.finish();
    EXPECT_TRUE(exited_with(r, 0)) << term << ": " << r.errors;
    EXPECT_EQ(r.errors, "3B00 4300 4400 011B 0635 011B 3C00 1071 ") << term;
  }
}

// The keypad in application mode: xterm lists some of its keys, screen
// and tmux none; every one acts as the main keyboard's key.
TEST(TerminalConsole, KeypadKeysActAsTheMainKeyboard) {
  const std::string finals = "pqrstuvwxykmjonM";
  const std::string main_keys = "0123456789+-*/.\r";
  std::string sent, want;
  for (size_t i = 0; i < finals.size(); ++i) {
    sent += std::string("\033O") + finals[i];
    want += hex4(key_for_char(uint8_t(main_keys[i]))) + " ";
  }
  // Then the main keyboard's 3, Up in application cursor mode, a lone ESC.
  sent += "3\033OA\033";
  want += "0433 4800 011B ";
  for (const char* term : {"xterm", "screen", "tmux-256color"}) {
    pty_child child({.term = term}, read_keys_until_esc);
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(child.wait_ready()) << term;
    child.send(sent);
    child_result r = child.finish();
    EXPECT_TRUE(exited_with(r, 0)) << term << ": " << r.errors;
    EXPECT_EQ(r.errors, want) << term;
  }
}

// What xterm, tmux, screen and the linux console send for the common keys
// arrives as those keys whatever the entry lists (vt100 lists no Shift-Tab,
// Home, End, Del, PgUp, PgDn or F5..F12); sequences no key of the program
// has (Ctrl-Up, Shift-Down, F13, bracketed paste) are dropped whole and
// never act as ESC, nor does one broken off by an ESC, which is the key.
TEST(TerminalConsole, CommonKeysArriveWhateverTheEntryLists) {
  std::string sent, want;
  for (const key_sequence& k : common_key_sequences()) {
    sent += k.bytes;
    want += hex4(k.pc) + " ";
  }
  for (const char* unknown : {"\033[1;5A", "\033[1;2B", "\033[25~", "\033[200~", "\033O2P"})
    sent += std::string(unknown) + "x";
  want += repeat_text("2D78 ", 5);
  for (const char* term :
       {"vt100", "vt220", "ansi", "linux", "screen", "tmux-256color", "xterm", "xterm-256color"}) {
    pty_child child({.term = term}, read_keys_until_q);
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(child.wait_ready()) << term;
    child.send(sent);
    bool arrived = child.wait_errors(want);
    EXPECT_TRUE(arrived) << term << ": " << child.errors_so_far();
    if (!arrived) continue;
    child.send("\033[\033");
    EXPECT_TRUE(child.wait_errors("011B ")) << term << ": " << child.errors_so_far();
    child.send("q");
    child_result r = child.finish();
    EXPECT_TRUE(exited_with(r, 0)) << term << ": " << r.errors;
    EXPECT_EQ(r.errors, want + "011B 1071 ") << term;
  }
}

// Alt with anything but a digit means nothing: ESC and the character, sent
// in one piece, do nothing, whether the character is a letter, a control
// code or UTF-8. Two ESCs are two ESC keys, and Ctrl+C after an ESC is
// another.
TEST(TerminalConsole, AltWithACharacterDoesNothing) {
  const std::string sent = "\033xy\033\x7f\033\xc3\xa9\033\tz\033\033\x03";
  const std::string want = "1579 2C7A 011B 011B 011B ";
  for (const char* term : {"xterm", "vt100"}) {
    pty_child child({.term = term, .env = {{"LC_ALL", "C.UTF-8"}}}, read_keys_until_q);
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(child.wait_ready()) << term;
    child.send(sent);
    EXPECT_TRUE(child.wait_errors(want)) << term << ": " << child.errors_so_far();
    child.send("q");
    child_result r = child.finish();
    EXPECT_TRUE(exited_with(r, 0)) << term << ": " << r.errors;
    EXPECT_EQ(r.errors, want + "1071 ") << term;
  }
}

// A key split by a slow link after its ESC is still that key for as long
// as ESCDELAY says: the program's own wait does not shorten it.
TEST(TerminalConsole, EscWaitsAsLongAsEscDelaySays) {
  pty_child child({.env = {{"ESCDELAY", "10000"}}}, read_keys_until_q);
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.wait_ready());
  for (const char* rest : {"[B", "x"}) {
    child.send("\033");
    ASSERT_TRUE(child.wait_input_taken());
    // The pause is the input's: the rest comes well after the ESC was read.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    child.send(rest);
  }
  child.send("q");
  child_result r = child.finish();
  EXPECT_TRUE(exited_with(r, 0)) << r.errors;
  EXPECT_EQ(r.errors, "5000 1071 ");
}

// Bytes that are no character of the locale are dropped, and the keys
// right after them still come. In UTF-8 that is every byte that is not
// part of a whole character (Latin-1 é, a stray continuation byte, overlong
// forms, a surrogate, past U+10FFFF); the C locale takes each byte as
// Latin-1, as an 8-bit terminal sends it (Alt+1 with the eighth bit as ±).
TEST(TerminalConsole, BytesThatAreNoCharacterAreDropped) {
  const std::string pgdn = "\033[6~", down = "\033[B", f10 = "\033[21~";
  const struct {
    const char* locale;
    std::string sent;
    const char* want;
  } cases[] = {
      {"C.UTF-8",
       "\xe9" + pgdn + "\xe9" + down + "\xe9" + f10 + "\xe9x" + "\x80\xbf\xc0\xaf\xc1\xbf" +
           "\xe0\x80\xaf\xed\xa0\x80\xf4\x90\x80\x80\xf8\xfe\xff" + "\xc3" + down +
           "\xc3\xa9\xe2\x94\x8c\xf0\x9f\x98\x80\xc2\xb1q",
       "5100 5000 4400 2D78 5000 0082 00DA 00F1 1071 "},
      {"C", "\xe9" + pgdn + "\xc3\xa9" + down + "\xb1" + f10 + "\x85q",
       "0082 5100 5000 00F1 4400 1071 "},
  };
  for (const auto& c : cases) {
    pty_child child({.env = {{"LC_ALL", c.locale}}}, read_keys_until_q);
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(child.wait_ready()) << c.locale;
    child.send(c.sent);
    child_result r = child.finish();
    EXPECT_TRUE(exited_with(r, 0)) << c.locale << ": " << r.errors;
    EXPECT_EQ(r.errors, c.want) << c.locale;
  }
}

// Ctrl+C comes as ESC and Ctrl+S, Ctrl+Q, Ctrl+Z and Ctrl+Y as their codes:
// while the program runs the terminal has no interrupt or suspend character
// and no flow control, and Ctrl-\ keeps its signal. A suspend from outside
// and the resume keep those modes; the end puts back the ones found at start.
TEST(TerminalConsole, CtrlCAndCtrlSAreKeys) {
  pty_child child({}, read_keys_until_q);
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.wait_ready());
  const struct termios before = child.modes_before();
  ASSERT_TRUE((before.c_iflag & IXON) && before.c_cc[VINTR] == 3 && before.c_cc[VSUSP] == 0x1A)
      << "a terminal's usual modes";
  auto program_modes = [&](const char* when) {
    const struct termios now = child.modes_now();
    EXPECT_FALSE(now.c_iflag & IXON) << when;
    EXPECT_EQ(now.c_cc[VINTR], _POSIX_VDISABLE) << when;
    EXPECT_TRUE(now.c_lflag & ISIG) << when;
    EXPECT_EQ(now.c_cc[VSUSP], _POSIX_VDISABLE) << when;
    EXPECT_EQ(now.c_cc[VQUIT], before.c_cc[VQUIT]) << when;
  };
  program_modes("after the start");
  child.send("\x03\x13x\x11\x1a\x19");
  EXPECT_TRUE(child.wait_errors("011B 0013 2D78 0011 001A 0019 ")) << child.errors_so_far();

  // Without a controlling terminal the stop itself is discarded: curses
  // leaves the screen and comes back at once, and the key after it is read
  // once it is back.
  size_t mark = child.output_mark();
  child.signal(SIGTSTP);
  EXPECT_NE(child.output_after(mark, "\033[?1049h"), "") << "the screen is taken again";
  child.send("x");
  EXPECT_TRUE(child.wait_errors("0019 2D78 ")) << child.errors_so_far();
  program_modes("after a resume");

  child.send("q");
  child_result r = child.finish();
  EXPECT_TRUE(exited_with(r, 0)) << r.errors;
  EXPECT_EQ(r.errors, "011B 0013 2D78 0011 001A 0019 2D78 1071 ");
  EXPECT_TRUE(child.modes_as_before());
}

// The resize test's screen: every row carries labels with its number at
// columns 0, 37, 50 and 77 (Rnn, Snn, Tnn, Unn) among lower-case letters
// that never repeat next to each other, so each piece is sent as it stands.
std::string resize_label(char kind, int row) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%c%02d", kind, row);
  return buf;
}

void draw_resize_screen(console& con) {
  for (int r = 0; r < SCREEN_ROWS; ++r) {
    for (int c = 0; c < SCREEN_COLS; ++c)
      con.put(r, c, uint8_t('a' + c * (r + 1) % 26), uint8_t(0x07 + r % 7 * 0x10));
    for (auto [kind, col] : {std::pair{'R', 0}, {'S', 37}, {'T', 50}, {'U', 77}}) {
      std::string label = resize_label(kind, r);
      for (int i = 0; i < 3; ++i) con.put(r, col + i, uint8_t(label[i]), 0x1E);
    }
  }
}

// Draws the screen; then c changes two cells (W03 at row 3, V20 at row 20),
// other keys change nothing, q ends. After each key the bell rings, once
// the screen is sent. A new size is written to standard error as ROWSxCOLS.
int resize_body(std::function<void()> ready) {
  auto con = open_terminal_console();
  con->set_immediate(false);
  draw_resize_screen(*con);
  con->set_cursor(22, 5);
  con->set_cursor_shape(6, 7);
  con->flush();
  ready();
  for (;;) {
    uint16_t k = con->read_key();
    if (k == KC_RESIZE) {
      if (con->take_resize()) std::fprintf(stderr, "%dx%d ", con->rows(), con->cols());
      continue;
    }
    if (k == key_for_char('q')) break;
    if (k == key_for_char('c')) {
      for (auto [row, col, text] : {std::tuple{3, 10, "W03"}, {20, 60, "V20"}})
        for (int i = 0; i < 3; ++i) con->put(row, col + i, uint8_t(text[i]), 0x4F);
    }
    con->flush();
    con->bell();
  }
  restore_terminal();
  return 0;
}

bool has_labels(const std::string& out, const std::string& kinds, int from, int to) {
  for (char kind : kinds)
    for (int r = from; r <= to; ++r)
      if (out.find(resize_label(kind, r)) == std::string::npos) return false;
  return true;
}

bool has_any_label(const std::string& out, const std::string& kinds, int from, int to) {
  for (char kind : kinds)
    for (int r = from; r <= to; ++r)
      if (out.find(resize_label(kind, r)) != std::string::npos) return true;
  return false;
}

// Made smaller than the screen during a run, the terminal is cleared and
// shows a notice (as much of it as fits) and no part of the screen, and a
// key typed meanwhile is not acted on; made large enough again, or far
// larger, it gets the whole screen from the console's copy. The console
// takes each new size (up to its most) and says so once.
TEST(TerminalConsole, ATooSmallTerminalShowsANoticeUntilItGrows) {
  const std::string notice = "Palvane needs a terminal of at least 80 x 25";
  pty_child child({.term = "xterm"}, resize_body);
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.wait_ready());

  size_t mark = child.output_mark();
  child.resize(60, 20);
  std::string small = child.output_after(mark, notice);
  ASSERT_NE(small, "") << "no notice on 60 x 20";
  EXPECT_NE(small.find("\033[2J"), std::string::npos) << "the terminal is cleared";
  EXPECT_FALSE(has_any_label(small, "RSTU", 0, 24)) << "no part of the screen is sent";
  EXPECT_NE(small.find("\033[?25l"), std::string::npos) << "the cursor is hidden";
  child.send("c");
  ASSERT_TRUE(child.wait_input_taken());

  // Just too small, narrower than the notice, the smallest, and a size of
  // nothing at all (which keeps the last one).
  for (auto [cols, rows] : {std::pair{79, 24}, {30, 3}, {1, 1}, {0, 0}}) {
    mark = child.output_mark();
    child.resize(cols, rows);
    std::string out = child.output_after(mark, "\033[2J");
    if (cols > 1 && !out.empty()) out = child.output_after(mark, notice.substr(0, size_t(cols)));
    if (out.empty()) {
      child_result r = child.finish();
      FAIL() << "no notice on " << cols << " x " << rows << ": " << r.errors;
    }
  }

  bool was_small = true;
  for (auto [cols, rows] : {std::pair{132, 60}, {500, 300}, {80, 25}}) {
    mark = child.output_mark();
    child.resize(cols, rows);
    child.send("k");
    std::string large = child.output_after_bell(mark);
    ASSERT_NE(large, "") << "no answer on " << cols << " x " << rows;
    EXPECT_NE(large.find("\033[2J"), std::string::npos) << "the terminal is cleared first";
    EXPECT_TRUE(has_labels(large, "RST", 0, 24) && has_labels(large, "U", 0, 23)) << large;
    EXPECT_EQ(large.find("W03"), std::string::npos) << "the key typed while small did nothing";
    if (was_small) {
      EXPECT_NE(large.find("\033[?25h"), std::string::npos) << "the cursor is shown again";
    }
    was_small = false;
  }

  // A size signal without a change of size also repaints, a hundred of them
  // without ending the run.
  for (int i = 0; i < 100; ++i) child.resize(80, 25);
  mark = child.output_mark();
  child.resize(80, 25);
  child.send("c");
  std::string changed = child.output_after_bell(mark);
  EXPECT_TRUE(has_labels(changed, "RST", 0, 24));
  EXPECT_NE(changed.find("V20"), std::string::npos) << "keys act again";

  child.send("q");
  child_result r = child.finish();
  EXPECT_TRUE(exited_with(r, 0)) << r.errors;
  EXPECT_EQ(r.errors, "60x132 255x432 25x80 ");
  EXPECT_TRUE(child.modes_as_before());
}

// Keys that redraw the screen in different ways; after each the bell rings
// once the screen is sent. n: every cell again as it is; h: the hidden
// cursor moves; c: one cell changes; v: the cursor is shown; m: it moves.
int economy_body(std::function<void()> ready) {
  auto con = open_terminal_console();
  con->set_immediate(false);
  draw_resize_screen(*con);
  con->set_cursor_shape(0x26, 7);
  con->flush();
  ready();
  for (;;) {
    uint16_t k = con->read_key();
    uint8_t ch = uint8_t(k);
    if (ch == 'q') break;
    if (ch == 'n' || ch == 'h') {
      uint16_t row[SCREEN_COLS];
      for (int r = 0; r < SCREEN_ROWS; ++r) {
        for (int c = 0; c < SCREEN_COLS; ++c) row[c] = con->cell(r, c);
        con->copy(r, 0, row, SCREEN_COLS);
      }
      con->set_cursor(con->cursor_row(), con->cursor_col());
      con->set_cursor_shape(uint8_t(con->cursor_shape() >> 8), 7);
    }
    if (ch == 'h') con->set_cursor(12, 40);
    if (ch == 'c') con->put(5, 41, 'Z', 0x47);
    if (ch == 'v') con->set_cursor_shape(6, 7);
    if (ch == 'm') con->set_cursor(10, 21);
    con->flush();
    con->bell();
  }
  restore_terminal();
  return 0;
}

// Only what changed goes to the terminal: a redraw of what it already shows
// sends nothing, nor does moving a hidden cursor.
TEST(TerminalConsole, SendsOnlyWhatChanged) {
  for (const char* term :
       {"xterm", "xterm-256color", "screen", "tmux-256color", "linux", "vt100"}) {
    pty_child child({.term = term}, economy_body);
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(child.wait_ready()) << term;
    auto answer = [&](const char* key) {
      size_t mark = child.output_mark();
      child.send(key);
      return child.output_after_bell(mark);
    };
    EXPECT_EQ(answer("n"), "\a") << term;
    EXPECT_EQ(answer("h"), "\a") << term;
    std::string one = answer("c");
    EXPECT_NE(one.find('Z'), std::string::npos) << term;
    EXPECT_EQ(one.find("\033[2J"), std::string::npos) << term;
    EXPECT_LE(one.size(), 64u) << term;
    EXPECT_LE(answer("v").size(), 32u) << term;
    std::string moved = answer("m");
    EXPECT_LE(moved.size(), 12u) << term;
    EXPECT_EQ(moved.find('m'), std::string::npos) << term << ": no attributes for a move";
    EXPECT_EQ(answer("n"), "\a") << term;
    child.send("q");
    child_result r = child.finish();
    EXPECT_TRUE(exited_with(r, 0)) << term << ": " << r.errors;
  }
}

// Without an alternate screen (vt100, linux) the shell's prompt comes back
// at the top left of the cleared screen, whether the run ends by itself or
// by a signal; with one (xterm), leaving it puts back the shell's screen.
TEST(TerminalConsole, WithoutAnAlternateScreenTheCursorEndsAtTheTopLeft) {
  auto body = [](std::function<void()> ready) {
    install_signal_handlers();
    return read_keys_until_q(ready);
  };
  for (std::string term : {"vt100", "linux", "xterm"}) {
    for (bool by_signal : {false, true}) {
      pty_child child({.term = term.c_str()}, body);
      ASSERT_TRUE(child.started());
      ASSERT_TRUE(child.wait_ready()) << term;
      if (by_signal)
        child.signal(SIGTERM);
      else
        child.send("q");
      child_result r = child.finish();
      EXPECT_TRUE(exited_with(r, by_signal ? 3 : 0)) << term << ": " << r.errors;
      EXPECT_EQ(r.output.ends_with("\033[H"), term != "xterm")
          << term << (by_signal ? " (signal)" : "");
      EXPECT_TRUE(child.modes_as_before()) << term;
    }
  }
}

// The size is the terminal's own; LINES and COLUMNS cannot make it larger.
TEST(TerminalConsole, RefusesATerminalSmallerThanTheScreen) {
  const struct {
    int cols, rows;
    const char *lines, *columns;
    bool refused;
  } cases[] = {
      {80, 25, nullptr, nullptr, false}, {79, 25, nullptr, nullptr, true},
      {80, 24, nullptr, nullptr, true},  {79, 24, "25", "80", true},
      {132, 50, "10", "40", false},
  };
  const std::string message = "palvane: the terminal must be at least 80 columns by 25 rows\n";
  for (const auto& c : cases) {
    pty_child::setup s{.cols = c.cols, .rows = c.rows};
    if (c.lines) s.env = {{"LINES", c.lines}, {"COLUMNS", c.columns}};
    pty_child child(s, [](std::function<void()>) {
      auto con = open_terminal_console();
      restore_terminal();
      return 0;
    });
    ASSERT_TRUE(child.started());
    child_result r = child.finish();
    std::string name = std::to_string(c.cols) + "x" + std::to_string(c.rows);
    if (c.refused) {
      EXPECT_TRUE(exited_with(r, 3)) << name << ": " << r.errors;
      EXPECT_EQ(r.errors, message) << name;
    } else {
      EXPECT_TRUE(exited_with(r, 0)) << name << ": " << r.errors;
      EXPECT_EQ(r.errors, "") << name;
    }
    EXPECT_TRUE(child.modes_as_before()) << name;
  }
}

// A write in progress while the program waits for a key: its temporary file
// must not outlive the run, however the run ends.
struct unfinished_write {
  testing::temp_dir scratch;
  fs::path dir;
  explicit unfinished_write(const char* name)
      : scratch({.prefix = std::string("palvane-console-") + name}), dir(scratch.path()) {}

  // The child's part: a write begun, then a wait for a key. The temporary
  // file is a named one, as where the file system has no unnamed files, so
  // that there is one for the ending to remove.
  std::function<int(std::function<void()>)> body(bool handlers) const {
    std::string target = (dir / "IMAGE.DAT").string();
    return [target, handlers](std::function<void()> ready) {
      io().open = testing::open_without_unnamed;
      if (handlers) install_signal_handlers();
      auto con = open_terminal_console();
      auto out = out_file::create(target);
      if (!out || !out->write("half an image", 13)) return 10;
      ready();
      con->read_key();
      return 11;  // a key nobody sent
    };
  }

  size_t files_left() const {
    size_t n = 0;
    for (auto it = fs::directory_iterator(dir); it != fs::directory_iterator(); ++it) ++n;
    return n;
  }
};

TEST(TerminalConsole, EndOfInputEndsTheRunAndRemovesUnfinishedFiles) {
  unfinished_write w("eof");
  pty_child child({}, w.body(false));
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.wait_ready());
  EXPECT_EQ(w.files_left(), 1u);  // the temporary file of the write
  child.hang_up();
  child_result r = child.finish();
  EXPECT_TRUE(exited_with(r, 3)) << r.errors;
  EXPECT_EQ(w.files_left(), 0u);
}

// What the handlers send in place of curses' own end: xterm's sequences for
// ending the mouse reports, clearing the screen, showing the cursor, leaving
// keypad mode and the alternate screen.
bool restored_by_handler(const std::string& output) {
  size_t at = output.rfind("\033[H\033[2J");
  // The mouse reports go off first.
  size_t mouse_off = output.rfind("\033[?1006;1000l", at);
  return at != std::string::npos && mouse_off != std::string::npos &&
         mouse_off > output.rfind("\033[?1006;1000h", at) &&
         output.find("\033[?25h", at) != std::string::npos &&
         output.find("\033[?1l\033>", at) != std::string::npos &&
         output.find("\033[?1049l", at) != std::string::npos;
}

TEST(TerminalConsole, EndSignalsRestoreTheTerminalAndExitWithThree) {
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    unfinished_write w("end");
    pty_child child({}, w.body(true));
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(child.wait_ready()) << sig;
    EXPECT_FALSE(child.modes_as_before()) << "curses did not change the modes";
    child.signal(sig);
    child_result r = child.finish();
    EXPECT_TRUE(exited_with(r, 3)) << strsignal(sig) << ": " << r.errors;
    EXPECT_TRUE(child.modes_as_before()) << strsignal(sig);
    EXPECT_TRUE(restored_by_handler(r.output)) << strsignal(sig);
    EXPECT_EQ(w.files_left(), 0u) << strsignal(sig);
  }
}

TEST(TerminalConsole, CrashSignalsRestoreTheTerminalAndStillCrash) {
  for (int sig : {SIGSEGV, SIGABRT, SIGQUIT}) {
    unfinished_write w("crash");
    pty_child child({}, w.body(true));
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(child.wait_ready()) << sig;
    child.signal(sig);
    child_result r = child.finish();
    EXPECT_TRUE(!r.timed_out && WIFSIGNALED(r.status) && WTERMSIG(r.status) == sig)
        << strsignal(sig) << ": " << r.errors;
    EXPECT_TRUE(child.modes_as_before()) << strsignal(sig);
    EXPECT_TRUE(restored_by_handler(r.output)) << strsignal(sig);
    EXPECT_EQ(w.files_left(), 0u) << strsignal(sig);
  }
}

// Out of memory while the console opens, at each operator new in turn: the
// terminal is left in the modes it was found in.
TEST(TerminalConsole, OutOfMemoryWhileOpeningLeavesTheModesAsFound) {
  namespace failing_new = testing::failing_new;
  // The child's exit code: the operator new calls of a whole opening, or
  // 200 for std::bad_alloc.
  auto open_failing_at = [](long at) {
    return [at](std::function<void()>) {
      failing_new::calls = 0;
      failing_new::fail_at = at;
      failing_new::armed = true;
      try {
        std::unique_ptr<console> con = open_terminal_console();
        failing_new::armed = false;
        return int(std::min(failing_new::calls, 199L));
      } catch (const std::bad_alloc&) {
        failing_new::armed = false;
        return 200;
      }
    };
  };
  pty_child counting({}, open_failing_at(0));
  ASSERT_TRUE(counting.started());
  child_result whole = counting.finish();
  ASSERT_TRUE(!whole.timed_out && WIFEXITED(whole.status)) << whole.errors;
  const int count = WEXITSTATUS(whole.status);
  ASSERT_GT(count, 0);
  ASSERT_LT(count, 199);
  for (long k = 1; k <= count; ++k) {
    pty_child child({}, open_failing_at(k));
    ASSERT_TRUE(child.started());
    child_result r = child.finish();
    EXPECT_TRUE(exited_with(r, 200)) << "operator new " << k << ": " << r.errors;
    EXPECT_TRUE(child.modes_as_before()) << "operator new " << k;
  }
}

}  // namespace
}  // namespace pv
