// The terminal console over ncursesw: the only code that sees curses.
#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#include <fcntl.h>
#include <langinfo.h>
#include <ncursesw/curses.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <wchar.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "console/console.h"
#include "console/cp437.h"
#include "console/keys.h"
#include "console/term_keys.h"
#include "support/fileio.h"
#include "support/util.h"

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/common_interface_defs.h>
#include <sanitizer/lsan_interface.h>
#endif

namespace pv {

namespace {

struct curses_key {
  int code;
  term_key key;
};

const curses_key function_keys[] = {
    {KEY_UP, term_key::up},
    {KEY_DOWN, term_key::down},
    {KEY_LEFT, term_key::left},
    {KEY_RIGHT, term_key::right},
    {KEY_HOME, term_key::home},
    {KEY_END, term_key::end},
    {KEY_PPAGE, term_key::page_up},
    {KEY_NPAGE, term_key::page_down},
    {KEY_IC, term_key::insert},
    {KEY_DC, term_key::del},
    {KEY_BACKSPACE, term_key::backspace},
    {KEY_ENTER, term_key::enter},
    {KEY_BTAB, term_key::back_tab},
    {KEY_F(1), term_key::f1},
    {KEY_F(2), term_key::f2},
    {KEY_F(3), term_key::f3},
    {KEY_F(4), term_key::f4},
    {KEY_F(5), term_key::f5},
    {KEY_F(6), term_key::f6},
    {KEY_F(7), term_key::f7},
    {KEY_F(8), term_key::f8},
    {KEY_F(9), term_key::f9},
    {KEY_F(10), term_key::f10},
    {KEY_F(11), term_key::f11},
    {KEY_F(12), term_key::f12},
};

// CGA colour order onto the curses colour numbers.
constexpr short curses_colour[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                                    COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

// How long key_ready waits for a key; the editors poll it in a loop.
constexpr int poll_ms = 10;
// A wait for a key looks for a resize this often: a size signal that comes
// just before curses starts to wait does not wake it.
constexpr int wait_slice_ms = 100;

// Set by the size signal; the console follows the terminal's size when it
// next draws or waits for a key.
volatile sig_atomic_t size_signalled = 0;

void on_size_signal(int) {
  size_signalled = 1;
}

// The VT100 alternate-set letter for the shape of each code page 437 block
// and line-drawing character 0xB0..0xDB. The set has single lines only, so
// double and mixed lines take the shapes of single ones.
constexpr char line_shape[] =
    "haaxuuukkuxkjjjk"  // ░▒▓│┤╡╢╖╕╣║╗╝╜╛┐
    "mvwtqnttmlvwtqnv"  // └┴┬├─┼╞╟╚╔╩╦╠═╬╧
    "vwwmmllnnjl0";     // ╨╤╥╙╘╒╓╫╪┘┌█

// The alternate-set glyph for a character, 0 for one that has none.
chtype line_drawing(uint8_t ch) {
  if (ch < 0xB0 || ch > 0xDB) return 0;
  return NCURSES_ACS(line_shape[ch - 0xB0]);
}

bool utf8_locale() {
  const char* cs = nl_langinfo(CODESET);
  return cs && (equal_nocase(cs, "UTF-8") || equal_nocase(cs, "UTF8"));
}

class terminal_console;
// The open console, for restore_terminal.
std::atomic<terminal_console*> open_console{nullptr};

// What puts the terminal back without curses, for the signal handlers: the
// modes found at start and the bytes that end the screen, both prepared
// while the console opens. Only async-signal-safe calls touch them later.
struct prepared_exit {
  volatile sig_atomic_t taken = 0;  // the terminal may be in the program's modes
  volatile sig_atomic_t length = 0;
  int fd = -1;
  struct termios modes = {};
  char bytes[512] = {};
};
prepared_exit terminal_exit;

// A terminfo string, or nullptr where the entry has none.
const char* capability(const char* name) {
  const char* s = tigetstr(name);
  return s && s != reinterpret_cast<char*>(-1) && *s ? s : nullptr;
}

// The real size: LINES and COLUMNS in the environment may claim more.
void terminal_size(int fd, int& rows, int& cols) {
  rows = LINES;
  cols = COLS;
  struct winsize ws = {};
  if (ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    rows = std::min(rows, int(ws.ws_row));
    cols = std::min(cols, int(ws.ws_col));
  }
}

// Without an alternate screen the shell's prompt comes back on the cleared
// screen where the cursor was left: at the top left, not on the last row
// where endwin puts it. Empty where leaving the alternate screen restores
// the shell's own screen.
std::string home_after_end() {
  if (capability("smcup") && capability("rmcup")) return {};
  if (const char* home = capability("home")) return home;
  const char* cup = capability("cup");
  const char* at = cup ? tiparm(cup, 0, 0) : nullptr;
  return at ? at : "";
}

// Appends a terminfo string; one that does not fit is left out whole.
void add_exit_bytes(std::string& out, const char* s) {
  if (!s || s == reinterpret_cast<char*>(-1)) return;
  if (out.size() + std::strlen(s) < sizeof terminal_exit.bytes) out += s;
}

// The terminal's mouse reports switched off, the screen cleared to light
// grey on black, attributes and colours reset, the cursor shown, the keypad
// and the alternate screen left.
void prepare_exit_bytes(bool colours, bool mouse) {
  std::string out;
  if (mouse) {
    // What curses sends to end the reports it asked for.
    const char* xm = tigetstr("XM");
    if (xm && xm != reinterpret_cast<char*>(-1))
      add_exit_bytes(out, tiparm(xm, 0));
    else
      add_exit_bytes(out, "\033[?1000l");
  }
  add_exit_bytes(out, tigetstr("sgr0"));
  if (colours) {
    const char* fg = tigetstr("setaf");
    const char* bg = tigetstr("setab");
    if (fg && fg != reinterpret_cast<char*>(-1)) add_exit_bytes(out, tiparm(fg, COLOR_WHITE));
    if (bg && bg != reinterpret_cast<char*>(-1)) add_exit_bytes(out, tiparm(bg, COLOR_BLACK));
  }
  add_exit_bytes(out, tigetstr("clear"));
  add_exit_bytes(out, tigetstr("sgr0"));
  add_exit_bytes(out, tigetstr("op"));
  add_exit_bytes(out, tigetstr("cnorm"));
  add_exit_bytes(out, tigetstr("rmkx"));
  add_exit_bytes(out, tigetstr("rmcup"));
  add_exit_bytes(out, home_after_end().c_str());
  terminal_exit.length = 0;
  std::memcpy(terminal_exit.bytes, out.data(), out.size());
  terminal_exit.length = sig_atomic_t(out.size());
}

// Writes what it can without blocking for long: a terminal that takes
// nothing (stopped output, a frozen emulator) must not keep the run alive.
void write_exit_bytes(int fd, const char* p, size_t n) {
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  while (n > 0) {
    ssize_t done = write(fd, p, n);
    if (done > 0) {
      p += done;
      n -= size_t(done);
      continue;
    }
    if (done < 0 && errno == EINTR) continue;
    struct pollfd pfd = {fd, POLLOUT, 0};
    if (done < 0 && errno == EAGAIN && poll(&pfd, 1, 500) > 0) continue;
    break;
  }
  if (flags >= 0) fcntl(fd, F_SETFL, flags);
}

// Async-signal-safe: write(2), tcsetattr and plain memory only.
void restore_terminal_safely() {
  if (!terminal_exit.taken) return;
  terminal_exit.taken = 0;
  int saved_errno = errno;
  write_exit_bytes(terminal_exit.fd, terminal_exit.bytes, size_t(terminal_exit.length));
  tcsetattr(terminal_exit.fd, TCSANOW, &terminal_exit.modes);
  errno = saved_errno;
}

// A way out that does not unwind: the terminal and the temporary files of
// writes in progress are put right here, as a normal end would.
[[noreturn]] void leave_at_once() {
  restore_terminal();
  remove_unfinished_files();
  _exit(3);
}

class terminal_console : public console {
 public:
  explicit terminal_console(SCREEN* screen) : screen_(screen) {
    cbreak();  // not raw: Ctrl-\ keeps its signal
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    keypad(stdscr, TRUE);
    free_control_keys();
    // The same wait for curses' decoding and for the console's own.
    escape_delay_ = escape_delay_ms(std::getenv("ESCDELAY"));
    set_escdelay(escape_delay_);
    utf8_ = utf8_locale();
    home_ = home_after_end();
    plan_colours();
    learn_keys();
    enable_mouse();
    int rows = 0, cols = 0;
    terminal_size(STDOUT_FILENO, rows, cols);
    set_size(rows, cols);
    resized_ = false;  // the size it starts with is no change
    mark_all();
    cursor_dirty_ = true;
    open_console = this;
  }

  ~terminal_console() override {
    if (is_open()) restore_terminal();
    delscreen(screen_);
  }

  void flush() override {
    if (!is_open()) return;
    if (size_signalled) {
      follow_size();
      return;
    }
    // The notice stays until the terminal is large enough for the screen.
    if (too_small_) return;
    bool drawn = false;
    for (int r = 0; r < rows_; ++r) {
      if (dirty_from_[r] >= dirty_to_[r]) continue;
      for (int c = dirty_from_[r]; c < dirty_to_[r]; ++c) draw_cell(r, c);
      dirty_from_[r] = cols_;
      dirty_to_[r] = 0;
      drawn = true;
    }
    if (!drawn && !cursor_dirty_) return;
    cursor_dirty_ = false;
    // A terminal made smaller than the screen may not reach the cursor's cell.
    int vis = cursor_visible() && cur_row_ >= 0 && cur_row_ < std::min(LINES, rows_) &&
              cur_col_ >= 0 && cur_col_ < std::min(COLS, cols_);
    if (!drawn && vis == shown_vis_ && (!vis || (cur_row_ == shown_row_ && cur_col_ == shown_col_)))
      return;
    if (!vis && shown_vis_ != 0) {
      curs_set(0);
      shown_vis_ = 0;
    }
    // A hidden cursor stays where drawing left it: moving it costs bytes for nothing.
    leaveok(stdscr, vis ? FALSE : TRUE);
    if (vis) wmove(stdscr, cur_row_, cur_col_);
    wrefresh(stdscr);
    if (vis && shown_vis_ != 1) {
      curs_set(1);
      shown_vis_ = 1;
    }
    shown_row_ = cur_row_;
    shown_col_ = cur_col_;
  }

  void bell() override {
    if (is_open()) beep();
  }

  // After restore_terminal there is no terminal to read: curses must not start again.
  uint16_t read_key() override {
    if (!is_open()) return KC_ESC;
    flush();
    if (ahead_ >= 0) {
      uint16_t k = uint16_t(ahead_);
      ahead_ = -1;
      return k;
    }
    return uint16_t(next_key(true));
  }

  bool key_ready() override {
    if (!is_open()) return false;
    flush();
    if (ahead_ < 0) ahead_ = next_key(false);
    return ahead_ >= 0;
  }

  bool has_colours() const override { return colours_; }
  bool mouse_on() const { return mouse_on_; }

  // Clears the terminal to light grey on black, shows the cursor, ends curses.
  void shut() {
    const look& grey = looks_[0x07];
    wbkgdset(stdscr, ' ' | grey.attrs | COLOR_PAIR(grey.pair));
    werase(stdscr);
    leaveok(stdscr, FALSE);
    wmove(stdscr, 0, 0);
    curs_set(1);
    wrefresh(stdscr);
    if (mouse_on_) mousemask(0, nullptr);
    endwin();
    if (!home_.empty()) write_exit_bytes(STDOUT_FILENO, home_.data(), home_.size());
  }

 protected:
  void cells_changed(int row, int col, int count) override {
    mark(row, col, col + count);
    if (immediate()) flush();
  }

  void cursor_changed() override {
    cursor_dirty_ = true;
    if (immediate()) flush();
  }

 private:
  struct look {
    attr_t attrs = A_NORMAL;
    short pair = 0;
  };

  bool is_open() const { return open_console.load() == this; }

  // Ctrl+S, Ctrl+C, Ctrl+Z and Ctrl+Y are keys while the program runs: no
  // flow control, no interrupt or suspend character (Ctrl-\ keeps its
  // signal). endwin and the signal handlers put back the modes found at
  // start. curses learns the modes as the program's own, so that a resume
  // after a suspend from outside (SIGTSTP) keeps them too.
  void free_control_keys() {
    struct termios modes;
    if (tcgetattr(STDOUT_FILENO, &modes) != 0) return;
    modes.c_iflag &= ~tcflag_t(IXON);
    modes.c_cc[VINTR] = _POSIX_VDISABLE;
    modes.c_cc[VSUSP] = _POSIX_VDISABLE;
#ifdef VDSUSP
    modes.c_cc[VDSUSP] = _POSIX_VDISABLE;  // Ctrl-Y where the system has a delayed suspend
#endif
    if (tcsetattr(STDOUT_FILENO, TCSANOW, &modes) == 0) def_prog_mode();
  }

  // Ctrl-End has no fixed curses number. The keypad sequences the terminal
  // does not list, and Alt with a digit, would reach the console as ESC and
  // more characters; each gets a number of its own, so that curses decodes
  // it within the escape delay, while an ESC alone still ends that wait.
  void learn_keys() {
    const char* s = tigetstr("kEND5");
    if (s && s != reinterpret_cast<char*>(-1)) {
      int code = key_defined(s);
      if (code > 0) learnt_.push_back({code, KC_CTRL_END});
    }
    int free_code = KEY_MAX + 1;
    auto learn = [&](const char* seq, int pc) {
      int code = key_defined(seq);
      if (code == 0) {
        while (has_key(free_code)) ++free_code;
        if (define_key(seq, free_code) == OK) code = free_code++;
      }
      if (code > 0) learnt_.push_back({code, uint16_t(pc)});
    };
    for (int final = 0x20; final < 0x7F; ++final) {
      int pc = pc_key_for_keypad(final);
      const char seq[] = {'\033', 'O', char(final), 0};
      if (pc >= 0) learn(seq, pc);
    }
    for (int digit = '0'; digit <= '9'; ++digit) {
      const char seq[] = {'\033', char(digit), 0};
      learn(seq, pc_key_for_alt(digit));
    }
    // A sequence the entry binds to a key the program knows keeps that meaning.
    for (const key_sequence& k : common_key_sequences()) {
      int code = key_defined(k.bytes);
      if (code > 0 && pc_key_for_curses(code, true, learnt_) >= 0) continue;
      learn(k.bytes, k.pc);
    }
  }

  // Clicks and the wheel, where the entry has xterm mouse reports. The
  // linux console's mouse is gpm's, which curses would try to reach.
  void enable_mouse() {
    const char* kmous = tigetstr("kmous");
    const char* type = termname();
    if (!kmous || kmous == reinterpret_cast<char*>(-1) || std::strncmp(kmous, "\033[", 2) != 0)
      return;
    if (type && std::strstr(type, "linux")) return;
    // Presses come at once: a click is not held back to be told from a double one.
    mouseinterval(0);
    mouse_on_ = mousemask(BUTTON1_PRESSED | BUTTON4_PRESSED | BUTTON5_PRESSED, nullptr) != 0;
  }

  // The event behind a KEY_MOUSE; false for one the program does not use.
  bool take_mouse_event(mouse_event& event) {
    MEVENT ev;
    if (getmouse(&ev) != OK) return false;
    mouse_action action = mouse_action::none;
    if (ev.bstate & BUTTON1_PRESSED) action = mouse_action::click;
    if (ev.bstate & BUTTON4_PRESSED) action = mouse_action::wheel_up;
    if (ev.bstate & BUTTON5_PRESSED) action = mouse_action::wheel_down;
    if (action == mouse_action::none) return false;
    if (ev.y < 0 || ev.y >= rows_ || ev.x < 0 || ev.x >= cols_) return false;
    event = {ev.y, ev.x, action};
    return true;
  }

  void mark(int row, int from, int to) {
    dirty_from_[row] = std::min(dirty_from_[row], from);
    dirty_to_[row] = std::max(dirty_to_[row], to);
  }

  void mark_all() {
    dirty_from_.assign(size_t(rows_), 0);
    dirty_to_.assign(size_t(rows_), cols_);
  }

  // Bits 0-3 foreground (bit 3 bright), 4-6 background, 7 blink. Bright
  // foregrounds take colours 8-15 when the terminal has them and the pairs
  // for all 128 combinations, bold otherwise.
  void plan_colours() {
    colours_ = has_colors() && start_color() == OK;
    bool sixteen = colours_ && COLORS >= 16 && COLOR_PAIRS >= 1 + 8 * 16;
    for (int a = 0; a < 256; ++a) {
      int fg = a & 0x0F, bg = (a >> 4) & 7;
      look& lk = looks_[a];
      lk.attrs = (a & 0x80) ? A_BLINK : A_NORMAL;
      if (!colours_) {
        if (bg) lk.attrs |= A_REVERSE;
        if (fg & 8) lk.attrs |= A_BOLD;
      } else if (sixteen) {
        lk.pair = short(1 + bg * 16 + fg);
      } else {
        // 64 pairs: bg * 8 + fg, but pair 0 is fixed to the default colours,
        // light grey on black, so that combination and black on black swap.
        int slot = bg * 8 + (fg & 7);
        lk.pair = short(slot == 7 ? 0 : slot == 0 ? 7 : slot);
        if (lk.pair >= COLOR_PAIRS) lk.pair = 0;
        if (fg & 8) lk.attrs |= A_BOLD;
      }
    }
    if (sixteen) {
      // No cell uses pair 0 here: as the terminal's own colours it makes
      // the reset that ends every update shorter.
      use_default_colors();
      for (int bg = 0; bg < 8; ++bg)
        for (int fg = 0; fg < 16; ++fg)
          init_pair(short(1 + bg * 16 + fg), short(curses_colour[fg & 7] + (fg & 8)),
                    curses_colour[bg]);
    } else if (colours_) {
      for (int p = 1; p < 64 && p < COLOR_PAIRS; ++p) {
        int slot = p == 7 ? 0 : p;
        init_pair(short(p), curses_colour[slot & 7], curses_colour[slot >> 3]);
      }
    }
  }

  void draw_cell(int row, int col) {
    uint16_t w = cell(row, col);
    uint8_t ch = uint8_t(w);
    const look& lk = looks_[w >> 8];
    if (utf8_) {
      wchar_t text[2] = {ch ? wchar_t(cp437_to_unicode(ch)) : L' ', 0};
      cchar_t cc;
      setcchar(&cc, text, lk.attrs, lk.pair, nullptr);
      mvwadd_wch(stdscr, row, col, &cc);
    } else {
      chtype glyph = line_drawing(ch);
      if (!glyph) glyph = chtype(uint8_t(cp437_to_ascii(ch)));
      mvwaddch(stdscr, row, col, glyph | lk.attrs | COLOR_PAIR(lk.pair));
    }
  }

  void repaint() {
    werase(stdscr);
    clearok(curscr, TRUE);
    mark_all();
    flush();
  }

  // A terminal of any size keeps the run: curses takes its new size. One
  // too small for the screen shows a notice instead; made large enough
  // again, it gets the whole screen from the console's copy. The console
  // takes the new size only at a wait for a key (take_size), never while
  // cells are being drawn.
  void follow_size() {
    size_signalled = 0;
    struct winsize ws = {};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0)
      resize_term(ws.ws_row, ws.ws_col);
    too_small_ = LINES < SCREEN_ROWS || COLS < SCREEN_COLS;
    if (too_small_) {
      show_size_notice();
      return;
    }
    wanted_rows_ = LINES;
    wanted_cols_ = COLS;
    repaint();
  }

  // The size follow_size found, once the terminal shows the screen again;
  // true when it differs from the console's.
  bool take_size() {
    if (too_small_ || wanted_rows_ <= 0) return false;
    set_size(wanted_rows_, wanted_cols_);
    wanted_rows_ = 0;
    if (!resized_) return false;
    // What the larger screen adds is sent too: the terminal's own blank may
    // not be the console's.
    mark_all();
    cursor_dirty_ = true;
    return true;
  }

  void show_size_notice() {
    static constexpr char notice[] = "Palvane needs a terminal of at least 80 x 25";
    const int length = std::min(int(sizeof notice - 1), COLS);
    werase(stdscr);
    clearok(curscr, TRUE);
    mvwaddnstr(stdscr, LINES / 2, (COLS - length) / 2, notice, length);
    leaveok(stdscr, TRUE);
    curs_set(0);
    shown_vis_ = 0;
    wrefresh(stdscr);
  }

  // What read_input gives when nothing came.
  static constexpr int no_input = -1;

  // The next known key; -1 when none came within poll_ms (wait false only).
  int next_key(bool wait) {
    const int slice = wait ? wait_slice_ms : poll_ms;
    for (;;) {
      if (size_signalled) follow_size();
      // A wait ends at a new size; key_ready counts no key for it (take_resize
      // tells of it).
      if (take_size() && wait) return KC_RESIZE;
      int got = read_input(slice, true);
      if (got == no_input) {
        if (wait) continue;
        return -1;
      }
      mouse_event event;
      int pc = key_for_input(got, event);
      // A key acts only on a screen the terminal shows: one typed while it
      // is too small goes unheard, one read after it has grown does not.
      if (size_signalled) follow_size();
      if (pc < 0 || too_small_) continue;
      if (pc == KC_MOUSE) mouse_ = event;
      return pc;
    }
  }

  // A byte from the terminal, a key number that curses decoded, or no_input
  // when nothing came within timeout_ms (or, when interruptible, a signal
  // came first). The end of the input ends the run, as a hang-up does.
  int read_input(int timeout_ms, bool interruptible) {
    wtimeout(stdscr, timeout_ms);
    for (;;) {
      errno = 0;
      int got = wgetch(stdscr);
      if (got != ERR) return got;
      int error = errno;
      if (input_ended()) leave_at_once();
      if (error == EINTR && !interruptible) continue;
      return no_input;
    }
  }

  // The terminal itself says so: hung up, gone, or readable with nothing to
  // read (the end of the file).
  static bool input_ended() {
    struct pollfd p = {STDIN_FILENO, POLLIN, 0};
    int n;
    do n = poll(&p, 1, 0);
    while (n < 0 && errno == EINTR);
    if (n <= 0) return false;
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) return true;
    int waiting = 0;
    return (p.revents & POLLIN) && ioctl(STDIN_FILENO, FIONREAD, &waiting) == 0 && waiting == 0;
  }

