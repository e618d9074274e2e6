#include "bcf/bcffile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bcf/state.h"
#include "image/file.h"
#include "image/members.h"
#include "messages/messages.h"
#include "model/model.h"
#include "screen/field.h"
#include "support/alloc.h"
#include "support/util.h"
#include "testlib/harness.h"
#include "testlib/temp_dir.h"
#include "testlib/tokens.h"

namespace pv {
namespace {

using pv::testing::temp_dir;
using pv::testing::test_run;
using testing::strings;

// The defaulted comparison covers both fields, so a whole vector of records can be checked with
// one EXPECT_EQ.
struct record {
  uint16_t type;
  std::string data;  // as written, the NUL included
  bool operator==(const record&) const = default;
};

// Copies length bytes instead of stopping at a NUL, so the terminator stays visible to the tests
// and a record outlives the caller's buffer.
struct memory_sink : record_sink {
  std::vector<record> records;
  void write_record(uint16_t type, const void* data, uint16_t length) override {
    records.push_back({type, std::string(static_cast<const char*>(data), length)});
  }
};

// Serves records as the executable's bound records would, then REC_END.
struct memory_source : bound_source {
  std::vector<record> records;
  size_t next = 0;
  // Hands out the record at next and moves on. The text is emptied first, so REC_END and records
  // without data leave an empty token, and reading past the last record keeps returning REC_END.
  uint16_t read_bound_token(char* text) override {
    text[0] = 0;
    if (next >= records.size()) return REC_END;
    const record& r = records[next++];
    // Copying from c_str() stops at the first NUL, so data with and without a stored terminator
    // gives the same token. strncpy leaves no terminator when the source fills the space, hence
    // the explicit one after it.
    std::strncpy(text, r.data.c_str(), TOKEN_SIZE - 1);
    text[TOKEN_SIZE - 1] = 0;
    return r.type;
  }
  // A position is the index of the record to be read next, so passing it back to seek_bound
  // delivers that same record again.
  uint64_t bound_position() override { return next; }
  void seek_bound(uint64_t position) override { next = size_t(position); }
};

// Appends the NUL as a real character of the std::string: word("PAGE") holds five bytes, as the
// binder is expected to write them.
record word(const std::string& text) {
  return {REC_WORD, text + '\0'};
}

// The data is empty, without even a NUL, which is how a directive differs from a word record with
// empty text.
record directive(uint16_t type) {
  return {type, ""};
}

// One run with a scratch directory that the file search looks in.
struct reader {
  // Members are constructed in this order, so the run exists before the constructor body touches
  // the shared state, and it is destroyed last.
  test_run run{test_run::options{.batch = true}};
  temp_dir dir;
  // The image state keeps a raw pointer into this vector, so it must not be resized except through
  // use_image, which sets the pointer and the length again.
  std::vector<uint8_t> image;

