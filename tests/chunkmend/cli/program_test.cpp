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

// Start of the message for a refused output name; the tests append the whole refused name to it.
// It begins with the program's own path, whereas the messages for files that cannot be opened
// begin with the file's name.
const std::string TOO_LONG = std::string(CHUNKMEND_EXE) + ": output file name too long: ";

// A name of `length` characters, ending in "a.png", whose folders exist:
// four of 200 characters, then one file name component short enough for the
// system.
std::string deep_name(const TempDir &dir, std::size_t length) {
  // The four folders and their slashes take 4 * 201 = 804 characters, so a length of 1024 leaves
  // 1024 - 804 - 5 = 215 times 'x' and a last component of 220 characters. The length must be at
  // least 809, or the unsigned subtraction below wraps round.
  std::string rel;
  for (int i = 0; i < 4; ++i) {
    // The path grows by one folder per turn, 'd' to 'g', and each is made before the next is
    // added, because mkdir creates a single level. A folder left by an earlier call in the same
    // directory is accepted through EEXIST.
    rel += std::string(200, static_cast<char>('d' + i)) + "/";
    if (mkdir(dir.file(rel).c_str(), 0755) != 0 && errno != EEXIST) ADD_FAILURE() << "mkdir";
  }
  rel += std::string(length - rel.size() - 5, 'x');
  // Because the name ends in "a.png", a caller can cut off five characters and pass the rest as
  // --prefix for the input a.png.
  return rel + "a.png";
}

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// ---------------------------------------------------------------------------
// The help text, and the two lines of a usage mistake.

const std::string TRY_LINE = std::string("Try '") + CHUNKMEND_EXE + " --help' for more information.";

// The help text: every option listed under a heading of its own kind, none
// of the old typos or stale sentences, and no heading without an entry.
void expect_usage(const std::string &text) {
  std::vector<std::string> lines = lines_of(text);
  // A failed ASSERT leaves this helper but not the calling test. The size check must come first,
  // since lines[0] and text.back() below need a text that is not empty.
  ASSERT_GT(lines.size(), 40U) << text;
  ASSERT_EQ(text.back(), '\n');
  EXPECT_EQ(lines[0], std::string("Usage: ") + CHUNKMEND_EXE + " [option | file]...");
  // Whole lines are compared and the count must be exactly one, so an entry fails when it is
  // missing, listed twice, or followed by more text on its line.
  for (const char *entry :
       {"  --optimize (-o)", "  --max[=<number>]", "  --strip=[none|crc|unsafe|unused|transform|color|all]",
        "  --no-bit-repair", "  --salvage", "  --recursive (-r)", "  --jobs=<number> (-j [<number>])", "  --",
        "  --out=<file>", "  --prefix=<prefix>", "  --suffix=<suffix>", "  --quiet (-q)", "  --errors (-e)",
        "  --warnings (-w)", "  --results", "  --verbose (-v)", "  --debug", "  --help (-h)", "  --version (-V)"})
    EXPECT_EQ(std::count(lines.begin(), lines.end(), entry), 1) << entry;
  // These are searched as substrings of the whole text, so a hit inside a longer word or in a
  // description counts too.
  for (const char *wrong : {"ancilliary", "the the", "once chunk", "occured", "checkum", "SUBJECT TO CHANGE",
                            "0..127", "check one file at a time to get", "INTERNAL", "pixdec", "founds"})
    EXPECT_EQ(text.find(wrong), std::string::npos) << wrong;
  // A heading is an upper-case line; an entry of it must follow.
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    const std::string &l = lines[i];
    // Skips blank lines, indented lines and lines with any lower-case letter. The "Usage:" line is
    // passed over by the last of these, leaving the headings.
    if (l.empty() || l[0] == ' ' || l.find_first_of("abcdefghijklmnopqrstuvwxyz") != std::string::npos) continue;
    EXPECT_FALSE(lines[i + 1].empty()) << "empty heading " << l;
  }
}

// A mistake: one line naming the argument, the pointer to --help, exit 255,
// nothing on standard output and nothing read or written.
void expect_mistake(const RunResult &r, const std::string &line) {
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "");
  // Compared in full, so any further output on standard error, such as a second complaint or the
  // help text itself, fails the case.
  EXPECT_EQ(r.err, std::string(CHUNKMEND_EXE) + ": " + line + "\n" + TRY_LINE + "\n");
}

