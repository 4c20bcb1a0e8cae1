// ERR lines and message lines as the program prints them for files it
// cannot read: the eight fields, the chunk they are attributed to, the quiet
// levels and --errors; names escaped on standard error too.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "chunkmend/cli/samples.h"
#include "support/png_builder.h"
#include "support/case_name.h"
#include "support/run_program.h"

namespace {

using fixture::operator<<;

using fixture::Bytes;
using fixture::ImageSpec;
using fixture::RunResult;
using fixture::TempDir;
using fixture::be32;
using fixture::concat;
using fixture::signature;
using samples::bad_crc_text;
using samples::bad_first_filter;
using samples::clean_png;
using samples::err_lines;
using samples::errno_field;
using samples::first_bytes;
using samples::gama_first;
using samples::palette_without_plte;
using samples::run_in;
using samples::summary_lines;

std::vector<std::string> fields_of(const std::string &line) { return samples::err_fields(line); }

// ---------------------------------------------------------------------------

TEST(ReportErrLine, EightFieldsWithTheNameLast) {
  // The name holds two spaces. Fields are parted by spaces, and the name stays in one piece
  // because it is the last field; the message before it has its spaces turned into underscores.
  TempDir dir;
  dir.write("my damaged file.png", gama_first());
  RunResult r = run_in(dir, {"my damaged file.png"});
  EXPECT_EQ(r.status, 0x10);
  EXPECT_EQ(r.err, "") << "no message line without --errors";
  ASSERT_EQ(r.out_lines().size(), 1U) << r.out;
  std::vector<std::string> f = fields_of(r.out_lines()[0]);
  // Fields five and six are the read and the write error number. Both are zero here, since no
  // system call failed and libpng refused the content.
  std::vector<std::string> expected = {"gAMA", "ERR", "00", "libpng", errno_field(0), errno_field(0),
                                       "not_a_PNG_(IHDR)", "my damaged file.png"};
  EXPECT_EQ(f, expected) << r.out;
}

// A write to /dev/full fails with ENOSPC. A failing copy is kept apart from a failing input: it
// costs a line on standard error and an exit bit, but the input still gets its summary.
TEST(ReportErrLine, WriteFailureIsNoErrLine) {
  if (!fixture::file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // Random pixels do not compress: far more than one stdio buffer reaches
  // the output before the image ends, so a byte write fails mid-stream.
  ImageSpec spec;
  spec.width = 128;
  spec.height = 128;
  spec.colour_type = 2;
  TempDir dir;
  dir.write("big.png", fixture::make_png(spec));
  RunResult r = run_in(dir, {"--out=/dev/full", "big.png"});
  // 0x20 stands alone: had the input been stopped as well, 0x10 would be set too.
  EXPECT_EQ(r.status, 0x20) << "the file itself reads to its end";
  EXPECT_EQ(err_lines(r).size(), 0U) << r.out;
  EXPECT_EQ(r.out_lines().size(), 1U) << "its summary line:\n" << r.out;
  // Compared whole, so a second message about the same copy, for example at its close, would fail
  // the test.
  EXPECT_EQ(r.err, "big.png: write error in the copy to /dev/full [" + std::string(std::strerror(ENOSPC)) + "]\n");
}

// ---------------------------------------------------------------------------
// Files that are not PNG files at all.

struct NotPngCase {
  const char *name;
  Bytes bytes;
  const char *type; // first field
  const char *status;
  const char *code;
  const char *message;
  // The printed status with 0x10 added for the stopped file: 08 gives 0x18 and 00 gives 0x10.
  int exit_code;
};

class ReportNotPng : public ::testing::TestWithParam<NotPngCase> {};

// The file is the whole input of the run, so standard output must hold one ERR line and nothing
// else. The check for eight fields comes before the indexing and also shows that the message was
// not split at its spaces.
TEST_P(ReportNotPng, OneErrLine) {
  const NotPngCase &c = GetParam();
  TempDir dir;
  dir.write("x.png", c.bytes);
  RunResult r = run_in(dir, {"x.png"});
  EXPECT_EQ(r.status, c.exit_code);
  ASSERT_EQ(r.out_lines().size(), 1U) << "no summary line, one ERR line:\n" << r.out;
  std::vector<std::string> f = fields_of(r.out_lines()[0]);
  ASSERT_EQ(f.size(), 8U) << r.out;
  EXPECT_EQ(f[0], c.type);
  EXPECT_EQ(f[1], "ERR");
  EXPECT_EQ(f[2], c.status);
  EXPECT_EQ(f[3], c.code);
  EXPECT_EQ(f[6], c.message);
  EXPECT_EQ(f[7], "x.png");
}

// Two bits: one flipped bit before a sound IHDR would be restored.
Bytes wrong_signature_byte(std::size_t at) {
  // 0x41 flips bits 0x40 and 0x01: index 0 turns 0x89 into 0xC8, and index 7 turns 0x0A into 0x4B.
  // The index must be below 8 to hit the signature.
  Bytes png = clean_png();
  png[at] ^= 0x41;
  return png;
}

// Replaces the four bytes after the eight-byte signature, which hold the length of IHDR in
// big-endian order. Type, data and CRC stay as they were, and a PNG chunk's CRC does not cover its
// length, so the length is the one thing wrong.
Bytes ihdr_length(std::uint32_t length) {
  Bytes png = clean_png();
  Bytes field = be32(length);
  std::copy(field.begin(), field.end(), png.begin() + 8);
  return png;
}

// The cases follow how far reading gets. A file that ends before its first chunk header is
// complete is a read failure with status 08 and no chunk to name: the longest has 8 + 5 = 13 bytes
// of the 16 needed. Where the bytes are there but wrong, the failure is libpng's with status 00,
// and the first field names a chunk only if the signature was right.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReportNotPng,
    ::testing::Values(
        NotPngCase{"empty", {}, "HEAD", "08", "read", "not_a_PNG_(too_short)", 0x18},
        NotPngCase{"three_bytes", first_bytes(signature(), 3), "HEAD", "08", "read",
                   "not_a_PNG_(too_short)", 0x18},
        NotPngCase{"seven_bytes", first_bytes(signature(), 7), "HEAD", "08", "read",
                   "not_a_PNG_(too_short)", 0x18},
        // The signature's bytes are no chunk type.
        NotPngCase{"signature_only", signature(), "HEAD", "08", "read", "not_a_PNG_(too_short)", 0x18},
        NotPngCase{"signature_and_half_a_header", concat({signature(), Bytes{0, 0, 0, 13, 'I'}}), "HEAD",
                   "08", "read", "not_a_PNG_(too_short)", 0x18},
        // Eight bytes that are no signature name no chunk either.
        NotPngCase{"first_signature_byte", wrong_signature_byte(0), "HEAD", "00", "libpng",
                   "not_a_PNG_(signature)", 0x10},
        NotPngCase{"last_signature_byte", wrong_signature_byte(7), "HEAD", "00", "libpng",
                   "not_a_PNG_(signature)", 0x10},
        NotPngCase{"garbage", samples::garbage(100), "HEAD", "00", "libpng", "not_a_PNG_(signature)", 0x10},
        NotPngCase{"first_chunk_gAMA", gama_first(), "gAMA", "00", "libpng", "not_a_PNG_(IHDR)", 0x10},
        NotPngCase{"IHDR_length_14", ihdr_length(14), "IHDR", "00", "libpng", "not_a_PNG_(IHDR)", 0x10}));

// A file too short for a signature always reports HEAD, whatever chunk the
// file before it ended on.
struct PredecessorCase {
  const char *name;
  std::vector<Bytes> before;
};

class ReportShortFileHead : public ::testing::TestWithParam<PredecessorCase> {};

// Runs the predecessors and the short file in one process, the short one last. A chunk type left
// over from an earlier file would then show up in the first field of the last ERR line.
TEST_P(ReportShortFileHead, SameWhateverCameBefore) {
  TempDir dir;
  std::vector<std::string> args;
  int n = 0;
  for (const Bytes &b : GetParam().before) {
    std::string name = "before" + std::to_string(n++) + ".png";
    dir.write(name, b);
    args.push_back(name);
  }
  for (std::size_t size : {0U, 5U}) {
    std::string name = "short" + std::to_string(size) + ".png";
    dir.write(name, first_bytes(signature(), size));
    // A fresh copy for each size, so the second run does not also name short0.png.
    std::vector<std::string> run_args = args;
    run_args.push_back(name);
    RunResult r = run_in(dir, run_args);
    // Some predecessors print an ERR line of their own. The short file was named last, so its line
    // is the last one, and the name check confirms it.
    std::vector<std::string> errs = err_lines(r);
    ASSERT_FALSE(errs.empty()) << r.out;
    std::vector<std::string> f = fields_of(errs.back());
    ASSERT_EQ(f.size(), 8U);
    EXPECT_EQ(f[7], name);
    EXPECT_EQ(f[0], "HEAD") << errs.back();
    EXPECT_EQ(f[6], "not_a_PNG_(too_short)");
  }
}

// The predecessors end in different ways: read to the end, stopped at gAMA, or stopped on reaching
// IDAT. The last case ends with a stop inside IDAT itself, whose type must not carry over.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReportShortFileHead,
    ::testing::Values(PredecessorCase{"alone", {}}, PredecessorCase{"after_clean", {clean_png()}},
                      PredecessorCase{"after_repaired_text", {bad_crc_text()}},
                      PredecessorCase{"after_gAMA_stop", {gama_first()}},
                      PredecessorCase{"after_idat_head_stop", {palette_without_plte()}},
                      PredecessorCase{"after_several", {clean_png(), gama_first(), bad_first_filter()}}));

