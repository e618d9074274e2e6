#include "bind/bind.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bcf/bcffile.h"
#include "console/keys.h"
#include "image/file.h"
#include "messages/messages.h"
#include "support/alloc.h"
#include "support/util.h"
#include "testlib/elf_file.h"
#include "testlib/harness.h"
#include "testlib/temp_dir.h"
#include "testlib/tokens.h"

namespace pv {
namespace {

using testing::bound_records;
using testing::header_record;
using testing::minimal_elf;
using testing::record_bytes;
using testing::strings;
using testing::temp_dir;
using testing::test_run;
using testing::token_record;

// One run with a bind state over an executable of the test's making.
struct bind_run {
  test_run run;
  installed<bind_state> bind;
  temp_dir dir;

  // A batch run collects its messages for batch_text(); with batch false the questions and boxes
  // are answered by keys pushed beforehand.
  explicit bind_run(bool batch = true) : run(test_run::options{.batch = batch}) {
    bind->progname = "palvane";
    // Lets a bare name such as "board.bcf" be found in the temporary directory.
    the<file_name_state>().search_dir = dir.path();
  }
  // The executable: a small ELF file and what follows it.
  void exe(const std::string& behind, const std::string& content = minimal_elf()) {
    dir.write("EXE", content + behind);
    bind->own_exe = dir / "EXE";
  }
  std::string next() { return testing::next_token_text(); }
  strings rest() { return testing::rest_of_tokens(); }
  template <class F>
  std::string fatal_of(F&& f) {
    return testing::fatal_message_of(run, f);
  }
  // The bound description of the executable, opened as the driver opens it.
  uint16_t open_bound(std::string& name) {
    // Version 0 means that nothing is bound, and then no description is opened; callers assert the
    // version before they read tokens.
    uint16_t version = have_bound_data(name);
    if (version) open_bound_description("");
    return version;
  }
};

// ---- finding the header

TEST(HaveBoundData, TheHeaderDirectlyBehindTheContent) {
  // Used for the name limit: the record holds the two version bytes and 100 characters with no
  // NUL, and the name comes back as 99 of them, which is what hundred.substr(1) gives. The bytes
  // 02 01 read as 0x0102, low byte first.
  std::string hundred(100, 'n');
  struct {
    const char* what;
    std::string behind;
    uint16_t version;
    std::string name;
  } cases[] = {
      {"nothing behind", "", 0, ""},
      {"a header", header_record(0x0102, "BOARD.DAT"), 0x0102, "BOARD.DAT"},
      {"an old structure's header", header_record(0x0012, "OLD.DAT"), 0x0012, "OLD.DAT"},
      {"version 0", header_record(0, "BOARD.DAT"), 0, ""},
      {"other data first", "junk" + header_record(0x0102, "BOARD.DAT"), 0, ""},
      {"a word record first", token_record(REC_WORD, "PAGE"), 0, ""},
      {"a header too short for its version", record_bytes(REC_HEADER, "\x02"), 0, ""},
      {"a header cut off by the end of the file", header_record(0x0102, "B").substr(0, 50), 0, ""},
      {"a name without a NUL keeps 99 characters",
       record_bytes(REC_HEADER, std::string("\x02\x01", 2) + hundred), 0x0102, hundred.substr(1)},
      {"a header with only its version", record_bytes(REC_HEADER, "\x02\x01"), 0x0102, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh run for each case, so that an open reader or an allocation total can't carry over
    // from the case before.
    bind_run b;
    b.exe(c.behind);
    std::string name;
    EXPECT_EQ(have_bound_data(name), c.version);
    EXPECT_EQ(name, c.name);
    // Bound: the executable stays open for the records; else it is closed.
    EXPECT_EQ(b.bind->reader.exe != nullptr, c.version != 0);
    EXPECT_EQ(the<bcf_state>().bound != nullptr, c.version != 0);
    // The record buffer is allocated in the unbound cases too, so the total doesn't depend on what
    // was found.
    EXPECT_EQ(the<alloc_state>().alloc_totals[CAT_BOUND], RECORD_BUFFER_SIZE);
  }
}

// An executable that isn't ELF just counts as unbound, even with a valid header record in it,
// while one that can't be opened is fatal. The message shows progname, not the path that failed.
TEST(HaveBoundData, AFileThatIsNoElfOrNoFileAtAll) {
  bind_run b;
  b.exe(header_record(0x0102, "BOARD.DAT"), "#!/bin/sh\n");
  std::string name;
  EXPECT_EQ(have_bound_data(name), 0);
  b.bind->own_exe = b.dir / "missing";
  EXPECT_EQ(b.fatal_of([&] { have_bound_data(name); }),
            "Unable to open my own .EXE file 'palvane'!");
}

// ---- reading the records

TEST(BoundRecords, ABrokenRecordEndsTheDescriptionThere) {
  const std::string head = header_record(0x0102, "BOARD.DAT") + token_record(REC_WORD, "A");
  // The offset reported is where the faulty record starts, counted from the start of the file: the
  // 64 bytes of the minimal ELF file plus the header record and the word A. Every damaged case
  // puts its fault directly behind head, so one message serves them all.
  const size_t broken_at = 64 + head.size();
  const std::string at = std::to_string(broken_at);
  const std::string damaged =
      "Error: The bound description is damaged at offset " + at + "; it ends there.\n";
  // These sit on either side of the token limit. 99 characters and their NUL make 100 bytes and
  // are accepted; 100 characters and a NUL make 101 and are damage. 100 bytes without a NUL are
  // damage as well, so the length alone doesn't make a token record valid.
  std::string t99(99, 'w'), t100(100, 'w');
  struct {
    const char* what;
    std::string behind;
    strings tokens;
    std::string message;
  } cases[] = {
      {"whole records",
       token_record(REC_STRING, "s") + record_bytes(REC_END, ""),
       {"A", "s:s"},
       ""},
      {"the end record ends it",
       record_bytes(REC_END, "") + token_record(REC_WORD, "B"),
       {"A"},
       ""},
      {"a length of 2048", record_bytes(REC_WORD, std::string(2048, 'x')), {"A"}, damaged},
      {"the file ends inside the data",
       token_record(REC_WORD, "LONG").substr(0, 6),
       {"A"},
       damaged},
      {"the file ends inside the type and length", std::string("\x47\x19\x05", 3), {"A"}, damaged},
      {"no end record", "", {"A"}, damaged},
      {"a token record of 101 bytes", token_record(REC_WORD, t100), {"A"}, damaged},
      {"100 characters without their NUL", record_bytes(REC_WORD, t100), {"A"}, damaged},
      {"99 characters and a NUL",
       token_record(REC_WORD, t99) + record_bytes(REC_END, ""),
       {"A", t99},
       ""},
      {"a directive with data of its own",
       record_bytes(REC_IF, "x") + token_record(REC_WORD, "BOUND") + token_record(REC_WORD, "B") +
           record_bytes(REC_ENDIF, "") + record_bytes(REC_END, ""),
       {"A", "B"},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bind_run b;
    b.exe(head + c.behind);
    std::string name;
    ASSERT_EQ(b.open_bound(name), 0x0102);
    EXPECT_EQ(b.rest(), c.tokens);
    // The end is lasting: another read after it gives the end again. The exact comparison of the
    // text below also shows that this read adds no second message.
    EXPECT_EQ(b.next(), "<end>");
    EXPECT_EQ(b.run.batch_text(), c.message);
  }
}

// get_string has to look past "x" for a further string to join, and meets the broken record there;
// next() then arrives at the same place. The damage must be reported by one of them only.
TEST(BoundRecords, ALookaheadMeetingABrokenRecordSaysSoOnce) {
  bind_run b;
  b.exe(header_record(0x0102, "") + token_record(REC_WORD, "HELP") + token_record(REC_STRING, "x") +
        record_bytes(REC_STRING, std::string(2048, 'y')));
  std::string name;
  ASSERT_EQ(b.open_bound(name), 0x0102);
  EXPECT_EQ(b.next(), "HELP");
  EXPECT_STREQ(get_string(), "x");
  EXPECT_EQ(b.next(), "<end>");
  std::string text = b.run.batch_text();
  // The first and last place are equal if the word occurs once, but also if it never occurs, which
  // is why the next check is needed.
  EXPECT_EQ(text.find("damaged"), text.rfind("damaged")) << text;
  EXPECT_NE(text.find("damaged"), std::string::npos);
}

TEST(BoundRecords, AnUnknownRecordTypeIsFatal) {
  // A header record is accepted only at the start; among the tokens its type is as unknown as the
  // other two.
  for (uint16_t type : {uint16_t(0x1234), REC_HEADER, uint16_t(0x194D)}) {
    bind_run b;
    b.exe(header_record(0x0102, "") + token_record(REC_WORD, "A") + record_bytes(type, ""));
    std::string name;
    ASSERT_EQ(b.open_bound(name), 0x0102);
    // The type is checked when the record is reached, so opening succeeds and the word before it
    // is still delivered.
    EXPECT_EQ(b.next(), "A");
    char expected[40];
    std::snprintf(expected, sizeof expected, "Bad bound record type %04X", type);
    EXPECT_EQ(b.fatal_of([&] { b.next(); }), expected);
  }
}

// ---- binding

std::string records_of(const std::string& copy, size_t from) {
  // substr throws when the start lies beyond the end, so a copy that is too short gives an empty
  // string and a failed comparison instead.
  return copy.size() > from ? copy.substr(from) : "";
}

// Stands in for the write call in io() and fails as a full disk does, with -1 and ENOSPC, without
// taking a single byte.
ssize_t full_device(int, const void*, size_t) {
  errno = ENOSPC;
  return -1;
}

// Binds board.bcf into out, reading it as the description is read.
strings bind_board(bind_run& b, const std::string& out) {
  // The binding must begin before the description is opened, because the records are written while
  // its tokens are being read.
  begin_binding(out, "BOARD.DAT", 0x0102);
  open_bcf_file("board.bcf", "BCF");
  strings tokens;
  for (std::string t = b.next(); t != "<end>"; t = b.next()) {
    tokens.push_back(t);
    // A string's measuring lookahead comes first, and writes nothing.
    if (t == "HELP") tokens.push_back(get_string());
  }
  // Reading the last token doesn't write the end record, so the caller does. It has to come before
  // end_binding, after which the binding pointer is null.
  the<bcf_state>().binding->write_record(REC_END, nullptr, 0);
  end_binding();
  return tokens;
}

// Holds an executable with data behind its content, a distinctive mode and time, and a description
// with an include file, so that a copy can be checked for what it keeps and what it drops.
struct binding : ::testing::Test {
  bind_run b;
  std::string content = testing::elf_of_size(200);

  void SetUp() override {
    // Data behind the content is not copied: the records follow the content.
    b.exe("not copied", content);
    ::chmod(b.bind->own_exe.c_str(), 0750);
    // UTIME_OMIT leaves the access time alone; only the modification time is set, with nanoseconds
    // so that a copy rounded to seconds would be noticed.
    struct timespec times[2] = {{0, UTIME_OMIT}, {981173106, 123456789}};
    ::utimensat(AT_FDCWD, b.bind->own_exe.c_str(), times, 0);
    b.dir.write("board.bcf", "A 'x' ; a comment\n@part\nHELP 'y' 'z' B\n");
    b.dir.write("part.inc", "#IF BOUND\nP\n#ELSE\nQ\n#ENDIF\n");
  }
  // The pv:: is needed: inside the class the plain name finds this one-argument member and hides
  // the function outside.
  strings bind_board(const std::string& out) { return pv::bind_board(b, out); }
  std::set<std::string> entries() { return b.dir.entries(); }
};

TEST_F(binding, TheCopyIsTheContentThenEveryTokenOnce) {
  // BOUND is not set while binding, so the reader sees Q and not P. The two strings after HELP
  // come back from get_string as one, joined by \s.
  EXPECT_EQ(bind_board(b.dir / "OUT.EXE"), (strings{"A", "s:x", "Q", "HELP", "y\\sz", "B"}));
  std::string copy = b.dir.read("OUT.EXE");
  ASSERT_GE(copy.size(), content.size());
  EXPECT_EQ(copy.substr(0, content.size()), content);
  // Both branches of the #IF are recorded, with the directives, so the choice is made again when
  // the copy is read. The comment and the @part line leave no record, and 'y' and 'z' stay two
  // records although get_string joined them.
  std::string expected =
      header_record(0x0102, "BOARD.DAT") + token_record(REC_WORD, "A") +
      token_record(REC_STRING, "x") + record_bytes(REC_IF, "") + token_record(REC_WORD, "BOUND") +
      token_record(REC_WORD, "P") + record_bytes(REC_ELSE, "") + token_record(REC_WORD, "Q") +
      record_bytes(REC_ENDIF, "") + token_record(REC_WORD, "HELP") + token_record(REC_STRING, "y") +
      token_record(REC_STRING, "z") + token_record(REC_WORD, "B") + record_bytes(REC_END, "");
  EXPECT_EQ(records_of(copy, content.size()), expected);

  struct stat st;
  ASSERT_EQ(::stat((b.dir / "OUT.EXE").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  EXPECT_EQ(st.st_mtim.tv_sec, 981173106);
  EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
  EXPECT_EQ(the<bcf_state>().binding, nullptr);
  // The exact set also shows that no working file is left beside the copy.
  EXPECT_EQ(entries(), (std::set<std::string>{"EXE", "OUT.EXE", "board.bcf", "part.inc"}));

  // The copy, as its own executable, is bound and takes the BOUND branch.
  bind_run copy_run;
  copy_run.bind->own_exe = b.dir / "OUT.EXE";
  std::string name;
  ASSERT_EQ(copy_run.open_bound(name), 0x0102);
  EXPECT_EQ(name, "BOARD.DAT");
  EXPECT_EQ(copy_run.next(), "A");
  EXPECT_EQ(copy_run.next(), "s:x");
  EXPECT_EQ(copy_run.next(), "P");
  EXPECT_EQ(copy_run.next(), "HELP");
  EXPECT_STREQ(get_string(), "y\\sz");
  EXPECT_EQ(copy_run.rest(), strings{"B"});
  EXPECT_EQ(copy_run.run.batch_text(), "");
}

TEST(Binding, CopiesWithWhateverBufferCanBeHad) {
  // The content is larger than the buffers, so that they are filled many times.
  std::string content = testing::elf_of_size(70001);
  // The first 120 bytes, a 64-byte ELF header and one 56-byte program header, stay as they are,
  // since the end of the content is worked out from them. The rest gets a changing pattern: byte
  // 120 becomes 840 mod 256 = 72.
  for (size_t i = 64 + 56; i < content.size(); ++i) content[i] = char(i * 7);
  for (size_t largest : {size_t(0), size_t(99), size_t(1000), COPY_BUFFER_SIZE}) {
    SCOPED_TRACE(largest);
    bind_run b;
    b.exe("", content);
    b.dir.write("board.bcf", "A\n");
    // Static, because the lambda captures nothing and can still use a static local.
    static size_t limit;
    limit = largest;
    the<alloc_state>().refuse = [](size_t size, int category) {
      // With a limit of 0 every temporary buffer of at least one byte is refused, and the copy
      // must still come out whole; with 99 or 1000 only larger requests fail.
      return category == CAT_TEMPORARY && size > limit;
    };
    EXPECT_EQ(b.run.exit_code_of([&] { bind_board(b, b.dir / "OUT.EXE"); }), -1)
        << b.run.batch_text();
    the<alloc_state>().refuse = nullptr;
    std::string copy = b.dir.read("OUT.EXE");
    // EXPECT_TRUE on the comparison keeps a mismatch from printing both 70001-byte strings.
    EXPECT_TRUE(copy.substr(0, content.size()) == content);
    EXPECT_EQ(records_of(copy, content.size()), header_record(0x0102, "BOARD.DAT") +
                                                    token_record(REC_WORD, "A") +
                                                    record_bytes(REC_END, ""));
    EXPECT_EQ(the<alloc_state>().alloc_totals[CAT_TEMPORARY], 0u);
  }
}

TEST_F(binding, AnExistingFileIsReplacedOnlyWhenTheUserSaysSo) {
  b.dir.write("OUT.EXE", "old copy");
  // Nobody was asked in batch mode: the message says what became of the file.
  EXPECT_EQ(b.fatal_of([&] { bind_board(b.dir / "out.exe"); }),
            "File " + b.dir / "OUT.EXE" + " already exists.  Not replaced.");
  EXPECT_EQ(b.dir.read("OUT.EXE"), "old copy");
  EXPECT_EQ(entries(), (std::set<std::string>{"EXE", "OUT.EXE", "board.bcf", "part.inc"}));

  // Asked in a terminal and answered no.
  bind_run asked(false);
  asked.exe("", content);
  asked.dir.write("OUT.EXE", "old copy");
  asked.run.con().push_keys({key_for_char('n'), KC_ENTER});
  EXPECT_EQ(asked.fatal_of([&] { begin_binding(asked.dir / "OUT.EXE", "BOARD.DAT", 0x0102); }),
            "Cancelled by operator");
  EXPECT_EQ(asked.run.con().keys_left(), 0u);
  EXPECT_EQ(asked.dir.read("OUT.EXE"), "old copy");
}

TEST_F(binding, WhatCannotBeBoundCreatesNothing) {
  b.dir.write("BOARD.EXE", "the image");
  read_image(b.dir / "BOARD.EXE");
  b.dir.make_dir("ro");
  ::chmod((b.dir / "ro").c_str(), 0555);
  const std::string name100(96, 'n');
  struct {
    const char* what;
    std::string out;
    std::string image;
    uint16_t version;
    bool unprivileged;
    std::string message;
  } cases[] = {
      {"no such directory", b.dir / "none/OUT.EXE", "BOARD.EXE", 0x0102, false,
       "Can't create new file '" + b.dir / "none/OUT.EXE" + "'.\\nNo such file or directory."},
      {"a read-only folder, named in other letter case", b.dir / "RO/OUT.EXE", "BOARD.EXE", 0x0102,
       true, "Can't create new file '" + b.dir / "ro/OUT.EXE" + "'.\\nThe folder is read-only."},
      {"version 0", b.dir / "OUT.EXE", "BOARD.EXE", 0, false,
       "A structure of version 0 can't be bound; " + b.dir / "OUT.EXE" + " was not created."},
      {"the image being edited", b.dir / "board.exe", "BOARD.EXE", 0x0102, false,
       "Can't create new file '" + b.dir / "BOARD.EXE" + "'; it is the binary file being edited."},
      {"an image name past the header's room", b.dir / "OUT.EXE", name100 + ".DAT", 0x0102, false,
       "The name of the binary file has 100 characters; a bound copy keeps at most 99, so " +
           b.dir / "OUT.EXE" + " was not created."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string message;
    {
      std::optional<testing::as_unprivileged> user;
      if (c.unprivileged) {
        user.emplace();
        if (!user->ok()) continue;  // root passes the folder's bits
      }
      message = b.fatal_of([&] { begin_binding(c.out, c.image, c.version); });
    }
    EXPECT_EQ(message, c.message);
    EXPECT_EQ(entries(),
              (std::set<std::string>{"BOARD.EXE", "EXE", "board.bcf", "part.inc", "ro"}));
    EXPECT_TRUE(b.dir.entries("ro").empty());
    EXPECT_EQ(b.dir.read("BOARD.EXE"), "the image");
  }
  b.bind->own_exe = b.dir / "missing";
  EXPECT_EQ(b.fatal_of([&] { begin_binding(b.dir / "OUT.EXE", "BOARD.EXE", 0x0102); }),
            "Unable to open my own .EXE file 'palvane'!");
  EXPECT_EQ(entries(), (std::set<std::string>{"BOARD.EXE", "EXE", "board.bcf", "part.inc", "ro"}));
}

// A full disk while the content is copied, or when the records are flushed
// at the end: no copy, and an old file of the name untouched.
TEST(BindingOnAFullDisk, LeavesNoHalfWrittenCopy) {
  for (size_t size : {size_t(200), size_t(300000)}) {
    for (bool old_file : {false, true}) {
      SCOPED_TRACE(std::to_string(size) + (old_file ? ", over an old file" : ""));
      // With a terminal, so that the replace question can be answered.
      bind_run b(false);
      b.exe("", testing::elf_of_size(size));
      b.dir.write("board.bcf", "A 'x' B\n");
      if (old_file) {
        b.dir.write("OUT.EXE", "old copy");
        b.run.con().push_key(key_for_char('y'));
      }
      b.run.con().push_key(KC_ENTER);  // for the fatal error box
      io_calls saved = io();
      io().write = full_device;
      std::string message = b.fatal_of([&] {
        begin_binding(b.dir / "OUT.EXE", "BOARD.DAT", 0x0102);
        open_bcf_file("board.bcf", "BCF");
        b.rest();
        the<bcf_state>().binding->write_record(REC_END, nullptr, 0);
        end_binding();
      });
      io() = saved;
      EXPECT_EQ(message,
                "Can't create new file '" + b.dir / "OUT.EXE" + "'.\\nNo space left on device.");
      EXPECT_EQ(b.run.con().keys_left(), 0u);
      std::set<std::string> expected{"EXE", "board.bcf"};
      if (old_file) expected.insert("OUT.EXE");
      EXPECT_EQ(b.dir.entries(), expected);
      EXPECT_EQ(b.dir.read("OUT.EXE"), old_file ? "old copy" : "");
      EXPECT_EQ(the<bcf_state>().binding, nullptr);
    }
  }
}

}  // namespace
}  // namespace pv