TEST(CliUsage, NoArgumentsPrintsTheHelpTextOnStandardErrorAndExits255) {
  TempDir dir;
  RunResult r = run_in(dir, {});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "");
  // The same check serves standard error here and standard output in CliInformation, so both
  // routes must give the full help text.
  expect_usage(r.err);
}

// One rejected command line: args are passed in this order, and line must match the first line of
// standard error after the program's path and ": ".
struct MistakeCase {
  const char *name;
  std::vector<std::string> args;
  std::string line; // after "<program>: "
};

class CliMistake : public ::testing::TestWithParam<MistakeCase> {};

TEST_P(CliMistake, NamesTheArgumentAndExits255) {
  const MistakeCase &c = GetParam();
  TempDir dir;
  // A damaged file gives the program something to repair. Had it started on a file before finding
  // the mistake, the cases with --suffix=, --prefix or --out would show a changed a.png or a new
  // file.
  const Bytes damaged = samples::bad_crc_text();
  dir.write("a.png", damaged);
  RunResult r = run_in(dir, c.args);
  expect_mistake(r, c.line);
  EXPECT_EQ(samples::entries(dir.path()), std::vector<std::string>{"a.png"}) << "nothing written";
  EXPECT_EQ(fixture::read_file(dir.file("a.png")), damaged) << "not repaired in place";
}

// These endings follow the argument as the user typed it, so each starts with the colon. The cases
// wrap the argument in std::string because two character arrays cannot be joined with +.
const char UNKNOWN[] = ": unknown option (a file whose name begins with '-' goes after --, or as ./-name)";
const char NO_VALUE[] = ": this option takes no value";
// Shared by the three spellings --jobs=N, -jN and "-j N". In the last one the message shows both
// arguments joined by a space, as in "-j 2000".
const char JOBS[] = ": a number from 1 to 1024 is needed";
// Covers an empty value, a sign, a leading space and a unit letter. A value made of digits that
// does not fit has a message of its own.
const char DECIMAL[] = ": a plain decimal number is needed (digits only)";

