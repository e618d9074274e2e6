// Every description example of docs/bcf.md, read over an image made for it:
// a ```bcf block reads without a message, a ```bcf-error block stops with the
// message that the document quotes on the first line after it, and a
// ```bcf-include NAME block is an included file the others may use. A
// version after bcf or bcf-error (```bcf-error 0102h) is the image's, which
// otherwise is the one the example's VERSION statement names.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bcf/bcf.h"
#include "image/file.h"
#include "testlib/harness.h"
#include "testlib/temp_dir.h"

namespace pv::testing {
namespace {

struct example {
  std::string kind;  // "bcf", "bcf-error" or "bcf-include"
  std::string name;  // an include's file name, or the image's version
  std::string text;
  std::string expected;  // an error example's message
  int line;              // in the document
};

std::vector<example> examples_of(const std::string& doc) {
  std::vector<std::string> lines;
  for (size_t at = 0; at <= doc.size();) {
    size_t end = doc.find('\n', at);
    if (end == std::string::npos) end = doc.size();
    lines.push_back(doc.substr(at, end - at));
    at = end + 1;
  }
  std::vector<example> found;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& open = lines[i];
    if (open.rfind("```bcf", 0) != 0) continue;
    example e;
    e.line = int(i) + 1;
    std::string info = open.substr(3);
    size_t blank = info.find(' ');
    e.kind = info.substr(0, blank);
    if (blank != std::string::npos) e.name = info.substr(blank + 1);
    for (++i; i < lines.size() && lines[i].rfind("```", 0) != 0; ++i) e.text += lines[i] + "\n";
    if (e.kind == "bcf-error") {
      size_t next = i + 1;
      while (next < lines.size() && lines[next].empty()) ++next;
      if (next < lines.size()) {
        const std::string& after = lines[next];
        size_t from = after.find('`'), to = after.find('`', from + 1);
        if (from != std::string::npos && to != std::string::npos)
          e.expected = after.substr(from + 1, to - from - 1);
      }
    }
    found.push_back(e);
  }
  return found;
}

// The structure version the example's VERSION statement names (0102h when
// it names none), as the program picks the description file by it.
uint16_t version_of(const example& e) {
  std::string word = e.name;
  if (word.empty()) {
    size_t at = e.text.find("VERSION ");
    if (at == std::string::npos) return 0x0102;
    word = e.text.substr(at + 8, e.text.find_first_of(" \n", at + 8) - at - 8);
  }
  bool hex = !word.empty() && (word.back() == 'h' || word.back() == 'H');
  return uint16_t(std::stoul(word, nullptr, hex ? 16 : 10));
}

struct outcome {
  int exit_code;  // -1 when reading returned
  std::string messages;
};

// A 64 KiB image, zeroed but for a structure header at 100h of the version
// and the length given, decoded as the program decodes the one it finds.
outcome read_over_image(const std::vector<example>& all, const example& e, uint16_t structlen) {
  temp_dir dir;
  for (const example& inc : all)
    if (inc.kind == "bcf-include") dir.write(inc.name, inc.text);
  uint16_t version = version_of(e);
  char name[16];
  std::snprintf(name, sizeof name, "@%04X.BCF", unsigned(version));
  dir.write(name, e.text);
  test_run run(test_run::options{.batch = true});
  set_search_dir(dir.path());
  std::vector<uint8_t> buf(0x10000, 0);
  loaded_image& img = the_image();
  img.image_buf = buf.data();
  img.image_length = uint32_t(buf.size());
  const uint32_t at = 0x100;
  std::memcpy(&buf[at], TZR_SIGNATURE, 29);
  buf[at + HDR_OLDVERS] = 0xFF;
  buf[at + HDR_HEADVERS] = 1;
  buf[at + HDR_VERSION] = uint8_t(version);
  buf[at + HDR_VERSION + 1] = uint8_t(version >> 8);
  buf[at + HDR_LENGTH] = uint8_t(structlen);
  buf[at + HDR_LENGTH + 1] = uint8_t(structlen >> 8);
  img.tzr_buf = at;
  decode_header(at);
  int code = run.exit_code_of([&] { read_description(name); });
  return {code, unwrapped(run.batch_text())};
}

// The length the description lays out, from the warning a zero length in
// the header gives; 0 when none came.
uint16_t described_length(const std::string& messages) {
  const std::string marker = "bytes long, BCF file describes ";
  size_t at = messages.find(marker);
  if (at == std::string::npos) return 0;
  return uint16_t(std::stoul(messages.substr(at + marker.size()), nullptr, 16));
}

class bcf_document : public ::testing::Test {
 protected:
  std::vector<example> all = examples_of(read_file(PALVANE_SOURCE_DIR "/docs/bcf.md"));
};

TEST_F(bcf_document, every_example_reads_without_a_message) {
  int count = 0;
  for (const example& e : all) {
    if (e.kind != "bcf") continue;
    ++count;
    SCOPED_TRACE("example on line " + std::to_string(e.line) + " of docs/bcf.md");
    outcome first = read_over_image(all, e, 0);
    outcome read = read_over_image(all, e, described_length(first.messages));
    EXPECT_EQ(read.exit_code, -1) << read.messages;
    EXPECT_EQ(read.messages, "");
  }
  EXPECT_GT(count, 10);
}

TEST_F(bcf_document, every_error_example_stops_with_its_message) {
  int count = 0;
  for (const example& e : all) {
    if (e.kind != "bcf-error") continue;
    ++count;
    SCOPED_TRACE("example on line " + std::to_string(e.line) + " of docs/bcf.md");
    ASSERT_FALSE(e.expected.empty()) << "no `message` follows the example";
    outcome first = read_over_image(all, e, 0);
    uint16_t length = described_length(first.messages);
    outcome read = length ? read_over_image(all, e, length) : first;
    EXPECT_NE(read.messages.find(e.expected), std::string::npos)
        << "expected: " << e.expected << "\ngot: " << read.messages;
  }
  EXPECT_GT(count, 10);
}

// Each kind of block is one the test knows, so that a misspelt info string
// does not leave an example unread.
TEST_F(bcf_document, every_block_is_of_a_known_kind) {
  for (const example& e : all) {
    SCOPED_TRACE("block on line " + std::to_string(e.line));
    EXPECT_TRUE(e.kind == "bcf" || e.kind == "bcf-error" ||
                (e.kind == "bcf-include" && !e.name.empty()))
        << e.kind;
  }
}

}  // namespace
}  // namespace pv::testing
