// The user documents are run, not trusted: every value file and command line
// they show is taken from the Markdown itself and tried on the sample with
// the real program, and the man page must format without a warning.
//
// In a document, a block fenced as ```bms NAME is a value file of that name,
// and a block fenced as ```console is a transcript: each "$ " line is a
// command (with "> " lines going on with it), the lines up to the next
// command its output, standard error and output together. Each transcript
// runs in a fresh folder holding the sample (SAMPLE.DAT, its description)
// and every value file the document showed before it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "testlib/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using pv::testing::read_file;
using pv::testing::temp_dir;

struct block {
  std::string info;  // the fence's info string
  std::string text;
  int line;  // where the block starts in its document
};

std::vector<block> fenced_blocks(const std::string& doc) {
  std::vector<block> blocks;
  std::string line;
  size_t at = 0;
  int number = 0;
  block* open = nullptr;
  while (at < doc.size()) {
    size_t end = doc.find('\n', at);
    if (end == std::string::npos) end = doc.size();
    line = doc.substr(at, end - at);
    at = end + 1;
    ++number;
    if (line.rfind("```", 0) == 0) {
      if (open) {
        open = nullptr;
      } else {
        blocks.push_back({line.substr(3), "", number + 1});
        open = &blocks.back();
      }
    } else if (open) {
      open->text += line + "\n";
    }
  }
  EXPECT_EQ(open, nullptr) << "a fenced block is not closed";
  return blocks;
}

struct command {
  std::string shell;
  std::string output;
};

std::vector<command> commands_of(const std::string& transcript) {
  std::vector<command> cmds;
  size_t at = 0;
  while (at < transcript.size()) {
    size_t end = transcript.find('\n', at);
    std::string line = transcript.substr(at, end - at);
    at = end + 1;
    if (line.rfind("$ ", 0) == 0)
      cmds.push_back({line.substr(2), ""});
    else if (line.rfind("> ", 0) == 0 && !cmds.empty() && cmds.back().output.empty())
      cmds.back().shell += "\n" + line.substr(2);
    else if (!cmds.empty())
      cmds.back().output += line + "\n";
    else
      ADD_FAILURE() << "output before any command: " << line;
  }
  return cmds;
}

// Runs a shell command in a folder; its standard error and output together.
std::string run_in(const std::string& dir, const std::string& bin, const std::string& shell,
                   int* status = nullptr) {
  std::string script = dir + "/.example.sh";
  pv::testing::write_file(script, shell + "\n");
  std::string line = "cd '" + dir + "' && PATH='" + bin + "':\"$PATH\" LC_ALL=C.UTF-8 sh " +
                     ".example.sh </dev/null 2>&1";
  FILE* p = ::popen(line.c_str(), "r");
  std::string out;
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = ::pclose(p);
  if (status) *status = rc;
  fs::remove(script);
  // A terminal shows CR LF as a line end; the transcripts cannot show the CR.
  for (size_t cr; (cr = out.find("\r\n")) != std::string::npos;) out.erase(cr, 1);
  return out;
}

class documents : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    work = new temp_dir({.prefix = "palvane-docs"});
    work->make_dir("bin");
    fs::create_symlink(PALVANE_BINARY, *work / "bin/palvane");
    work->make_dir("sample");
    int status = -1;
    run_in(*work / "sample", "", std::string("'") + PALVANE_MKSAMPLE + "' SAMPLE.DAT", &status);
    ASSERT_EQ(status, 0) << "the sample image cannot be made";
  }
  static void TearDownTestSuite() {
    delete work;
    work = nullptr;
  }

  // Runs every transcript of a document; the number run.
  static int run_examples(const std::string& name) {
    std::string doc = read_file(std::string(PALVANE_SOURCE_DIR) + "/" + name);
    EXPECT_FALSE(doc.empty()) << name << " cannot be read";
    std::vector<std::pair<std::string, std::string>> files;  // value files shown so far
    std::vector<std::string> unapplied;
    int transcripts = 0;
    for (const block& b : fenced_blocks(doc)) {
      std::string where = name + ":" + std::to_string(b.line);
      if (b.info.rfind("bms", 0) == 0) {
        std::string file = b.info.size() > 4 ? b.info.substr(4) : "";
        EXPECT_FALSE(file.empty()) << where << ": a value file needs a name";
        files.emplace_back(file, b.text);
        unapplied.push_back(file);
        continue;
      }
      if (b.info != "console") continue;
      ++transcripts;
      temp_dir dir({.prefix = "palvane-example"});
      for (const char* f : {"SAMPLE.DAT"})
        fs::copy_file(*work / ("sample/" + std::string(f)), dir / f);
      for (const char* f : {"@0102.BCF", "COMMON.INC"})
        fs::copy_file(std::string(PALVANE_SOURCE_DIR) + "/samples/" + f, dir / f);
      for (auto& [file, text] : files) dir.write(file, text);
      for (const command& c : commands_of(b.text)) {
        std::erase_if(unapplied,
                      [&](const std::string& f) { return c.shell.find(f) != std::string::npos; });
        EXPECT_EQ(run_in(dir.path(), *work / "bin", c.shell), c.output)
            << where << ": $ " << c.shell;
      }
    }
    for (const std::string& f : unapplied)
      ADD_FAILURE() << name << ": the value file " << f << " is shown but never used";
    return transcripts;
  }

  static temp_dir* work;
};
temp_dir* documents::work = nullptr;

