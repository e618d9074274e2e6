// Faults at every file call of a whole batch run, one after another: /A on
// the sample and /B into a new copy. Each run ends saved in full, or with
// the failing operation's own message and the files as they were.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "driver/run_batch.h"
#include "image/write.h"
#include "testlib/answering_console.h"
#include "testlib/elf_file.h"
#include "testlib/fault_seam.h"
#include "testlib/sample.h"

namespace pv {
namespace {

namespace fs = std::filesystem;
using testing::fault_plan;
using testing::fault_seam;

// A file that cannot be opened reads as an empty string; whether it exists is checked through
// entries().
std::string read(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
// The file is closed at the end of the statement, so no late write can disturb a time that
// set_old_time gives it next.
void write(const std::string& name, const std::string& text) {
  std::ofstream(name, std::ios::binary) << text;
}

// The nanoseconds are not zero, so a save that carried over whole seconds only would fail
// same_time.
constexpr timespec OLD_TIME{1234567890, 987654321};

// The inode tells an untouched file from one replaced by another with equal content and time.
struct file_facts {
  std::string content;
  ino_t inode = 0;
  timespec mtime{};
};
file_facts facts_of(const std::string& name) {
  struct stat st {};
  // A missing file gives the defaults, empty content and inode 0, without failing the test: batch
  // binding asks about a SAMPLE.EXE that is not there yet.
  if (::stat(name.c_str(), &st) != 0) return {};
  return {read(name), st.st_ino, st.st_mtim};
}
bool same_time(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

std::string base_name(const std::string& path) {
  return fs::path(path).filename().string();
}

// The sample in a directory of its own, which the test works in; the stamp
// from a fixed moment, so that every saved image is the same.
class fault_sweep : public testing::in_sample_folder<::testing::TestWithParam<int>> {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(in_sample_folder::SetUp());
    // Several buffers of values, so that reads fail in the middle too.
    std::string values = "$BootDelay 9\r\n$MemTest Thorough\r\n";
    while (values.size() < 10000) values += "; a line of no entry\r\n";
    // The last entry stands behind all the filler, so a run that lost the tail of the file without
    // a word would give another image than the clean run.
    write("values.bms", values + "$SignOn From the sweep\r\n");
    // The mode set next, 0751, is not one a new file usually gets, so the binding test can see
    // that the copy took its bits from here.
    write("EXE", testing::elf_of_size(20000));
    ::chmod("EXE", 0751);
    set_local_time_source(testing::march_1995);
  }
  void TearDown() override {
    // Undoes the call in SetUp, since the time source is not part of the fixture and would stay
    // set for later tests.
    set_local_time_source(nullptr);
    in_sample_folder::TearDown();
  }
  void set_old_time(const std::string& name) {
    timespec times[2] = {OLD_TIME, OLD_TIME};
    // A failed assertion returns from this function only, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    ASSERT_EQ(::utimensat(AT_FDCWD, name.c_str(), times, 0), 0);
  }
  std::set<std::string> entries() {
    std::set<std::string> names;
    // A temporary file left behind shows up here as an extra name.
    for (auto& e : fs::directory_iterator(dir_)) names.insert(e.path().filename().string());
    return names;
  }
  // The file a call was about, as the sweep names it.
  std::string file_of(const std::string& path) {
    // Generated names are folded into fixed labels, so that failures from many runs gather in one
    // set that can be compared with a written list.
    if (path == "." || fs::path(path) == dir_) return "<dir>";
    std::string base = base_name(path);
    if (base.starts_with(".palvane-")) return "<temp>";
    if (base.starts_with("#")) return "<unnamed>";
    return base;
  }
  // The directory's flush comes after the rename: the new file is in place.
  bool after_rename(const fault_seam::failure& f) {
    // The kind is needed beside the path, because opening the directory can fail too, and that
    // happens before anything is replaced.
    return f.kind == testing::IO_FSYNC && fs::path(f.path) == dir_;
  }
};

const std::set<std::string> SAMPLE_FILES{"@0102.BCF", "COMMON.INC", "EXE", "SAMPLE.DAT",
                                         "values.bms"};

TEST_P(fault_sweep, apply_saves_whole_or_says_what_failed) {
  const int err = GetParam();
  ASSERT_NO_FATAL_FAILURE(set_old_time("SAMPLE.DAT"));
  const file_facts old = facts_of("SAMPLE.DAT");
  // The run without a fault gives the image every saved run must give.
  testing::run_result clean =
      testing::run_batch({"palvane", "SAMPLE.DAT", "/Avalues"}, {.own_exe = "EXE"});
  ASSERT_EQ(clean.code, 0) << clean.err;
  const std::string saved_image = read("SAMPLE.DAT");
  // Were the two equal, an image left unsaved would pass for a saved one in the sweep.
  ASSERT_NE(saved_image, old.content);

  std::set<std::string> failed_files;
  int cases = 0;
  // A single fault hits the call at p.at alone; a persistent one hits the calls after it too, so
  // the clean-up has to cope with errors as well.
  for (bool persistent : {false, true}) {
    fault_plan plan{.persistent = persistent, .err = err};
    cases += testing::sweep(plan, [&](const fault_plan& p) {
      write("SAMPLE.DAT", old.content);
      ASSERT_NO_FATAL_FAILURE(set_old_time("SAMPLE.DAT"));
      // Taken anew for each run: a save by rename gives the image another inode, so the one in old
      // no longer holds.
      const file_facts before = facts_of("SAMPLE.DAT");
      testing::run_result r;
      {
        // The seam ends with this block, before the checks, so the test's own reads meet no
        // faults. The failures it recorded are read after it is gone.
        fault_seam seam(p);
        r = testing::run_batch({"palvane", "SAMPLE.DAT", "/Avalues"}, {.own_exe = "EXE"});
      }
      // The plan named a call that the run never reached, so the run must match the clean one.
      if (fault_seam::failures().empty()) {
        EXPECT_EQ(r.code, 0) << r.err;
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole images.
        EXPECT_TRUE(read("SAMPLE.DAT") == saved_image);
        return;
      }
      // A persistent fault fails several calls; the first one decides which message is expected.
      const fault_seam::failure f = fault_seam::first();
      const std::string file = file_of(f.path);
      SCOPED_TRACE(::testing::Message() << (persistent ? "from" : "at") << " call " << p.at << ": "
                                        << testing::kind_name(f.kind) << " " << file);
      failed_files.insert(testing::kind_name(f.kind) + (" " + file));
      EXPECT_EQ(entries(), SAMPLE_FILES);
      const file_facts after = facts_of("SAMPLE.DAT");
      if (after_rename(f)) {
        EXPECT_EQ(r.code, 0) << r.err;
        // A failed flush of the directory is not reported: the text is that of the clean run, and
        // the exit code is 0.
        EXPECT_EQ(r.err, clean.err);
        EXPECT_TRUE(after.content == saved_image);
        // A saved image carries the time of the file it replaced, so OLD_TIME is expected here as
        // well as after a failed run.
        EXPECT_TRUE(same_time(after.mtime, OLD_TIME));
        return;
      }
      std::string message;
      const std::string reason = std::strerror(err);
      // The named files come before the general read case, which would otherwise take them. The
      // executable's message gives no reason, and the values file is named in upper case. The last
      // branch takes write, fsync, linkat, close and rename.
      if (f.kind == testing::IO_READ && file == "EXE")
        message = "Unable to open my own .EXE file 'palvane'!";
      else if (f.kind == testing::IO_READ && file == "SAMPLE.DAT")
        message = "Unable to read binary file SAMPLE.DAT: " + reason;
      else if (f.kind == testing::IO_READ && file == "values.bms")
        message = "Unable to read BMS file VALUES.BMS: " + reason;
      else if (f.kind == testing::IO_READ && file == "COMMON.INC")
        message =
            "Unable to read file COMMON: " + reason;  // named as the INCLUDE statement names it
      else if (f.kind == testing::IO_READ)
        message = "Unable to read file " + file + ": " + reason;
      else if (f.kind == testing::IO_OPEN)
        message = std::string("Unable to open SAMPLE.DAT for saving: ") + std::strerror(err);
      else
        message = std::string("Unable to write to SAMPLE.DAT: ") + std::strerror(err);
      EXPECT_EQ(r.code, 3);
      EXPECT_EQ(r.err, "Fatal error: " + message + "\n");
      EXPECT_TRUE(after.content == before.content);
      // Equal content is not enough: the same inode shows that the old file was never swapped out.
      EXPECT_EQ(after.inode, before.inode);
      EXPECT_TRUE(same_time(after.mtime, OLD_TIME));
    });
  }
  RecordProperty("faulted_runs", cases);
  // Every file the run reads, and every call of the save, met a fault.
  EXPECT_EQ(failed_files,
            (std::set<std::string>{"read EXE", "read SAMPLE.DAT", "read @0102.BCF",
                                   "read COMMON.INC", "read values.bms", "open <dir>",
                                   "write <unnamed>", "fsync <unnamed>", "linkat <temp>",
                                   "close <unnamed>", "rename SAMPLE.DAT", "fsync <dir>"}));
}

// What a failed /B run must say about a fault at this file: the lines of
// the message.
std::vector<std::string> bind_message(unsigned kind, const std::string& file, int err) {
  const std::string reason = std::strerror(err);
  if (kind == testing::IO_READ && file == "EXE")
    return {"Unable to open my own .EXE file 'palvane'!"};
  if (kind == testing::IO_READ && file == "SAMPLE.DAT")
    return {"Unable to read binary file SAMPLE.DAT: " + reason};
  if (kind == testing::IO_READ && file == "COMMON.INC")
    return {"Unable to read file COMMON: " + reason};
  if (kind == testing::IO_READ) return {"Unable to read file " + file + ": " + reason};
  // Every other kind, the open of the directory included, gives these two lines, with the system's
  // reason on the second and a full stop after it.
  return {"Can't create new file 'SAMPLE.EXE'.", std::string(std::strerror(err)) + "."};
}

// A new copy without a terminal, and over an old copy with one (where the
// replace question is answered Yes and each device error Fail).
TEST_P(fault_sweep, binding_makes_the_whole_copy_or_none) {
  const int err = GetParam();
  // The copy takes its time from EXE, so this has to come before the clean run that makes the
  // reference copy.
  ASSERT_NO_FATAL_FAILURE(set_old_time("EXE"));
  const file_facts image = facts_of("SAMPLE.DAT");
  testing::run_result clean =
      testing::run_batch({"palvane", "SAMPLE.DAT", "/Bsample"}, {.own_exe = "EXE"});
  ASSERT_EQ(clean.code, 0) << clean.err;
  const file_facts copy = facts_of("SAMPLE.EXE");
  // The copy is the 20000 bytes of EXE with the bound records added, so it must be longer.
  ASSERT_GT(copy.content.size(), 20000u);
  struct stat st {};
  ASSERT_EQ(::stat("SAMPLE.EXE", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0751u);  // the executable's bits
  EXPECT_TRUE(same_time(copy.mtime, OLD_TIME));
  const std::string old_copy = "an old copy";

  std::set<std::string> failed_files;
  int cases = 0;
  for (bool terminal : {false, true}) {
    for (bool persistent : {false, true}) {
      fault_plan plan{.persistent = persistent, .err = err};
      cases += testing::sweep(plan, [&](const fault_plan& p) {
        // Removing a missing file is no error, so this also works after a run that made no copy.
        fs::remove("SAMPLE.EXE");
        std::set<std::string> files = SAMPLE_FILES;
        if (terminal) {
          write("SAMPLE.EXE", old_copy);
          ASSERT_NO_FATAL_FAILURE(set_old_time("SAMPLE.EXE"));
          files.insert("SAMPLE.EXE");
        }
        // Holds only defaults in batch mode, where no old copy exists; it is compared in the
        // terminal case alone.
        const file_facts before = facts_of("SAMPLE.EXE");
        testing::answering_console con;
        int code;
        std::string err_text;
        {
          fault_seam seam(p);
          if (terminal) {
            code = run_program({"palvane", "SAMPLE.DAT", "/Bsample"}, con, {.own_exe = "EXE"});
          } else {
            testing::run_result r =
                testing::run_batch({"palvane", "SAMPLE.DAT", "/Bsample"}, {.own_exe = "EXE"});
            code = r.code;
            // Filled in batch mode only. With a terminal the messages are on the screens that con
            // keeps.
            err_text = r.err;
          }
        }
        if (fault_seam::failures().empty()) {
          EXPECT_EQ(code, 0) << err_text;
          EXPECT_TRUE(facts_of("SAMPLE.EXE").content == copy.content);
          return;
        }
        const fault_seam::failure f = fault_seam::first();
        const std::string file = file_of(f.path);
        SCOPED_TRACE(::testing::Message()
                     << (terminal ? "terminal, " : "batch, ") << (persistent ? "from" : "at")
                     << " call " << p.at << ": " << testing::kind_name(f.kind) << " " << file);
        failed_files.insert(testing::kind_name(f.kind) + (" " + file));
        const file_facts after = facts_of("SAMPLE.EXE");
        EXPECT_TRUE(facts_of("SAMPLE.DAT").content == image.content);
        if (after_rename(f)) {
          EXPECT_EQ(code, 0) << err_text;
          EXPECT_TRUE(after.content == copy.content);
          EXPECT_TRUE(same_time(after.mtime, OLD_TIME));
          // In batch mode the new copy now belongs to the expected names; with a terminal it is in
          // the set already and nothing changes.
          files.insert("SAMPLE.EXE");
          EXPECT_EQ(entries(), files);
          return;
        }
        EXPECT_EQ(code, 3);
        const std::vector<std::string> lines = bind_message(f.kind, file, err);
        if (terminal) {
          // A failed open of the directory ends the run without a question. Other device errors
          // ask exactly once, even when the fault persists, and the answer Fail ends the run.
          EXPECT_EQ(con.device_questions(), f.kind == testing::IO_OPEN ? 0 : 1);
          for (const std::string& line : lines)
            EXPECT_NE(con.screens_asked_on().find(line), std::string::npos)
                << con.screens_asked_on();
        } else {
          // These are 12 characters, so the length test below is false for the first line alone:
          // it follows a space, and the second a line break, as in "Fatal error: Can't create new
          // file 'SAMPLE.EXE'." with the reason beneath.
          std::string message = "Fatal error:";
          for (const std::string& line : lines)
            message += (message.size() > 12 ? "\n" : " ") + line;
          EXPECT_EQ(err_text, message + "\n");
        }
        // After a failure, batch mode must leave no SAMPLE.EXE at all, and a terminal run just the
        // old one.
        EXPECT_EQ(entries(), files);
        if (terminal) {
          EXPECT_EQ(after.content, old_copy);
          EXPECT_EQ(after.inode, before.inode);
          EXPECT_TRUE(same_time(after.mtime, OLD_TIME));
        }
      });
    }
  }
  RecordProperty("faulted_runs", cases);
  // Gathered over all four combinations of terminal and persistence. The values file is absent
  // because /B is run without /A, and the rename is now onto the copy.
  EXPECT_EQ(failed_files, (std::set<std::string>{
                              "read EXE", "read SAMPLE.DAT", "read @0102.BCF", "read COMMON.INC",
                              "open <dir>", "write <unnamed>", "fsync <unnamed>", "linkat <temp>",
                              "close <unnamed>", "rename SAMPLE.EXE", "fsync <dir>"}));
}

// Each error number goes through both tests as a full sweep of its own.
INSTANTIATE_TEST_SUITE_P(device_errors, fault_sweep, ::testing::ValuesIn(testing::DEVICE_ERRORS));

}  // namespace
}  // namespace pv
