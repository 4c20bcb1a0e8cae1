// The command line through the program: the usage text, output names and
// the exit status accumulated over files.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <png.h>
#include <zlib.h>

#include <algorithm>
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
using fixture::RunResult;
using fixture::TempDir;
using samples::lines_of;
using samples::run_in;

const std::string USAGE_LINE = std::string("Usage: ") + CHUNKMEND_EXE + " {[options] png-file}";
const std::string TOO_LONG = std::string(CHUNKMEND_EXE) + ": output file name too long: ";

// A name of `length` characters, ending in "a.png", whose folders exist:
// four of 200 characters, then one file name component short enough for the
// system.
std::string deep_name(const TempDir &dir, std::size_t length) {
  std::string rel;
  for (int i = 0; i < 4; ++i) {
    rel += std::string(200, static_cast<char>('d' + i)) + "/";
    if (mkdir(dir.file(rel).c_str(), 0755) != 0 && errno != EEXIST) ADD_FAILURE() << "mkdir";
  }
  rel += std::string(length - rel.size() - 5, 'x');
  return rel + "a.png";
}

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// ---------------------------------------------------------------------------
// Usage: the Usage line and 193 lines of text, exit 255, nothing on stdout.

void expect_usage(const std::string &err) {
  std::vector<std::string> lines = lines_of(err);
  ASSERT_EQ(lines.size(), 194U) << err;
  ASSERT_EQ(err.back(), '\n');
  EXPECT_EQ(lines[0], USAGE_LINE);
  EXPECT_EQ(lines[1], "  Tests, optimizes and optionally fixes the zlib header in PNG files.");
  EXPECT_EQ(lines[2], "  Optionally, when fixing, strips ancilliary chunks from the file.");
  EXPECT_EQ(lines[3], "");
  EXPECT_EQ(lines[4], "OPTIONS");
  EXPECT_EQ(lines[11], "    --strip=[none|crc|unsafe|unused|transform|color|all]:");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "    --results:"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "    --recursive (-r):"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "    --jobs=<number> (-j [<number>]):"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "    --no-bit-repair:"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "    --salvage:"), lines.end());
  EXPECT_EQ(lines.back(), "$8 file:       The name of the file (this may contain spaces).");
  const std::vector<std::string> information = {
      "  INFORMATION",
      "    --help (-h):",
      "      Print this text on standard output and exit with 0.",
      "    --version (-V):",
      "      Print the versions of this program, pixdec and zlib on standard",
      "      output and exit with 0.",
      "  INTERNAL OPTIONS",
  };
  auto at = std::search(lines.begin(), lines.end(), information.begin(), information.end());
  EXPECT_NE(at, lines.end()) << "help and version, before the internal options";
  EXPECT_NE(std::find(lines.begin(), lines.end(), "      <number> is a plain decimal number; a number above 2^31-1 is held"),
            lines.end());
  EXPECT_EQ(std::count(lines.begin(), lines.end(), ""), 14);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "        \"invalid distance too far back\""), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "     chunk ERR status code read-errno write-errno message file"),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "    0x40: An unexpected, potentially internal, error occured."),
            lines.end());
  EXPECT_FALSE(contains(err, "--debug")) << "--debug is not advertised";
}

struct UsageCase {
  const char *name;
  std::vector<std::string> args;
};

class CliUsage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(CliUsage, PrintsUsageAndExits255) {
  TempDir dir;
  RunResult r = run_in(dir, GetParam().args);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "");
  expect_usage(r.err);
  EXPECT_EQ(samples::entries(dir.path()), std::vector<std::string>{}) << "nothing written";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliUsage,
    ::testing::Values(UsageCase{"no_arguments", {}}, UsageCase{"only_options", {"-q", "-v", "--max=5", "-e"}},
                      UsageCase{"pending_out_without_file", {"--out=o.png"}}, UsageCase{"lone_dash", {"-"}},
                      UsageCase{"bogus", {"--bogus"}}, UsageCase{"out_without_equals", {"--out", "a.png"}},
                      UsageCase{"prefix_without_equals", {"--prefix", "a.png"}},
                      UsageCase{"suffix_without_equals", {"--suffix", "a.png"}},
                      UsageCase{"strip_bogus", {"--strip=bogus", "a.png"}},
                      UsageCase{"bogus_before_help", {"--bogus", "--help"}},
                      UsageCase{"help_with_value", {"--help=yes"}}));

// The whole command line is checked first: a usage error anywhere on it
// processes no file, so nothing is printed, written or repaired in place.
class CliUsageAfterFiles : public ::testing::TestWithParam<UsageCase> {};

