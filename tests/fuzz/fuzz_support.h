// What the fuzz targets share: a workspace of their own holding the sample,
// put back before every input, and whole runs of the program over it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"

namespace pv::fuzz {

// The workspace, the current directory from the first call on, holding the
// sample as made: SAMPLE.DAT, @0102.BCF, COMMON.INC, SAMPLE.BMS (written from
// the sample) and EXE (a small executable that carries nothing). Removed when
// the process ends.
const std::string& workspace();
// Every other file in the workspace goes; every sample file is written anew.
void restore_workspace();
void write_file(const std::string& name, std::string_view bytes);

// One whole run over the console; its exit code. PALVANE_FUZZ_SHOW set in
// the environment shows a batch run's messages on standard error.
int run(const std::vector<std::string>& args, console& con, const std::string& own_exe = "EXE");
// The same without a terminal: messages go nowhere and ESC answers every key.
int run_batch(const std::vector<std::string>& args, const std::string& own_exe = "EXE");

// A key script. A typed '/' or '\' becomes '_', so that no file name the
// editor is given leaves the workspace. When the script runs dry, ESC and Y
// answer in turn; a run that does not end within 64 of them is a fault, and
// the process aborts.
class script_console : public memory_console {
 public:
  script_console(const uint8_t* data, size_t size);
  uint16_t read_key() override;
  // A dry script is only briefly idle, not for the memory console's many
  // polls: the keys after it are there.
  bool key_ready() override { return keys_left() || ++idle_polls_ > IDLE_POLLS; }
  static uint16_t key_of_byte(uint8_t byte);

 private:
  static constexpr int IDLE_POLLS = 3;
  int tail_ = 0;
  int idle_polls_ = 0;
};

// A description and its include files: the text up to the first line that
// begins "%%" is @0102.BCF; each such line names the file that the text after
// it fills, the name cut to what an include can name.
void write_description_files(std::string_view text);

// The input cut at each '\0': a command line.
std::vector<std::string> split_words(const uint8_t* data, size_t size);

}  // namespace pv::fuzz