// ---------------------------------------------------------------------------
// Attribution of a decoder failure in the IDAT stream.

TEST(ReportAttribution, DecoderRefusalBeforeImageDataIsHEAD) {
  // A palette image without PLTE is refused when libpng meets the IDAT header, before any image
  // data. The failure concerns what came earlier, so the first field is HEAD and not IDAT.
  TempDir dir;
  dir.write("p.png", palette_without_plte());
  RunResult r = run_in(dir, {"p.png"});
  EXPECT_EQ(r.status, 0x10);
  std::vector<std::string> errs = err_lines(r);
  ASSERT_EQ(errs.size(), 1U) << r.out;
  std::vector<std::string> f = fields_of(errs[0]);
  ASSERT_EQ(f.size(), 8U);
  EXPECT_EQ(f[0], "HEAD");
  EXPECT_EQ(f[3], "libpng");
}

TEST(ReportAttribution, DecoderRefusalOfImageDataIsIDAT) {
  // The header is accepted here, and the refusal comes from the filter byte in the decompressed
  // data. By then more than the eight header bytes of IDAT have been passed on, which makes the
  // first field IDAT.
  TempDir dir;
  dir.write("f.png", bad_first_filter());
  RunResult r = run_in(dir, {"f.png"});
  EXPECT_EQ(r.status, 0x10);
  std::vector<std::string> errs = err_lines(r);
  ASSERT_EQ(errs.size(), 1U) << r.out;
  std::vector<std::string> f = fields_of(errs[0]);
  ASSERT_EQ(f.size(), 8U);
  EXPECT_EQ(f[0], "IDAT");
  EXPECT_EQ(f[3], "libpng");
}