  // The PC key code for what read_input gave, reading the rest of a
  // character or sequence it starts; -1 for nothing the program knows. The
  // event of a KC_MOUSE goes to event.
  int key_for_input(int got, mouse_event& event) {
    if (got == KEY_RESIZE) {
      follow_size();
      return -1;
    }
    if (got == KEY_MOUSE) return take_mouse_event(event) ? KC_MOUSE : -1;
    if (got > 0xFF) return pc_key_for_curses(got, true, learnt_);
    if (got == 0x1B) return after_escape();
    if (got < 0x80) return pc_key_for_curses(got, false);
    long ch = typed_character(got);
    return ch < 0 ? -1 : pc_key_for_curses(int(ch), false);
  }

  // An ESC that curses did not decode as a key. curses has waited the
  // escape delay for more, so what belongs to it has come: nothing (the ESC
  // key), another ESC or a whole key (a key of its own after the ESC key),
  // the rest of a sequence curses does not know, or a character (Alt and
  // that character, which means something only with a digit). A key
  // sequence that goes on after the ESC never acts as the ESC key.
  int after_escape() {
    int next = read_input(0, false);
    if (next == no_input) return KC_ESC;
    if (next == 0x1B || next == 0x03 || (next > 0xFF && next != KEY_BACKSPACE)) {
      ungetch(next);
      return KC_ESC;
    }
    // Backspace is one byte, which curses names: after an ESC it is Alt+Backspace.
    if (next == KEY_BACKSPACE) return -1;
    if (next == '[' || next == 'O') {
      drop_sequence();
      return -1;
    }
    if (next >= 0x80) {
      typed_character(next);
      return -1;
    }
    return pc_key_for_alt(next);
  }

