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

// This process's memory of its own, which a forked child counts until its
// exec, in KiB; -1 when unknown.
long anonymous_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("RssAnon:", 0) == 0) return std::strtol(line.c_str() + 8, nullptr, 10);
  return -1;
}

// The peak resident size of the program's /A of the file, in KiB, from
// wait4; -1 when the run did not apply it in silence.
long peak_of_apply(const std::string& bms) {
  std::string option = "/A" + bms;
  pid_t pid = ::fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_RDWR);
    int err = ::open("STDERR.TXT", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (null < 0 || err < 0) ::_exit(126);
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    ::execl(PALVANE_BINARY, PALVANE_BINARY, image_name, option.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage = {};
  bool ran = pid > 0 && ::wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status) &&
             WEXITSTATUS(status) == 0;
  std::ifstream err("STDERR.TXT");
  std::string text((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
  return ran && text == done ? long(usage.ru_maxrss) : -1;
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
    long own = anonymous_kib();
    if (own < 0 || own * 2 > small) {
      state.SkipWithError("this process is too large to measure a child's peak");
      break;
    }
    state.counters["growth_mib"] = double(large - small) / 1024;
    state.counters["small_peak_mib"] = double(small) / 1024;
    state.counters["large_peak_mib"] = double(large) / 1024;
  }
}

double most(const std::vector<double>& v) {
  return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}
double least(const std::vector<double>& v) {
  return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}

BENCHMARK(bms_peak_growth)
    ->Iterations(1)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->ComputeStatistics("max", most)
    ->ComputeStatistics("min", least)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  pv::bench::initialize(argc, argv);
  std::string dir = pv::bench::make_scratch_dir();
  if (dir.empty()) return 1;
  namespace fs = std::filesystem;
  fs::path old = fs::current_path();
  fs::current_path(dir);
  bool ready = std::system((std::string(MKSAMPLE) + " " + image_name).c_str()) == 0;
  for (const char* name : {"@0102.BCF", "COMMON.INC"})
    ready = ready && fs::copy_file(fs::path(PALVANE_SOURCE_DIR) / "samples" / name, name);
  std::string block = ready ? value_block() : std::string();
  ready = !block.empty() && write_values("SMALL.BMS", block, SMALL_SIZE) &&
          write_values("LARGE.BMS", block, LARGE_SIZE);
  if (ready) benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fs::current_path(old);
  fs::remove_all(dir);
  if (!ready) std::fprintf(stderr, "bms_bench: the sample or its BMS files could not be made\n");
  return ready ? 0 : 1;
}
