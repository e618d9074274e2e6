// read_image and its structure search against a plain read of the same 64 MiB file
// into memory of the same kind.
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
#include "image/state.h"
#include "support/alloc.h"
#include "testlib/harness.h"

namespace {

constexpr uint32_t IMAGE_SIZE = 64u << 20;
constexpr int SIGNATURES = 3;  // laid in by mksample below

std::string image_file;

// The same read into a fresh block of the kind the image gets, so that both
// pay the same page faults.
void plain_read(benchmark::State& state) {
  pv::testing::test_run run(pv::testing::test_run::options{.batch = true});
  pv::bench::unloaded_clock clock;
  for (auto _ : state) {
    clock.start();
    auto* buf = static_cast<uint8_t*>(pv::acct_alloc(IMAGE_SIZE, pv::CAT_IMAGE));
    int64_t total = buf ? pv::bench::read_file_into(image_file.c_str(), buf, IMAGE_SIZE) : -1;
    if (total > 0) benchmark::DoNotOptimize(buf[total / 2]);
    pv::acct_free(buf, IMAGE_SIZE, pv::CAT_IMAGE);
    if (total != int64_t(IMAGE_SIZE)) {
      state.SkipWithError(buf ? "the image did not read whole" : "no memory for the image");
      break;
    }
    state.SetIterationTime(clock.seconds());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * IMAGE_SIZE);
}

void read_image_and_scan(benchmark::State& state) {
  pv::testing::test_run run(pv::testing::test_run::options{.batch = true});
  pv::image_state& img = pv::the<pv::image_state>();
  pv::bench::unloaded_clock clock;
  for (auto _ : state) {
    clock.start();
    // As the program reads and searches an image.
    pv::structure_search search;
    pv::read_image(image_file, &search);
    int found = search.finish(img.found);
    benchmark::DoNotOptimize(img.found);
    pv::acct_free(img.image_buf, img.image_length, pv::CAT_IMAGE);
    img.image_buf = nullptr;
    if (found != SIGNATURES) {
      state.SkipWithError("the signatures were not all found");
      break;
    }
    state.SetIterationTime(clock.seconds());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * IMAGE_SIZE);
}

BENCHMARK(plain_read)->Apply(pv::bench::repeated);
BENCHMARK(read_image_and_scan)->Apply(pv::bench::repeated);

}  // namespace

int main(int argc, char** argv) {
  pv::bench::initialize(argc, argv);
  const pv::testing::temp_dir scratch = pv::bench::scratch_dir();
  image_file = scratch / "random.dat";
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
  return rc == 0 ? 0 : 1;
}
