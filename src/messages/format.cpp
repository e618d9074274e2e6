#include "messages/format.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <type_traits>

#include "messages/messages.h"
#include "messages/state.h"
#include "support/base.h"
#include "support/util.h"

namespace pv {

namespace {

// Fills the message buffer, cut to what fits; an argument's doubled backslash
// is never cut in two.
class message_writer {
 public:
  message_writer(char* buf, size_t size) : buf_(buf), size_(size) { buf_[0] = 0; }
  void put_text(const char* s, size_t n) {
    for (size_t i = 0; i < n && room(1); ++i) buf_[used_++] = s[i];
    buf_[used_] = 0;
  }
  // An argument shows as typed: each backslash doubled, which the formatter
  // places as one.
  void put_argument(const char* s, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      if (s[i] == '\\') {
        if (!room(2)) break;
        buf_[used_++] = '\\';
      } else if (!room(1)) {
        break;
      }
      buf_[used_++] = s[i];
    }
    buf_[used_] = 0;
  }

 private:
  bool room(size_t n) const { return used_ + n < size_; }
  char* buf_;
  size_t size_;
  size_t used_ = 0;
};

// One conversion rebuilt for snprintf, with the * width and precision taken
// from the arguments and written in.
struct conversion {
  char text[64];
  size_t length = 0;
  bool fits = true;
  char size_mod = 0;  // h, H (hh), l, q (ll), j, z, t or L
  void add(char c) {
    if (length + 1 < sizeof text)
      text[length++] = c;
    else
      fits = false;
    text[length] = 0;
  }
  void add_number(int n) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%d", n);
    for (const char* d = digits; *d; ++d) add(*d);
  }
};

// One substitution under way: the format read up to f, the arguments taken
// in their order.
struct substitution {
  substitution(char* buf, size_t size, const char* format) : out(buf, size), f(format) {}
  message_writer out;
  const char* f;
  va_list ap;
};

template <class T>
void put_value(substitution& s, const conversion& c, T value) {
  if (!c.fits) return;
  char piece[MESSAGE_BUFFER_SIZE];
  int n = std::snprintf(piece, sizeof piece, c.text, value);
  if (n > 0) s.out.put_argument(piece, std::min(size_t(n), sizeof piece - 1));
}

// text without a %: as it stands, escapes and all
void put_plain_text(substitution& s) {
  const char* run = s.f;
  while (*s.f && *s.f != '%') ++s.f;
  s.out.put_text(run, size_t(s.f - run));
}

// %%
void put_percent(substitution& s) {
  s.out.put_text("%", 1);
  ++s.f;
}

// [flags] [width | *]
void read_width(substitution& s, conversion& c) {
  while (*s.f && std::strchr("-+ #0", *s.f)) c.add(*s.f++);
  if (*s.f == '*') {
    c.add_number(va_arg(s.ap, int));
    ++s.f;
  } else {
    while (std::isdigit(static_cast<unsigned char>(*s.f))) c.add(*s.f++);
  }
}

// [. [precision | *]]
void read_precision(substitution& s, conversion& c) {
  if (*s.f != '.') return;
  ++s.f;
  if (*s.f == '*') {
    ++s.f;
    // A negative precision counts as none.
    if (int precision = va_arg(s.ap, int); precision >= 0) {
      c.add('.');
      c.add_number(precision);
    }
  } else {
    c.add('.');
    while (std::isdigit(static_cast<unsigned char>(*s.f))) c.add(*s.f++);
  }
}

// [hh | h | l | ll | j | z | t | L]
void read_size(substitution& s, conversion& c) {
  if (*s.f == 'h' || *s.f == 'l') {
    c.size_mod = s.f[1] == *s.f ? (*s.f == 'h' ? 'H' : 'q') : *s.f;
    c.add(*s.f++);
    if (c.size_mod == 'H' || c.size_mod == 'q') c.add(*s.f++);
  } else if (*s.f && std::strchr("jztL", *s.f)) {
    c.size_mod = *s.f;
    c.add(*s.f++);
  }
}

