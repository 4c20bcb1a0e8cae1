// One file through the program: failed opens, the verbose traces of the
// decode, decoder warnings, output failures, and an output name that is the
// input itself.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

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
using samples::entries;
using samples::run_in;

// Messages are compared exactly, so the expected error text is taken from the C library instead of
// being spelled out here.
std::string sys(int err) { return std::strerror(err); }

// ---------------------------------------------------------------------------
// Inputs that cannot be opened.

TEST(CliRun, MissingInputIsFileErrorWithoutErrLineOrOutput) {
  // The output is named on purpose: the empty folder listing at the end shows that an input which
  // fails to open leaves no o.png behind. Status 0x10 is the FILE_ERROR bit.
  TempDir dir;
  RunResult r = run_in(dir, {"-e", "--out=o.png", "missing.png"});
  EXPECT_EQ(r.status, 0x10);
  EXPECT_EQ(r.out, "") << "no ERR line";
  EXPECT_EQ(r.err, "missing.png: " + sys(ENOENT) + "\n");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{}) << "no output file";
}

// On Linux a folder can be opened for reading and only the read fails, with EISDIR. The result
// must still look like a failed open: one plain message, no ERR line and no output file.
TEST(CliRun, FolderAsInputIsFileError) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
  RunResult r = run_in(dir, {"--out=o.png", "sub"});
  EXPECT_EQ(r.status, 0x10);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "sub: " + sys(EISDIR) + "\n");
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"sub"});
}

// Status 0x20 is the WRITE_ERROR bit alone. The summary line on standard output proves that the
// input was still decoded in full although its copy could not be created.
TEST(CliRun, OutputInMissingFolderStillDecodes) {
  TempDir dir;
  dir.write("a.png", samples::clean_png());
  RunResult r = run_in(dir, {"--out=nowhere/o.png", "a.png"});
  EXPECT_EQ(r.status, 0x20);
  EXPECT_EQ(r.out, "IDAT OK  default 15 15 83 72 a.png\n");
  EXPECT_EQ(r.err, "nowhere/o.png: " + sys(ENOENT) + "\n");
}

TEST(CliRun, LaterFilesAreProcessedAfterAFailure) {
  TempDir dir;
  dir.write("a.png", samples::clean_png());
  RunResult r = run_in(dir, {"missing.png", "--out=nowhere/o.png", "a.png", "a.png"});
  // The run status combines both failures: 0x10 from the missing input and 0x20 from the output
  // that could not be created.
  EXPECT_EQ(r.status, 0x30);
  ASSERT_EQ(r.out_lines().size(), 2U) << "a.png is checked without its copy, then again:\n" << r.out;
  for (const std::string &line : r.out_lines()) EXPECT_EQ(line.substr(line.size() - 6), " a.png");
}

// ---------------------------------------------------------------------------
// Verbose traces of the per-file steps.

struct TraceCase {
  const char *name;
  // When false, a.png is never written and bytes is ignored, so the program is given a name that
  // does not exist.
  bool present;
  Bytes bytes;
  std::vector<std::string> args;
  int status;
  std::string err; // standard error, exactly
};

class CliTrace : public ::testing::TestWithParam<TraceCase> {};

// Traces go to standard error, which is compared as a whole, so an extra, missing or reordered
// line fails the case.
TEST_P(CliTrace, TracesTheSteps) {
  const TraceCase &c = GetParam();
  TempDir dir;
  if (c.present) dir.write("a.png", c.bytes);
  RunResult r = run_in(dir, c.args);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.err, c.err);
}