  // A sequence curses does not know (Shift or Ctrl with an arrow, F13, a
  // paste's brackets): parameters and intermediates (0x20..0x3F) up to a
  // final character, each within the escape delay of the one before. One
  // broken off or overlong is dropped as far as it came; what broke it off
  // is read again as a key of its own.
  void drop_sequence() {
    for (int n = 0; n < 32; ++n) {
      int more = read_input(escape_delay_, false);
      if (more == no_input || (more >= 0x40 && more <= 0x7E)) return;
      if (more < 0x20 || more > 0x3F) {
        ungetch(more);
        return;
      }
    }
  }

  // The character that a byte above 127 starts, or -1 for bytes that are
  // none, decoded here: curses' multibyte reading answers those with an
  // error that looks like the end of the input. In UTF-8 the rest of it
  // comes within the escape delay; a byte that cannot go on it is read
  // again as a key of its own. Another locale has one byte a character:
  // its own, or where it has none (the C locale) the Latin-1 one, as an
  // 8-bit terminal sends it.
  long typed_character(int first) {
    if (!utf8_) {
      wint_t wc = btowc(first);
      return wc == WEOF ? first : long(wc);
    }
    uint8_t bytes[4] = {uint8_t(first)};
    const int length = utf8_sequence_length(bytes[0]);
    if (length == 0) return -1;
    for (int i = 1; i < length; ++i) {
      int more = read_input(escape_delay_, false);
      if (more == no_input) return -1;
      if (more > 0xFF || !utf8_continuation(uint8_t(more))) {
        ungetch(more);
        return -1;
      }
      bytes[i] = uint8_t(more);
    }
    return utf8_character(std::span<const uint8_t>(bytes, size_t(length)));
  }