// The overflow case is 2^64, one more than the largest 64-bit unsigned number. In
// control_bytes_escaped the newline and the backslash must come out as octal \012 and \134, which
// keeps the message on one line. In bogus_before_help the earlier argument wins, the reverse of
// help_before_bogus further down.
INSTANTIATE_TEST_SUITE_P(
    Cases, CliMistake,
    ::testing::Values(
        MistakeCase{"only_options", {"-q", "-v", "--max=5", "-e"}, "no file named"},
        MistakeCase{"pending_out_without_file", {"--out=o.png"}, "no file named"},
        MistakeCase{"only_the_end_of_options", {"-q", "--"}, "no file named"},
        MistakeCase{"lone_dash", {"-"}, "-: not an option; standard input is named /dev/stdin"},
        MistakeCase{"bogus", {"--bogus", "a.png"}, std::string("--bogus") + UNKNOWN},
        MistakeCase{"short_bogus", {"-x", "a.png"}, std::string("-x") + UNKNOWN},
        MistakeCase{"control_bytes_escaped", {"--a\nb\\"}, std::string("--a\\012b\\134") + UNKNOWN},
        MistakeCase{"out_without_equals", {"--out", "a.png"},
                    "--out: the output name goes after '=', as in --out=fixed.png"},
        MistakeCase{"prefix_without_equals", {"--prefix", "out/", "a.png"},
                    "--prefix: the prefix goes after '=', as in --prefix=fixed/"},
        MistakeCase{"suffix_without_equals", {"--suffix", "a.png"},
                    "--suffix: the suffix goes after '=', as in --suffix=.fixed"},
        MistakeCase{"strip_bogus", {"--strip=foo", "a.png"},
                    "--strip=foo: one of none, crc, unsafe, unused, transform, color and all is needed"},
        MistakeCase{"strip_without_equals", {"--strip", "a.png"}, "--strip: the level goes after '=', as in --strip=crc"},
        MistakeCase{"help_with_value", {"--help=yes"}, std::string("--help=yes") + NO_VALUE},
        MistakeCase{"threads_three", {"--threads=3", "a.png"},
                    "--threads=3: 1 (one thread) or 2 (the zlib check beside the decoder) is needed"},
        MistakeCase{"threads_without_equals", {"--threads", "2", "a.png"},
                    "--threads: the number goes after '=', as in --threads=1"},
        MistakeCase{"quiet_with_value", {"--quiet=2", "a.png"}, std::string("--quiet=2") + NO_VALUE},
        MistakeCase{"bogus_before_help", {"--bogus", "--help"}, std::string("--bogus") + UNKNOWN},
        MistakeCase{"jobs_zero", {"--jobs=0", "a.png"}, std::string("--jobs=0") + JOBS},
        MistakeCase{"jobs_too_many", {"--jobs=1025", "a.png"}, std::string("--jobs=1025") + JOBS},
        MistakeCase{"jobs_letters", {"--jobs=x", "a.png"}, std::string("--jobs=x") + JOBS},
        MistakeCase{"jobs_attached_zero", {"-j0", "a.png"}, std::string("-j0") + JOBS},
        MistakeCase{"jobs_next_too_many", {"-j", "2000", "a.png"}, std::string("-j 2000") + JOBS},
        MistakeCase{"jobs_next_zero", {"-j", "0", "a.png"}, std::string("-j 0") + JOBS},
        MistakeCase{"jobs_value_apart", {"--jobs", "4", "a.png"}, "--jobs 4: the number goes after '=': --jobs=4"},
        MistakeCase{"max_value_apart", {"--max", "1000", "a.png"},
                    "--max 1000: the number goes after '=': --max=1000"},
        MistakeCase{"max_suffix_k", {"--max=1k", "a.png"}, std::string("--max=1k") + DECIMAL},
        MistakeCase{"max_empty", {"--max=", "a.png"}, std::string("--max=") + DECIMAL},
        MistakeCase{"max_minus", {"--max=-1", "a.png"}, std::string("--max=-1") + DECIMAL},
        MistakeCase{"max_plus", {"--max=+5", "a.png"}, std::string("--max=+5") + DECIMAL},
        MistakeCase{"max_space", {"--max= 12", "a.png"}, std::string("--max= 12") + DECIMAL},
        MistakeCase{"max_overflow", {"--max=18446744073709551616", "a.png"},
                    "--max=18446744073709551616: the number is too large"},
        // The whole command line is checked first: after files too.
        MistakeCase{"bogus_between_files", {"a.png", "--bogus", "a.png"}, std::string("--bogus") + UNKNOWN},
        MistakeCase{"in_place_then_bogus", {"--suffix=", "a.png", "--bogus"}, std::string("--bogus") + UNKNOWN},
        MistakeCase{"out_then_lone_dash", {"--out=o.png", "a.png", "a.png", "-"},
                    "-: not an option; standard input is named /dev/stdin"},
        MistakeCase{"prefix_then_bad_strip", {"--prefix=x-", "a.png", "--strip=bogus"},
                    "--strip=bogus: one of none, crc, unsafe, unused, transform, color and all is needed"},
        MistakeCase{"in_place_then_bad_max", {"--suffix=", "a.png", "--max=2x"}, std::string("--max=2x") + DECIMAL}));