// The last trace line shows how far a file got. A missing file stops before INFO, a bad header
// before the first PASS, and bad rows after a PASS; END appears only when the decode finishes. The
// too_short status 0x18 is TRUNCATED (0x08) plus FILE_ERROR (0x10).
INSTANTIATE_TEST_SUITE_P(
    Cases, CliTrace,
    ::testing::Values(
        TraceCase{"quiet_without_verbose", true, samples::clean_png(), {"a.png"}, 0, ""},
        TraceCase{"no_output", true, samples::clean_png(), {"-v", "a.png"}, 0,
                  "FILE a.png -> <none>\n INFO\n PASS IDAT 15 scan\n END\n"},
        TraceCase{"with_output", true, samples::clean_png(), {"-v", "--out=o.png", "a.png"}, 0,
                  "FILE a.png -> o.png\n INFO\n PASS IDAT 15 scan\n END\n"},
        // Every window trial names its pass: 72 bytes of image data try 8 bits.
        TraceCase{"optimize_names_every_pass", true, samples::clean_png(), {"-v", "-o", "a.png"}, 0,
                  "FILE a.png -> <none>\n INFO\n PASS IDAT 15 scan\n PASS IDAT 8 scan\n END\n"},
        TraceCase{"missing_file_has_no_INFO", false, {}, {"-v", "a.png"}, 0x10,
                  "FILE a.png -> <none>\na.png: " + sys(ENOENT) + "\n"},
        TraceCase{"stop_in_header_has_no_END", true, samples::gama_first(), {"-v", "a.png"}, 0x10,
                  "FILE a.png -> <none>\n INFO\n"},
        TraceCase{"stop_in_rows_has_no_END", true, samples::bad_first_filter(), {"-v", "a.png"}, 0x10,
                  "FILE a.png -> <none>\n INFO\n PASS IDAT 15 scan\n"},
        TraceCase{"too_short_has_no_END", true, samples::first_bytes(fixture::signature(), 3), {"-v", "a.png"}, 0x18,
                  "FILE a.png -> <none>\n INFO\n"}));

// ---------------------------------------------------------------------------
// Decoder warnings: printed only with --warnings, never change the status.

struct WarningCase {
  const char *name;
  std::vector<std::string> options;
  bool printed;
};

class CliWarnings : public ::testing::TestWithParam<WarningCase> {};

TEST_P(CliWarnings, OnlyWithWarnings) {
  TempDir dir;
  dir.write("d.png", samples::duplicate_gama());
  // This run without options is the baseline: whatever options are added, standard output must
  // stay the same, so a warning may show up only on standard error.
  RunResult plain = run_in(dir, {"d.png"});
  std::vector<std::string> args = GetParam().options;
  args.push_back("d.png");
  RunResult r = run_in(dir, args);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, plain.out);
  if (GetParam().printed) {
    std::vector<std::string> lines = samples::lines_of(r.err);
    // The sample holds one surplus gAMA chunk, so exactly one warning is expected.
    ASSERT_EQ(lines.size(), 1U) << r.err;
    // rfind with position 0 tests for a prefix. The wording after it belongs to libpng and is not
    // pinned; the next check only requires that there is some.
    EXPECT_EQ(lines[0].rfind("d.png: libpng warning: ", 0), 0U) << lines[0];
    EXPECT_GT(lines[0].size(), std::string("d.png: libpng warning: ").size());
  } else {
    EXPECT_EQ(r.err, "");
  }
}

// The -e case shows that asking for errors only does not switch warnings on.
INSTANTIATE_TEST_SUITE_P(Cases, CliWarnings,
                         ::testing::Values(WarningCase{"none", {}, false}, WarningCase{"errors_only", {"-e"}, false},
                                           WarningCase{"short", {"-w"}, true},
                                           WarningCase{"long", {"--warnings"}, true}));

// ---------------------------------------------------------------------------
// Output failures after the file was read.