  SCREEN* screen_;
  bool utf8_ = false;
  bool colours_ = false;
  bool mouse_on_ = false;
  bool too_small_ = false;  // the terminal shows the size notice
  int escape_delay_ = 0;
  std::string home_;  // sent after endwin
  std::vector<learnt_key> learnt_;
  look looks_[256];
  std::vector<int> dirty_from_, dirty_to_;  // a row's columns to send, from..to
  int wanted_rows_ = 0, wanted_cols_ = 0;   // the size follow_size last found
  bool cursor_dirty_ = false;
  int shown_vis_ = -1, shown_row_ = -1, shown_col_ = -1;
  int ahead_ = -1;  // a key key_ready took from curses, not yet read
};

void on_end_signal(int) {
  restore_terminal_safely();
  remove_unfinished_files();
  _exit(3);
}

// The default action still runs after the handler returns, so that the crash
// is reported (and dumped) as it would be without us.
void on_crash_signal(int sig) {
  restore_terminal_safely();
  remove_unfinished_files();
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

#ifdef __SANITIZE_ADDRESS__
// A sanitizer report may come from its own signal handler.
void on_sanitizer_death() {
  restore_terminal_safely();
  remove_unfinished_files();
}
#endif

void at_exit() {
  restore_terminal();
  remove_unfinished_files();
}

bool terminal_big_enough(int fd) {
  int rows = 0, cols = 0;
  terminal_size(fd, rows, cols);
  return rows >= SCREEN_ROWS && cols >= SCREEN_COLS;
}

}  // namespace

int pc_key_for_curses(int key, bool function_key, std::span<const learnt_key> learnt) {
  if (function_key) {
    for (const learnt_key& k : learnt)
      if (k.code == key) return k.pc;
    for (const curses_key& k : function_keys)
      if (k.code == key) return key_for_term_key(k.key);
    return -1;
  }
  if (key < 0) return -1;
  if (key == 0x03) return KC_ESC;
  if (key < 0x80) return key_for_char(uint8_t(key));
  // Typed characters only: the glyphs of the control codes stay out.
  int ch = unicode_to_cp437(char32_t(key));
  return ch >= 0x80 ? key_for_char(uint8_t(ch)) : -1;
}

int pc_key_for_keypad(int final) {
  switch (final) {
    case 'k':
      return key_for_char('+');
    case 'm':
      return key_for_char('-');
    case 'j':
      return key_for_char('*');
    case 'o':
      return key_for_char('/');
    case 'n':
      return key_for_char('.');
    case 'M':
      return KC_ENTER;
  }
  // p..y are the digits 0..9.
  if (final >= 'p' && final <= 'y') return key_for_char(uint8_t('0' + final - 'p'));
  return -1;
}

int pc_key_for_alt(int ch) {
  if (ch == '0') return KC_F10;
  if (ch >= '1' && ch <= '9') return KC_F1 + (ch - '1') * 0x100;
  return -1;
}

std::span<const key_sequence> common_key_sequences() {
  static const key_sequence table[] = {
      {"\033[Z", KC_SHIFT_TAB},
      // Cursor keys in both cursor modes, and Home and End in the forms of
      // xterm, tmux and screen, and rxvt.
      {"\033[A", KC_UP},
      {"\033OA", KC_UP},
      {"\033[B", KC_DOWN},
      {"\033OB", KC_DOWN},
      {"\033[C", KC_RIGHT},
      {"\033OC", KC_RIGHT},
      {"\033[D", KC_LEFT},
      {"\033OD", KC_LEFT},
      {"\033[H", KC_HOME},
      {"\033OH", KC_HOME},
      {"\033[1~", KC_HOME},
      {"\033[7~", KC_HOME},
      {"\033[F", KC_END},
      {"\033OF", KC_END},
      {"\033[4~", KC_END},
      {"\033[8~", KC_END},
      {"\033[2~", KC_INS},
      {"\033[3~", KC_DEL},
      {"\033[5~", KC_PGUP},
      {"\033[6~", KC_PGDN},
      {"\033[1;5F", KC_CTRL_END},
      {"\033[4;5~", KC_CTRL_END},
      {"\033OP", KC_F1},
      {"\033OQ", KC_F2},
      {"\033OR", KC_F3},
      {"\033OS", KC_F4},
      {"\033[11~", KC_F1},
      {"\033[12~", KC_F2},
      {"\033[13~", KC_F3},
      {"\033[14~", KC_F4},
      {"\033[[A", KC_F1},
      {"\033[[B", KC_F2},
      {"\033[[C", KC_F3},
      {"\033[[D", KC_F4},
      {"\033[[E", KC_F5},
      {"\033[15~", KC_F5},
      {"\033[17~", KC_F6},
      {"\033[18~", KC_F7},
      {"\033[19~", KC_F8},
      {"\033[20~", KC_F9},
      {"\033[21~", KC_F10},
      {"\033[23~", KC_F11},
      {"\033[24~", KC_F12},
      // Ctrl+Shift+Z is redo, where the terminal tells it from Ctrl+Z: the
      // CSI u form (xterm's formatOtherKeys, kitty, foot) and xterm's
      // modifyOtherKeys form, with the shifted letter or the plain one.
      {"\033[90;6u", KC_CTRL_Y},
      {"\033[122;6u", KC_CTRL_Y},
      {"\033[27;6;90~", KC_CTRL_Y},
      {"\033[27;6;122~", KC_CTRL_Y},
  };
  return table;
}

int escape_delay_ms(const char* setting) {
  constexpr long fallback = 100, longest = 10000;
  if (!setting || !*setting) return int(fallback);
  long value = 0;
  for (const char* p = setting; *p; ++p) {
    if (*p < '0' || *p > '9') return int(fallback);
    value = std::min(value * 10 + (*p - '0'), longest);
  }
  return int(value);
}

int utf8_sequence_length(uint8_t lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

long utf8_character(std::span<const uint8_t> bytes) {
  const int n = bytes.empty() ? 0 : utf8_sequence_length(bytes[0]);
  if (n == 0 || size_t(n) != bytes.size()) return -1;
  constexpr uint8_t lead_bits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  constexpr long least[] = {0, 0, 0x80, 0x800, 0x10000};
  long ch = bytes[0] & lead_bits[n];
  for (int i = 1; i < n; ++i) {
    if (!utf8_continuation(bytes[i])) return -1;
    ch = ch << 6 | (bytes[i] & 0x3F);
  }
  if (ch < least[n] || ch > 0x10FFFF || (ch >= 0xD800 && ch <= 0xDFFF)) return -1;
  return ch;
}

std::unique_ptr<console> open_terminal_console() {
  const char* ctype = std::setlocale(LC_CTYPE, nullptr);
  if (!ctype || std::strcmp(ctype, "C") == 0 || std::strcmp(ctype, "POSIX") == 0)
    std::setlocale(LC_CTYPE, "");

  const char* name = std::getenv("TERM");
  if (!name || !*name) name = "unknown";
  // From here a signal puts back the modes found now, whatever curses has done.
  if (tcgetattr(STDOUT_FILENO, &terminal_exit.modes) == 0) {
    terminal_exit.fd = STDOUT_FILENO;
    terminal_exit.length = 0;
    terminal_exit.taken = 1;
  }
  // The console follows the size itself: curses, finding the signal taken,
  // leaves it alone.
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = on_size_signal;
  sa.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &sa, nullptr);
  // The size from the terminal itself, also after a resize.
  use_env(TRUE);
  use_tioctl(TRUE);
#ifdef __SANITIZE_ADDRESS__
  __lsan_disable();  // a refused terminal type leaves curses' own set-up memory behind
#endif
  SCREEN* screen = newterm(name, stdout, stdin);
#ifdef __SANITIZE_ADDRESS__
  __lsan_enable();
#endif
  if (screen) set_term(screen);
  // A terminal without cursor addressing cannot show the screen either.
  const char* cup = screen ? tigetstr("cup") : nullptr;
  if (!cup || cup == reinterpret_cast<char*>(-1)) {
    if (screen) endwin();
    terminal_exit.taken = 0;
    std::fprintf(stderr, "palvane: cannot use terminal type \"%s\"\n", name);
    std::exit(3);
  }
  if (!terminal_big_enough(STDOUT_FILENO)) {
    endwin();
    terminal_exit.taken = 0;
    std::fprintf(stderr, "palvane: the terminal must be at least 80 columns by 25 rows\n");
    std::exit(3);
  }

  static bool registered = false;
  if (!registered) {
    std::atexit(at_exit);
#ifdef __SANITIZE_ADDRESS__
    // A sanitizer report ends the run without atexit or a signal.
    __sanitizer_set_death_callback(on_sanitizer_death);
#endif
    registered = true;
  }
  std::unique_ptr<terminal_console> con;
  try {
    con = std::make_unique<terminal_console>(screen);
    prepare_exit_bytes(con->has_colours(), con->mouse_on());
  } catch (const std::bad_alloc&) {
    // A console that was never made cannot put the terminal back itself.
    if (!con) {
      endwin();
      restore_terminal_safely();
      delscreen(screen);
    }
    throw;
  }
  return con;
}

void restore_terminal() {
  terminal_console* open = open_console.exchange(nullptr);
  if (open) open->shut();
  terminal_exit.taken = 0;
}

void install_signal_handlers() {
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = on_end_signal;
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) sigaction(sig, &sa, nullptr);
  // Ctrl-\ would otherwise leave the terminal in raw mode, so SIGQUIT joins the crashes.
  sa.sa_handler = on_crash_signal;
  for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT}) sigaction(sig, &sa, nullptr);
}

}  // namespace pv