  reader() { set_search_dir(dir.path()); }
  void file(const std::string& name, const std::string& text) { dir.write(name, text); }
  void open(const std::string& text) {
    file("main.bcf", text);
    open_bcf_file("main.bcf", "BCF");
  }
  void use_image(size_t size) {
    image.assign(size, 0);
    the_image().image_buf = image.data();
    the_image().image_length = uint32_t(size);
  }
  member* add_member(const char* name, unsigned size, uint32_t value) {
    member* m = create_new_member(name, size);
    put_member_value(m, value);
    return m;
  }
  std::string next() { return testing::next_token_text(); }
  strings rest() { return testing::rest_of_tokens(); }
  template <class F>
  std::string fatal_of(F&& f) {
    return testing::fatal_message_of(run, f);
  }
  uint32_t total(int category) { return allocated_total(category); }
};

// ---- tokens

TEST(TokenReader, SplitsTextIntoTokens) {
  struct row {
    const char* text;
    strings tokens;
  };
  // Strings carry the prefix "s:" to tell them from words. A dot or underscore stays inside a
  // word, while a leading underscore is a token of its own. A minus sign splits off too, so -5 is
  // two tokens. An unclosed string stops at its line end, and a semicolon begins a comment except
  // inside a string.
  const row rows[] = {
      {"$Boot_Delay", {"$", "Boot_Delay"}},
      {"$ Boot_Delay", {"$", "Boot_Delay"}},
      {"_x", {"_", "x"}},
      {"a,b", {"a", "b"}},
      {"a.b_c(d)&e", {"a.b_c", "(", "d", ")", "&", "e"}},
      {"x\x1Ay\t\r\n\v\fz", {"x", "y", "z"}},
      {"\"it's\"", {"s:it's"}},
      {"'say \"hi\"'", {"s:say \"hi\""}},
      {"\"open\nnext", {"s:open", "next"}},
      {"ab\"cd\"ef", {"ab", "s:cd", "ef"}},
      {"\"\"", {"s:"}},
      {"PAGE ; a comment \"x\nEND", {"PAGE", "END"}},
      {"\"a;b\" ;c", {"s:a;b"}},
      {"1Ch 0FFh -5", {"1Ch", "0FFh", "-", "5"}},
      {"last", {"last"}},
      {"", {}},
      {"  ; only a comment", {}},
  };
  for (const row& r : rows) {
    reader rd;
    rd.open(r.text);
    EXPECT_EQ(rd.rest(), r.tokens) << r.text;
    // rest() has already met the end once, so this is a second read past it.
    EXPECT_EQ(rd.next(), "<end>") << "the end stays the end";
  }
}

TEST(TokenReader, TokenTextHoldsNinetyNineCharacters) {
  // Runs once with bare words and once with quoted strings, as both have the same limit.
  for (const char* quote : {"", "\""}) {
    reader rd;
    // The first token just fits with 99 characters and the second is one too long. Nothing fails
    // until the second is read, and the message shows its first 99 characters.
    rd.open(quote + std::string(99, 'w') + quote + " " + quote + std::string(100, 'v') + quote);
    EXPECT_EQ(rd.next(), (*quote ? "s:" : "") + std::string(99, 'w'));
    std::string message = rd.fatal_of([&] { rd.next(); });
    EXPECT_EQ(message.rfind("Syntax error (" + std::string(99, 'v') + ") on line 1 of main.bcf", 0),
              0u)
        << message;
  }
}

TEST(TokenReader, LongLinesAreReadInPiecesThatCountAsLines) {
  reader rd;
  // 300 characters: a piece of 255 and one of 46 (with the line end).
  rd.open(";" + std::string(299, 'c') + "\nNEXT\n");
  EXPECT_EQ(rd.next(), "NEXT");
  EXPECT_EQ(the<bcf_state>().live.line_number, 3);
}

TEST(TokenReader, ADosLineEndIsOneLineEnd) {
  reader rd;
  // 254 characters and CR LF make one line; an unclosed string ends before the CR.
  rd.open(";" + std::string(253, 'c') + "\r\nHELP \"open\r\nNEXT a\rb\r");
  EXPECT_EQ(rd.next(), "HELP");
  EXPECT_EQ(rd.next(), "s:open");
  EXPECT_EQ(the<bcf_state>().live.line_number, 2u);
  EXPECT_EQ(rd.rest(), (strings{"NEXT", "a", "b"}));
  // A lone CR separates a from b but does not count as a line end, so the third line stays the
  // last.
  EXPECT_EQ(the<bcf_state>().live.line_number, 3u);
}

TEST(TokenReader, LineNumbersCountPastSixteenBits) {
  reader rd;
  rd.open(std::string(70011, '\n') + "BAD");
  EXPECT_EQ(rd.next(), "BAD");
  std::string message = rd.fatal_of([] { PV_SYNTAX_ERROR(); });
  EXPECT_EQ(message.rfind("Syntax error (BAD) on line 70012 of main.bcf", 0), 0u) << message;
}

TEST(TokenReader, UngetDeliversTheSameTokenAgain) {
  reader rd;
  rd.open("one \"two\" three");
  EXPECT_EQ(rd.next(), "one");
  EXPECT_EQ(rd.next(), "s:two");
  // The pushed-back token keeps its text and its kind: it comes back as a string, not as a word.
  unget_token();
  EXPECT_EQ(rd.next(), "s:two");
  EXPECT_STREQ(current_token(), "two");
  EXPECT_EQ(rd.rest(), strings{"three"});
}

TEST(TokenReader, MatchKeywordIgnoresCaseAndConsumesTheToken) {
  // The entry with the null name ends the table. Several spellings may share a value, and 0 has to
  // stay free because it reports that nothing matched.
  const keyword table[] = {{1, "WORD"}, {1, "WORDS"}, {2, "BYTE"}, {0, nullptr}};
  reader rd;
  rd.open("words Byte wOrD other next");
  EXPECT_EQ(match_keyword(table), 1);
  EXPECT_EQ(match_keyword(table), 2);
  EXPECT_EQ(match_keyword(table), 1);
  // A token that matches nothing is consumed as well: it stays readable through current_token(),
  // and the next read goes past it.
  EXPECT_EQ(match_keyword(table), 0);
  EXPECT_STREQ(current_token(), "other");
  EXPECT_EQ(rd.next(), "next");
  EXPECT_EQ(match_keyword(table), 0) << "the end of input matches nothing";
  EXPECT_STREQ(current_token(), "");

  // Only ASCII letters fold, whatever the locale.
  const keyword accented[] = {{1, "\xC4ND"}, {0, nullptr}};
  reader other;
  // C4 and E4 are the upper and lower case of one letter in Latin-1, so folding by locale would
  // make the second token match too.
  other.open("'\xC4nd' '\xE4ND'");
  EXPECT_EQ(match_keyword(accented), 1);
  EXPECT_EQ(match_keyword(accented), 0);
}

// ---- includes

TEST(TokenReader, IncludeContinuesAfterItsNameOnTheIncludersLine) {
  reader rd;
  rd.file("common.inc", "X\nY");  // no line end after the last token
  // The end of the included file separates tokens like white space, so Y and B do not run
  // together, and B is still read from the line that held the include.
  rd.open("A @common B\nC\n");
  EXPECT_EQ(rd.rest(), (strings{"A", "X", "Y", "B", "C"}));
}

TEST(TokenReader, TwoNestedIncludesAreTheDeepest) {
  reader rd;
  rd.file("one.inc", "1 @two 1b\n");
  rd.file("two.inc", "2\n");
  rd.open("@one main");
  EXPECT_EQ(rd.rest(), (strings{"1", "2", "1b", "main"}));

  reader deep;
  deep.file("one.inc", "@two\n");
  deep.file("two.inc", "@three\n");
  deep.file("three.inc", "3\n");
  // one.inc and two.inc hold nothing but an include, so a single next() goes down the whole chain
  // and fails at the third level.
  deep.open("@one\n");
  EXPECT_EQ(deep.fatal_of([&] { deep.next(); }), "Exceeded maximum INCLUDE file nesting depth.");
}

TEST(TokenReader, IncludeThatDoesNotOpenNamesItAsWritten) {
  reader rd;
  rd.open("A @nothere B");
  EXPECT_EQ(rd.next(), "A");
  EXPECT_EQ(rd.fatal_of([&] { rd.next(); }),
            "Unable to open file nothere: No such file or directory");
}

TEST(TokenReader, FileNamesFitTheNameField) {
  std::string longest(59, 'n');
  reader rd;
  rd.file(longest + ".inc", "inside\n");
  // The first name has 59 characters and is accepted, the second has 60 and is refused.
  rd.open("@" + longest + " @" + longest + "x\n");
  EXPECT_EQ(rd.next(), "inside");
  EXPECT_STREQ(the<bcf_state>().live.name, longest.c_str());
  // The refused name is reported against main.bcf, since the reader is back in that file when it
  // meets the second include.
  std::string message = rd.fatal_of([&] { rd.next(); });
  EXPECT_EQ(message.rfind("Syntax error (" + longest + "x) on line 1 of main.bcf (bcffile, ", 0),
            0u)
      << message;

  // A main name too long for the field opens, and is kept cut for messages.
  reader main_name;
  std::string name(70, 'm');
  main_name.file(name + ".bcf", "TOKEN\n");
  open_bcf_file((name + ".bcf").c_str(), "BCF");
  EXPECT_EQ(main_name.next(), "TOKEN");
  // Unlike an include name, a main name of 74 characters is no error. The file is found by its
  // full name, and just the first 59 characters are kept.
  EXPECT_STREQ(the<bcf_state>().live.name, name.substr(0, 59).c_str());
}

// ---- numbers

TEST(TokenReader, NumbersByTheirLastCharacter) {
  struct row {
    const char* text;
    uint32_t value;
  };
  // The last character picks the base: h for hexadecimal, b for binary, a digit for decimal, in
  // either case. Digits count up to the first one that does not fit, so 1021b takes "10" and gives
  // 2, 12.5 gives 12 and 0x10 gives 0. A signed number has to be quoted, because a bare minus is a
  // token of its own; -5 then wraps to FFFFFFFBh.
  const row rows[] = {
      {"10", 10},
      {"10h", 16},
      {"10b", 2},
      {"1B", 1},
      {"101B", 5},
      {"1021b", 2},
      {"1Ch", 28},
      {"0FFh", 255},
      {"FFh", 255},
      {"0ffH", 255},
      {"FFFFFFFFh", 0xFFFFFFFF},
      {"4294967295", 0xFFFFFFFF},
      {"0x10", 0},
      {"12.5", 12},
      {"\"  -5\"", 0xFFFFFFFB},
      {"' +7'", 7},
      {"$Delay", 0x1234},
      {"$ delay", 0x1234},
  };
  for (const row& r : rows) {
    reader rd;
    // Gives the two $Delay rows a member to find; its value is what get_number returns for them.
    rd.add_member("Delay", 2, 0x1234);
    rd.open(std::string(r.text) + " after");
    EXPECT_EQ(get_number(), r.value) << r.text;
    // Shows that the whole number was consumed, which takes two tokens in the $ rows and one in
    // the others.
    EXPECT_EQ(rd.next(), "after") << r.text;
  }
}

TEST(TokenReader, NumbersWithoutAValueAreSyntaxErrors) {
  struct row {
    const char* text;
    const char* token;
  };
  // 12x fails where 0x10 passes because the last character decides. The last row has no token
  // left, so the end of input is an error here too.
  const row rows[] = {{"12x", "12x"}, {"ENDLIST", "ENDLIST"}, {"\"\"", ""}, {"", ""}};
  for (const row& r : rows) {
    reader rd;
    rd.open(std::string("\n") + r.text);
    std::string message = rd.fatal_of([] { get_number(); });
    EXPECT_EQ(message.rfind("Syntax error (" + std::string(r.token) + ") on line ", 0), 0u)
        << message;
    EXPECT_NE(message.find(" of main.bcf (bcffile, line "), std::string::npos) << message;
  }
}

TEST(TokenReader, AddressesAndNames) {
  reader rd;
  rd.use_image(0x20000);
  rd.open("start END 10h Name");
  EXPECT_EQ(get_address(), 0u);
  // END is the offset of the last byte, not the size: 20000h - 1 = 1FFFFh.
  EXPECT_EQ(get_address(), 0x1FFFFu);
  EXPECT_EQ(get_address(), 0x10u);
  uint32_t before = rd.total(CAT_ALLOCSTR);
  char* name = get_name();
  EXPECT_STREQ(name, "Name");
  // Four characters and the NUL.
  EXPECT_EQ(rd.total(CAT_ALLOCSTR), before + 5);
}

// ---- strings

TEST(TokenReader, StringsJoinTheirPiecesWithASoftSpace) {
  reader rd;
  rd.open("HELP \"First part,\"\n  \"second part.\" PAGE Main NEXT 'a' \"b\" 'c'");
  EXPECT_EQ(rd.next(), "HELP");
  EXPECT_STREQ(get_string(), "First part,\\ssecond part.");
  EXPECT_EQ(rd.next(), "PAGE");
  EXPECT_STREQ(get_string(), "Main");
  EXPECT_EQ(rd.next(), "NEXT");
  uint32_t before = rd.total(CAT_TEMP_STRING);
  EXPECT_STREQ(get_temp_string(), "a b c") << "a selection's text is shown as it stands";
  EXPECT_EQ(rd.total(CAT_TEMP_STRING), before + 6);
  EXPECT_STREQ(get_string(), "") << "at the end of input";
}

TEST(TokenReader, ShownStringsJoinTheirPiecesWithABlankAndAreKeptApart) {
  reader rd;
  rd.open("\"Boot\" \"Settings\" X \"Boot\" \"Settings\" X \"Boot\" \"Settings\"");
  const char* help = get_string();
  EXPECT_STREQ(help, "Boot\\sSettings");
  rd.next();
  const char* shown = get_shown_string();
  EXPECT_STREQ(shown, "Boot Settings");
  rd.next();
  EXPECT_EQ(get_shown_string(), shown) << "stored once";
}

// Where a string ends is known from the first token after it that is no
// string: on its line or a later one, after a comment, a directive or an
// include, or across the pieces of a long line. Each reads on from there.
TEST(TokenReader, AStringEndsAtTheFirstTokenAfterItThatIsNoString) {
  struct row {
    std::string text;  // after HELP and a blank
    const char* string;
    strings after;
  };
  const row rows[] = {
      {"\"a\" B", "a", {"B"}},
      {"\"a\"\nB", "a", {"B"}},
      {"\"a\" 'b' B", "a\\sb", {"B"}},
      {"\"a\" ; c\n\"b\" & B", "a\\sb", {"&", "B"}},
      {"\"a\" #IF OVERRIDE\n\"b\"\n#ELSE\nB\n#ENDIF\nC", "a", {"B", "C"}},
      {"\"a\" #IF NOT OVERRIDE\n\"b\"\n#ENDIF\nC", "a\\sb", {"C"}},
      {"\"a\" @part B", "a\\sp", {"B"}},
      {"A \"b\"", "A", {"s:b"}},
      {"\"a\" " + std::string(99, 'w'), "a", {std::string(99, 'w')}},
      // The word after the string runs on into the line's next piece.
      {"\"a\"" + std::string(245, ' ') + "WORD B", "a", {"WORD", "B"}},
      // The string itself does.
      {std::string(247, ' ') + "\"abcd\" B", "abcd", {"B"}},
  };
  for (const row& r : rows) {
    reader rd;
    rd.file("part.inc", "\"p\"\n");
    rd.open("HELP " + r.text);
    ASSERT_EQ(rd.next(), "HELP");
    EXPECT_STREQ(get_string(), r.string) << r.text;
    EXPECT_EQ(rd.rest(), r.after) << r.text;
  }
}

// The token after a string is read before anything is made of the string:
// one too long stops the run with nothing kept.
TEST(TokenReader, ATokenTooLongAfterAStringEndsTheReadBeforeTheStringIsKept) {
  reader rd;
  rd.open("HELP \"a\" " + std::string(100, 'w'));
  ASSERT_EQ(rd.next(), "HELP");
  uint32_t before = rd.total(CAT_STRING);
  std::string message = rd.fatal_of([&] { get_string(); });
  EXPECT_EQ(message.rfind("Syntax error (" + std::string(99, 'w') + ") on line 1", 0), 0u)
      << message;
  EXPECT_EQ(rd.total(CAT_STRING), before);
}

TEST(TokenReader, GetStringSharesIdenticalTexts) {
  reader rd;
  rd.open("\"A\" \"B\" X 'A' \"B\" X \"a\" \"B\" X Title X 'Title' X \"A\" \"B\"");
  uint32_t before = rd.total(CAT_STRING);
  const char* first = get_string();
  EXPECT_STREQ(first, "A\\sB");
  rd.next();
  EXPECT_EQ(get_string(), first);
  rd.next();
  const char* lower = get_string();
  EXPECT_STREQ(lower, "a\\sB");
  EXPECT_NE(lower, first) << "case counts";
  rd.next();
  const char* word = get_string();
  rd.next();
  EXPECT_EQ(get_string(), word) << "a word and a string of the same text";
  EXPECT_EQ(rd.total(CAT_STRING), before + 5 + 5 + 6) << "each text stored once";
  rd.next();
  char* temp = get_temp_string();
  EXPECT_STREQ(temp, "A B");
  EXPECT_NE(temp, first) << "a temporary string has storage of its own";
}

TEST(TokenReader, ManyDistinctStringsAreInternedOnce) {
  reader rd;
  std::string text;
  for (int i = 0; i < 50000; ++i) text += "\"text " + std::to_string(i) + "\" X\n";
  // Repeats every seventh text after all of them are stored, so these reads must be answered from
  // the interned set.
  for (int i = 0; i < 50000; i += 7) text += "\"text " + std::to_string(i) + "\" X\n";
  rd.open(text);
  std::vector<const char*> seen;
  for (int i = 0; i < 50000; ++i) {
    seen.push_back(get_string());
    ASSERT_EQ(rd.next(), "X");
  }
  for (int i = 0; i < 50000; i += 7) {
    // The pointers were collected while the set was still growing, so equality also shows that
    // stored strings do not move.
    ASSERT_EQ(get_string(), seen[size_t(i)]) << i;
    ASSERT_EQ(rd.next(), "X");
  }
  EXPECT_EQ(the<bcf_state>().interned.size(), 50000u);
  EXPECT_STREQ(seen[49999], "text 49999");
}

// ---- selections

TEST(TokenReader, AttachDataListReadsTheSelections) {
  reader rd;
  rd.add_member("v", 1, 9);
  rd.open("SELECTION 0 \" Off\"\nselection 1 On\nSELECTION 10001h 'Two'\nENDLIST NEXT");
  list l{};
  // Taken after opening, so that the difference covers attach_data_list alone: storage for exactly
  // three selections.
  uint32_t before = rd.total(CAT_DATA_LIST);
  attach_data_list(&l);
  ASSERT_EQ(l.list_count, 3);
  EXPECT_EQ(rd.total(CAT_DATA_LIST), before + 3 * sizeof(selection));
  EXPECT_EQ(l.list_items[0].sel_value, 0);
  EXPECT_STREQ(l.list_items[0].sel_text, " Off");
  EXPECT_EQ(l.list_items[1].sel_value, 1);
  EXPECT_STREQ(l.list_items[1].sel_text, "On");
  // 10001h does not fit in 16 bits, and its low half is 1.
  EXPECT_EQ(l.list_items[2].sel_value, 1) << "values are kept as 16 bits";
  EXPECT_STREQ(l.list_items[2].sel_text, "Two");
  EXPECT_EQ(rd.next(), "NEXT");
}

TEST(TokenReader, AttachDataListRefusesWhatItCannotCount) {
  std::string many;
  // Makes 256 selections, one more than list_count is allowed to reach.
  for (int i = 0; i < 256; ++i) many += "SELECTION " + std::to_string(i) + " x\n";
  struct row {
    std::string text;
    std::string token;
  };
  // A selection is exactly three tokens: the keyword, a number and a text. In the first row "b"
  // stands where the next SELECTION or ENDLIST belongs. In the second, $ and v fill the places of
  // number and text, so 'a' is the token out of place.
  const row rows[] = {
      {"SELECTION 1 \"a\" \"b\" ENDLIST", "b"},  // two pieces break the count
      {"SELECTION $v 'a' ENDLIST", "a"},         // so does a member value
      {"SELECTION 1 'a' PAGE", "PAGE"},
      {"SELECTION 1 'a'", ""},  // no ENDLIST before the end
      {many + "ENDLIST", ""},   // more than a field can show
  };
  for (const row& r : rows) {
    reader rd;
    // With v defined, the $v row fails because of its token count and not because of an unknown
    // member.
    rd.add_member("v", 1, 9);
    rd.open(r.text);
    list l{};
    std::string message = rd.fatal_of([&] { attach_data_list(&l); });
    EXPECT_EQ(message.rfind("Syntax error (" + r.token + ")", 0), 0u) << message;
  }
  reader most;
  // Cuts the text before its last SELECTION, leaving the 255 entries numbered 0 to 254, the
  // largest list that is accepted.
  std::string just(many.begin(), many.begin() + ptrdiff_t(many.rfind("SELECTION")));
  most.open(just + "ENDLIST");
  list l{};
  attach_data_list(&l);
  EXPECT_EQ(l.list_count, 255);
  EXPECT_STREQ(l.list_items[254].sel_text, "x");
}

// ---- lookahead

TEST(TokenReader, LookaheadReturnsExactlyWhereItWas) {
  struct row {
    int tokens_before;  // read before the lookahead begins
    bool push_back;     // and the last of them pushed back
  };
  // The starting points fall before the first token, in the main file, inside each include and
  // after the includes, some with a token pushed back. Lookahead thus has to restore file,
  // position, depth and pending token.
  const row rows[] = {{0, false}, {1, false}, {1, true},  {2, false}, {2, true},
                      {4, false}, {4, true},  {5, false}, {6, false}};
  for (const row& r : rows) {
    reader rd;
    rd.file("one.inc", "x y\n");
    rd.file("two.inc", "z\n");
    rd.open("a @one b @two c\nd");
    strings before;
    for (int i = 0; i < r.tokens_before; ++i) before.push_back(rd.next());
    if (r.push_back) unget_token();
    int depth = the<bcf_state>().include_depth;
    begin_lookahead();
    // Reads to the end of input, so the lookahead opens and leaves the remaining includes before
    // it is undone.
    strings ahead = rd.rest();
    end_lookahead();
    EXPECT_EQ(the<bcf_state>().include_depth, depth);
    strings after = rd.rest();
    EXPECT_EQ(after, ahead) << r.tokens_before << " " << r.push_back;
    // A pushed-back token comes again in after, so it is dropped here. For {2, true}, before is a,
    // x and shrinks to a, while after starts with x.
    before.resize(size_t(r.tokens_before - r.push_back));
    before.insert(before.end(), after.begin(), after.end());
    EXPECT_EQ(before, (strings{"a", "x", "y", "b", "z", "c", "d"}));
  }
}

TEST(TokenReader, LookaheadClosesTheFilesItOpened) {
  reader rd;
  rd.file("one.inc", "x\n");
  rd.open("a @one b");
  EXPECT_EQ(rd.next(), "a");
  begin_lookahead();
  EXPECT_EQ(rd.next(), "x");
  // Slot 0 is the main file and slot 1 the include. The lookahead opened slot 1, so ending it must
  // close that one and leave the main file open.
  EXPECT_NE(the<bcf_state>().files[1], nullptr);
  end_lookahead();
  EXPECT_EQ(the<bcf_state>().files[1], nullptr);
  EXPECT_NE(the<bcf_state>().files[0], nullptr);
}

TEST(TokenReader, LookaheadMisuseIsAnAssertion) {
  reader rd;
  rd.open("a");
  begin_lookahead();
  // Lookahead does not nest. The text before the comma is the condition that failed: beginning
  // needs no lookahead under way, ending needs one.
  std::string twice = rd.fatal_of([] { begin_lookahead(); });
  EXPECT_EQ(twice.rfind("!lookahead, file bcffile.cpp, line ", 0), 0u) << twice;

  reader once;
  once.open("a");
  std::string unbalanced = once.fatal_of([] { end_lookahead(); });
  EXPECT_EQ(unbalanced.rfind("lookahead, file bcffile.cpp, line ", 0), 0u) << unbalanced;
}

// ---- lookups and messages

TEST(TokenReader, FindMemberAndList) {
  reader rd;
  member* m = rd.add_member("Boot_Delay", 1, 3);
  list* l = create_new_list("Modes");
  // The stored names are Boot_Delay and Modes, so both lookups ignore case.
  rd.open("$boot_delay & MODES");
  EXPECT_EQ(find_member(), m);
  EXPECT_EQ(find_list(), l);

  struct row {
    const char* text;
    bool member;
    const char* token;
  };
  // A member needs its $ and a list its &. When the sign is wrong or absent, the message shows the
  // token found in its place; when the name is unknown, it shows the name.
  const row rows[] = {{"Boot_Delay", true, "Boot_Delay"},
                      {"$Nothing", true, "Nothing"},
                      {"$Modes", false, "$"},
                      {"&Boot_Delay", false, "Boot_Delay"}};
  for (const row& r : rows) {
    reader bad;
    bad.add_member("Boot_Delay", 1, 3);
    create_new_list("Modes");
    bad.open(r.text);
    // The two functions return different pointer types, so both arms are cast to void to make the
    // conditional valid.
    std::string message = bad.fatal_of([&] { r.member ? (void)find_member() : (void)find_list(); });
    EXPECT_EQ(message.rfind("Syntax error (" + std::string(r.token) + ") on line 1", 0), 0u)
        << message;
  }
}

TEST(TokenReader, SyntaxErrorsNameTheTokenLineAndFile) {
  reader rd;
  rd.file("inner.inc", "\n\n  BAD here\n");
  rd.open("ONE\n@inner\nTWO");
  EXPECT_EQ(rd.next(), "ONE");
  EXPECT_EQ(rd.next(), "BAD");
  // The file appears as inner, the name written after @, and the line is counted within that file.
  EXPECT_EQ(rd.fatal_of([] { syntax_error("bcf", 77); }),
            "Syntax error (BAD) on line 3 of inner (bcf, line 77)");

  reader after;
  after.file("inner.inc", "\n\n  BAD here\n");
  after.open("ONE\n@inner\n\nTWO");
  after.rest();
  // After the end the token is empty, but the line is still the last one read in the main file.
  // PV_SYNTAX_ERROR takes the module name from the source file that uses it.
  EXPECT_EQ(after.fatal_of([] { PV_SYNTAX_ERROR(); })
                .rfind("Syntax error () on line 4 of main.bcf (bcffile_test, line ", 0),
            0u);

  reader explained;
  explained.open("\n\nLINK");
  explained.next();
  uint32_t before = explained.total(CAT_TEMPORARY);
  // The explanation's \n is still two characters in the raw message; it becomes a real line end in
  // the batch output checked further down.
  std::string expected = "Links differ\\nSyntax error (LINK) on line 3 of main.bcf (bcf, line 5)";
  EXPECT_EQ(explained.fatal_of([] { syntax_error_text("Links differ\\n", "bcf", 5); }), expected);
  EXPECT_GT(explained.total(CAT_TEMPORARY), before);

  // The token shows as typed; the explanation's escape still ends its line.
  reader typed;
  // The token holds \N, \T and %s, which would damage the message if it were expanded as escapes
  // or used as a format.
  typed.open("\n'C:\\NEW\\TEST 100%s'");
  EXPECT_EQ(typed.next(), "s:C:\\NEW\\TEST 100%s");
  EXPECT_EQ(typed.run.exit_code_of([] { syntax_error_text("Links differ\\n", "bcf", 5); }), 3);
  // Both errors run under one test_run, and batch_text() collects their output in order.
  EXPECT_EQ(typed.run.exit_code_of([] { syntax_error("bcf", 6); }), 3);
  EXPECT_EQ(
      typed.run.batch_text(),
      "Fatal error: Links differ\n"
      "Syntax error (C:\\NEW\\TEST 100%s) on line 2 of main.bcf (bcf, line 5)\n"
      "Fatal error: Syntax error (C:\\NEW\\TEST 100%s) on line 2 of main.bcf (bcf, line 6)\n");
}

TEST(TokenReader, ModuleNamesComeFromTheSourceFile) {
  // The directory and the extension are removed, leaving the name that appears in messages.
  EXPECT_STREQ(bcf_module("/work/main/src/bcf/bcf.cpp"), "bcf");
  EXPECT_STREQ(bcf_module("src/bcf/bcffile.cpp"), "bcffile");
  EXPECT_STREQ(bcf_module("bcf.cpp"), "bcf");
}

// ---- bound records

TEST(BoundReader, TokensComeFromTheRecords) {
  reader rd;
  memory_source src;
  src.records = {
      word("PAGE"), {REC_STRING, std::string("A\0", 2)}, {REC_STRING, "B"}, word("NEXT")};
  // Only a pointer is stored, so the source must be set before the description is opened and has
  // to live as long as reading goes on.
  the<bcf_state>().bound = &src;
  open_bound_description("@0102.BCF");
  EXPECT_EQ(rd.next(), "PAGE");
  EXPECT_STREQ(get_string(), "A\\sB");
  EXPECT_EQ(rd.next(), "NEXT");
  std::string message = rd.fatal_of([] { syntax_error("bcf", 12); });
  // Records carry no line numbers, so the message says "in bound file" instead of naming a line
  // and a file.
  EXPECT_EQ(message, "Syntax error (NEXT) in bound file (bcf, line 12)");
  EXPECT_EQ(rd.next(), "<end>");
  EXPECT_TRUE(the<bcf_state>().end_of_input);

  reader bad;
  memory_source broken;
  // An unknown record type is fatal when it is reached, and is shown in hexadecimal.
  broken.records = {word("A"), {0x1234, ""}};
  the<bcf_state>().bound = &broken;
  open_bound_description("x");
  EXPECT_EQ(bad.next(), "A");
  EXPECT_EQ(bad.fatal_of([&] { bad.next(); }), "Bad bound record type 1234");
}

TEST(BoundReader, BindingRecordsEveryTokenOnce) {
  reader rd;
  rd.file("part.inc", "P\n");
  memory_sink sink;
  the<bcf_state>().binding = &sink;
  rd.open(
      "A \"s t\" ; no record\n#if override\n@part\n#ELIF NOT BOUND\nQ\n#else\n#endif\nHELP 'x' 'y' "
      "Z");
  EXPECT_EQ(rd.next(), "A");
  EXPECT_EQ(rd.next(), "s:s t");
  EXPECT_EQ(rd.next(), "Q");
  EXPECT_EQ(rd.next(), "HELP");
  // get_string has to look past 'y' to see that no further string follows. Z must still be
  // recorded once, although it is delivered again by the next read.
  EXPECT_STREQ(get_string(), "x\\sy");
  EXPECT_EQ(rd.rest(), strings{"Z"});
  // Comments and the include itself leave no record; the include's tokens appear in its place. P
  // is recorded although its section is skipped, because the bound copy has to serve runs with
  // other flags. Directives become record types, while the words of a condition are kept as
  // written.
  std::vector<record> expected = {word("A"),
                                  {REC_STRING, std::string("s t\0", 4)},
                                  directive(REC_IF),
                                  word("override"),
                                  word("P"),
                                  directive(REC_ELSEIF),
                                  word("NOT"),
                                  word("BOUND"),
                                  word("Q"),
                                  directive(REC_ELSE),
                                  directive(REC_ENDIF),
                                  word("HELP"),
                                  {REC_STRING, std::string("x\0", 2)},
                                  {REC_STRING, std::string("y\0", 2)},
                                  word("Z")};
  EXPECT_EQ(sink.records, expected);
}

// Reads a description as text while binding it, then reads the bound copy;
// returns both token streams.
std::pair<strings, strings> text_and_bound(
    const std::vector<std::pair<std::string, std::string>>& files, bool override_flag) {
  // Declared outside the inner block, so the copied records survive after the binding reader and
  // its sink are gone.
  memory_source src;
  strings text;
  {
    reader rd;
    for (auto& [name, content] : files) rd.file(name, content);
    memory_sink sink;
    the<bcf_state>().binding = &sink;
    the<bcf_state>().override_flag = override_flag;
    // The caller's files include main.bcf itself, so it is opened directly rather than through
    // reader::open, which would write it again.
    open_bcf_file("main.bcf", "BCF");
    text = rd.rest();
    src.records = sink.records;
  }
  reader rd;
  the<bcf_state>().bound = &src;
  the<bcf_state>().override_flag = override_flag;
  open_bound_description("main.bcf");
  return {text, rd.rest()};
}

TEST(BoundReader, AnIncludeInASkippedSectionIsSkippedInTextAsInBoundReading) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"main.bcf", "A\n#IF OVERRIDE\n  @inc\n  B\n#ELSE\n  C\n#ENDIF\nD\n@tail\n"},
      {"inc.inc", "I1\n#IF PROGCODE\nI2\n#ELSE\nI3\n#ENDIF\nI4\n"},
      {"tail.inc", "#IF OVERRIDE\nT1\n"},  // an #IF left open ends with its file
  };
  // The #ELSE and #ENDIF inside inc.inc pair with that file's own #IF. Counting them against the
  // outer section would let I3 or B through here.
  auto [text, bound] = text_and_bound(files, false);
  EXPECT_EQ(text, (strings{"A", "C", "D"}));
  EXPECT_EQ(bound, text);
  auto [text_o, bound_o] = text_and_bound(files, true);
  EXPECT_EQ(text_o, (strings{"A", "I1", "I2", "I4", "B", "D", "T1"}));
  EXPECT_EQ(bound_o, text_o);
}