TEST(CliRun, OutputFailingAtCloseIsWriteError) {
  // /dev/full can be opened like any file but refuses written data with ENOSPC. The open therefore
  // succeeds, and the error arises only once the copy is really written out. Systems without the
  // device skip the test.
  if (!fixture::file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  TempDir dir;
  dir.write("a.png", samples::clean_png());
  RunResult r = run_in(dir, {"--out=/dev/full", "a.png"});
  EXPECT_EQ(r.status, 0x20);
  EXPECT_EQ(r.out_lines().size(), 1U) << "the file itself was read:\n" << r.out;
  EXPECT_EQ(r.err, "a.png: write error in the copy to /dev/full [" + sys(ENOSPC) + "]\n")
      << "one line, printed even without -e";
}

// ---------------------------------------------------------------------------
// The output is the input itself.

struct UnreadableCase {
  const char *name;
  Bytes bytes;
  std::vector<std::string> args;
};

class CliInPlaceUnreadable : public ::testing::TestWithParam<UnreadableCase> {};

// Input and output are one file here, so a failed decode must not cost the user the original. The
// bytes are compared with what was written before the run, and the folder listing catches a
// leftover working file.
TEST_P(CliInPlaceUnreadable, LeavesTheFileAsItWas) {
  const UnreadableCase &c = GetParam();
  TempDir dir;
  dir.write("x.png", c.bytes);
  RunResult r = run_in(dir, c.args);
  // Only the FILE_ERROR bit is tested, since some cases set others too: a truncated file may give
  // 0x18, and 0x18 & 0x10 is still nonzero.
  EXPECT_NE(r.status & 0x10, 0) << r.status;
  EXPECT_EQ(fixture::read_file(dir.file("x.png")), c.bytes);
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"x.png"}) << "no temporary file left";
}

// Cutting at half the length loses at least the closing IEND chunk, so the file starts soundly and
// then ends too early.
Bytes half_of_clean() {
  Bytes png = samples::clean_png();
  return samples::first_bytes(png, png.size() / 2);
}

// The inputs fail at different depths, from an empty file to rows refused by the decoder. An empty
// prefix or suffix makes the output name equal to the input name without any --out.
INSTANTIATE_TEST_SUITE_P(
    Cases, CliInPlaceUnreadable,
    ::testing::Values(
        UnreadableCase{"garbage", samples::garbage(3000), {"--out=x.png", "x.png"}},
        UnreadableCase{"empty", {}, {"--out=x.png", "x.png"}},
        UnreadableCase{"signature_only", fixture::signature(), {"--out=x.png", "x.png"}},
        UnreadableCase{"truncated", half_of_clean(), {"--out=x.png", "x.png"}},
        UnreadableCase{"not_ihdr_first", samples::gama_first(), {"--out=x.png", "x.png"}},
        // Part of the stream has been written when the decoder gives up.
        UnreadableCase{"bad_rows", samples::bad_first_filter(), {"--out=x.png", "x.png"}},
        UnreadableCase{"empty_prefix", samples::garbage(3000), {"--prefix=", "x.png"}},
        UnreadableCase{"empty_suffix", half_of_clean(), {"--suffix=", "x.png"}},
        UnreadableCase{"dot_path", samples::bad_first_filter(), {"--out=./x.png", "x.png"}}));

// Each case reaches x.png by a different spelling or link, and the outcome must be the same for
// all of them.
struct RepairCase {
  const char *name;
  std::vector<std::string> args; // "@" stands for the scratch folder
  std::vector<std::string> setup_links; // "link.png" -> "x.png"; "sub" is a folder
};

class CliInPlaceRepair : public ::testing::TestWithParam<RepairCase> {};