TEST_P(CliUsageAfterFiles, NoFileIsProcessed) {
  TempDir dir;
  const Bytes damaged = samples::bad_crc_text();
  dir.write("a.png", damaged);
  dir.write("b.png", damaged);
  RunResult r = run_in(dir, GetParam().args);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "") << "no file was checked";
  expect_usage(r.err);
  EXPECT_EQ(samples::entries(dir.path()), (std::vector<std::string>{"a.png", "b.png"}));
  EXPECT_EQ(fixture::read_file(dir.file("a.png")), damaged);
  EXPECT_EQ(fixture::read_file(dir.file("b.png")), damaged);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliUsageAfterFiles,
    ::testing::Values(UsageCase{"bogus_between_files", {"a.png", "--bogus", "b.png"}},
                      UsageCase{"in_place_then_bogus", {"--suffix=", "a.png", "--bogus"}},
                      UsageCase{"out_then_lone_dash", {"--out=o.png", "a.png", "b.png", "-"}},
                      UsageCase{"prefix_then_bad_strip", {"--prefix=x-", "a.png", "--strip=bogus"}},
                      UsageCase{"suffix_then_option_without_equals", {"--suffix=.new", "a.png", "b.png", "--out"}}));

// --max=N with anything but plain decimal digits: one line naming the value,
// then the usage text; no file is processed.
struct MaxValueCase {
  const char *name;
  std::vector<std::string> args;
  std::string message; // after "<program>: --max: "
};

class CliMaxValue : public ::testing::TestWithParam<MaxValueCase> {};

TEST_P(CliMaxValue, IsAUsageError) {
  const MaxValueCase &c = GetParam();
  TempDir dir;
  const Bytes damaged = samples::bad_crc_text();
  dir.write("a.png", damaged);
  RunResult r = run_in(dir, c.args);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "") << "no file was checked";
  std::string first = std::string(CHUNKMEND_EXE) + ": --max: " + c.message + "\n";
  ASSERT_EQ(r.err.compare(0, first.size(), first), 0) << r.err.substr(0, 200);
  expect_usage(r.err.substr(first.size()));
  EXPECT_EQ(samples::entries(dir.path()), std::vector<std::string>{"a.png"});
  EXPECT_EQ(fixture::read_file(dir.file("a.png")), damaged);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliMaxValue,
    ::testing::Values(
        MaxValueCase{"suffix_k", {"--max=1k", "a.png"}, "not a plain decimal number: '1k'"},
        MaxValueCase{"empty", {"--max=", "a.png"}, "not a plain decimal number: ''"},
        MaxValueCase{"letters", {"--max=abc", "a.png"}, "not a plain decimal number: 'abc'"},
        MaxValueCase{"minus", {"--max=-1", "a.png"}, "not a plain decimal number: '-1'"},
        MaxValueCase{"plus", {"--max=+5", "a.png"}, "not a plain decimal number: '+5'"},
        MaxValueCase{"space", {"--max= 12", "a.png"}, "not a plain decimal number: ' 12'"},
        MaxValueCase{"overflow", {"--max=18446744073709551616", "a.png"}, "number too large: 18446744073709551616"},
        MaxValueCase{"after_the_file", {"--suffix=", "a.png", "--max=2x"}, "not a plain decimal number: '2x'"}));

// --help and --version: on standard output, exit 0, no file processed,
// whatever follows; the first of them, or of a usage error, decides.
struct InformationCase {
  const char *name;
  std::vector<std::string> args;
  bool help; // else version
};

class CliInformation : public ::testing::TestWithParam<InformationCase> {};

TEST_P(CliInformation, PrintsOnStandardOutputAndExits0) {
  const InformationCase &c = GetParam();
  TempDir dir;
  const Bytes damaged = samples::bad_crc_text();
  dir.write("a.png", damaged);
  RunResult r = run_in(dir, c.args);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  if (c.help) {
    expect_usage(r.out);
  } else {
    EXPECT_EQ(r.out, std::string("chunkmend ") + PROJECT_VERSION_TEXT + " (pixdec " + png_get_libpng_ver(nullptr) +
                         ", zlib " + zlibVersion() + ")\n");
  }
  EXPECT_EQ(samples::entries(dir.path()), std::vector<std::string>{"a.png"});
  EXPECT_EQ(fixture::read_file(dir.file("a.png")), damaged) << "not repaired in place";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliInformation,
    ::testing::Values(InformationCase{"help", {"--help"}, true}, InformationCase{"help_short", {"-h"}, true},
                      InformationCase{"help_after_files", {"--suffix=", "a.png", "--help", "a.png"}, true},
                      InformationCase{"help_before_bogus", {"--help", "--bogus"}, true},
                      InformationCase{"help_before_bad_max", {"-h", "--max=1k"}, true},
                      InformationCase{"version", {"--version"}, false},
                      InformationCase{"version_short", {"-V"}, false},
                      InformationCase{"version_after_files", {"--suffix=", "a.png", "-V"}, false},
                      InformationCase{"version_before_help", {"--version", "--help"}, false}));

