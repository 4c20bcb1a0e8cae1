// The reporting operations called directly: field escaping, chunk type
// printing, code words, message lines and the ERR line written by stop.
// File and chunk records are built by hand with only the fields that the
// reporting reads.

#include "report/report.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>

#include "chunkmend/cli/samples.h"
#include "chunkmend/report/capture.h"
#include "run/global.h"
#include "png/chunk.h"
#include "io/file.h"
#include "io/file_report.h"

#include "support/case_name.h"

namespace {

using fixture::operator<<;

using namespace chunkmend;
using fixture::Capture;
using samples::errno_field;

// The four characters as big-endian bytes: 0x74 0x45 0x58 0x74 is t, E, X, t.
constexpr std::uint32_t TYPE_tEXt = 0x74455874;
constexpr std::uint32_t TYPE_gAMA = 0x67414D41;

// What `write` puts on a stream of its own.
template <typename Write>
std::string written(Write write) {
  char *buf = nullptr;
  std::size_t size = 0;
  std::FILE *mem = open_memstream(&buf, &size);
  if (mem == nullptr) {
    // A fatal assertion returns nothing and cannot be used in a function with a result, hence the
    // recorded failure and the empty string.
    ADD_FAILURE() << "open_memstream";
    return {};
  }
  write(mem);
  // The close must come before the string is made: it brings buf and size up to date and leaves
  // the buffer to the caller, who frees it.
  std::fclose(mem);
  std::string out(buf, size);
  std::free(buf);
  return out;
}

std::string escaped(const std::string &text) {
  return written([&](std::FILE *mem) { emit_string(text.c_str(), mem); });
}

std::string type_text(std::uint32_t type) {
  return written([&](std::FILE *mem) { type_name(type, mem); });
}

// ---------------------------------------------------------------------------
// emit_string: one space-free field whatever the text holds.

struct EscapeCase {
  const char *name;
  std::string text;
  std::string expected;
};

class ReportEscape : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(ReportEscape, WritesOneSpaceFreeField) {
  EXPECT_EQ(escaped(GetParam().text), GetParam().expected);
}

// Three rules show here. Graphic characters stay, the backslash included; each of the six white
// space characters becomes one underscore; other bytes become a backslash and three octal digits,
// so byte 0xE9 gives \351. The bytes from \200 up are negative where char is signed and must still
// print as 128 to 255.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReportEscape,
    ::testing::Values(
        EscapeCase{"graphic_unchanged", "aZ09-:(x)~!{}", "aZ09-:(x)~!{}"},
        EscapeCase{"backslash_is_graphic", "a\\b", "a\\b"},
        EscapeCase{"every_white_space", "a b\tc\nd\ve\ff\rg", "a_b_c_d_e_f_g"},
        EscapeCase{"message_words", "not a PNG (IHDR)", "not_a_PNG_(IHDR)"},
        EscapeCase{"control_byte", "\001", "\\001"},
        EscapeCase{"escape_byte", "x\033[", "x\\033["},
        EscapeCase{"latin1_byte", "caf\351", "caf\\351"},
        EscapeCase{"delete", "\177", "\\177"},
        EscapeCase{"high_bytes", "\200\377", "\\200\\377"},
        EscapeCase{"empty", "", ""}));

// ---------------------------------------------------------------------------
// Chunk types print as four visible characters chosen by the low six bits.

struct TypeCase {
  const char *name;
  std::uint32_t type;
  const char *expected;
};

class ReportTypeName : public ::testing::TestWithParam<TypeCase> {};

TEST_P(ReportTypeName, PrintsFourVisibleCharacters) {
  EXPECT_EQ(type_text(GetParam().type), GetParam().expected);
}

