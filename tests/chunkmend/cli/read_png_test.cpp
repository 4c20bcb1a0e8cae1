// One file through mend_file and read_png called directly: the value each
// returns and what reaches the run status.

#include "cli/decode.h"
#include "cli/one_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "chunkmend/cli/samples.h"
#include "chunkmend/report/capture.h"
#include "run/global.h"
#include "report/report.h"

#include "chunkmend/run/global_record.h"
#include "support/case_name.h"

namespace {

using fixture::operator<<;

using namespace chunkmend;
using fixture::Bytes;
using fixture::Capture;
using fixture::TempDir;

using samples::Global;

// The two expectations come from different calls, so they can differ: a repaired file has kind 0
// because reading never stopped, yet its status holds CRC_ERROR.
struct DecodeCase {
  const char *name;
  Bytes bytes;
  int kind;            // read_png's result
  std::int32_t status; // the file's final status
};

class CliReadPng : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(CliReadPng, ReturnsTheKindOfTheStop) {
  const DecodeCase &c = GetParam();
  TempDir dir;
  std::string path = dir.write("a.png", c.bytes);
  Global global;
  global.g.status_code = CRC_ERROR; // an earlier file's
  struct control control;
  Capture out(stdout);
  ASSERT_EQ(control_init(&control, &global.g, path.c_str(), nullptr), 0);
  // The kind exists only as the return value of read_png, and the status is final only once
  // control_end has returned. The text is fetched after both, so an ERR line printed by either
  // call is counted.
  int kind = read_png(&control);
  std::int32_t status = control_end(&control);
  std::string out_text = out.text();
  EXPECT_EQ(kind, c.kind);
  EXPECT_EQ(status, c.status);
  // The bit set beforehand must survive, which shows that the file's status is ORed into the run's
  // and does not replace it. For too_short the sum is CRC_ERROR | TRUNCATED | FILE_ERROR.
  EXPECT_EQ(global.g.status_code, CRC_ERROR | c.status);
  // err_lines expects a program result, so the captured text is wrapped in one. A stop gives
  // exactly one ERR line, and a mere repair gives none.
  EXPECT_EQ(samples::err_lines(fixture::RunResult{0, out_text, ""}).size(), c.kind ? 1U : 0U) << out_text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliReadPng,
    ::testing::Values(DecodeCase{"clean", samples::clean_png(), 0, 0},
                      DecodeCase{"repaired", samples::bad_crc_text(), 0, CRC_ERROR},
                      DecodeCase{"too_short", samples::first_bytes(fixture::signature(), 3), KIND_READ,
                                 TRUNCATED | FILE_ERROR},
                      DecodeCase{"not_ihdr_first", samples::gama_first(), KIND_DECODER, FILE_ERROR},
                      DecodeCase{"bad_rows", samples::bad_first_filter(), KIND_DECODER, FILE_ERROR}));

TEST(CliOneFile, RunStatusGetsStatusBitsOnly) {
  TempDir dir;
  std::string path = dir.write("short.png", samples::first_bytes(fixture::signature(), 3));
  Global global;
  Capture out(stdout);
  int rc = mend_file(&global.g, path.c_str(), nullptr);
  out.text();
  EXPECT_NE(rc, 0);
  // The return value is masked because it may carry more than status bits; the run status below is
  // compared whole.
  EXPECT_EQ(rc & (TRUNCATED | FILE_ERROR), TRUNCATED | FILE_ERROR);
  EXPECT_EQ(global.g.status_code, TRUNCATED | FILE_ERROR) << "the kind of the stop is no status bit";
}

TEST(CliOneFile, FailedInputIsNotDecodedAFailedOutputIs) {
  TempDir dir;
  Global global;
  Capture err(stderr);
  EXPECT_EQ(mend_file(&global.g, dir.file("missing.png").c_str(), nullptr), FILE_ERROR);
  std::string input = dir.write("a.png", samples::clean_png());
  Capture out(stdout);
  EXPECT_EQ(mend_file(&global.g, input.c_str(), dir.file("nowhere/o.png").c_str()), WRITE_ERROR);
  EXPECT_EQ(out.text(), "IDAT OK  default 15 15 83 72 " + input + "\n") << "checked without its copy";
  err.text();
  // Both calls share one record, so the bits of the failed input and the failed output add up.
  EXPECT_EQ(global.g.status_code, FILE_ERROR | WRITE_ERROR);
}

} // namespace
