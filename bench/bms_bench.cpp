// The real program's peak memory in /A with a BMS file of 100 MiB against
// one of 1 MiB, on the sample: reading a file line by line takes memory that
// does not grow with the file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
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

namespace {

constexpr size_t SMALL_SIZE = size_t(1) << 20;
constexpr size_t LARGE_SIZE = size_t(100) << 20;

const char* const image_name = "SAMPLE.DAT";
const char* const done = "Status: Done updating binary file SAMPLE.DAT\n";

// The sample's own values as /E writes them, and a register table of a
// thousand lines: every line applies without a message.
std::string value_block() {
  std::string command = std::string(PALVANE_BINARY) + " " + image_name + " /E- </dev/null";
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return {};
  std::string text;
  char piece[4096];
  for (size_t n; (n = std::fread(piece, 1, sizeof piece, p)) > 0;) text.append(piece, n);
  if (::pclose(p) != 0) return {};
  text += "$ChipTable Raw\r\n";
  for (int i = 0; i < 1000; ++i)
    text += "    ( " + std::to_string(i % 10) + ") 5" + std::to_string(i % 10) + " 3F\r\n";
  return text + "$\r\n";
}

// The block again and again up to size bytes, written as it goes.
bool write_values(const char* name, const std::string& block, size_t size) {
  FILE* f = std::fopen(name, "wb");
  if (!f) return false;
  bool ok = true;
  for (size_t written = 0; ok && written < size; written += block.size())
    ok = std::fwrite(block.data(), 1, block.size(), f) == block.size();
  return std::fclose(f) == 0 && ok;
}

// The peak resident size of the program's /A of the file, in KiB; -1 when
// the run did not apply it in silence.
long peak_of_apply(const std::string& bms) {
  pv::bench::child_run r = pv::bench::run_child(PALVANE_BINARY, {image_name, "/A" + bms});
  return r.exited_zero && r.errors == done ? r.peak_kib : -1;
}

void bms_peak_growth(benchmark::State& state) {
  for (auto _ : state) {
    long small = peak_of_apply("SMALL");
    long large = peak_of_apply("LARGE");
    if (small < 0 || large < 0) {
      state.SkipWithError("the program's /A run did not apply every value in silence");
      break;
    }
    // Below that the child's figure would be this process's, not the program's.
    // A forked child counts this process's own memory until its exec.
    long own = pv::bench::own_status_kib("RssAnon:");
    if (own < 0 || own * 2 > small) {
      state.SkipWithError("this process is too large to measure a child's peak");
      break;
    }
    state.counters["growth_mib"] = double(large - small) / 1024;
    state.counters["small_peak_mib"] = double(small) / 1024;
    state.counters["large_peak_mib"] = double(large) / 1024;
  }
}

BENCHMARK(bms_peak_growth)->Apply([](benchmark::internal::Benchmark* b) {
  pv::bench::counted(b, 5);
});

}  // namespace

int main(int argc, char** argv) {
  pv::bench::initialize(argc, argv);
  const pv::testing::temp_dir scratch = pv::bench::scratch_dir();
  namespace fs = std::filesystem;
  fs::path old = fs::current_path();
  fs::current_path(scratch.path());
  bool ready = std::system((std::string(MKSAMPLE) + " " + image_name).c_str()) == 0;
  for (const char* name : {"@0102.BCF", "COMMON.INC"})
    ready = ready && fs::copy_file(fs::path(PALVANE_SOURCE_DIR) / "samples" / name, name);
  std::string block = ready ? value_block() : std::string();
  ready = !block.empty() && write_values("SMALL.BMS", block, SMALL_SIZE) &&
          write_values("LARGE.BMS", block, LARGE_SIZE);
  if (ready) benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::current_path(old);
  if (!ready) std::fprintf(stderr, "bms_bench: the sample or its BMS files could not be made\n");
  return ready ? 0 : 1;
}