// ---- conditions

TEST(Conditions, DecideWhichSectionIsRead) {
  struct row {
    const char* condition;
    uint32_t mode;  // $Mode, 4 bytes; $Delay holds 200h
    bool override_flag, bound;
    bool result;
  };
  // Values are unsigned 32-bit numbers: 10000h counts as true, and FFFFFFFFh is greater than 1.
  // Without groups the right side is taken whole, so OVERRIDE AND BOUND OR PROGCODE means OVERRIDE
  // AND (BOUND OR PROGCODE), false when OVERRIDE is. After a group the left side is complete:
  // PROGCODE OR (OVERRIDE) AND BOUND means (PROGCODE OR OVERRIDE) AND BOUND, false when BOUND is.
  const row rows[] = {
      {"OVERRIDE", 0, false, false, false},
      {"override", 0, true, false, true},
      {"NOT OVERRIDE", 0, false, false, true},
      {"BOUND", 0, false, false, false},
      {"BOUND", 0, false, true, true},
      {"$Mode", 0x10000, false, false, true},
      {"$Mode", 0, false, false, false},
      {"$Delay GE 200h", 0, false, false, true},
      {"$Delay GT 200h", 0, false, false, false},
      {"$Delay LE 1FFh", 0, false, false, false},
      {"$Delay LT 201h", 0, false, false, true},
      {"$Delay NE 200h", 0, false, false, false},
      {"$Mode GT 1", 0xFFFFFFFF, false, false, true},
      {"$Mode EQ $Delay", 0x200, false, false, true},
      {"IMAGEBYTE 20h EQ 55h", 0, false, false, true},
      {"imagebyte 21h eq 55h", 0, false, false, false},
      {"IMAGEWORD 8 EQ 1234h", 0, false, false, true},
      {"IMAGEWORD 8", 0, false, false, true},
      {"PROGCODE EQ 0A000h", 0, false, false, true},
      {"PROGCODE NE 0A000h", 0, false, false, false},
      {"(OVERRIDE OR BOUND)", 0, false, false, false},
      {"(OVERRIDE OR BOUND)", 0, false, true, true},
      {"BOUND OR (OVERRIDE)", 0, true, false, true},
      {"( OVERRIDE AND ( BOUND OR PROGCODE ) )", 0, true, false, true},
      // The right side of AND and OR is a whole condition.
      {"OVERRIDE AND BOUND OR PROGCODE", 0, false, false, false},
      {"OVERRIDE AND BOUND OR PROGCODE", 0, true, false, true},
      {"NOT OVERRIDE AND BOUND", 0, false, false, true},
      // A group ends its operand: what follows it combines with the whole left side.
      {"(PROGCODE OR (OVERRIDE) AND BOUND)", 0, false, false, false},
      {"(PROGCODE OR (OVERRIDE) AND BOUND)", 0, false, true, true},
      {"(NOT (OVERRIDE) AND BOUND)", 0, false, false, false},
      {"(NOT (OVERRIDE) AND BOUND)", 0, false, true, true},
      {"(OVERRIDE OR NOT (OVERRIDE) AND PROGCODE)", 0, false, false, true},
  };
  for (const row& r : rows) {
    std::string text = std::string("#IF ") + r.condition + "\nYES\n#ELSE\nNO\n#ENDIF\nEND\n";
    memory_source src;
    // BOUND is true just when records are read, so these rows need a bound copy. The binder itself
    // sees BOUND as false, but both branches are recorded. It has no members and no image, so a
    // row with bound set must not use $ or IMAGE operands.
    if (r.bound) {
      // The bound copy of the text, made by binding it.
      reader binder;
      memory_sink sink;
      the<bcf_state>().binding = &sink;
      binder.open(text);
      binder.rest();
      src.records = sink.records;
    }
    reader rd;
    rd.use_image(64);
    rd.image[0x20] = 0x55;
    // IMAGEWORD counts in words, so 8 means bytes 16 and 17, low byte first: 34h and 12h give
    // 1234h.
    rd.image[16] = 0x34;  // IMAGEWORD 8
    rd.image[17] = 0x12;
    rd.add_member("Mode", 4, r.mode);
    rd.add_member("Delay", 2, 0x200);
    the<bcf_state>().override_flag = r.override_flag;
    if (r.bound) {
      the<bcf_state>().bound = &src;
      open_bound_description("main.bcf");
    } else {
      rd.open(text);
    }
    EXPECT_EQ(rd.rest(), (strings{r.result ? "YES" : "NO", "END"})) << r.condition;
  }
}

