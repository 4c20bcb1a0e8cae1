// The argument forms and the output-name composition, called directly on a
// global record set up as the program sets it up.

#include "cli/parse.h"
#include "cli/plan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "chunkmend/report/capture.h"
#include "run/global.h"
#include "report/report.h"

#include "support/case_name.h"

namespace {

using fixture::operator<<;

using namespace chunkmend;
using fixture::Capture;

// 2^31-1, the value a plain --max sets and the one larger numbers are held to.
constexpr std::uint32_t MAX_IDAT = 2147483647U;

// Owns one global record and one argument state for a test, ended when the test leaves its scope.
// A new one for each test keeps options from leaking from one case to the next.
struct ArgRun {
  struct global global;
  struct arg_state state;
  ArgRun() {
    global_init(&global);
    arg_state_init(&state, "chunkmend");
  }
  // global_end returns the run status. It is dropped here because the tests read status_code from
  // the record themselves.
  ~ArgRun() { (void)global_end(&global); }
  // A copy would call global_end for the same run a second time.
  ArgRun(const ArgRun &) = delete;
  ArgRun &operator=(const ArgRun &) = delete;
};

// ---------------------------------------------------------------------------
// One table for every argument form and their interplay.

struct Settings {
  // The defaults are the settings before an option is applied, so {} in a case means that nothing
  // changed. A null name means the option was not given, which differs from an empty one.
  unsigned errors = 0, warnings = 0, optimize = 0, quiet = 0, verbose = 0, strip = STRIP_NONE, threads = 0;
  std::uint32_t idat_max = 0;
  const char *out = nullptr, *prefix = nullptr, *suffix = nullptr;
};

// One command line, what its last argument is classified as, and the settings expected after it.
// args must hold at least one entry, because the test reads args.back().
struct ArgCase {
  const char *name;
  std::vector<std::string> args; // every one but the last must be an option
  arg_kind last;
  Settings expected;
};

// Builds the expected settings from field names, so a case lists just what differs from the
// defaults. A name that matches no field reports a failure, which keeps a misspelling from passing
// as a default.
Settings with(std::initializer_list<std::pair<const char *, unsigned>> fields) {
  Settings s;
  for (const auto &f : fields) {
    std::string n = f.first;
    if (n == "errors") s.errors = f.second;
    else if (n == "warnings") s.warnings = f.second;
    else if (n == "optimize") s.optimize = f.second;
    else if (n == "quiet") s.quiet = f.second;
    else if (n == "verbose") s.verbose = f.second;
    else if (n == "strip") s.strip = f.second;
    else if (n == "idat_max") s.idat_max = f.second;
    else if (n == "threads") s.threads = f.second;
    else ADD_FAILURE() << "no field " << n;
  }
  return s;
}

// Pass nullptr for an option that was not given and "" for one given with no text, as in
// --suffix=. The two are expected to stay distinct.
Settings names(const char *out, const char *prefix, const char *suffix) {
  Settings s;
  s.out = out;
  s.prefix = prefix;
  s.suffix = suffix;
  return s;
}

// The fields in `more` are applied first, and those that --debug sets are written over them. This
// mirrors the option: errors and warnings go to 1, verbose to 7, and quiet back to 0 even after an
// earlier -q.
Settings debug(std::initializer_list<std::pair<const char *, unsigned>> more = {}) {
  Settings s = with(more);
  s.errors = s.warnings = 1;
  s.verbose = 7;
  s.quiet = 0;
  return s;
}

std::vector<std::string> repeat(const std::string &arg, int n) {
  return std::vector<std::string>(static_cast<std::size_t>(n), arg);
}

// Quotes real text, so a missing name (none) cannot be confused with a file called none ("none").
// It also makes the tests compare the characters and not the pointers.
std::string shown(const char *s) { return s ? "\"" + std::string(s) + "\"" : "none"; }

class CliArgs : public ::testing::TestWithParam<ArgCase> {};

// Feeds the arguments one by one to apply_option on the same record, so a later option sees what
// the earlier ones set. The settings are compared after the last argument even when it was
// refused, which shows that a refusal leaves them alone.
TEST_P(CliArgs, AppliesFormsLeftToRight) {
  const ArgCase &c = GetParam();
  ArgRun run;
  // An earlier argument that is not taken as an option ends the test at once, because the settings
  // below would then come from a different sequence.
  for (std::size_t i = 0; i + 1 < c.args.size(); ++i)
    ASSERT_EQ(apply_option(&run.global, &run.state, c.args[i].c_str()), ARG_OPTION) << c.args[i];
  // Only the kind returned for this last argument varies between the cases: an option, a file,
  // help, version, a bad value or an unknown argument.
  EXPECT_EQ(apply_option(&run.global, &run.state, c.args.back().c_str()), c.last) << c.args.back();

  const Settings &e = c.expected;
  const struct global &g = run.global;
  EXPECT_EQ(g.settings.errors, e.errors);
  EXPECT_EQ(g.settings.warnings, e.warnings);
  EXPECT_EQ(g.settings.optimize, e.optimize);
  EXPECT_EQ(g.settings.quiet, e.quiet);
  EXPECT_EQ(g.settings.verbose, e.verbose);
  EXPECT_EQ(g.settings.strip, e.strip);
  EXPECT_EQ(g.settings.idat_max, e.idat_max);
  EXPECT_EQ(g.settings.threads, e.threads);
  EXPECT_EQ(g.status_code, 0) << "options never touch the run status";
  // --out is kept in the argument state, while prefix and suffix are part of the settings. That is
  // why the three names are read from two places.
  EXPECT_EQ(shown(run.state.out), shown(e.out));
  EXPECT_EQ(shown(run.global.settings.prefix), shown(e.prefix));
  EXPECT_EQ(shown(run.global.settings.suffix), shown(e.suffix));
}

// Alternates -v and --verbose, which shows that both spellings step the same counter.
// verbose_mix(3) gives -v, --verbose, -v.
std::vector<std::string> verbose_mix(int n) {
  std::vector<std::string> v;
  for (int i = 0; i < n; ++i) v.push_back(i % 2 ? "--verbose" : "-v");
  return v;
}

// Order matters in many cases. quiet stops at 2, but verbose counts modulo 8, so an eighth -v
// gives 0. --max raises strip to STRIP_UNSAFE when it is lower (none or crc) and leaves unused and
// all as they are, while a later --strip=none still wins. --max=4294967297 is 2^32+1, which would
// come out as 1 if it were cut to 32 bits. 2^64-1 is still held to the limit, and 2^64 is refused.
// A malformed --max is ARG_BAD_VALUE, whereas a wrong --strip or --threads is ARG_UNKNOWN.
INSTANTIATE_TEST_SUITE_P(
    Forms, CliArgs,
    ::testing::Values(
        // Counters.
        ArgCase{"quiet_once", {"-q"}, ARG_OPTION, with({{"quiet", 1}})},
        ArgCase{"quiet_long", {"--quiet"}, ARG_OPTION, with({{"quiet", 1}})},
        ArgCase{"quiet_twice", {"-q", "--quiet"}, ARG_OPTION, with({{"quiet", 2}})},
        ArgCase{"quiet_three_times_stops_at_two", repeat("-q", 3), ARG_OPTION, with({{"quiet", 2}})},
        ArgCase{"quiet_then_debug", {"-q", "--debug"}, ARG_OPTION, debug()},
        ArgCase{"quiet_after_debug", {"--debug", "-q"}, ARG_OPTION,
                [] { Settings s = debug(); s.quiet = 1; return s; }()},
        ArgCase{"debug_keeps_other_settings", {"-o", "--strip=color", "--max=9", "--debug"}, ARG_OPTION,
                debug({{"optimize", 1}, {"strip", STRIP_COLOR}, {"idat_max", 9}})},
        ArgCase{"verbose_seven", verbose_mix(7), ARG_OPTION, with({{"verbose", 7}})},
        ArgCase{"verbose_eight_wraps_to_zero", verbose_mix(8), ARG_OPTION, with({{"verbose", 0}})},
        ArgCase{"verbose_nine", verbose_mix(9), ARG_OPTION, with({{"verbose", 1}})},
        ArgCase{"debug_then_verbose_wraps", {"--debug", "-v"}, ARG_OPTION,
                [] { Settings s = debug(); s.verbose = 0; return s; }()},
        // Flags.
        ArgCase{"optimize_short", {"-o"}, ARG_OPTION, with({{"optimize", 1}})},
        ArgCase{"optimize_long", {"--optimize"}, ARG_OPTION, with({{"optimize", 1}})},
        ArgCase{"errors_short", {"-e"}, ARG_OPTION, with({{"errors", 1}})},
        ArgCase{"errors_long", {"--errors"}, ARG_OPTION, with({{"errors", 1}})},
        ArgCase{"warnings_short", {"-w"}, ARG_OPTION, with({{"warnings", 1}})},
        ArgCase{"warnings_long", {"--warnings"}, ARG_OPTION, with({{"warnings", 1}})},
        // Strip words and the max interplay.
        ArgCase{"strip_none", {"--strip=unsafe", "--strip=none"}, ARG_OPTION, with({{"strip", STRIP_NONE}})},
        ArgCase{"strip_crc", {"--strip=crc"}, ARG_OPTION, with({{"strip", STRIP_CRC}})},
        ArgCase{"strip_unsafe", {"--strip=unsafe"}, ARG_OPTION, with({{"strip", STRIP_UNSAFE}})},
        ArgCase{"strip_unused", {"--strip=unused"}, ARG_OPTION, with({{"strip", STRIP_UNUSED}})},
        ArgCase{"strip_transform", {"--strip=transform"}, ARG_OPTION, with({{"strip", STRIP_TRANSFORM}})},
        ArgCase{"strip_color", {"--strip=color"}, ARG_OPTION, with({{"strip", STRIP_COLOR}})},
        ArgCase{"strip_all", {"--strip=all"}, ARG_OPTION, with({{"strip", STRIP_ALL}})},
        ArgCase{"strip_later_replaces", {"--strip=all", "--strip=crc"}, ARG_OPTION, with({{"strip", STRIP_CRC}})},
        ArgCase{"strip_all_then_max", {"--strip=all", "--max"}, ARG_OPTION,
                with({{"strip", STRIP_ALL}, {"idat_max", MAX_IDAT}})},
        ArgCase{"strip_unused_then_max", {"--strip=unused", "--max=5"}, ARG_OPTION,
                with({{"strip", STRIP_UNUSED}, {"idat_max", 5}})},
        ArgCase{"strip_crc_then_max_1000", {"--strip=crc", "--max=1000"}, ARG_OPTION,
                with({{"strip", STRIP_UNSAFE}, {"idat_max", 1000}})},
        ArgCase{"max_alone", {"--max"}, ARG_OPTION, with({{"strip", STRIP_UNSAFE}, {"idat_max", MAX_IDAT}})},
        ArgCase{"max_then_strip_none", {"--max", "--strip=none"}, ARG_OPTION,
                with({{"strip", STRIP_NONE}, {"idat_max", MAX_IDAT}})},
        ArgCase{"max_zero", {"--max=0"}, ARG_OPTION, with({{"strip", STRIP_UNSAFE}, {"idat_max", 0}})},
        ArgCase{"max_zero_after_max", {"--max", "--max=0"}, ARG_OPTION,
                with({{"strip", STRIP_UNSAFE}, {"idat_max", 0}})},
        ArgCase{"max_leading_zeros", {"--max=007"}, ARG_OPTION, with({{"strip", STRIP_UNSAFE}, {"idat_max", 7}})},
        // No chunk may be longer than 2^31-1 bytes: larger numbers, up to
        // what 64 bits hold, are held to that.
        ArgCase{"max_at_chunk_limit", {"--max=2147483647"}, ARG_OPTION,
                with({{"strip", STRIP_UNSAFE}, {"idat_max", MAX_IDAT}})},
        ArgCase{"max_over_chunk_limit", {"--max=2147483648"}, ARG_OPTION,
                with({{"strip", STRIP_UNSAFE}, {"idat_max", MAX_IDAT}})},
        ArgCase{"max_over_32_bits", {"--max=4294967297"}, ARG_OPTION,
                with({{"strip", STRIP_UNSAFE}, {"idat_max", MAX_IDAT}})},
        ArgCase{"max_largest_64_bit", {"--max=18446744073709551615"}, ARG_OPTION,
                with({{"strip", STRIP_UNSAFE}, {"idat_max", MAX_IDAT}})},
        ArgCase{"max_later_replaces", {"--max=5", "--max=70000"}, ARG_OPTION,
                with({{"strip", STRIP_UNSAFE}, {"idat_max", 70000}})},
        // Anything but plain decimal digits is refused, and leaves the
        // settings as the options before made them.
        ArgCase{"max_empty", {"--max="}, ARG_BAD_VALUE, {}},
        ArgCase{"max_letters", {"--max=abc"}, ARG_BAD_VALUE, {}},
        ArgCase{"max_suffix_k", {"--max=5", "--max=1k"}, ARG_BAD_VALUE,
                with({{"strip", STRIP_UNSAFE}, {"idat_max", 5}})},
        ArgCase{"max_minus", {"--max=-1"}, ARG_BAD_VALUE, {}},
        ArgCase{"max_plus", {"--max=+5"}, ARG_BAD_VALUE, {}},
        ArgCase{"max_leading_space", {"--max= 12"}, ARG_BAD_VALUE, {}},
        ArgCase{"max_trailing_space", {"--max=12 "}, ARG_BAD_VALUE, {}},
        ArgCase{"max_hexadecimal", {"--max=0x10"}, ARG_BAD_VALUE, {}},
        ArgCase{"max_exponent", {"--max=1e3"}, ARG_BAD_VALUE, {}},
        ArgCase{"max_fraction", {"--max=1.5"}, ARG_BAD_VALUE, {}},
        ArgCase{"max_overflow_64_bits", {"--max=18446744073709551616"}, ARG_BAD_VALUE, {}},
        ArgCase{"max_overflow_long", {"--max=99999999999999999999999"}, ARG_BAD_VALUE, {}},
        ArgCase{"max_overflow_then_letter", {"--max=99999999999999999999x"}, ARG_BAD_VALUE, {}},
        ArgCase{"max_as_separate_argument_is_a_file", {"--max", "1000"}, ARG_FILE,
                with({{"strip", STRIP_UNSAFE}, {"idat_max", MAX_IDAT}})},
        // Threads: one, or the zlib check beside the decoder; nothing else.
        ArgCase{"threads_one", {"--threads=1"}, ARG_OPTION, with({{"threads", 1}})},
        ArgCase{"threads_two", {"--threads=2"}, ARG_OPTION, with({{"threads", 2}})},
        ArgCase{"threads_later_replaces", {"--threads=2", "--threads=1"}, ARG_OPTION, with({{"threads", 1}})},
        ArgCase{"threads_zero", {"--threads=2", "--threads=0"}, ARG_UNKNOWN, with({{"threads", 2}})},
        ArgCase{"threads_three", {"--threads=3"}, ARG_UNKNOWN, {}},
        ArgCase{"threads_empty", {"--threads="}, ARG_UNKNOWN, {}},
        // Help and version end the walk; neither changes a setting.
        ArgCase{"help", {"-q", "--help"}, ARG_HELP, with({{"quiet", 1}})},
        ArgCase{"help_short", {"-h"}, ARG_HELP, {}},
        ArgCase{"version", {"--version"}, ARG_VERSION, {}},
        ArgCase{"version_short", {"-V"}, ARG_VERSION, {}},
        ArgCase{"help_with_value", {"--help=1"}, ARG_UNKNOWN, {}},
        // Names.
        ArgCase{"out", {"--out=o.png"}, ARG_OPTION, names("o.png", nullptr, nullptr)},
        ArgCase{"out_empty", {"--out="}, ARG_OPTION, names("", nullptr, nullptr)},
        ArgCase{"out_later_replaces", {"--out=a.png", "--out=b.png"}, ARG_OPTION, names("b.png", nullptr, nullptr)},
        ArgCase{"prefix_and_suffix", {"--prefix=fixed-", "--suffix=.new"}, ARG_OPTION,
                names(nullptr, "fixed-", ".new")},
        ArgCase{"prefix_later_replaces", {"--prefix=a/", "--prefix=b/"}, ARG_OPTION, names(nullptr, "b/", nullptr)},
        ArgCase{"suffix_empty", {"--suffix="}, ARG_OPTION, names(nullptr, nullptr, "")},
        ArgCase{"value_may_hold_equals", {"--out=--out=x"}, ARG_OPTION, names("--out=x", nullptr, nullptr)},
        // Unknown: the settings are those of the options before.
        ArgCase{"out_without_equals", {"--out"}, ARG_UNKNOWN, {}},
        ArgCase{"prefix_without_equals", {"--prefix"}, ARG_UNKNOWN, {}},
        ArgCase{"suffix_without_equals", {"--suffix"}, ARG_UNKNOWN, {}},
        ArgCase{"lone_dash", {"-"}, ARG_UNKNOWN, {}},
        ArgCase{"strip_bogus", {"--strip=all", "--strip=bogus"}, ARG_UNKNOWN, with({{"strip", STRIP_ALL}})},
        ArgCase{"strip_word_prefix", {"--strip=non"}, ARG_UNKNOWN, {}},
        ArgCase{"strip_word_longer", {"--strip=nonex"}, ARG_UNKNOWN, {}},
        ArgCase{"strip_without_equals", {"--strip"}, ARG_UNKNOWN, {}},
        ArgCase{"strip_empty", {"--strip="}, ARG_UNKNOWN, {}},
        ArgCase{"bogus", {"--bogus"}, ARG_UNKNOWN, {}},
        ArgCase{"unknown_short", {"-x"}, ARG_UNKNOWN, {}},
        ArgCase{"short_options_not_combined", {"-qq"}, ARG_UNKNOWN, {}},
        ArgCase{"debug_with_value", {"--debug=1"}, ARG_UNKNOWN, {}},
        ArgCase{"quiet_with_value", {"--quiet=1"}, ARG_UNKNOWN, {}},
        ArgCase{"optimize_with_value", {"-o", "--optimize=1"}, ARG_UNKNOWN, with({{"optimize", 1}})},
        ArgCase{"case_matters", {"--Max=3"}, ARG_UNKNOWN, {}},
        ArgCase{"verbose_prefix", {"--verb"}, ARG_UNKNOWN, {}},
        // File arguments.
        ArgCase{"file", {"a.png"}, ARG_FILE, {}},
        ArgCase{"file_with_dash_inside", {"-q", "x-.png"}, ARG_FILE, with({{"quiet", 1}})},
        ArgCase{"empty_argument_is_a_file", {""}, ARG_FILE, {}},
        ArgCase{"path_with_options_text", {"./--bogus"}, ARG_FILE, {}}));

TEST(CliArgsInit, GlobalInitSetsEverySetting) {
  // The scrub leaves arbitrary bits; global_init must set each setting itself.
  for (int round = 0; round < 4; ++round) {
    // Declared without an initialiser on purpose: adding {} would zero the fields and hide a
    // setting that global_init forgot.
    struct global g;
    global_init(&g);
    EXPECT_EQ(g.settings.errors, 0U);
    EXPECT_EQ(g.settings.warnings, 0U);
    EXPECT_EQ(g.settings.optimize, 0U);
    EXPECT_EQ(g.settings.quiet, 0U);
    EXPECT_EQ(g.settings.verbose, 0U);
    EXPECT_EQ(g.settings.strip, static_cast<unsigned>(STRIP_NONE));
    EXPECT_EQ(g.settings.idat_max, 0U);
    EXPECT_EQ(g.status_code, 0);
    // Any status other than 0 would do here. It shows that global_end hands back what the run
    // collected and not a fixed value.
    g.status_code = 0x12;
    EXPECT_EQ(global_end(&g), 0x12);
  }
}

// ---------------------------------------------------------------------------
// Output names.

struct ComposeCase {
  const char *name;
  // An empty optional means the option was not given. An empty string means it was given with no
  // text, and that still asks for an output: suffix "" with a.png gives the name a.png, while no
  // option at all gives no output.
  std::optional<std::string> out, prefix, suffix;
  std::string file;
  std::optional<std::string> expected; // the output name; none: no output
  // When set, the test leaves `expected` unread. It checks the return value, the status and the
  // message instead.
  bool refused;
  std::string message; // on standard error
  // Comes last with a default, so only a case that starts with an earlier error has to give it.
  std::int32_t status_before = 0;
};

class CliOutName : public ::testing::TestWithParam<ComposeCase> {};

// Sets the names directly in the record instead of parsing options, calls compose_out_name once
// and checks its three outcomes: refused, no output wanted, or a name.
TEST_P(CliOutName, Composes) {
  const ComposeCase &c = GetParam();
  ArgRun run;
  run.global.status_code = c.status_before;
  // These pointers lead into the strings of the test parameter, which outlives the call. An option
  // that was not given becomes a null pointer.
  run.state.out = c.out ? c.out->c_str() : nullptr;
  run.global.settings.prefix = c.prefix ? c.prefix->c_str() : nullptr;
  run.global.settings.suffix = c.suffix ? c.suffix->c_str() : nullptr;

  // Starts as a non-null value, so the check for nullptr below proves that the function stored it.
  // Starting from nullptr, that check would pass even if nothing had been written.
  const char *out = "unchanged";
  // In place before the call, because the message goes to stderr while the call runs.
  Capture err(stderr);
  int ok = compose_out_name(&run.global, &run.state, c.file.c_str(), &out);
  std::string err_text = err.text();

  // Compared in the accepted cases too, where the message is empty, so a name that is accepted
  // must not print anything.
  EXPECT_EQ(err_text, c.message);
  if (c.refused) {
    EXPECT_EQ(ok, 0);
    // The error bit is added to the earlier status. With CRC_ERROR and FILE_ERROR already set, all
    // three bits must be there after a refusal.
    EXPECT_EQ(run.global.status_code, c.status_before | WRITE_ERROR);
    return;
  }
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(run.global.status_code, c.status_before);
  if (!c.expected) {
    EXPECT_EQ(out, nullptr);
    return;
  }
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(std::string(out), *c.expected);
  // Only a composed name is limited. A name from --out is passed on as given, even with 1025
  // characters.
  if (!c.out) {
    EXPECT_LE(std::string(out).size(), OUT_NAME_MAX) << "a composed name fits the buffer";
  }
}

// Sized around a limit of 1024 characters with the 5 of "a.png": 1019 + 5 = 1024 still fits, and
// 1020 + 5 = 1025 is refused.
const std::string P1019(1019, 'p'), P1020(1020, 'p'), S1019(1019, 's'), S1020(1020, 's');
// With both parts, 500 + 24 + 500 = 1024 fits, and the 25 characters of N25 make it 1025.
const std::string N1024(1024, 'n'), N1025(1025, 'n'), P500(500, 'p'), S500(500, 's'), N25(25, 'n');
const std::string TOO_LONG = "chunkmend: output file name too long: ";

// The text of a refusal depends on where the limit is passed. If prefix and file are already too
// long, the message shows prefix, file and suffix. If they fit and the suffix goes over, it leaves
// the prefix out: 1019 + 5 = 1024 fits, ".s" makes 1026, and the message ends in a.png.s.
INSTANTIATE_TEST_SUITE_P(
    Cases, CliOutName,
    ::testing::Values(
        ComposeCase{"nothing_set", {}, {}, {}, "a.png", {}, false, ""},
        ComposeCase{"pending_out_wins", "o.png", "p-", ".s", "a.png", "o.png", false, ""},
        ComposeCase{"pending_out_empty", "", "p-", {}, "a.png", "", false, ""},
        ComposeCase{"pending_out_not_checked_for_length", N1025, {}, {}, "a.png", N1025, false, ""},
        ComposeCase{"prefix_and_suffix", {}, "fixed-", ".new", "a.png", "fixed-a.png.new", false, ""},
        ComposeCase{"prefix_only", {}, "out/", {}, "a.png", "out/a.png", false, ""},
        ComposeCase{"suffix_only", {}, {}, ".fixed", "a.png", "a.png.fixed", false, ""},
        ComposeCase{"empty_prefix_names_the_file", {}, "", {}, "a.png", "a.png", false, ""},
        ComposeCase{"empty_suffix_names_the_file", {}, {}, "", "a.png", "a.png", false, ""},
        ComposeCase{"prefix_at_limit", {}, P1019, {}, "a.png", P1019 + "a.png", false, ""},
        ComposeCase{"prefix_over_limit", {}, P1020, {}, "a.png", {}, true, TOO_LONG + P1020 + "a.png\n"},
        ComposeCase{"prefix_over_limit_shows_suffix", {}, P1020, ".s", "a.png", {}, true,
                    TOO_LONG + P1020 + "a.png.s\n"},
        ComposeCase{"suffix_check_omits_prefix", {}, P1019, ".s", "a.png", {}, true, TOO_LONG + "a.png.s\n"},
        ComposeCase{"prefix_and_suffix_at_limit", {}, P500, S500, std::string(24, 'n'),
                    P500 + std::string(24, 'n') + S500, false, ""},
        ComposeCase{"prefix_and_suffix_over_limit", {}, P500, S500, N25, {}, true, TOO_LONG + N25 + S500 + "\n"},
        ComposeCase{"suffix_at_limit", {}, {}, S1019, "a.png", "a.png" + S1019, false, ""},
        ComposeCase{"suffix_over_limit", {}, {}, S1020, "a.png", {}, true, TOO_LONG + "a.png" + S1020 + "\n"},
        ComposeCase{"name_at_limit_empty_suffix", {}, {}, "", N1024, N1024, false, ""},
        ComposeCase{"name_over_limit_empty_suffix", {}, {}, "", N1025, {}, true, TOO_LONG + N1025 + "\n"},
        ComposeCase{"name_over_limit_empty_prefix", {}, "", {}, N1025, {}, true, TOO_LONG + N1025 + "\n"},
        ComposeCase{"refusal_adds_to_run_status", {}, P1020, {}, "a.png", {}, true,
                    TOO_LONG + P1020 + "a.png\n", CRC_ERROR | FILE_ERROR}));

// Calls compose_out_name three times on one record, a refusal followed by two names that fit, to
// show that nothing from one file's name reaches the next.
TEST(CliOutNameSequence, NextFileComposesItsOwnName) {
  ArgRun run;
  // The first name needs 990 + 20 + 20 = 1030 characters and is refused. With b.png it is 990 + 5
  // + 20 = 1015, which fits. The prefix with long_name is 1010 and fits by itself, so the suffix
  // causes the refusal and the message omits the prefix.
  const std::string prefix(990, 'p'), suffix(20, 's'), long_name(20, 'x');
  run.global.settings.prefix = prefix.c_str();
  run.global.settings.suffix = suffix.c_str();

  const char *out = nullptr;
  {
    Capture err(stderr);
    EXPECT_EQ(compose_out_name(&run.global, &run.state, long_name.c_str(), &out), 0);
    EXPECT_EQ(err.text(), TOO_LONG + long_name + suffix + "\n");
  }
  ASSERT_EQ(compose_out_name(&run.global, &run.state, "b.png", &out), 1);
  // An ASSERT, since building a std::string from a null pointer on the next line would be
  // undefined.
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(std::string(out), prefix + "b.png" + suffix);
  ASSERT_EQ(compose_out_name(&run.global, &run.state, "c", &out), 1);
  EXPECT_EQ(std::string(out), prefix + "c" + suffix) << "no tail of a longer earlier name";
  // The two good names do not clear the error of the first file: the status is collected over the
  // run.
  EXPECT_EQ(run.global.status_code, WRITE_ERROR);
}

} // namespace

