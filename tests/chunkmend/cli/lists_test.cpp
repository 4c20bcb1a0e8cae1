// --files-from and --null: a list of names gives exactly what the same names
// on the command line give, with the options in force where the list is named.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chunkmend/cli/samples.h"
#include "support/case_name.h"
#include "support/run_program.h"

namespace {

using fixture::operator<<;

using fixture::Bytes;
using fixture::RunResult;
using fixture::TempDir;
using samples::run_in;

Bytes text_of(const std::string &s) { return Bytes(s.begin(), s.end()); }

// Folder t/ with a clean file, a damaged one, a truncated one and names a
// newline-separated list cannot hold or that look like options.
std::vector<std::string> make_files(const TempDir &dir) {
  EXPECT_EQ(mkdir(dir.file("t").c_str(), 0755), 0);
  EXPECT_EQ(mkdir(dir.file("t/sub").c_str(), 0755), 0);
  const std::vector<std::pair<std::string, Bytes>> files = {
      {"t/a.png", samples::clean_png()},
      {"t/-q.png", samples::bad_crc_text()},
      {"t/line\nbreak.png", samples::bad_crc_text()},
      {"t/sub/c.png", samples::first_bytes(samples::clean_png(), 70)},
  };
  std::vector<std::string> names;
  for (const auto &f : files) {
    dir.write(f.first, f.second);
    names.push_back(f.first);
  }
  return names;
}

struct ListCase {
  const char *name;
  std::vector<std::string> before; // options before the list, and before the names
  bool jobs;
};

class CliFileList : public ::testing::TestWithParam<ListCase> {};

TEST_P(CliFileList, GivesWhatTheNamesOnTheCommandLineGive) {
  const ListCase &c = GetParam();
  TempDir dir;
  std::vector<std::string> names = make_files(dir);
  names.push_back("t/missing.png");

  std::string nul_list, line_list;
  for (const std::string &n : names) {
    nul_list += n + '\0';
    if (n.find('\n') == std::string::npos) line_list += n + "\n\n"; // empty names are passed over
  }
  dir.write("names.nul", text_of(nul_list));
  dir.write("names.txt", text_of(line_list));

  std::vector<std::string> common = {"-e", "--results"};
  if (c.jobs) common.push_back("-j3");
  common.insert(common.end(), c.before.begin(), c.before.end());

  std::vector<std::string> named = common;
  named.push_back("--");
  named.insert(named.end(), names.begin(), names.end());
  RunResult expected = run_in(dir, named);

  std::vector<std::string> from_nul = common;
  from_nul.insert(from_nul.end(), {"-0", "--files-from=names.nul"});
  RunResult nul = run_in(dir, from_nul);
  EXPECT_EQ(nul.out, expected.out);
  EXPECT_EQ(nul.err, expected.err);
  EXPECT_EQ(nul.status, expected.status);

  // The same from standard input, and newline-separated without the name
  // that holds a newline.
  std::vector<std::string> from_stdin = common;
  from_stdin.insert(from_stdin.end(), {"--null", "--files-from=-"});
  fixture::RunOptions options;
  options.cwd = dir.path();
  const Bytes input = text_of(nul_list);
  options.input = &input;
  RunResult piped = fixture::run_chunkmend(from_stdin, options);
  EXPECT_EQ(piped.out, expected.out);
  EXPECT_EQ(piped.status, expected.status);

  std::vector<std::string> lines = common;
  lines.push_back("--");
  for (const std::string &n : names)
    if (n.find('\n') == std::string::npos) lines.push_back(n);
  RunResult expected_lines = run_in(dir, lines);
  std::vector<std::string> from_lines = common;
  from_lines.push_back("--files-from=names.txt");
  RunResult listed = run_in(dir, from_lines);
  EXPECT_EQ(listed.out, expected_lines.out);
  EXPECT_EQ(listed.err, expected_lines.err);
  EXPECT_NE(listed.out, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, CliFileList,
                         ::testing::Values(ListCase{"plain", {}, false}, ListCase{"jobs", {}, true},
                                           ListCase{"quiet_and_optimize", {"-q", "-o"}, false},
                                           ListCase{"copies_with_a_prefix", {"--prefix=out/"}, true}));

// The options stand where the list is named: those after it do not reach
// its names, a pending --out= goes to its first name, and a folder listed
// stands for its files under -r.
TEST(CliFileList, TakesTheOptionsInForceWhereItIsNamed) {
  TempDir dir;
  make_files(dir);
  dir.write("list", text_of("t/a.png\nt/sub\n"));
  RunResult r = run_in(dir, {"--results", "-q", "--out=first.png", "-r", "--files-from=list", "-q", "t/sub/c.png"});
  EXPECT_EQ(r.status, 0x1c) << r.err;
  // The second -q hides only the last file's ERR line.
  EXPECT_EQ(r.out, "RESULT 00 clean 0 0 0 0 t/a.png\n"
                   "IDAT ERR 0c read Success Success damaged_PNG_stream t/sub/c.png\n"
                   "RESULT 1c length,truncated,unreadable 0 1 0 0 t/sub/c.png\n"
                   "RESULT 1c length,truncated,unreadable 0 1 0 0 t/sub/c.png\n");
  EXPECT_TRUE(fixture::decodes(fixture::read_file(dir.file("first.png"))));
}

TEST(CliFileList, AnEmptyListIsNoErrorAndAMissingOneIsAMistake) {
  TempDir dir;
  dir.write("empty", Bytes{});
  RunResult empty = run_in(dir, {"--files-from=empty"});
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.out + empty.err, "");
  RunResult missing = run_in(dir, {"--files-from=nope", "--files-from=empty"});
  EXPECT_EQ(missing.status, 255);
  EXPECT_EQ(missing.err, std::string(CHUNKMEND_EXE) + ": --files-from=nope: " + std::strerror(ENOENT) + "\nTry '" +
                             CHUNKMEND_EXE + " --help' for more information.\n");
}

} // namespace