// However deep a condition goes, it ends in its value or a message.
TEST(Conditions, DeepConditionsAreReadWithoutRecursion) {
  auto repeat = [](const std::string& piece, int n) {
    std::string text;
    text.reserve(piece.size() * size_t(n));
    for (int i = 0; i < n; ++i) text += piece;
    return text;
  };
  struct row {
    std::string condition;
    bool result;
  };
  // An even number of NOTs leaves BOUND false, and 99999 turn it to true. The counts are large
  // enough to exhaust the stack if the evaluation called itself for each level. The rows with \n
  // also show that a condition may run over many lines.
  const row rows[] = {
      {repeat("NOT ", 100000) + "BOUND", false},
      {repeat("NOT ", 99999) + "BOUND", true},
      {"OVERRIDE" + repeat("\n OR OVERRIDE", 60000), false},
      {"OVERRIDE" + repeat("\n OR OVERRIDE", 60000) + " OR PROGCODE", true},
      {"PROGCODE" + repeat(" AND PROGCODE", 60000) + " AND BOUND", false},
      {repeat("(", 300000) + "PROGCODE" + repeat(")", 300000), true},
      {repeat("( NOT ", 50000) + "BOUND" + repeat(" )", 50000), false},
  };
  for (const row& r : rows) {
    reader rd;
    rd.open("#IF " + r.condition + "\nYES\n#ELSE\nNO\n#ENDIF\nEND\n");
    // The condition is cut to 40 characters to keep a failure message readable.
    EXPECT_EQ(rd.rest(), (strings{r.result ? "YES" : "NO", "END"})) << r.condition.substr(0, 40);
  }
  reader open;
  open.open("#IF " + repeat("(", 300000) + "\n");
  std::string message = open.fatal_of([&] { open.rest(); });
  // The unclosed groups are noticed at the end of input, so the token is empty. The line number is
  // left out of the check because a long line counts as many pieces.
  EXPECT_EQ(message.rfind("Syntax error () on line ", 0), 0u) << message;
  EXPECT_NE(message.find(" of main.bcf (bcffile, line "), std::string::npos) << message;
}