// %[flags][width][.precision][size] d | i
void put_signed(substitution& s, const conversion& c) {
  switch (c.size_mod) {
    case 'l':
      return put_value(s, c, va_arg(s.ap, long));
    case 'q':
      return put_value(s, c, va_arg(s.ap, long long));
    case 'j':
      return put_value(s, c, va_arg(s.ap, intmax_t));
    case 'z':
      return put_value(s, c, va_arg(s.ap, std::make_signed_t<size_t>));
    case 't':
      return put_value(s, c, va_arg(s.ap, ptrdiff_t));
    default:
      return put_value(s, c, va_arg(s.ap, int));
  }
}

// %[flags][width][.precision][size] u | o | x | X
void put_unsigned(substitution& s, const conversion& c) {
  switch (c.size_mod) {
    case 'l':
      return put_value(s, c, va_arg(s.ap, unsigned long));
    case 'q':
      return put_value(s, c, va_arg(s.ap, unsigned long long));
    case 'j':
      return put_value(s, c, va_arg(s.ap, uintmax_t));
    case 'z':
      return put_value(s, c, va_arg(s.ap, size_t));
    case 't':
      return put_value(s, c, va_arg(s.ap, std::make_unsigned_t<ptrdiff_t>));
    default:
      return put_value(s, c, va_arg(s.ap, unsigned));
  }
}

// %[flags][width][l] c
void put_character(substitution& s, const conversion& c) {
  if (c.size_mod == 'l')
    put_value(s, c, va_arg(s.ap, wint_t));
  else
    put_value(s, c, va_arg(s.ap, int));
}

// %[flags][width][.precision][l] s
void put_string(substitution& s, const conversion& c) {
  if (c.size_mod == 'l')
    put_value(s, c, va_arg(s.ap, const wchar_t*));
  else
    put_value(s, c, va_arg(s.ap, const char*));
}

// %[flags][width] p
void put_pointer(substitution& s, const conversion& c) {
  put_value(s, c, va_arg(s.ap, void*));
}

// %[flags][width][.precision][L] e | E | f | F | g | G | a | A
void put_floating(substitution& s, const conversion& c) {
  if (c.size_mod == 'L')
    put_value(s, c, va_arg(s.ap, long double));
  else
    put_value(s, c, va_arg(s.ap, double));
}

// %[...] n
void pass_count(substitution& s) {
  // Writes through a pointer: no message text has a use for it.
  (void)va_arg(s.ap, void*);
}

// %[flags][width][.precision][size] kind, where f stands after the %.
// Returns false at the end of the format.
bool put_conversion(substitution& s, const char* start) {
  conversion c;
  c.add('%');
  read_width(s, c);
  read_precision(s, c);
  read_size(s, c);
  char kind = *s.f;
  if (!kind) {
    // Cut off by the end of the format: the text stays as written.
    s.out.put_text(start, size_t(s.f - start));
    return false;
  }
  ++s.f;
  c.add(kind);
  switch (kind) {
    case 'd':
    case 'i':
      put_signed(s, c);
      break;
    case 'u':
    case 'o':
    case 'x':
    case 'X':
      put_unsigned(s, c);
      break;
    case 'c':
      put_character(s, c);
      break;
    case 's':
      put_string(s, c);
      break;
    case 'p':
      put_pointer(s, c);
      break;
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
      put_floating(s, c);
      break;
    case 'n':
      pass_count(s);
      break;
    default:
      // Not a conversion: the text stays as written.
      s.out.put_text(start, size_t(s.f - start));
      break;
  }
  return true;
}

// One line being laid out: the text read up to p, what is placed, and the
// last break point.
struct line_reader {
  const char* p;
  char* line;
  format_state& state;
  int placed = 0;
  // A break point with nothing placed before it would give an empty line and
  // the same start again, so only one after placed characters counts.
  int break_placed = 0;
  const char* break_next = nullptr;
  bool name_pending = false;