namespace {

// ---------------------------------------------------------------------------
// Every option that holds for the files after it reaches the files after it,
// and only those: the file named before keeps the settings it was named with.

struct PerFileCase {
  const char *name;
  // Placed between first.png and second.png, so they must reach the second file and not the first.
  std::vector<std::string> options; // between the two files
  void (*expect)(file_settings *); // what they change from the start
};

// Puts the settings into one text, so that a single comparison covers them and a failure names the
// field that differs. A field added to file_settings has to be added here too, or these tests will
// not notice it. The names go through shown and are compared by their text.
std::string described(const file_settings &s) {
  return "errors=" + std::to_string(s.errors) + " warnings=" + std::to_string(s.warnings) +
         " optimize=" + std::to_string(s.optimize) + " quiet=" + std::to_string(s.quiet) +
         " verbose=" + std::to_string(s.verbose) + " strip=" + std::to_string(s.strip) +
         " keep_bits=" + std::to_string(s.keep_bits) + " results=" + std::to_string(s.results) +
         " salvage=" + std::to_string(s.salvage) + " recursive=" + std::to_string(s.recursive) +
         " idat_max=" + std::to_string(s.idat_max) + " prefix=" + shown(s.prefix) + " suffix=" + shown(s.suffix);
}

class CliPerFileSettings : public ::testing::TestWithParam<PerFileCase> {};

// Plans a command line of the form first.png, options, second.png, and compares the settings
// stored for each file with those from before and after the options.
TEST_P(CliPerFileSettings, HoldForTheFilesAfterThemOnly) {
  const PerFileCase &c = GetParam();
  std::vector<std::string> args = {"chunkmend", "first.png"};
  args.insert(args.end(), c.options.begin(), c.options.end());
  args.push_back("second.png");
  std::vector<char *> argv;
  // The pointers lead into the strings of args, so args must not grow or change after this loop.
  for (std::string &a : args) argv.push_back(a.data());

  ArgRun run;
  // A copy made before the arguments are read, because planning changes the settings in the global
  // record.
  const file_settings start = run.global.settings;
  file_settings changed = start;
  c.expect(&changed);
  // Guards the case itself. If expect changed nothing that described shows, the two files would be
  // compared with the same text, and the test could not tell whether the option took effect.
  ASSERT_NE(described(changed), described(start)) << "the case changes nothing";

  struct run_plan plan;
  // Reads the whole command line first. The list of files is checked only after plan_files has run
  // on the same plan.
  ASSERT_EQ(plan_arguments(&run.global, &run.state, static_cast<int>(argv.size()), argv.data(), &plan), PLAN_FILES);
  plan_files(&run.global, &run.state, &plan, nullptr, nullptr);
  // An ASSERT, because the lines below index both entries.
  ASSERT_EQ(plan.files.size(), 2U);
  // The first file must still have the starting settings, although the options were read before
  // these checks. That holds only if each file keeps its own copy.
  EXPECT_EQ(described(plan.files[0].settings), described(start));
  EXPECT_EQ(described(plan.files[1].settings), described(changed));
}

// Each lambda makes the change its option should make to the starting settings. Where an option
// touches more than one field, all of them must be set here, since the whole description is
// compared.
INSTANTIATE_TEST_SUITE_P(
    Options, CliPerFileSettings,
    ::testing::Values(
        PerFileCase{"errors", {"-e"}, [](file_settings *s) { s->errors = 1; }},
        PerFileCase{"warnings", {"--warnings"}, [](file_settings *s) { s->warnings = 1; }},
        PerFileCase{"optimize", {"-o"}, [](file_settings *s) { s->optimize = 1; }},
        PerFileCase{"quiet", {"-q", "-q"}, [](file_settings *s) { s->quiet = 2; }},
        PerFileCase{"verbose", {"-v"}, [](file_settings *s) { s->verbose = 1; }},
        PerFileCase{"debug", {"--debug"},
                    [](file_settings *s) {
                      s->errors = s->warnings = 1;
                      // quiet is not set here, because --debug puts it to 0 and it already starts
                      // at 0.
                      s->verbose = 7;
                    }},
        PerFileCase{"strip", {"--strip=all"}, [](file_settings *s) { s->strip = STRIP_ALL; }},
        PerFileCase{"max", {"--max=100"},
                    [](file_settings *s) {
                      s->idat_max = 100;
                      // --max also raises strip from none to unsafe, so a case that set only
                      // idat_max would fail.
                      s->strip = STRIP_UNSAFE;
                    }},
        PerFileCase{"no_bit_repair", {"--no-bit-repair"}, [](file_settings *s) { s->keep_bits = 1; }},
        PerFileCase{"results", {"--results"}, [](file_settings *s) { s->results = 1; }},
        PerFileCase{"salvage", {"--salvage"}, [](file_settings *s) { s->salvage = 1; }},
        PerFileCase{"recursive", {"-r"}, [](file_settings *s) { s->recursive = 1; }},
        PerFileCase{"prefix", {"--prefix=fixed/"}, [](file_settings *s) { s->prefix = "fixed/"; }},
        PerFileCase{"suffix", {"--suffix=.new"}, [](file_settings *s) { s->suffix = ".new"; }}));

} // namespace