// ---------------------------------------------------------------------------
// Quiet levels: summaries go at 1, ERR lines at 2; the exit code stays.

struct QuietCase {
  const char *name;
  std::vector<std::string> options;
  std::size_t summaries;
  std::size_t errs;
};

class ReportQuiet : public ::testing::TestWithParam<QuietCase> {};

// Three files give one of each outcome: a summary, an ERR line and a failed open. The exit code
// and the open message are expected to be the same at each quiet level.
TEST_P(ReportQuiet, SuppressesByLevel) {
  const QuietCase &c = GetParam();
  TempDir dir;
  dir.write("clean.png", clean_png());
  dir.write("bad.png", gama_first());
  // The options go in front of the file names, as an option acts on the files after it.
  std::vector<std::string> args = c.options;
  args.insert(args.end(), {"clean.png", "bad.png", "missing.png"});
  RunResult r = run_in(dir, args);
  EXPECT_EQ(r.status, 0x10);
  EXPECT_EQ(summary_lines(r).size(), c.summaries) << r.out;
  EXPECT_EQ(err_lines(r).size(), c.errs) << r.out;
  // A failed open is always reported, and never with an ERR line.
  EXPECT_NE(r.err.find("missing.png: " + std::string(std::strerror(ENOENT))), std::string::npos) << r.err;
}