// The low six bits pick the character, bit 0x20 choosing between two tables of 32. In 0x00207F41,
// 0x00 gives @, 0x20 gives !, 0x7F keeps 0x3F and gives 9, and 0x41 keeps 0x01 and gives A. In the
// brackets case 0x5B keeps 0x1B and gives 0, while 0x7B keeps 0x3B and gives 5.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReportTypeName,
    ::testing::Values(TypeCase{"nul_space_del_A", 0x00207F41, "@!9A"},
                      TypeCase{"IHDR", CHUNK_IHDR, "IHDR"},
                      TypeCase{"tEXt", TYPE_tEXt, "tEXt"},
                      TypeCase{"zero", 0, "@@@@"},
                      // 0x1f and 0x3f end the two tables; 0x9b and 0xe1 carry the
                      // ignored bits 0x40 and 0x80.
                      TypeCase{"table_ends_and_high_bits", 0x1F3F9BE1, "490a"},
                      TypeCase{"bit_0x40_and_0x80_ignored", 0xC1C18141, "AAAA"},
                      TypeCase{"brackets", 0x5B7B5D7D, "0527"}));

TEST(ReportTypeChar, MatchesTypeNameForEveryByte) {
  // Every byte value prints visible and without a space.
  for (unsigned b = 0; b < 256; ++b) {
    // As a type, b fills the lowest byte alone; the three zero bytes above it print as @, which
    // leaves the fourth character to compare with type_char.
    char c = type_char(b);
    EXPECT_TRUE(c > ' ' && c < 127) << "byte " << b;
    EXPECT_EQ(type_text(b), std::string("@@@") + c) << "byte " << b;
  }
}

TEST(ReportStrcode, WordOfEveryKind) {
  // The last three rows are values outside the kinds. Their word INVALID in capitals differs from
  // invalid, the word of the real kind KIND_INVALID.
  const struct {
    int kind;
    const char *word;
  } cases[] = {{KIND_WARNING, "warning"}, {KIND_DECODER, "libpng"}, {KIND_ZLIB, "zlib"},
               {KIND_INVALID, "invalid"}, {KIND_READ, "read"},      {KIND_WRITE, "write"},
               {KIND_UNEXPECTED, "unexpected"}, {0, "INVALID"},     {8, "INVALID"},
               {-1, "INVALID"}};
  for (const auto &c : cases) EXPECT_STREQ(strcode(c.kind), c.word) << "kind " << c.kind;
}

// ---------------------------------------------------------------------------
// Records built by hand: only what reporting reads.

struct Records {
  // The struct keyword is needed because each member has the name of its type. The empty braces
  // value-initialise the records, so fields that a test leaves alone hold no stray values.
  struct global global {};
  struct file file {};
  struct chunk chunk {};

  // Links the records as reporting follows them: from the file or the chunk to the settings in
  // global, and from the chunk to its file. The pointers lead into this object, so a copy would
  // still point at the original. The null chunk stands for a file with no chunk in hand.
  Records() {
    file.global = &global;
    file.file_name = "name with spaces.png";
    file.chunk = nullptr;
    chunk.file = &file;
    chunk.global = &global;
  }
  // Puts the file inside a chunk. The type goes into both records so that they agree, and
  // write_count decides together with it whether a failure at the start of IDAT is put down to
  // HEAD.
  void in_chunk(std::uint32_t type, std::uint32_t write_count) {
    chunk.chunk_type = type;
    file.chunk = &chunk;
    file.chunk_type = type;
    file.write_count = write_count;
  }
};

// ---------------------------------------------------------------------------
// Message lines: the prefix and the error number come from the kind.

struct MessageCase {
  const char *name;
  int kind;
  // Both numbers can be set at once; the kind decides which one is shown.
  int read_errno;
  int write_errno;
  std::string expected;
};

class ReportEmitError : public ::testing::TestWithParam<MessageCase> {};

TEST_P(ReportEmitError, LineOnStandardError) {
  const MessageCase &c = GetParam();
  Records r;
  r.file.file_name = "f.png";
  r.file.read_errno = c.read_errno;
  r.file.write_errno = c.write_errno;
  r.global.settings.errors = 0; // emit_error prints regardless
  Capture err(stderr);
  emit_error(&r.file, c.kind, "the message");
  EXPECT_EQ(err.text(), c.expected);
}