// Asked for, the text must reach standard output: a full one is a write error.
TEST(CliInformation, FullStandardOutputIsAWriteError) {
  if (!fixture::file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  for (const char *option : {"--help", "--version"}) {
    RunResult r = fixture::run_program("/bin/sh", {"-c", std::string("exec \"$0\" ") + option + " >/dev/full",
                                                   CHUNKMEND_EXE});
    EXPECT_EQ(r.status, 0x20) << option;
    EXPECT_EQ(r.err, std::string(CHUNKMEND_EXE) + ": standard output: " + std::strerror(ENOSPC) + "\n") << option;
  }
}

// A file named is no usage error, even when its output name is refused: it
// gets its own result.
TEST(CliOutputNames, OnlyFileRefusedGetsItsResult) {
  TempDir dir;
  dir.write("a.png", samples::clean_png());
  std::string prefix(1020, 'p');
  for (const bool results : {false, true}) {
    std::vector<std::string> args = {"--prefix=" + prefix, "a.png"};
    if (results) args.insert(args.begin(), "--results");
    RunResult r = run_in(dir, args);
    EXPECT_EQ(r.status, 0x20) << results;
    EXPECT_EQ(r.err, TOO_LONG + prefix + "a.png\n") << results;
    EXPECT_EQ(r.out, results ? "RESULT 20 write-error 0 0 0 0 a.png\n" : "") << results;
  }
}

// ---------------------------------------------------------------------------
// Output names.

TEST(CliOutputNames, OutAppliesToTheNextFileOnly) {
  TempDir dir;
  Bytes a = samples::clean_png();
  dir.write("a.png", a);
  dir.write("b.png", samples::clean_png());
  RunResult r = run_in(dir, {"-v", "--out=o.png", "a.png", "b.png"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(contains(r.err, "FILE a.png -> o.png\n")) << r.err;
  EXPECT_TRUE(contains(r.err, "FILE b.png -> <none>\n")) << r.err;
  EXPECT_EQ(samples::entries(dir.path()), (std::vector<std::string>{"a.png", "b.png", "o.png"}));
  Bytes o = fixture::read_file(dir.file("o.png"));
  EXPECT_TRUE(fixture::decodes(o));
  EXPECT_EQ(o, a) << "a sound file is written as it was";
}

TEST(CliOutputNames, PrefixAndSuffixTogether) {
  TempDir dir;
  dir.write("a.png", samples::bad_crc_text());
  RunResult r = run_in(dir, {"--prefix=fixed-", "--suffix=.new", "a.png"});
  EXPECT_EQ(r.status, 0x02);
  EXPECT_EQ(samples::entries(dir.path()), (std::vector<std::string>{"a.png", "fixed-a.png.new"}));
  EXPECT_TRUE(fixture::decodes(fixture::read_file(dir.file("fixed-a.png.new"))));
}

TEST(CliOutputNames, OutOverridesPrefixForOneFile) {
  TempDir dir;
  dir.write("a.png", samples::clean_png());
  dir.write("b.png", samples::clean_png());
  dir.write("c.png", samples::clean_png());
  RunResult r = run_in(dir, {"--prefix=p-", "--out=o.png", "a.png", "b.png", "--suffix=.s", "c.png"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(samples::entries(dir.path()),
            (std::vector<std::string>{"a.png", "b.png", "c.png", "o.png", "p-b.png", "p-c.png.s"}));
}

TEST(CliOutputNames, ExistingOtherFileIsReplaced) {
  TempDir dir;
  Bytes a = samples::clean_png();
  dir.write("a.png", a);
  dir.write("o.png", samples::garbage(5000));
  RunResult r = run_in(dir, {"--out=o.png", "a.png"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(fixture::read_file(dir.file("o.png")), a);
}

TEST(CliOutputNames, NameOfExactly1024IsUsed) {
  TempDir dir;
  dir.write("a.png", samples::clean_png());
  std::string name = deep_name(dir, 1024);
  ASSERT_EQ(name.size(), 1024U);
  std::string prefix = name.substr(0, name.size() - 5);
  RunResult r = run_in(dir, {"--prefix=" + prefix, "a.png"});
  EXPECT_EQ(r.status, 0) << r.err.substr(0, 300);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(fixture::decodes(fixture::read_file(dir.file(name))));
}

TEST(CliOutputNames, NameOf1025IsRefusedAndTheFileSkipped) {
  TempDir dir;
  dir.write("a.png", samples::clean_png());
  dir.write("b.png", samples::clean_png());
  std::string name = deep_name(dir, 1025);
  std::string prefix = name.substr(0, name.size() - 5);
  RunResult r = run_in(dir, {"-v", "--prefix=" + prefix, "a.png", "--out=o.png", "b.png"});
  EXPECT_EQ(r.status, 0x20);
  EXPECT_EQ(r.err, TOO_LONG + name + "\nFILE b.png -> o.png\n INFO\n PASS IDAT 15 inflate\n END\n");
  ASSERT_EQ(r.out_lines().size(), 1U) << "a.png is not processed:\n" << r.out;
  EXPECT_EQ(r.out_lines()[0].substr(r.out_lines()[0].size() - 6), " b.png");
  EXPECT_FALSE(fixture::file_exists(dir.file(name)));
}

TEST(CliOutputNames, NameRefusedBySuffixShowsNoPrefix) {
  TempDir dir;
  dir.write("a.png", samples::clean_png());
  dir.write("b.png", samples::clean_png());
  std::string suffix(1020, 's');
  RunResult r = run_in(dir, {"--prefix=", "--suffix=" + suffix, "a.png", "--out=o.png", "b.png"});
  EXPECT_EQ(r.status, 0x20);
  EXPECT_EQ(r.err, TOO_LONG + "a.png" + suffix + "\n");
  EXPECT_EQ(samples::entries(dir.path()), (std::vector<std::string>{"a.png", "b.png", "o.png"}));
}

struct OpenFailureCase {
  const char *name;
  std::string out;
  std::string message; // standard error, exactly
};

class CliOutputOpen : public ::testing::TestWithParam<OpenFailureCase> {};

TEST_P(CliOutputOpen, WriteErrorAndTheFileIsStillChecked) {
  const OpenFailureCase &c = GetParam();
  TempDir dir;
  dir.write("a.png", samples::clean_png());
  ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0755), 0);
  RunResult r = run_in(dir, {"--out=" + c.out, "a.png"});
  EXPECT_EQ(r.status, 0x20);
  EXPECT_EQ(r.out, "IDAT OK  default 15 15 83 72 a.png\n") << "the input is checked all the same";
  EXPECT_EQ(r.err, c.message);
  EXPECT_EQ(samples::entries(dir.path()), (std::vector<std::string>{"a.png", "folder"}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliOutputOpen,
    ::testing::Values(
        OpenFailureCase{"empty_name", "", std::string(std::strerror(ENOENT)) + "\n"},
        OpenFailureCase{"missing_folder", "nowhere/o.png",
                        "nowhere/o.png: " + std::string(std::strerror(ENOENT)) + "\n"},
        OpenFailureCase{"folder", "folder", "folder: " + std::string(std::strerror(EISDIR)) + "\n"}));

// ---------------------------------------------------------------------------
// The exit code is the OR over all files.

struct ExitCase {
  const char *name;
  std::vector<std::string> args;
  int status;
};

class CliExitCode : public ::testing::TestWithParam<ExitCase> {};

TEST_P(CliExitCode, AccumulatesOverFiles) {
  TempDir dir;
  dir.write("clean.png", samples::clean_png());
  dir.write("crc.png", samples::bad_crc_text());
  dir.write("gama.png", samples::gama_first());
  dir.write("short.png", samples::first_bytes(fixture::signature(), 4));
  RunResult r = run_in(dir, GetParam().args);
  EXPECT_EQ(r.status, GetParam().status) << r.out << r.err.substr(0, 400);
}

const std::string LONG_PREFIX = "--prefix=" + std::string(1020, 'p');

INSTANTIATE_TEST_SUITE_P(
    Cases, CliExitCode,
    ::testing::Values(ExitCase{"clean", {"clean.png", "clean.png"}, 0},
                      ExitCase{"crc", {"crc.png"}, 0x02},
                      ExitCase{"crc_then_missing", {"crc.png", "missing.png"}, 0x12},
                      ExitCase{"missing_then_crc", {"missing.png", "crc.png"}, 0x12},
                      ExitCase{"crc_then_truncated_stop", {"crc.png", "short.png"}, 0x1a},
                      ExitCase{"crc_then_stop_then_clean", {"crc.png", "gama.png", "clean.png"}, 0x12},
                      ExitCase{"refused_name_adds_write_error",
                               {"crc.png", "missing.png", LONG_PREFIX, "clean.png", "--out=o.png", "clean.png"},
                               0x32},
                      ExitCase{"refused_name_then_clean", {LONG_PREFIX, "crc.png", "--out=o.png", "clean.png"}, 0x20},
                      ExitCase{"empty_out_then_crc", {"--out=", "clean.png", "crc.png"}, 0x22}));

} // namespace
