// What reading one BMS file has to say. A file of a million bad lines gives
// the first few messages of each kind and a count of the rest; without a
// terminal they go out as they come, with one they wait for the end of the
// file and show in one box, so that one key closes them all.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

namespace pv {

class bms_report {
 public:
  static constexpr unsigned SHOWN_PER_KIND = 20;

  void warning(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void error(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // The messages still held, the counts of those not shown, and the summary
  // line naming the file; nothing when there was nothing to say.
  void finish(const std::string& name);

  unsigned long errors() const { return errors_; }
  unsigned long warnings() const { return warnings_; }

 private:
  static constexpr unsigned MAX_KINDS = 32;
  static constexpr unsigned KEPT = 23;  // a box shows no more lines than that
  static constexpr size_t TEXT_SIZE = 240;

  struct kind {
    const char* format;
    bool error;
    unsigned long count;
  };
  struct kept_message {
    unsigned kind;
    char text[TEXT_SIZE];
  };

  void add(bool error, const char* format, va_list args);
  unsigned kind_of(const char* format, bool error);
  std::string summary(const std::string& name) const;
  std::string box_text(unsigned shown, const std::string& summary, bool by_kind) const;
  void show_box(const std::string& name) const;

  kind kinds_[MAX_KINDS] = {};
  unsigned kind_count_ = 0;
  kept_message kept_[KEPT] = {};
  unsigned kept_count_ = 0;
  unsigned long errors_ = 0, warnings_ = 0;
};

}  // namespace pv