// Starts with the space that parts it from the message, so a case without an error number simply
// leaves it out.
std::string bracket(int err) { return std::string(" [") + std::strerror(err) + "]"; }

// Many rows set ENOENT for reading and ENOSPC for writing, so a number taken from the wrong side
// shows. Read and write kinds use their own number, the unexpected kind takes the read number
// first and the write number if that is 0, and the others show none. The invalid and write
// prefixes have no colon.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReportEmitError,
    ::testing::Values(
        MessageCase{"warning", KIND_WARNING, ENOENT, ENOSPC, "f.png: libpng warning: the message\n"},
        MessageCase{"decoder", KIND_DECODER, ENOENT, ENOSPC, "f.png: libpng error: the message\n"},
        MessageCase{"zlib", KIND_ZLIB, ENOENT, ENOSPC, "f.png: zlib error: the message\n"},
        MessageCase{"invalid_has_no_colon", KIND_INVALID, 0, 0, "f.png: invalid the message\n"},
        MessageCase{"read_shows_read_errno", KIND_READ, ENOENT, ENOSPC,
                    "f.png: read failure: the message" + bracket(ENOENT) + "\n"},
        MessageCase{"read_ignores_write_errno", KIND_READ, 0, ENOSPC,
                    "f.png: read failure: the message\n"},
        MessageCase{"write_shows_write_errno", KIND_WRITE, ENOENT, ENOSPC,
                    "f.png: write error the message" + bracket(ENOSPC) + "\n"},
        MessageCase{"write_without_errno", KIND_WRITE, ENOENT, 0, "f.png: write error the message\n"},
        MessageCase{"unexpected_prefers_read_errno", KIND_UNEXPECTED, ENOENT, ENOSPC,
                    "f.png: unexpected error: the message" + bracket(ENOENT) + "\n"},
        MessageCase{"unexpected_falls_back_to_write_errno", KIND_UNEXPECTED, 0, ENOSPC,
                    "f.png: unexpected error: the message" + bracket(ENOSPC) + "\n"},
        MessageCase{"unexpected_without_errno", KIND_UNEXPECTED, 0, 0,
                    "f.png: unexpected error: the message\n"},
        MessageCase{"kind_out_of_range", 9, ENOENT, ENOSPC,
                    "f.png: INVALID (internal error): the message\n"}));

// log_error, type_message and chunk_message print only with --errors.
struct ConditionalCase {
  const char *name;
  void (*call)(Records &r);
  std::string expected; // with errors set
};

class ReportConditional : public ::testing::TestWithParam<ConditionalCase> {};

