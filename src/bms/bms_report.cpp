#include "bms/bms_report.h"

#include <cstdio>
#include <cstring>

#include "messages/messages.h"
#include "screen/cfl.h"

namespace pv {

namespace {

// A text that the formatter shows as it is: its backslashes doubled.
std::string as_typed(const char* text) {
  std::string out;
  for (; *text; ++text) {
    if (*text == '\\') out += '\\';
    out += *text;
  }
  return out;
}

// A message kind as the user reads it: its format with "..." for what the
// conversions put in.
std::string pattern_of(const char* format) {
  std::string out;
  for (const char* f = format; *f; ++f) {
    if (*f != '%') {
      out += *f;
      continue;
    }
    if (f[1] == '%') {
      out += '%';
      ++f;
      continue;
    }
    while (f[1] && !std::strchr("diouxXcsp", f[1])) ++f;
    if (f[1]) ++f;
    out += "...";
  }
  return out;
}

// The lines the formatter lays the text out in.
int lines_of(const std::string& text) {
  char line[FORMAT_WIDTH + 1];
  format_state state;
  int n = 0;
  for (const char* p = text.c_str(); *p; ++n) p = format_line(p, line, state);
  return n;
}

std::string counted(unsigned long n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

void bms_report::warning(const char* format, ...) {
  va_list args;
  va_start(args, format);
  add(false, format, args);
  va_end(args);
}

void bms_report::error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  add(true, format, args);
  va_end(args);
}

unsigned bms_report::kind_of(const char* format, bool error) {
  for (unsigned i = 0; i < kind_count_; ++i)
    if (kinds_[i].error == error && std::strcmp(kinds_[i].format, format) == 0) return i;
  // The reader's own formats are all there are.
  PV_ASSERT(kind_count_ < MAX_KINDS);
  kinds_[kind_count_] = {format, error, 0};
  return kind_count_++;
}

void bms_report::add(bool error, const char* format, va_list args) {
  ++(error ? errors_ : warnings_);
  unsigned k = kind_of(format, error);
  if (++kinds_[k].count > SHOWN_PER_KIND) return;
  if (!batch_mode() && kept_count_ == KEPT) return;
  char text[TEXT_SIZE];
  std::vsnprintf(text, sizeof text, format, args);
  if (batch_mode()) {
    if (error)
      show_error("%s", text);
    else
      show_warning("%s", text);
    return;
  }
  kept_message& m = kept_[kept_count_++];
  m.kind = k;
  std::memcpy(m.text, text, sizeof text);
}

std::string bms_report::summary(const std::string& name) const {
  std::string text;
  if (errors_) text = counted(errors_, "error", "errors");
  if (errors_ && warnings_) text += " and ";
  if (warnings_) text += counted(warnings_, "warning", "warnings");
  return text + " in " + name;
}

// The first shown messages, the counts of the others (by kind, or all in
// one), and the summary.
std::string bms_report::box_text(unsigned shown, const std::string& summary, bool by_kind) const {
  std::string text;
  for (unsigned i = 0; i < shown; ++i) text += as_typed(kept_[i].text) + "\\n";
  if (by_kind) {
    for (unsigned k = 0; k < kind_count_; ++k) {
      unsigned long hidden = kinds_[k].count;
      for (unsigned i = 0; i < shown; ++i) hidden -= kept_[i].kind == k;
      if (hidden)
        text += std::to_string(hidden) + " more like \"" +
                as_typed(pattern_of(kinds_[k].format).c_str()) + "\"\\n";
    }
  } else if (unsigned long hidden = errors_ + warnings_ - shown) {
    text += counted(hidden, "more message", "more messages") + "\\n";
  }
  return text + as_typed(summary.c_str());
}

void bms_report::show_box(const std::string& name) const {
  const std::string last = summary(name);
  std::string text;
  for (bool by_kind : {true, false}) {
    for (unsigned shown = kept_count_ + 1; shown-- > 0;) {
      text = box_text(shown, last, by_kind);
      if (lines_of(text) <= int(KEPT)) break;
    }
    if (lines_of(text) <= int(KEPT)) break;
  }
  show_text_window(errors_ ? "Error" : "Warning", "Press a key to continue", text.c_str(),
                   CLR_ALERT);
}

void bms_report::finish(const std::string& name) {
  if (errors_ + warnings_ == 0) return;
  if (!batch_mode()) return show_box(name);
  for (unsigned k = 0; k < kind_count_; ++k) {
    if (kinds_[k].count <= SHOWN_PER_KIND) continue;
    unsigned long hidden = kinds_[k].count - SHOWN_PER_KIND;
    std::string pattern = pattern_of(kinds_[k].format);
    if (kinds_[k].error)
      show_error("%lu more like \"%s\"", hidden, pattern.c_str());
    else
      show_warning("%lu more like \"%s\"", hidden, pattern.c_str());
  }
  if (errors_)
    show_error("%s", summary(name).c_str());
  else
    show_warning("%s", summary(name).c_str());
}

}  // namespace pv