TEST_P(CliInPlaceRepair, RewritesTheFileWithTheRepair) {
  const RepairCase &c = GetParam();
  TempDir dir;
  Bytes before = samples::bad_crc_text();
  std::string x = dir.write("x.png", before);
  // Mode 0640 differs from the 0644 a new file commonly gets, so the later check can tell kept
  // permissions from default ones.
  ASSERT_EQ(chmod(x.c_str(), 0640), 0);
  std::vector<std::string> expected_entries = {"x.png"};
  for (const std::string &s : c.setup_links) {
    if (s == "sub") {
      ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
    } else {
      // The link target is relative, so it resolves inside the scratch folder where the link
      // itself lies.
      ASSERT_EQ(symlink("x.png", dir.file(s).c_str()), 0);
    }
    expected_entries.push_back(s);
  }
  // entries returns sorted names, so the expected list must be sorted too: x.png followed by
  // link.png becomes link.png, x.png.
  std::sort(expected_entries.begin(), expected_entries.end());
  std::vector<std::string> args;
  for (std::string a : c.args) {
    std::size_t at = a.find('@');
    // Only the first "@" is replaced, so "--out=@/x.png" becomes an absolute path into the scratch
    // folder. The path is known only at run time and cannot stand in the case table.
    if (at != std::string::npos) a.replace(at, 1, dir.path());
    args.push_back(a);
  }

  RunResult r = run_in(dir, args);
  // Status 0x02 is CRC_ERROR alone: the repair is reported, and no read or write failure is mixed
  // in.
  EXPECT_EQ(r.status, 0x02) << r.err;
  EXPECT_EQ(entries(dir.path()), expected_entries) << "no temporary file left";

  struct stat st;
  // lstat does not follow links, so this would notice if x.png itself had been turned into a link.
  ASSERT_EQ(lstat(x.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // The mask drops the file type bits and leaves the permission, set-id and sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0640U) << "the repaired file keeps the input's permissions";
  for (const std::string &s : c.setup_links) {
    if (s == "sub") continue;
    ASSERT_EQ(lstat(dir.file(s).c_str(), &st), 0);
    // Writing to a link must change the file it points to. Renaming a new file over the link's own
    // name would leave a regular file here and x.png unrepaired.
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << s << " is still a link";
  }

  Bytes after = fixture::read_file(x);
  EXPECT_NE(after, before);
  // The stored CRC is a fixed four-byte field, so correcting it changes bytes but not the length.
  EXPECT_EQ(after.size(), before.size());
  EXPECT_TRUE(fixture::decodes(after));
  // Without this flag the loop would pass even if the damaged chunk had been dropped instead of
  // repaired.
  bool found = false;
  for (const fixture::ChunkView &chunk : fixture::parse_chunks(after)) {
    if (chunk.type != "tEXt") continue;
    found = true;
    EXPECT_EQ(chunk.data, samples::text_data());
    EXPECT_EQ(chunk.crc, fixture::chunk_crc("tEXt", samples::text_data()));
  }
  EXPECT_TRUE(found) << "the tEXt chunk is kept, with its CRC repaired";
}

// The path sub/../x.png resolves only while sub exists, which is why that case creates the folder.
// The link cases cover a link as output, as input and as both.
INSTANTIATE_TEST_SUITE_P(
    Cases, CliInPlaceRepair,
    ::testing::Values(RepairCase{"same_name", {"--out=x.png", "x.png"}, {}},
                      RepairCase{"dot_path", {"--out=./x.png", "x.png"}, {}},
                      RepairCase{"absolute_path", {"--out=@/x.png", "x.png"}, {}},
                      RepairCase{"through_a_folder", {"--out=sub/../x.png", "x.png"}, {"sub"}},
                      RepairCase{"empty_prefix", {"--prefix=", "x.png"}, {}},
                      RepairCase{"output_is_a_link", {"--out=link.png", "x.png"}, {"link.png"}},
                      RepairCase{"input_is_a_link", {"--out=x.png", "link.png"}, {"link.png"}},
                      RepairCase{"both_the_link", {"--out=link.png", "link.png"}, {"link.png"}}));

// A hard link is another name of the same file: the repaired copy goes to the
// name given as the output, and the input's own name keeps the original.
TEST(CliInPlace, HardLinkOutputGetsTheRepairedCopy) {
  TempDir dir;
  const Bytes before = samples::bad_crc_text();
  const std::string x = dir.write("x.png", before);
  // From here both names refer to the same file data, so writing into that data through one name
  // would also change what the other shows.
  ASSERT_EQ(link(x.c_str(), dir.file("hard.png").c_str()), 0);

  RunResult r = run_in(dir, {"--out=hard.png", "x.png"});
  EXPECT_EQ(r.status, 0x02) << r.err;
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"hard.png", "x.png"}));
  // The original bytes under x.png prove that hard.png was given a new file and that the shared
  // data was not overwritten.
  EXPECT_EQ(fixture::read_file(x), before);
  const Bytes repaired = fixture::read_file(dir.file("hard.png"));
  EXPECT_TRUE(fixture::decodes(repaired));
  // The sample's only defect is the tEXt CRC, so a matching CRC here shows that the output name
  // received the repaired copy.
  for (const fixture::ChunkView &chunk : fixture::parse_chunks(repaired)) {
    if (chunk.type == "tEXt") {
      EXPECT_EQ(chunk.crc, fixture::chunk_crc("tEXt", samples::text_data()));
    }
  }
}

} // namespace