// After "--" every argument is a file, whatever it looks like; "-j" still
// takes a number before it.
TEST(CliEndOfOptions, EveryLaterArgumentIsAFile) {
  TempDir dir;
  const Bytes damaged = samples::bad_crc_text();
  // All three names would mean something else before the first "--": an unknown option, a request
  // for help and the end of options. The second "--" on the command line must therefore be opened
  // as a file.
  for (const char *n : {"-x.png", "--help", "--"}) dir.write(n, damaged);
  // The second command line puts "-j 2" first. The 2 must be taken as the number of jobs and not
  // as a file, and the output must keep the order of the arguments with two jobs as well.
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"--results", "--", "-x.png", "--help", "--"},
        std::vector<std::string>{"--results", "-j", "2", "--", "-x.png", "--help", "--"}}) {
    RunResult r = run_in(dir, args);
    // Each file contributes the same CRC bit, 0x02, and combining equal bits with OR leaves 0x02,
    // not a sum.
    EXPECT_EQ(r.status, 0x02) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(lines_of(r.out), (std::vector<std::string>{"IDAT OK  default 15 15 83 72 -x.png",
                                                         "RESULT 02 crc 1 0 0 0 -x.png",
                                                         "IDAT OK  default 15 15 83 72 --help",
                                                         "RESULT 02 crc 1 0 0 0 --help",
                                                         "IDAT OK  default 15 15 83 72 --",
                                                         "RESULT 02 crc 1 0 0 0 --"}));
  }
  // An option after "--" is a file that is not there, not an option.
  RunResult r = run_in(dir, {"--", "-q"});
  // 0x10 is the status for a file that is not there. Taken as an option, -q would have left no
  // file named and given 255.
  EXPECT_EQ(r.status, 0x10);
  EXPECT_EQ(r.err, std::string("-q: ") + std::strerror(ENOENT) + "\n");
}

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
  // With --suffix= the output name equals the input name, so a run that went on to process a.png
  // would alter it. The byte comparison at the end detects that.
  const Bytes damaged = samples::bad_crc_text();
  dir.write("a.png", damaged);
  RunResult r = run_in(dir, c.args);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  if (c.help) {
    expect_usage(r.out);
  } else {
    // The library versions are asked of the libpng and zlib this test runs with, so the line
    // matches when the program uses the same ones. libpng does not use the pointer argument here,
    // so null will do.
    EXPECT_EQ(r.out, std::string("chunkmend ") + PROJECT_VERSION_TEXT + " (libpng " + png_get_libpng_ver(nullptr) +
                         ", zlib " + zlibVersion() + ")\n");
  }
  EXPECT_EQ(samples::entries(dir.path()), std::vector<std::string>{"a.png"});
  EXPECT_EQ(fixture::read_file(dir.file("a.png")), damaged) << "not repaired in place";
}