TEST(Conditions, OnlyOneBranchIsReadAndLaterConditionsAreNotEvaluated) {
  const char* text =
      "#IF OVERRIDE\nA\n#ELSEIF $Undefined EQ 1\nB\n#ELSE\nC\n#ENDIF\n"
      "#IF OVERRIDE\nA\n#ELIF NOT OVERRIDE\nB\n#ELSE\nC\n#ENDIF\n";
  reader with_o;
  the<bcf_state>().override_flag = true;
  with_o.open(text);
  // $Undefined names no member, so evaluating that #ELSEIF would be a fatal error. A branch
  // already taken means it is not.
  EXPECT_EQ(with_o.rest(), (strings{"A", "A"}));

  reader without;
  // Skips past the first #ENDIF and its line end, 7 characters. With OVERRIDE off, the first chain
  // would have to evaluate $Undefined.
  without.open(std::strstr(text, "#ENDIF\n") + 7);
  EXPECT_EQ(without.rest(), strings{"B"});
}

TEST(Conditions, SectionsInsideASkippedSectionStaySkipped) {
  reader rd;
  rd.open(
      "#IF OVERRIDE\n #IF PROGCODE\n  IN\n #ELSE\n  OUT\n #ENDIF\n X\n#ELSE\n Y\n"
      " #IF PROGCODE\n  Y2\n #ENDIF\n#ENDIF\nZ\n");
  // The inner #ELSE must not switch OUT on, nor the inner #ENDIF end the outer skipping before X.
  EXPECT_EQ(rd.rest(), (strings{"Y", "Y2", "Z"}));
}

