// What -e says about each repair, and the two streams merged into one: every
// line whole, each file's lines together, the files in order.

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "chunkmend/cli/samples.h"
#include "support/case_name.h"
#include "support/run_program.h"

namespace {

using fixture::operator<<;

using fixture::RunResult;
using fixture::TempDir;
using samples::lines_of;

RunResult run_in_examples(const std::vector<std::string> &args) {
  fixture::RunOptions options;
  options.cwd = EXAMPLES_DIR;
  return fixture::run_chunkmend(args, options);
}

struct RepairMessageCase {
  const char *name;
  std::vector<std::string> args;
  std::vector<std::string> err;
};

class CliRepairMessages : public ::testing::TestWithParam<RepairMessageCase> {};

// One message per finding, naming the chunk and what the copy gets.
TEST_P(CliRepairMessages, OnePerFinding) {
  const RepairMessageCase &c = GetParam();
  std::vector<std::string> args = {"-q", "-e"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  RunResult r = run_in_examples(args);
  EXPECT_EQ(lines_of(r.err), c.err);
  // Without -e the same run says nothing.
  args.erase(args.begin() + 1);
  EXPECT_EQ(run_in_examples(args).err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliRepairMessages,
    ::testing::Values(
        RepairMessageCase{"new_crc", {"bad-crc.png"}, {"bad-crc.png: tEXt: bad CRC"}},
        RepairMessageCase{"length_from_and_to", {"bad-length.png", "short-itxt-length.png"},
                          {"bad-length.png: tEXt: bad length: 32, found 29 by the CRC",
                           "short-itxt-length.png: iTXt: bad length: 84, found 90 by the CRC"}},
        RepairMessageCase{"header_check_value",
                          {"bad-zlib-check.png"},
                          {"bad-zlib-check.png: IDAT: zlib header check value wrong: header rewritten, window bits "
                           "15 to 12"}},
        RepairMessageCase{"too_far_back",
                          {"too-far-back.png"},
                          {"too-far-back.png: IDAT: zlib distance too far back: header rewritten, window bits 10 "
                           "to 12"}},
        RepairMessageCase{"smaller_window",
                          {"-o", "optimizable.png"},
                          {"optimizable.png: IDAT: zlib window larger than needed: header rewritten, window bits "
                           "15 to 12"}},
        RepairMessageCase{"sound_file_says_nothing", {"clean-rgb.png", "split-idat.png"}, {}},
        RepairMessageCase{"undecodable_chunk_dropped",
                          {"damaged-ztxt.png"},
                          {"damaged-ztxt.png: zTXt: zlib error: -5 (Z_BUF_ERROR) ([truncated])",
                           "damaged-ztxt.png: zTXt: dropped: its zlib stream cannot be decoded"}},
        RepairMessageCase{"stripped", {"--strip=unused", "clean-rgb.png"}, {"clean-rgb.png: tEXt: dropped by --strip"}},
        RepairMessageCase{"crc_stripped", {"--strip=crc", "bad-crc.png"}, {"bad-crc.png: tEXt: skipped: bad CRC"}}));

// Which file a merged line is about: the name after a message's "<name>: "
// or the last field of a standard output line; npos when it is neither.
std::size_t file_of(const std::string &line, const std::vector<std::string> &names) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string &n = names[i];
    if (line.rfind(n + ": ", 0) == 0) return i;
    bool output_line = line.size() > n.size() + 1 && line.compare(line.size() - n.size() - 1, n.size() + 1, " " + n) == 0;
    bool known_start = line.rfind("RESULT ", 0) == 0 || (line.size() > 9 && line[4] == ' ');
    if (output_line && known_start) return i;
  }
  return std::string::npos;
}

// Standard error merged into standard output, as `2>&1 | tee` and Python's
// stderr=STDOUT see them: every line is one the program writes, whole, and
// each file's lines come together, in command-line order.
TEST(CliMergedStreams, EveryLineWholeAndInFileOrder) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file("t").c_str(), 0755), 0);
  std::vector<std::string> names;
  for (const std::string &n : samples::entries(EXAMPLES_DIR)) {
    if (n.size() < 4 || n.compare(n.size() - 4, 4, ".png") != 0) continue;
    dir.write("t/" + n, fixture::read_file(std::string(EXAMPLES_DIR) + "/" + n));
    names.push_back("t/" + n);
  }
  // A file the decoder warns about and one it refuses at once.
  dir.write("t/w-duplicate-gama.png", samples::duplicate_gama());
  dir.write("t/x-gama-first.png", samples::gama_first());
  names.push_back("t/w-duplicate-gama.png");
  names.push_back("t/x-gama-first.png");
  std::sort(names.begin(), names.end());
  ASSERT_GE(names.size(), 10U);

  for (const std::vector<std::string> &jobs : {std::vector<std::string>{}, std::vector<std::string>{"-j3"}}) {
    std::vector<std::string> args = {"-c", "cd \"$1\" && shift && exec \"$0\" \"$@\" 2>&1", CHUNKMEND_EXE,
                                     dir.path(), "-e", "-w", "--results", "-r"};
    args.insert(args.end(), jobs.begin(), jobs.end());
    args.push_back("t");
    RunResult merged = fixture::run_program("/bin/sh", args);
    SCOPED_TRACE(jobs.empty() ? "one process" : "-j3");
    ASSERT_EQ(merged.err, "");
    ASSERT_FALSE(merged.out.empty());
    ASSERT_EQ(merged.out.back(), '\n');
    std::size_t last = 0, results = 0;
    for (const std::string &line : lines_of(merged.out)) {
      std::size_t file = file_of(line, names);
      ASSERT_NE(file, std::string::npos) << "not a whole line: " << line;
      EXPECT_GE(file, last) << "out of order: " << line;
      last = file;
      if (line.rfind("RESULT ", 0) == 0) ++results;
    }
    EXPECT_EQ(results, names.size());
  }

  // In one process the merged stream is the two streams interleaved line by
  // line as they were written: each keeps its own lines, in its own order.
  fixture::RunOptions options;
  options.cwd = dir.path();
  RunResult apart = fixture::run_chunkmend({"-e", "-w", "--results", "-r", "t"}, options);
  RunResult merged = fixture::run_program(
      "/bin/sh", {"-c", "cd \"$1\" && shift && exec \"$0\" \"$@\" 2>&1", CHUNKMEND_EXE, dir.path(), "-e", "-w",
                  "--results", "-r", "t"});
  std::vector<std::string> out = lines_of(apart.out), err = lines_of(apart.err), got_out, got_err;
  for (const std::string &line : lines_of(merged.out))
    (std::find(out.begin(), out.end(), line) != out.end() ? got_out : got_err).push_back(line);
  EXPECT_EQ(got_out, out);
  EXPECT_EQ(got_err, err);
  EXPECT_FALSE(err.empty());
}

} // namespace

