// /A on a 64 MiB image against a durable copy of the same file as dd makes
// it: through one 1 MiB buffer into a temporary file, flushed to disk and
// renamed over the target. Also the real program's peak memory in /A.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_util.h"
#include "driver/driver.h"

namespace {

constexpr uint32_t IMAGE_SIZE = 64u << 20;
// The structure sits 16 KiB below the end, in the top 64 KiB that the BIOS
// checksum covers; 8 KiB leave room for a few thousand fields.
constexpr uint32_t TZR_POSITION = IMAGE_SIZE - 0x4000;
constexpr uint32_t STRUCT_LENGTH = 0x2000;
constexpr int GROUPS = 400;  // ten fields each
using pv::bench::PIECE;

std::string work_dir;
const char* const image_name = "BOARD.DAT";
const char* const copy_name = "COPY.DAT";

// The sample's header, stamp, checksums and BIOS members, then groups of
// eight bits, a word and a byte, each on a line of its own; the rest of the
// structure is skipped.
void write_description(const std::string& path) {
  std::string text =
      "VERSION 0102h \"Generated board\"\n"
      "LIST &OnOff\n  SELECTION 0 Off\n  SELECTION 1 On\nENDLIST\n"
      "STRUCTDEF\n"
      "  $Signature 29 BYTES\n  $OldVers 1 BYTE\n  $HeadVers 1 BYTE\n  $StructVer 1 WORD\n"
      "  $StructLen 1 WORD\n  $Checksum 1 BYTE\n  SKIP 1 BYTE\n  $ProductCode 1 WORD\n"
      "  SKIP 1 BYTE\n  $PatchDate 4 BYTES\n  $PatchTime 4 BYTES\n  $PatchCode 1 WORD\n"
      "  $PatchVer 1 WORD\n  $TzrLoc 2 WORDS\n  BIOSSIZE\n  BIOSOFFSET\n  SKIP 192 BYTES\n";
  for (int g = 0; g < GROUPS; ++g) {
    std::string n = std::to_string(g);
    for (int b = 0; b < 8; ++b) text += "  $Bit" + n + "_" + std::to_string(b) + " 1 BIT\n";
    text += "  $Word" + n + " 1 WORD\n  $Byte" + n + " 1 BYTE\n";
  }
  for (uint32_t left = STRUCT_LENGTH - (0x100 + 4 * GROUPS); left > 0;) {
    uint32_t n = std::min(left, 250u);
    text += "  SKIP " + std::to_string(n) + " BYTES\n";
    left -= n;
  }
  text +=
      "ENDSTRUCT\n"
      "CHECKSUM TZR $Checksum\n"
      "CHECKSUM IMAGE START THRU 7FFFh EVEN TO BYTE AT 7FFEh\n"
      "CHECKSUM IMAGE START THRU 7FFFh ODD TO BYTE AT 7FFFh\n"
      "CHECKSUM IMAGE 8000h THRU 0FFFDh TO WORD AT 0FFFEh\n"
      "PPDATE $PatchDate\nPPTIME $PatchTime\nPPCODE $PatchCode\nPPVER $PatchVer\n";
  int line = 0;
  for (int g = 0; g < GROUPS; ++g) {
    std::string n = std::to_string(g);
    for (int i = 0; i < 10; ++i, ++line) {
      if (line % 20 == 0) text += "PAGE \"Page " + std::to_string(line / 20) + "\"\n";
      if (i < 8)
        text += "  EDIT $Bit" + n + "_" + std::to_string(i) + " \"Switch " + n + "." +
                std::to_string(i) + "\" &OnOff\n";
      else if (i == 8)
        text += "  EDIT $Word" + n + " \"Count " + n + "\" DECIMAL\n";
      else
        text += "  EDIT $Byte" + n + " \"Code " + n + "\" HEX\n";
      if (line % 20 == 19) text += "ENDPAGE\n";
    }
  }
  if (line % 20 != 0) text += "ENDPAGE\n";
  std::ofstream(path) << text;
}

// A value for every field, with CR LF line ends as the writer makes them.
void write_values(const std::string& path) {
  std::string text;
  for (int g = 0; g < GROUPS; ++g) {
    std::string n = std::to_string(g);
    for (int b = 0; b < 8; ++b)
      text += "$Bit" + n + "_" + std::to_string(b) + ((g + b) % 3 ? " On\r\n" : " Off\r\n");
    text += "$Word" + n + " " + std::to_string(g * 37) + "\r\n";
    text += "$Byte" + n + " " + std::to_string(g % 10) + "A\r\n";
  }
  text += "\r\n";
  std::ofstream(path, std::ios::binary) << text;
}

// What `dd if=BOARD.DAT of=COPY.DAT bs=1M conv=fsync` does, with the rename
// and the directory flush that make a replacement durable as /A's is: one
// reused 1 MiB buffer, so that no fresh memory is touched.
bool copy_durably(std::vector<uint8_t>& buf) {
  int in = ::open(image_name, O_RDONLY);
  std::string temp = std::string(copy_name) + ".tmp";
  int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  size_t total = 0;
  bool ok = in >= 0 && out >= 0;
  while (ok) {
    ssize_t got = ::read(in, buf.data(), buf.size());
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    for (ssize_t done = 0; ok && done < got;) {
      ssize_t put = ::write(out, buf.data() + done, size_t(got - done));
      ok = put > 0;
      if (ok) done += put;
    }
    total += size_t(got);
  }
  ok = ok && total == IMAGE_SIZE && ::fsync(out) == 0;
  if (in >= 0) ::close(in);
  if (out >= 0 && ::close(out) != 0) ok = false;
  ok = ok && ::rename(temp.c_str(), copy_name) == 0;
  int dir = ::open(".", O_RDONLY | O_DIRECTORY);
  ok = ok && dir >= 0 && ::fsync(dir) == 0;
  if (dir >= 0) ::close(dir);
  return ok;
}

void durable_copy(benchmark::State& state) {
  std::vector<uint8_t> buf(PIECE);
  pv::bench::unloaded_clock clock;
  for (auto _ : state) {
    clock.start();
    if (!copy_durably(buf)) {
      state.SkipWithError("the copy failed");
      break;
    }
    state.SetIterationTime(clock.seconds());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * IMAGE_SIZE);
}

std::string text_of(FILE* f) {
  std::string text;
  std::rewind(f);
  for (int c; (c = std::fgetc(f)) != EOF;) text += char(c);
  return text;
}

void apply_values(benchmark::State& state) {
  pv::bench::unloaded_clock clock;
  for (auto _ : state) {
    FILE* err = std::tmpfile();
    pv::memory_console con(pv::memory_console::options{true, true});
    pv::run_setup setup;
    setup.batch_out = err;

    clock.start();
    int code = pv::run_program({"palvane", image_name, "/AVALUES"}, con, setup);
    state.SetIterationTime(clock.seconds());

    // A warning would mean that the values were not all applied.
    std::string text = text_of(err);
    std::fclose(err);
    if (code != 0 || text != "Status: Done updating binary file BOARD.DAT\n") {
      state.SkipWithError(("the /A run did not apply every value: " + text).c_str());
      break;
    }
  }
  // Names that match no field are passed over in silence: look at the last group.
  std::ifstream in(image_name, std::ios::binary);
  in.seekg(TZR_POSITION + 0x100 + 4 * (GROUPS - 1));
  unsigned char group[4] = {};
  in.read(reinterpret_cast<char*>(group), 4);
  if (group[1] + 256 * group[2] != (GROUPS - 1) * 37 || group[3] != 0x9A)
    state.SkipWithError("the values did not reach the image");
  state.SetBytesProcessed(int64_t(state.iterations()) * IMAGE_SIZE);
}

// The real program's /A as a child of its own, with no terminal; its peak
// resident size from wait4. A forked child counts the pages it shares with
// this process until its exec, so the figure holds only while this process
// is far smaller.
void apply_peak_memory(benchmark::State& state) {
  for (auto _ : state) {
    long own = pv::bench::own_status_kib("VmRSS:");
    pv::bench::child_run r = pv::bench::run_child(PALVANE_BINARY, {image_name, "/AVALUES"});
    if (!r.exited_zero || r.errors != "Status: Done updating binary file BOARD.DAT\n") {
      state.SkipWithError(("the program's /A run did not apply every value: " + r.errors).c_str());
      break;
    }
    double peak_kib = double(r.peak_kib);
    if (own < 0 || double(own) * 2 > peak_kib) {
      state.SkipWithError("this process is too large to measure a child's peak");
      break;
    }
    state.counters["peak_mib"] = peak_kib / 1024;
    state.counters["image_mib"] = double(IMAGE_SIZE >> 20);
  }
}

BENCHMARK(durable_copy)->Apply(pv::bench::repeated);
BENCHMARK(apply_values)->Apply(pv::bench::repeated);
BENCHMARK(apply_peak_memory)->Apply([](benchmark::internal::Benchmark* b) {
  pv::bench::counted(b, 5);
});

}  // namespace

int main(int argc, char** argv) {
  pv::bench::initialize(argc, argv);
  const pv::testing::temp_dir scratch = pv::bench::scratch_dir();
  work_dir = scratch.path();
  std::filesystem::path old = std::filesystem::current_path();
  std::filesystem::current_path(work_dir);
  std::string command = std::string(MKSAMPLE) + " " + image_name + " --size " +
                        std::to_string(IMAGE_SIZE) + " --struct " + std::to_string(TZR_POSITION) +
                        ":new:1:0x0102:" + std::to_string(STRUCT_LENGTH) + ":0x4A21";
  int rc = std::system(command.c_str());
  if (rc == 0) {
    write_description("@0102.BCF");
    write_values("VALUES.BMS");
    benchmark::RunSpecifiedBenchmarks();
  }
  benchmark::Shutdown();
  std::filesystem::current_path(old);
  return rc == 0 ? 0 : 1;
}