// The token that ends a condition may be the next directive; it runs after
// the condition's own entry is made.
TEST(Conditions, ADirectiveRightAfterAConditionFollowsIt) {
  struct row {
    const char* text;
    bool override_flag;
    strings tokens;
  };
  // After OVERRIDE the reader needs one more token to see whether a comparison, AND or OR follows,
  // and here that token is a directive. If it ran at once, #ELSE would find no #IF, or the wrong
  // one. In the third row PROGCODE is true, so its empty section is chosen and C is skipped.
  const row rows[] = {
      {"#IF OVERRIDE\n#ELSE\nB\n#ENDIF\nE", false, {"B", "E"}},
      {"#IF OVERRIDE\n#ELSE\nB\n#ENDIF\nE", true, {"E"}},
      {"#IF OVERRIDE\n#ELSEIF PROGCODE\n#ELSE\nC\n#ENDIF\nE", false, {"E"}},
      {"#IF OVERRIDE\n#ENDIF\nE", false, {"E"}},
      {"#IF OVERRIDE\n#IF PROGCODE\nIN\n#ENDIF\n#ENDIF\nE", false, {"E"}},
      {"#IF PROGCODE\n#IF OVERRIDE\n#ELSE\nIN\n#ENDIF\n#ENDIF\nE", false, {"IN", "E"}},
  };
  for (const row& r : rows) {
    for (bool bound : {false, true}) {
      memory_source src;
      {
        reader binder;
        memory_sink sink;
        the<bcf_state>().binding = &sink;
        the<bcf_state>().override_flag = r.override_flag;
        binder.open(r.text);
        EXPECT_EQ(binder.rest(), r.tokens) << r.text;
        src.records = sink.records;
      }
      // Both passes check the text while binding it; the second goes on to read the records made
      // from it.
      if (!bound) continue;
      reader rd;
      the<bcf_state>().bound = &src;
      the<bcf_state>().override_flag = r.override_flag;
      open_bound_description("main.bcf");
      EXPECT_EQ(rd.rest(), r.tokens) << "bound: " << r.text;
    }
  }
  reader rd;
  rd.open("#IF #ELSE\n");
  // Where an operand is required, a directive is a misplaced token and does not run.
  EXPECT_EQ(rd.fatal_of([&] { rd.rest(); }).rfind("Syntax error (#ELSE) on line 1 of main.bcf", 0),
            0u);
}

