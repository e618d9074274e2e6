// read_description over generated descriptions of 1,000 and 64,000 lines:
// the time per line, net of a read's start-up, must not grow with the length.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bcf/bcf.h"
#include "bench_util.h"
#include "image/state.h"
#include "testlib/harness.h"

namespace {

constexpr uint32_t IMAGE_SIZE = 0x20000;
constexpr uint32_t TZR_POSITION = 0x1000;

struct description {
  std::string path;
  int lines = 0;
  uint16_t structlen = 0;
};

std::map<int, description> descriptions;
std::vector<uint8_t> image(IMAGE_SIZE);

// About 15% structure, 10% lists and 75% pages, every name and prompt its own.
description generate(const std::string& path, int target) {
  description d;
  d.path = path;
  std::string text;
  auto add = [&](const std::string& line) {
    text += line;
    text += '\n';
    ++d.lines;
  };

  add("VERSION 0102h \"Generated description\"");
  int groups = target * 15 / 1000;
  add("STRUCTDEF");
  uint32_t offset = 0;
  for (int g = 0; g < groups; ++g) {
    for (int b = 0; b < 8; ++b)
      add("  $Bit" + std::to_string(g) + "_" + std::to_string(b) + " 1 BIT");
    add("  $Word" + std::to_string(g) + " 1 WORD");
    add("  $Byte" + std::to_string(g) + " 1 BYTE");
    offset += 4;
  }
  add("ENDSTRUCT");
  d.structlen = uint16_t(offset);

  int lists = target / 100;
  for (int l = 0; l < lists; ++l) {
    add("LIST &List" + std::to_string(l));
    for (int s = 0; s < 8; ++s)
      add("  SELECTION " + std::to_string(s) + " \"Choice " + std::to_string(l) + "." +
          std::to_string(s) + "\"");
    add("ENDLIST");
  }

  int line_number = 0;
  while (d.lines < target - 25) {
    add("PAGE \"Page " + std::to_string(line_number) + "\"");
    for (int i = 0; i < 20; ++i, ++line_number) {
      int g = line_number % groups;
      std::string n = std::to_string(line_number);
      switch (i % 4) {
        case 0:
          add("  EDIT $Bit" + std::to_string(g) + "_" + std::to_string(i % 8) + " \"Setting " + n +
              "\" &List" + std::to_string(line_number % lists) + " HELP \"Help for " + n + "\"");
          break;
        case 1:
          add("  EDIT $Word" + std::to_string(g) + " \"Count " + n + "\" DECIMAL");
          break;
        case 2:
          add("#IF $Byte" + std::to_string(g) + " EQ 0");
          add("  DISPLAY $Byte" + std::to_string(g) + " \"Value " + n + "\" BINARY");
          add("#ENDIF");
          break;
        case 3:
          add("  EDIT $Byte" + std::to_string(g) + " \"Code " + n + "\" HEX");
          break;
      }
    }
    add("ENDPAGE");
  }
  std::ofstream(path) << text;
  return d;
}

// Reads the description of the benchmark's size once per iteration, each
// time in a fresh run.
void read_description_of(benchmark::State& state, const std::map<int, description>& of_size) {
  const description& d = of_size.at(int(state.range(0)));
  std::unique_ptr<pv::testing::test_run> run;
  pv::bench::unloaded_clock clock;
  for (auto _ : state) {
    run.reset();
    // The last run's freed blocks are sorted now, not by the next allocation
    // inside the measured read: one read of a program pays no such debt.
    malloc_trim(0);
    run = std::make_unique<pv::testing::test_run>(pv::testing::test_run::options{.batch = true});
    pv::image_state& img = pv::the<pv::image_state>();
    img.image_buf = image.data();
    img.image_length = IMAGE_SIZE;
    img.tzr_buf = TZR_POSITION;
    img.structver = 0x0102;
    img.structlen = d.structlen;

    clock.start();
    int code = run->exit_code_of([&] { pv::read_description(d.path.c_str()); });
    state.SetIterationTime(clock.seconds());
    if (code != -1) {
      state.SkipWithError(("the description did not read: " + run->batch_text()).c_str());
      break;
    }
  }
  run.reset();
  state.SetItemsProcessed(int64_t(state.iterations()) * d.lines);
  // run.sh divides the time by this for the time per line.
  state.counters["items"] = d.lines;
}

void read_generated(benchmark::State& state) {
  read_description_of(state, descriptions);
}

// Three pages without lines after every page with one: dropping the empty
// pages must not walk the pages kept.
std::map<int, description> sparse_descriptions;

description generate_sparse(const std::string& path, int target) {
  description d;
  d.path = path;
  d.structlen = 1;
  std::string text;
  auto add = [&](const std::string& line) {
    text += line;
    text += '\n';
    ++d.lines;
  };
  add("VERSION 0102h \"Sparse description\"");
  add("STRUCTDEF $Only 1 BYTE ENDSTRUCT");
  for (int p = 0; d.lines < target; ++p) {
    add("PAGE \"Page " + std::to_string(p) + "\"");
    if (p % 4 == 0) add("  EDIT $Only \"Value " + std::to_string(p) + "\" DECIMAL");
    add("ENDPAGE");
  }
  std::ofstream(path) << text;
  return d;
}

void read_sparse(benchmark::State& state) {
  read_description_of(state, sparse_descriptions);
}

// The smallest size is the start-up that every read pays; run.sh takes the
// time per line net of it.
constexpr int START_UP = 100;
BENCHMARK(read_generated)->Arg(START_UP)->Arg(1000)->Arg(64000)->Apply(pv::bench::repeated);

BENCHMARK(read_sparse)->Arg(START_UP)->Arg(1000)->Arg(64000)->Apply(pv::bench::repeated);

}  // namespace

int main(int argc, char** argv) {
  pv::bench::initialize(argc, argv);
  const pv::testing::temp_dir scratch = pv::bench::scratch_dir();
  const std::string& tmpl = scratch.path();
  for (int lines : {START_UP, 1000, 64000}) {
    descriptions[lines] = generate(tmpl + "/@" + std::to_string(lines) + ".BCF", lines);
    sparse_descriptions[lines] =
        generate_sparse(tmpl + "/@S" + std::to_string(lines) + ".BCF", lines);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