namespace {

// --summary: the last line on standard error counts the files by outcome,
// the same with -j, and nothing else changes.
TEST(CliSummary, CountsEveryFileByOutcome) {
  TempDir dir;
  for (const char *n : {"bad-crc.png", "bad-zlib-check.png", "clean-rgb.png", "truncated.png"})
    dir.write(n, fixture::read_file(std::string(EXAMPLES_DIR) + "/" + n));
  const std::regex line(std::string("^") + CHUNKMEND_EXE +
                        R"(: 5 files: 1 clean, 2 repaired, 2 not repairable; 3 copies written; [0-9]+\.[0-9]{2} s$)");
  for (const char *jobs : {"-j1", "-j3"}) {
    fixture::RunOptions options;
    options.cwd = dir.path();
    // bad-zlib-check.png sets no status bit, yet is repaired.
    std::vector<std::string> args = {jobs, "--suffix=.out", "bad-crc.png", "bad-zlib-check.png", "clean-rgb.png",
                                      "truncated.png", "missing.png"};
    RunResult plain = fixture::run_chunkmend(args, options);
    args.insert(args.begin(), "--summary");
    RunResult r = fixture::run_chunkmend(args, options);
    EXPECT_EQ(r.status, plain.status);
    EXPECT_EQ(r.out, plain.out);
    std::vector<std::string> err = lines_of(r.err);
    ASSERT_FALSE(err.empty());
    EXPECT_TRUE(std::regex_match(err.back(), line)) << err.back();
    err.pop_back();
    EXPECT_EQ(err, lines_of(plain.err));
  }
}

} // namespace

namespace {

// The progress line erased: each is drawn as "\r\033[K" and its text, and
// erased by the same four bytes before anything else is written.
std::string without_progress(const std::string &err, std::vector<std::string> *shown) {
  static const std::regex drawn("\r\033\\[K([0-9]+/[0-9]+ files, [0-9.]+ files/s, [0-9]+:[0-9]{2} left)?");
  for (std::sregex_iterator m(err.begin(), err.end(), drawn), end; m != end; ++m)
    if ((*m)[1].matched) shown->push_back((*m)[1].str());
  return std::regex_replace(err, drawn, "");
}

// --progress: on standard error only, never in the middle of a line, and the
// rest of both streams as without it; the last drawn counts every file.
TEST(CliProgress, NeverMixesIntoTheLines) {
  TempDir dir;
  std::vector<std::string> args = {"-e", "--results"};
  for (const std::string &n : samples::entries(EXAMPLES_DIR))
    if (n.size() > 4 && n.compare(n.size() - 4, 4, ".png") == 0) {
      dir.write(n, fixture::read_file(std::string(EXAMPLES_DIR) + "/" + n));
      args.push_back(n);
    }
  const std::size_t files = args.size() - 2;
  fixture::RunOptions options;
  options.cwd = dir.path();
  for (const char *jobs : {"-j1", "-j3"}) {
    std::vector<std::string> run = args;
    run.insert(run.begin(), jobs);
    RunResult plain = fixture::run_chunkmend(run, options);
    run.insert(run.begin(), "--progress");
    RunResult shown = fixture::run_chunkmend(run, options);
    EXPECT_EQ(shown.out, plain.out) << jobs;
    EXPECT_EQ(shown.status, plain.status);
    std::vector<std::string> lines;
    EXPECT_EQ(without_progress(shown.err, &lines), plain.err) << jobs;
    ASSERT_FALSE(lines.empty()) << jobs;
    EXPECT_EQ(lines.back().rfind(std::to_string(files) + "/" + std::to_string(files) + " files, ", 0), 0U)
        << lines.back();
    // Erased at the end: the stream ends with the erasing bytes or a line.
    EXPECT_TRUE(shown.err.size() >= 4 && (shown.err.compare(shown.err.size() - 4, 4, "\r\033[K") == 0 ||
                                          shown.err.back() == '\n'))
        << jobs;
    // Not shown unless asked, when standard error is no terminal.
    EXPECT_EQ(plain.err.find('\r'), std::string::npos);
  }
}

} // namespace