TEST(Conditions, MalformedConditionsAreSyntaxErrors) {
  struct row {
    const char* text;
    const char* token;
  };
  // A condition inside a skipped section is still evaluated, unlike an #ELSEIF after a taken
  // branch. IMAGEWORD 32 would start at byte 64, just past the 64-byte image. For 0FFFFFFFFh,
  // doubling gives FFFFFFFEh and adding the word's two bytes wraps to 0 in 32 bits, so the bounds
  // check must not rely on that sum.
  const row rows[] = {
      {"#IF 1\n", "1"},
      {"#IF (OVERRIDE\nX\n", "X"},
      {"#IF\n", ""},
      {"#IF $Nope EQ 1\n", "Nope"},
      {"#IF OVERRIDE\n#IF $Nope EQ 1\n#ENDIF\n#ENDIF\n", "Nope"},  // skipped, still read
      {"#IF IMAGEBYTE 64\n", "64"},
      {"#IF IMAGEWORD 32\n", "32"},
      {"#IF IMAGEWORD 0FFFFFFFFh\n", "0FFFFFFFFh"},
      {"#IFF OVERRIDE\n", "#IFF"},
      {"#\n", "#"},
  };
  for (const row& r : rows) {
    reader rd;
    rd.use_image(64);
    rd.open(r.text);
    std::string message = rd.fatal_of([&] { rd.rest(); });
    EXPECT_EQ(message.rfind("Syntax error (" + std::string(r.token) + ") on line ", 0), 0u)
        << r.text << " => " << message;
    EXPECT_NE(message.find("(bcffile, line "), std::string::npos) << message;
  }
  reader edge;
  edge.use_image(64);
  edge.image[63] = 7;
  edge.image[62] = 1;
  // The last valid offsets: byte 63, and word 31 made of bytes 62 and 63, where 1 and 7 give
  // 0701h.
  edge.open("#IF IMAGEBYTE 63 EQ 7 AND IMAGEWORD 31 EQ 0701h\nIN\n#ENDIF\n");
  EXPECT_EQ(edge.rest(), strings{"IN"});
}