TEST_P(ReportConditional, OnlyWithErrors) {
  const ConditionalCase &c = GetParam();
  // New records and a new capture for each setting, so nothing from the silent pass reaches the
  // other.
  for (unsigned errors : {0U, 1U}) {
    Records r;
    r.file.file_name = "f.png";
    r.global.settings.errors = errors & 1U;
    Capture err(stderr);
    c.call(r);
    EXPECT_EQ(err.text(), errors ? c.expected : "") << "errors " << errors;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReportConditional,
    ::testing::Values(
        ConditionalCase{"log_error", [](Records &r) { log_error(&r.file, KIND_ZLIB, "m"); },
                        "f.png: zlib error: m\n"},
        ConditionalCase{"type_message",
                        [](Records &r) { type_message(&r.file, TYPE_tEXt, "bad CRC"); },
                        "f.png: tEXt: bad CRC\n"},
        ConditionalCase{"type_message_odd_type",
                        [](Records &r) { type_message(&r.file, 0x00207F41, "x"); },
                        "f.png: @!9A: x\n"},
        ConditionalCase{"chunk_message_names_the_chunk",
                        [](Records &r) {
                          // Set directly and not by in_chunk, so file.chunk stays null and the
                          // type can come only from the chunk passed in.
                          r.chunk.chunk_type = CHUNK_zTXt;
                          // The chunk's own type, not the header read last.
                          r.file.type = CHUNK_IEND;
                          chunk_message(&r.chunk, "zlib header check value wrong");
                        },
                        "f.png: zTXt: zlib header check value wrong\n"}));

// ---------------------------------------------------------------------------
// current_type: which chunk a failure is attributed to.

struct AttributionCase {
  const char *name;
  bool has_chunk;
  std::uint32_t chunk_type;
  std::uint32_t write_count;
  std::uint32_t file_type;
  int kind;
  // 0 means no chunk, which the ERR line prints as HEAD.
  std::uint32_t expected;
};

class ReportCurrentType : public ::testing::TestWithParam<AttributionCase> {};

TEST_P(ReportCurrentType, AttributesTheFailure) {
  const AttributionCase &c = GetParam();
  Records r;
  r.file.type = c.file_type;
  if (c.has_chunk) r.in_chunk(c.chunk_type, c.write_count);
  EXPECT_EQ(current_type(&r.file, c.kind), c.expected);
}

// The chunk in hand wins, and without one the type of the last header read is used. One exception
// gives 0: a decoder failure or warning in IDAT with a write count of exactly 8, the length and
// type fields, when libpng has seen no image data. The rows with 7 and 9 mark both sides of it,
// and read and zlib failures at 8 stay with IDAT.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReportCurrentType,
    ::testing::Values(
        AttributionCase{"no_chunk_gives_header_type", false, 0, 0, TYPE_gAMA, KIND_DECODER, TYPE_gAMA},
        AttributionCase{"no_chunk_no_header_is_head", false, 0, 0, 0, KIND_READ, 0},
        AttributionCase{"chunk_beats_header", true, TYPE_tEXt, 20, CHUNK_IEND, KIND_READ, TYPE_tEXt},
        AttributionCase{"decoder_at_idat_head", true, CHUNK_IDAT, 8, CHUNK_IEND, KIND_DECODER, 0},
        AttributionCase{"warning_at_idat_head", true, CHUNK_IDAT, 8, 0, KIND_WARNING, 0},
        AttributionCase{"decoder_one_byte_later", true, CHUNK_IDAT, 9, 0, KIND_DECODER, CHUNK_IDAT},
        AttributionCase{"decoder_before_idat_length", true, CHUNK_IDAT, 7, 0, KIND_DECODER, CHUNK_IDAT},
        AttributionCase{"read_failure_at_idat_head", true, CHUNK_IDAT, 8, 0, KIND_READ, CHUNK_IDAT},
        AttributionCase{"zlib_at_idat_head", true, CHUNK_IDAT, 8, 0, KIND_ZLIB, CHUNK_IDAT},
        AttributionCase{"decoder_at_other_chunk_head", true, TYPE_tEXt, 8, 0, KIND_DECODER, TYPE_tEXt}));

// ---------------------------------------------------------------------------
// stop: message line, ERR line, FILE_ERROR and the jump back.

// Plain frame for the jump target: nothing here has a destructor.
int stop_caught(struct file *file, int kind, const char *message) {
  // setjmp returns 0 at first, so stop runs; its jump returns here a second time with another
  // value, and the call is skipped. The pointer is not changed after setjmp, so it still holds its
  // value after the jump. The frame that called setjmp must be live when the jump comes, which is
  // why both calls stand in one function.
  if (setjmp(file->jmpbuf) == 0) stop(file, kind, message);
  return file->stop_kind;
}

// The same pattern for stop_invalid, which supplies the kind itself.
int stop_invalid_caught(struct file *file, const char *message) {
  if (setjmp(file->jmpbuf) == 0) stop_invalid(file, message);
  return file->stop_kind;
}

struct StopCase {
  const char *name;
  unsigned quiet;
  unsigned errors;
  // The status before the stop. The ERR line prints it, with the bit for an unexpected error added
  // where that applies.
  std::int32_t status;
  int kind;
  int read_errno;
  int write_errno;
  bool has_chunk;
  std::uint32_t chunk_type;
  std::uint32_t write_count;
  std::uint32_t file_type;
  const char *message;
  std::string expected_out;
  std::string expected_err;
};

class ReportStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(ReportStop, ReportsMarksAndJumps) {
  const StopCase &c = GetParam();
  Records r;
  r.global.settings.quiet = c.quiet & 3U;
  r.global.settings.errors = c.errors & 1U;
  r.file.status_code = c.status;
  r.file.read_errno = c.read_errno;
  r.file.write_errno = c.write_errno;
  r.file.type = c.file_type;
  if (c.has_chunk) r.in_chunk(c.chunk_type, c.write_count);

  Capture out(stdout);
  Capture err(stderr);
  int rc = stop_caught(&r.file, c.kind, c.message);
  // Both captures end before the first check, so that a failure report from the test framework
  // reaches the real standard output.
  std::string out_text = out.text();
  std::string err_text = err.text();

  EXPECT_EQ(rc, c.kind) << "the kind comes back to the jump target";
  // The unexpected kind sets a bit of its own besides FILE_ERROR.
  const std::int32_t unexpected = c.kind == KIND_UNEXPECTED ? UNEXPECTED_ERROR : 0;
  EXPECT_EQ(r.file.status_code, c.status | unexpected | FILE_ERROR);
  EXPECT_EQ(out_text, c.expected_out);
  EXPECT_EQ(err_text, c.expected_err);
}

const std::string OK0 = errno_field(0);

// The status field shows the bits at the time of printing: CRC_ERROR | TRUNCATED is 0a, and the
// unexpected kind makes it 4a, but FILE_ERROR is not in it yet. Quiet level 2 drops the ERR line
// and leaves the message line, which depends on errors alone. The ERR line carries both error
// numbers, while the message line shows the one its kind selects, ENOENT in the reread case.
// Spaces in the file name stay, as it ends the line.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReportStop,
    ::testing::Values(
        // The reference example: a resynchronisation that failed in tEXt.
        StopCase{"damaged_stream_in_text", 0, 0, STREAM_ERROR, KIND_READ, 0, 0, true, TYPE_tEXt, 20, 0,
                 "damaged PNG stream",
                 "tEXt ERR 04 read " + OK0 + " " + OK0 + " damaged_PNG_stream name with spaces.png\n", ""},
        StopCase{"quiet_one_still_prints", 1, 0, STREAM_ERROR, KIND_READ, 0, 0, true, TYPE_tEXt, 20, 0,
                 "damaged PNG stream",
                 "tEXt ERR 04 read " + OK0 + " " + OK0 + " damaged_PNG_stream name with spaces.png\n", ""},
        StopCase{"quiet_two_prints_nothing", 2, 0, STREAM_ERROR, KIND_READ, 0, 0, true, TYPE_tEXt, 20, 0,
                 "damaged PNG stream", "", ""},
        StopCase{"message_line_first_with_errors", 0, 1, 0, KIND_DECODER, 0, 0, false, 0, 0, TYPE_gAMA,
                 "not a PNG (IHDR)",
                 "gAMA ERR 00 libpng " + OK0 + " " + OK0 + " not_a_PNG_(IHDR) name with spaces.png\n",
                 "name with spaces.png: libpng error: not a PNG (IHDR)\n"},
        StopCase{"quiet_two_keeps_message_line", 2, 1, 0, KIND_ZLIB, 0, 0, true, CHUNK_IDAT, 30, 0,
                 "could not uncompress IDAT", "",
                 "name with spaces.png: zlib error: could not uncompress IDAT\n"},
        StopCase{"escaped_message_raw_name", 0, 0, CRC_ERROR | TRUNCATED, KIND_UNEXPECTED, 0, 0, true,
                 TYPE_tEXt, 9, 0, "a\tb\nc\001\351\177",
                 "tEXt ERR 4a unexpected " + OK0 + " " + OK0 + " a_b_c\\001\\351\\177 name with spaces.png\n",
                 ""},
        StopCase{"both_error_numbers", 0, 1, TRUNCATED, KIND_UNEXPECTED, ENOENT, ENOSPC, false, 0, 0,
                 CHUNK_IEND, "reread",
                 "IEND ERR 48 unexpected " + errno_field(ENOENT) + " " + errno_field(ENOSPC) +
                     " reread name with spaces.png\n",
                 "name with spaces.png: unexpected error: reread [" + std::string(std::strerror(ENOENT)) +
                     "]\n"},
        StopCase{"status_lower_case_hex", 0, 0, UNEXPECTED_ERROR | TRUNCATED | CRC_ERROR | TOO_FAR_BACK,
                 KIND_WRITE, 0, ENOSPC, true, CHUNK_IDAT, 100, 0, "write byte",
                 "IDAT ERR 4b write " + OK0 + " " + errno_field(ENOSPC) + " write_byte name with spaces.png\n",
                 ""},
        StopCase{"decoder_at_idat_head_is_HEAD", 0, 0, 0, KIND_DECODER, 0, 0, true, CHUNK_IDAT, 8, 0,
                 "IDAT: Missing PLTE before IDAT",
                 "HEAD ERR 00 libpng " + OK0 + " " + OK0 +
                     " IDAT:_Missing_PLTE_before_IDAT name with spaces.png\n",
                 ""},
        StopCase{"no_header_yet_is_HEAD", 0, 0, TRUNCATED, KIND_READ, 0, 0, false, 0, 0, 0,
                 "not a PNG (too short)",
                 "HEAD ERR 08 read " + OK0 + " " + OK0 + " not_a_PNG_(too_short) name with spaces.png\n", ""},
        StopCase{"kind_out_of_range", 0, 1, 0, 9, 0, 0, false, 0, 0, TYPE_gAMA, "odd",
                 "gAMA ERR 00 INVALID " + OK0 + " " + OK0 + " odd name with spaces.png\n",
                 "name with spaces.png: INVALID (internal error): odd\n"}));

