// A memory console that answers whatever the program asks when its script
// runs dry: Yes to a replace question, Fail (or Retry) to a device error,
// Enter to everything else. It counts the device-error questions.
#pragma once

#include <string>

#include "console/console.h"
#include "console/keys.h"

namespace pv::testing {

class answering_console : public memory_console {
 public:
  explicit answering_console(bool retry = false) : retry_(retry) {}
  uint16_t read_key() override {
    if (keys_left() == 0) push_key(answer());
    return memory_console::read_key();
  }
  int device_questions() const { return device_questions_; }
  // Every screen a key was asked on, one after another.
  const std::string& screens_asked_on() const { return seen_; }
  bool retry_offered() const { return retry_offered_; }

 private:
  uint16_t answer() {
    std::string screen = screen_text();
    seen_ += screen;
    if (screen.find("Replace it?") != std::string::npos) return key_for_char('y');
    if (screen.find("Abort, ") != std::string::npos) {
      ++device_questions_;
      retry_offered_ = screen.find("Retry") != std::string::npos;
      return key_for_char(retry_ && retry_offered_ ? 'r' : 'f');
    }
    return KC_ENTER;
  }
  bool retry_;
  int device_questions_ = 0;
  bool retry_offered_ = false;
  std::string seen_;
};

}  // namespace pv::testing