  void place(char c) { line[placed++] = c; }
  void mark(const char* next) {
    if (placed == 0) return;
    break_placed = placed;
    break_next = next;
  }
  // A name longer than a line goes on over the following lines; the next
  // line starts again at this \p.
  void place_name(size_t from) {
    const std::string& name = the<message_state>().program_base;
    size_t i = from;
    while (i < name.size() && placed < FORMAT_WIDTH) place(name[i++]);
    name_pending = i < name.size();
    state.name_placed = name_pending ? i : 0;
  }
};

// Each reader below takes one escape or character at p and returns false
// when it ends the line.

// \\ (a doubled backslash)
bool read_backslash(line_reader& r) {
  r.place('\\');
  r.p += 2;
  return true;
}

// \j l | c | r (either case)
bool read_justification(line_reader& r) {
  char k = ascii_lower(r.p[2]);
  if (k == 'l' || k == 'c' || k == 'r') {
    r.state.just = k == 'l' ? JUST_LEFT : k == 'c' ? JUST_CENTRE : JUST_RIGHT;
    r.p += 3;
  } else {
    ++r.p;  // only the backslash is dropped
  }
  return true;
}

// \n
bool read_new_line(line_reader& r) {
  r.p += 2;
  return false;
}

// \p
bool read_name(line_reader& r) {
  // A name that does not fit behind what is placed goes whole to the next line.
  if (r.placed > 0 && r.placed + the<message_state>().program_base.size() > size_t(FORMAT_WIDTH))
    return false;
  r.mark(r.p);
  r.place_name(0);
  if (!r.name_pending) r.p += 2;
  return true;
}

// \p, where the line before placed part of a name: the rest of it
void continue_name(line_reader& r) {
  if (r.state.name_placed == 0) return;
  if (r.p[0] == '\\' && ascii_lower(r.p[1]) == 'p') {
    r.place_name(r.state.name_placed);
    if (!r.name_pending) r.p += 2;
  } else {
    r.state.name_placed = 0;
  }
}

// \s
bool read_soft_space(line_reader& r) {
  r.mark(r.p);
  if (r.placed > 0) r.place(' ');
  r.p += 2;
  return true;
}

// \t
bool read_tab(line_reader& r) {
  r.mark(r.p + 2);
  r.place(' ');
  while (r.placed % 8 != 0 && r.placed < FORMAT_WIDTH) r.place(' ');
  r.p += 2;
  return true;
}

// \ followed by anything else, the end of the text included
bool read_lone_backslash(line_reader& r) {
  r.place('\\');
  ++r.p;
  return true;
}

// \ escape
bool read_escape(line_reader& r) {
  switch (ascii_lower(r.p[1])) {
    case '\\':
      return read_backslash(r);
    case 'j':
      return read_justification(r);
    case 'n':
      return read_new_line(r);
    case 'p':
      return read_name(r);
    case 's':
      return read_soft_space(r);
    case 't':
      return read_tab(r);
    default:
      return read_lone_backslash(r);
  }
}

// any character but a backslash; white space is a break point
bool read_character(line_reader& r) {
  if (is_c_space(*r.p)) r.mark(r.p);
  r.place(*r.p++);
  return true;
}

}  // namespace

void substitute(char* buf, size_t size, const char* format, va_list ap) {
  substitution s(buf, size, format);
  va_copy(s.ap, ap);
  while (*s.f) {
    if (*s.f != '%') {
      put_plain_text(s);
      continue;
    }
    const char* start = s.f++;
    if (*s.f == '%')
      put_percent(s);
    else if (!put_conversion(s, start))
      break;
  }
  va_end(s.ap);
}

const char* format_line(const char* text, char* line, format_state& state) {
  line_reader r{text, line, state};
  continue_name(r);
  bool goes_on = true;
  while (goes_on && !r.name_pending && *r.p && r.placed < FORMAT_WIDTH)
    goes_on = *r.p == '\\' ? read_escape(r) : read_character(r);
  // A full line with more to come goes back to its last break point; the
  // next line starts there, past any white space.
  if (r.placed == FORMAT_WIDTH && *r.p && r.break_placed > 0 && !r.name_pending) {
    r.placed = r.break_placed;
    r.p = r.break_next;
    while (is_c_space(*r.p)) ++r.p;
  }
  line[r.placed] = 0;
  return r.p;
}

}  // namespace pv