TEST(ReportStopInvalid, IsStopWithKindInvalid) {
  Records r;
  r.global.settings.errors = 1;
  r.file.type = CHUNK_IHDR;
  Capture out(stdout);
  Capture err(stderr);
  int rc = stop_invalid_caught(&r.file, "IHDR length");
  std::string out_text = out.text();
  std::string err_text = err.text();
  EXPECT_EQ(rc, KIND_INVALID);
  // No unexpected bit here, and the status began at zero, so FILE_ERROR is the whole value.
  EXPECT_EQ(r.file.status_code, FILE_ERROR);
  EXPECT_EQ(out_text, "IHDR ERR 00 invalid " + OK0 + " " + OK0 + " IHDR_length name with spaces.png\n");
  EXPECT_EQ(err_text, "name with spaces.png: invalid IHDR length\n");
}

// One stream serves a thread's lines in turn: each line must reach the
// stream whole and hold only its own text, whether it is shorter than the
// one before, made while another is open, or too long to be kept.
TEST(MessageLine, EachLineWholeAndOnlyItsOwn) {
  Capture err(stderr);
  // Far longer than the other lines; the two short lines written after it would show leftovers of
  // it.
  const std::string long_text(20000, 'x');
  // Opens, writes and closes one line. Nothing is expected on standard error until the close.
  const auto line = [](const std::string &text) {
    struct message_line l;
    std::fputs(text.c_str(), message_line_open(&l));
    message_line_close(&l);
  };
  line("a first line, the longest but one\n");
  line("short\n");
  // Stays open while the inner line is made. The inner one is closed first and so is printed
  // first, and the two parts of the outer line must come out joined.
  struct message_line outer;
  std::fputs("outer ", message_line_open(&outer));
  line("inner\n");
  // Uses the stream stored in outer by the open call, which must still belong to it after the
  // inner line was closed.
  std::fputs("ends\n", outer.stream);
  message_line_close(&outer);
  line(long_text + "\n");
  line("after it\n");
  line("x\n");
  EXPECT_EQ(err.text(), "a first line, the longest but one\nshort\ninner\nouter ends\n" + long_text +
                            "\nafter it\nx\n");
}

} // namespace
