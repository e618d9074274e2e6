// read_image + find_structures against a plain read of the same 64 MiB file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_util.h"
#include "testlib/harness.h"

namespace {

constexpr uint32_t IMAGE_SIZE = 64u << 20;
constexpr int SIGNATURES = 3;  // laid in by mksample below

std::string image_file;

void plain_read(benchmark::State& state) {
  for (auto _ : state) {
    size_t length = 0, total = 0;
    uint8_t* buf = pv::bench::read_whole_file(image_file.c_str(), length, total);
    if (!buf) {
      state.SkipWithError("cannot open the image");
      break;
    }
    benchmark::DoNotOptimize(buf[total / 2]);
    std::free(buf);
    if (total != length) state.SkipWithError("short read");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * IMAGE_SIZE);
}

void read_image_and_scan(benchmark::State& state) {
  pv::testing::test_run run(pv::testing::test_run::options{.batch = true});
  pv::image_state& img = pv::the<pv::image_state>();
  for (auto _ : state) {
    pv::read_image(image_file);
    int found = pv::find_structures(img.found);
    benchmark::DoNotOptimize(img.found);
    pv::acct_free(img.image_buf, img.image_length, pv::CAT_IMAGE);
    img.image_buf = nullptr;
    if (found != SIGNATURES) {
      state.SkipWithError("the signatures were not all found");
      break;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * IMAGE_SIZE);
}

BENCHMARK(plain_read)->Apply(pv::bench::repeated);
BENCHMARK(read_image_and_scan)->Apply(pv::bench::repeated);

}  // namespace

int main(int argc, char** argv) {
  pv::bench::initialize(argc, argv);
  std::string tmpl = pv::bench::make_scratch_dir();
  if (tmpl.empty()) return 1;
  image_file = tmpl + "/random.dat";
  // Random bytes hold a 'Z' at about every 256th position, each a first-byte
  // hit that the scan must compare.
  std::string command = std::string(MKSAMPLE) + " " + image_file + " --size " +
                        std::to_string(IMAGE_SIZE) +
                        " --random-fill 1"
                        " --struct 0x10000:new:1:0x0102:0x180:0x4A21"
                        " --struct 0x2000000:old:0x12:0x40"
                        " --struct 0x3FFF000:new:1:0x0103:0x180:0x4A22";
  int rc = std::system(command.c_str());
  if (rc == 0) benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(tmpl);
  return rc == 0 ? 0 : 1;
}