TEST(Conditions, DirectiveMisuseIsFatal) {
  std::string ten, eleven;
  for (int i = 0; i < 10; ++i) ten += "#IF PROGCODE\n";
  eleven = ten + "#IF PROGCODE\n";
  struct row {
    std::string text;
    const char* message;
  };
  // Ten levels are allowed and the eleventh is fatal. These messages name the directive in
  // capitals however it was typed and carry no line or file, so they are compared whole.
  const row rows[] = {
      {eleven, "#IF nested too deeply"},
      {"#ELSEIF OVERRIDE\n", "#ELSEIF without #IF"},
      {"#ELSE\n", "#ELSE without #IF"},
      {"#IF PROGCODE\n#ENDIF\n#endif\n", "#ENDIF without #IF"},
      {"#IF PROGCODE\n@closer\n", "#ENDIF without #IF"},  // an #IF belongs to its file
  };
  for (const row& r : rows) {
    reader rd;
    rd.file("closer.inc", "#ENDIF\n");
    rd.open(r.text + "X\n");
    EXPECT_EQ(rd.fatal_of([&] { rd.rest(); }), r.message) << r.text;
  }
  reader deepest;
  deepest.open(ten + "X\n");
  // Ten open #IFs at the end of the file are not an error, so the limit is reached and the token
  // still read.
  EXPECT_EQ(deepest.rest(), strings{"X"});
}

}  // namespace
}  // namespace pv