TEST(fences, commands_outputs_and_continued_lines) {
  auto cmds = commands_of("$ a\n> b\nout 1\n> not a continuation\n$ c\n");
  ASSERT_EQ(cmds.size(), 2u);
  EXPECT_EQ(cmds[0].shell, "a\nb");
  EXPECT_EQ(cmds[0].output, "out 1\n> not a continuation\n");
  EXPECT_EQ(cmds[1].shell, "c");
  EXPECT_EQ(cmds[1].output, "");
  auto blocks = fenced_blocks("text\n```bms A.BMS\n$X 1\n```\n```console\n$ x\n```\n");
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].info, "bms A.BMS");
  EXPECT_EQ(blocks[0].text, "$X 1\n");
  EXPECT_EQ(blocks[1].line, 6);
}

TEST_F(documents, usage_examples_give_what_they_show) {
  EXPECT_GT(run_examples("docs/usage.md"), 0);
}

TEST_F(documents, bms_examples_give_what_they_show) {
  EXPECT_GT(run_examples("docs/bms.md"), 0);
}

// The README's picture of the first page is the screen the editor tests see.
TEST(readme, shows_the_first_page_as_it_is) {
  std::string golden =
      read_file(std::string(PALVANE_SOURCE_DIR) + "/tests/golden/first_screen.txt");
  ASSERT_FALSE(golden.empty());
  std::string picture;
  for (size_t at = 0, end; at < golden.size(); at = end + 1) {
    end = golden.find('\n', at);
    if (end == std::string::npos) end = golden.size();
    std::string line = golden.substr(at, end - at);
    line.erase(line.find_last_not_of(' ') + 1);
    picture += "    " + line + "\n";
  }
  EXPECT_NE(read_file(std::string(PALVANE_SOURCE_DIR) + "/README.md").find(picture),
            std::string::npos)
      << "README.md lacks, indented by four blanks:\n"
      << picture;
}

// The man page's examples, run as they stand on the sample: BOARD.DAT and
// A.DAT are the sample, B.DAT the image four settings apart, VALUES.BMS the
// sample's value file. Each ends with exit status 0, a comparison of images
// that differ with 1; the bound copy opens the editor, so it is run with /E-.
TEST_F(documents, man_page_examples_run_as_shown) {
  std::string page = read_file(std::string(PALVANE_SOURCE_DIR) + "/docs/palvane.1");
  temp_dir dir({.prefix = "palvane-man"});
  for (const char* f : {"BOARD.DAT", "A.DAT"}) fs::copy_file(*work / "sample/SAMPLE.DAT", dir / f);
  int status = -1;
  run_in(dir.path(), "", std::string("'") + PALVANE_MKSAMPLE + "' B.DAT --other", &status);
  ASSERT_EQ(status, 0);
  for (const char* f : {"@0102.BCF", "COMMON.INC"})
    fs::copy_file(std::string(PALVANE_SOURCE_DIR) + "/samples/" + f, dir / f);
  fs::copy_file(std::string(PALVANE_SOURCE_DIR) + "/samples/SAMPLE.BMS", dir / "VALUES.BMS");
  int run = 0;
  for (size_t at = page.find("\n.EX\n"); at != std::string::npos;
       at = page.find("\n.EX\n", at + 1)) {
    size_t end = page.find("\n.EE\n", at);
    ASSERT_NE(end, std::string::npos);
    std::string body = page.substr(at + 5, end - at - 4);
    for (size_t b = 0, e; (e = body.find('\n', b)) != std::string::npos; b = e + 1) {
      std::string line = body.substr(b, e - b);
      for (size_t x; (x = line.find("\\-")) != std::string::npos;) line.replace(x, 2, "-");
      for (size_t x; (x = line.find("\\&")) != std::string::npos;) line.erase(x, 2);
      if (line.empty()) continue;
      if (line == "./BOARD.EXE") line += " /E- >/dev/null";
      std::string out = run_in(dir.path(), *work / "bin", line, &status);
      int want = line.find("/C") != std::string::npos ? 1 : 0;
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == want) << line << "\n" << out;
      ++run;
    }
  }
  EXPECT_GE(run, 5);
}

TEST_F(documents, man_page_formats_without_warnings) {
  std::string page = std::string(PALVANE_SOURCE_DIR) + "/docs/palvane.1";
  int status = -1;
  std::string out = run_in(work->path(), "", "groff -man -ww -z '" + page + "'", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, "");
  // man adds its own checks where it is installed.
  if (run_in(work->path(), "", "command -v man >/dev/null", &status), status == 0) {
    out = run_in(work->path(), "", "MANWIDTH=80 man --warnings -l '" + page + "' 2>&1 >/dev/null",
                 &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(out, "");
  }
  std::string text = read_file(page);
  for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "KEYS", "FILES",
                              "EXIT STATUS", "EXAMPLES", "SEE ALSO"})
    EXPECT_TRUE(text.find(std::string("\n.SH ") + section + "\n") != std::string::npos ||
                text.find(std::string("\n.SH \"") + section + "\"\n") != std::string::npos)
        << "no section " << section;
}

}  // namespace