// The arguments are judged from left to right: --help before --bogus or a bad --max succeeds, and
// --version before --help prints the version. Files named earlier do not count as a decision, so
// help_after_files still prints the help.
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
  // /dev/full fails each write with ENOSPC. Systems without this device skip the test.
  if (!fixture::file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  for (const char *option : {"--help", "--version"}) {
    // The argument after the script becomes $0, so the program's path reaches the shell without
    // being pasted into the script, and the quotes keep it whole if it has spaces. Through exec
    // the program replaces the shell, so the status is its own.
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
  // 1020 + 5 for "a.png" makes 1025, one character over the longest name that is accepted.
  std::string prefix(1020, 'p');
  for (const bool results : {false, true}) {
    std::vector<std::string> args = {"--prefix=" + prefix, "a.png"};
    // Put in front, as options take effect from their place on the command line onwards.
    if (results) args.insert(args.begin(), "--results");
    RunResult r = run_in(dir, args);
    EXPECT_EQ(r.status, 0x20) << results;
    EXPECT_EQ(r.err, TOO_LONG + prefix + "a.png\n") << results;
    // The file is not examined at all: there is no IDAT line even for a sound input, and --results
    // adds just the line for the refusal.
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
  // The status reports the damage found in the input, so it stays 0x02 although the written copy
  // is repaired.
  EXPECT_EQ(r.status, 0x02);
  EXPECT_EQ(samples::entries(dir.path()), (std::vector<std::string>{"a.png", "fixed-a.png.new"}));
  EXPECT_TRUE(fixture::decodes(fixture::read_file(dir.file("fixed-a.png.new"))));
}

TEST(CliOutputNames, OutOverridesPrefixForOneFile) {
  TempDir dir;
  dir.write("a.png", samples::clean_png());
  dir.write("b.png", samples::clean_png());
  dir.write("c.png", samples::clean_png());
  // The prefix stays in force for all three files, but --out replaces it for a.png, giving o.png.
  // The suffix comes after b.png, so b.png becomes p-b.png and c.png becomes p-c.png.s.
  RunResult r = run_in(dir, {"--prefix=p-", "--out=o.png", "a.png", "b.png", "--suffix=.s", "c.png"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(samples::entries(dir.path()),
            (std::vector<std::string>{"a.png", "b.png", "c.png", "o.png", "p-b.png", "p-c.png.s"}));
}

TEST(CliOutputNames, ExistingOtherFileIsReplaced) {
  TempDir dir;
  Bytes a = samples::clean_png();
  dir.write("a.png", a);
  // The old content is 5000 bytes of garbage, so the comparison below fails if any of it is left
  // in the new file.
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
  // Leaves 1019 characters, folders included; the program adds the five of "a.png" and arrives at
  // 1024 again.
  std::string prefix = name.substr(0, name.size() - 5);
  RunResult r = run_in(dir, {"--prefix=" + prefix, "a.png"});
  // The message is cut to 300 characters because an error would repeat a name of more than a
  // thousand.
  EXPECT_EQ(r.status, 0) << r.err.substr(0, 300);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(fixture::decodes(fixture::read_file(dir.file(name))));
}

TEST(CliOutputNames, NameOf1025IsRefusedAndTheFileSkipped) {
  TempDir dir;
  dir.write("a.png", samples::clean_png());
  dir.write("b.png", samples::clean_png());
  // The folders exist and the last component has 221 characters, so the system itself could take
  // this name; a missing file at the end comes from the program's own limit.
  std::string name = deep_name(dir, 1025);
  std::string prefix = name.substr(0, name.size() - 5);
  // --out gives b.png a short name in place of the long prefix, which shows that the refusal skips
  // one file and does not end the run.
  RunResult r = run_in(dir, {"-v", "--prefix=" + prefix, "a.png", "--out=o.png", "b.png"});
  EXPECT_EQ(r.status, 0x20);
  // There is no FILE line for a.png although -v is on: the name is refused before anything about
  // the file is reported.
  EXPECT_EQ(r.err, TOO_LONG + name + "\nFILE b.png -> o.png\n INFO\n PASS IDAT 15 scan\n END\n");
  ASSERT_EQ(r.out_lines().size(), 1U) << "a.png is not processed:\n" << r.out;
  // The six characters are the space and "b.png", so the one line of output must belong to the
  // second file.
  EXPECT_EQ(r.out_lines()[0].substr(r.out_lines()[0].size() - 6), " b.png");
  EXPECT_FALSE(fixture::file_exists(dir.file(name)));
}

TEST(CliOutputNames, NameRefusedBySuffixShowsNoPrefix) {
  TempDir dir;
  dir.write("a.png", samples::clean_png());
  dir.write("b.png", samples::clean_png());
  // Again 5 + 1020 = 1025, this time with the excess coming from the suffix, while the prefix is
  // set but empty.
  std::string suffix(1020, 's');
  RunResult r = run_in(dir, {"--prefix=", "--suffix=" + suffix, "a.png", "--out=o.png", "b.png"});
  EXPECT_EQ(r.status, 0x20);
  EXPECT_EQ(r.err, TOO_LONG + "a.png" + suffix + "\n");
  EXPECT_EQ(samples::entries(dir.path()), (std::vector<std::string>{"a.png", "b.png", "o.png"}));
}

struct OpenFailureCase {
  const char *name;
  // Placed after "--out=" as it stands, so an empty string gives the argument "--out=".
  std::string out;
  std::string message; // standard error, exactly
};

class CliOutputOpen : public ::testing::TestWithParam<OpenFailureCase> {};

TEST_P(CliOutputOpen, WriteErrorAndTheFileIsStillChecked) {
  const OpenFailureCase &c = GetParam();
  TempDir dir;
  dir.write("a.png", samples::clean_png());
  // Made in every case, though just one of them names it as the output; that is why the final
  // listing has "folder" each time.
  ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0755), 0);
  RunResult r = run_in(dir, {"--out=" + c.out, "a.png"});
  EXPECT_EQ(r.status, 0x20);
  EXPECT_EQ(r.out, "IDAT OK  default 15 15 83 72 a.png\n") << "the input is checked all the same";
  EXPECT_EQ(r.err, c.message);
  // A failed open must leave nothing behind, neither an o.png nor a partly written file under
  // another name.
  EXPECT_EQ(samples::entries(dir.path()), (std::vector<std::string>{"a.png", "folder"}));
}

// An empty name counts as a name that cannot be opened, not as a request for no output. Its
// message is the bare system text, with no name or colon before it.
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
  // The OR of the bits of the files on the command line, so crc.png (0x02) with a missing file
  // (0x10) gives 0x12 in either order.
  int status;
};

class CliExitCode : public ::testing::TestWithParam<ExitCase> {};

TEST_P(CliExitCode, AccumulatesOverFiles) {
  TempDir dir;
  dir.write("clean.png", samples::clean_png());
  dir.write("crc.png", samples::bad_crc_text());
  dir.write("gama.png", samples::gama_first());
  // Four of the signature's eight bytes: the file ends before it can be recognised as a PNG.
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