// -q and --quiet count together. A third one must not bring lines back, and --debug after two of
// them restores both kinds.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReportQuiet,
    ::testing::Values(QuietCase{"none", {}, 1, 1}, QuietCase{"one", {"-q"}, 0, 1},
                      QuietCase{"two", {"-q", "--quiet"}, 0, 0},
                      QuietCase{"three", {"-q", "-q", "-q"}, 0, 0},
                      QuietCase{"debug_resets", {"-q", "-q", "--debug"}, 1, 1}));

TEST(ReportQuiet, OptionAffectsOnlyLaterFiles) {
  // The three files are identical, so their place on the command line decides: a.png runs at level
  // 0, b.png at level 1, which still prints ERR lines, and c.png at level 2, which does not.
  TempDir dir;
  dir.write("a.png", gama_first());
  dir.write("b.png", gama_first());
  dir.write("c.png", gama_first());
  RunResult r = run_in(dir, {"a.png", "-q", "b.png", "-q", "c.png"});
  EXPECT_EQ(r.status, 0x10);
  std::vector<std::string> errs = err_lines(r);
  ASSERT_EQ(errs.size(), 2U) << r.out;
  EXPECT_EQ(fields_of(errs[0]).back(), "a.png");
  EXPECT_EQ(fields_of(errs[1]).back(), "b.png");
}

// ---------------------------------------------------------------------------
// --errors: the message line on standard error matches the ERR line.

struct MessageLineCase {
  const char *name;
  Bytes bytes;
  const char *prefix;
};

class ReportMessageLine : public ::testing::TestWithParam<MessageLineCase> {};

TEST_P(ReportMessageLine, OnlyWithErrorsAndMatchingTheErrLine) {
  const MessageLineCase &c = GetParam();
  TempDir dir;
  dir.write("m.png", c.bytes);

  RunResult plain = run_in(dir, {"m.png"});
  EXPECT_EQ(plain.err, "");

  RunResult r = run_in(dir, {"-e", "m.png"});
  EXPECT_EQ(r.status, plain.status);
  EXPECT_EQ(r.out, plain.out) << "--errors changes only standard error";
  std::vector<std::string> errs = err_lines(r);
  ASSERT_EQ(errs.size(), 1U) << r.out;
  std::vector<std::string> f = fields_of(errs[0]);
  ASSERT_EQ(f.size(), 8U);

  std::string head = std::string("m.png: ") + c.prefix + " ";
  // This and the newline check must hold before the cut below: together they make sure that the
  // text is longer than the head, so the lengths cannot wrap below zero.
  ASSERT_EQ(r.err.compare(0, head.size(), head), 0) << r.err;
  ASSERT_EQ(r.err.back(), '\n');
  std::string message = r.err.substr(head.size(), r.err.size() - head.size() - 1);
  EXPECT_EQ(message.find('\n'), std::string::npos) << "one line only:\n" << r.err;
  std::string as_field = message;
  // Spaces are the only characters in these messages that the ERR line writes differently: "not a
  // PNG (IHDR)" becomes "not_a_PNG_(IHDR)".
  for (char &ch : as_field)
    if (ch == ' ') ch = '_';
  EXPECT_EQ(as_field, f[6]);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReportMessageLine,
    ::testing::Values(MessageLineCase{"not_a_png", gama_first(), "libpng error:"},
                      MessageLineCase{"idat_head", palette_without_plte(), "libpng error:"},
                      MessageLineCase{"bad_filter", bad_first_filter(), "libpng error:"},
                      MessageLineCase{"too_short", first_bytes(signature(), 4), "read failure:"}));

// ---------------------------------------------------------------------------
// Names on standard error are escaped as on standard output: a name cannot
// end a line there or send the terminal an escape sequence.

struct StderrNameCase {
  const char *name;
  std::vector<std::string> args;  // @ stands for the name
  const char *what;  // what the name is: "missing", "folder" or a sample; in.png is clean
  std::string first_line;  // @ for the name as escaped; * first: any start
};

// Replaces until no @ is left. The name must not hold an @ itself, or the loop would find it again
// and never end.
std::string with_name(std::string text, const std::string &name) {
  for (std::size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, name);
  return text;
}

class ReportStderrName : public ::testing::TestWithParam<StderrNameCase> {};

TEST_P(ReportStderrName, EscapedAsOnStandardOutput) {
  const StderrNameCase &c = GetParam();
  // The newline (octal 012) would end the line and the escape byte (octal 033) would start a
  // terminal sequence; each must appear as a backslash and three octal digits.
  const std::string name = "a\nb\x1b[31m.png", escaped = "a\\012b\\033[31m.png";
  TempDir dir;
  dir.write("in.png", clean_png());
  const std::string what = c.what;
  // "missing" matches no branch, so nothing is made under the name.
  if (what == "folder") {
    ASSERT_EQ(mkdir(dir.file(name).c_str(), 0700), 0);
  } else if (what == "bad_crc_text") {
    dir.write(name, bad_crc_text());
  } else if (what == "not_a_png") {
    dir.write(name, gama_first());
  } else if (what == "clean") {
    dir.write(name, clean_png());
  }
  std::vector<std::string> args;
  for (const std::string &a : c.args) args.push_back(with_name(a, name));
  RunResult r = run_in(dir, args);
  EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
  // A raw newline in the name would cut this line inside the name and fail the comparison.
  const std::string line = r.err.substr(0, r.err.find('\n'));
  std::string expected = with_name(c.first_line, escaped);
  if (expected[0] == '*') {
    expected.erase(0, 1);
    // Without this check a short line would make the subtraction below wrap around.
    ASSERT_GE(line.size(), expected.size()) << r.err;
    EXPECT_EQ(line.substr(line.size() - expected.size()), expected) << r.err;
  } else {
    EXPECT_EQ(line, expected) << r.err;
  }
}

// The cases reach standard error by different ways: a failed open, libpng and chunk messages, the
// verbose trace, and refusals of the output. The function at the end names the tests, so case
// names must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReportStderrName,
    ::testing::Values(
        StderrNameCase{"missing_file", {"@"}, "missing", std::string("@: ") + std::strerror(ENOENT)},
        StderrNameCase{"folder", {"@"}, "folder", std::string("@: ") + std::strerror(EISDIR)},
        StderrNameCase{"message_line", {"-e", "@"}, "not_a_png", "@: libpng error: not a PNG (IHDR)"},
        StderrNameCase{"chunk_message", {"-e", "@"}, "bad_crc_text", "@: tEXt: bad CRC"},
        StderrNameCase{"verbose_trace", {"-v", "@"}, "not_a_png", "FILE @ -> <none>"},
        StderrNameCase{"output_in_a_missing_folder", {"--out=@/o.png", "in.png"}, "missing",
                       std::string("@/o.png: ") + std::strerror(ENOENT)},
        StderrNameCase{"output_replacing_an_input", {"-j", "2", "--out=@", "in.png", "@"}, "clean",
                       "*: in.png: output @ would replace the input @; not written"}),
    [](const ::testing::TestParamInfo<StderrNameCase> &p) { return std::string(p.param.name); });

} // namespace
