// The library against the program: for every sample and fuzz corpus file and
// several sets of options, the lines, messages, status and copy of one call
// are byte for byte what chunkmend prints and writes for that file, and so is
// its JSON object what --json prints. Then the call's own contract: wrong
// arguments, empty input, the option fields.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chunkmend.h"
#include "samples.h"
#include "support/run_program.h"

namespace {

using fixture::Bytes;

// One set of options in its two forms. `args` and `apply` must ask for the same thing, or the
// comparison fails though the library agrees with the program. `label` only names the set in
// failure messages.
struct OptionSet {
  const char *label;
  std::vector<std::string> args;  // the program's options
  // A plain function pointer, so the lambdas in the table can capture nothing. It runs after
  // chunkmend_options_init and changes only the fields that differ from the defaults.
  void (*apply)(chunkmend_options *);
};

const OptionSet kOptionSets[] = {
    {"defaults", {}, [](chunkmend_options *) {}},
    {"errors-warnings", {"-e", "-w"}, [](chunkmend_options *o) { o->errors = o->warnings = 1; }},
    {"optimize-strip-all", {"-e", "--optimize", "--strip=all"},
     [](chunkmend_options *o) { o->errors = o->optimize = 1; o->strip = CHUNKMEND_STRIP_ALL; }},
    {"max-no-bit-repair", {"-e", "--max=100", "--no-bit-repair"},
     [](chunkmend_options *o) { o->errors = 1; o->max = 100; o->bit_repair = 0; }},
    {"salvage", {"-e", "--salvage"}, [](chunkmend_options *o) { o->errors = o->salvage = 1; }},
};

// What one chunkmend_repair call gave. `has_copy` is kept apart from `copy` because an empty
// vector could not tell a missing copy from an empty one.
struct Call {
  int rc;
  chunkmend_result result;
  Bytes copy;
  bool has_copy;
};

// Calls the library and takes over the copy: its bytes move into a vector and the library's buffer
// is freed here. The result is still the library's memory, so the caller must pass it to
// chunkmend_result_free after the last use of its strings.
Call repair(const Bytes &data, const chunkmend_options &options) {
  Call call{};
  unsigned char *copy = nullptr;
  size_t copy_size = 0;
  call.rc = chunkmend_repair(data.data(), data.size(), &options, &call.result, &copy, &copy_size);
  call.has_copy = copy != nullptr;
  if (copy != nullptr) call.copy.assign(copy, copy + copy_size);
  chunkmend_free(copy);
  return call;
}

// With --json, the object is the call's `json`; the lines are what the
// program prints besides it, which is nothing.
void expect_json_same_as_program(const std::string &path, const Bytes &data, const OptionSet &set) {
  fixture::TempDir dir;
  const std::string out = dir.file("copy.png");
  std::vector<std::string> args = set.args;
  args.push_back("--json");
  args.push_back("--out=" + out);
  args.push_back(path);
  const fixture::RunResult program = fixture::run_chunkmend(args);

  chunkmend_options options;
  chunkmend_options_init(&options);
  set.apply(&options);
  // The library sees only bytes, so it must be told the name that the program takes from its
  // command line. The field points into `path`, which has to outlive the call.
  options.name = path.c_str();
  options.json = 1;
  // The same name as in --out, so that the two JSON objects can be equal. The plain comparison
  // below leaves it unset.
  options.out_name = out.c_str();
  Call call = repair(data, options);
  // An ASSERT leaves only this helper; the caller goes on with its own comparison of the same
  // file.
  ASSERT_EQ(call.rc, CHUNKMEND_OK);
  EXPECT_EQ(call.result.status, program.status);
  // Checked first, since building a std::string from a null pointer is undefined.
  ASSERT_NE(call.result.json, nullptr);
  EXPECT_EQ(std::string(call.result.json, call.result.json_size), program.out);
  EXPECT_EQ(call.result.lines_size, 0U);
  EXPECT_EQ(std::string(call.result.messages, call.result.messages_size), program.err);
  EXPECT_EQ(call.has_copy, fixture::file_exists(out));
  chunkmend_result_free(&call.result);
}

void expect_same_as_program(const std::string &path) {
  // Read once, and the same bytes serve every option set. The program's copies go to a temporary
  // directory, so the input stays as it was read.
  const Bytes data = fixture::read_file(path);
  for (const OptionSet &set : kOptionSets) {
    SCOPED_TRACE(path + " with " + set.label);
    expect_json_same_as_program(path, data, set);
    fixture::TempDir dir;
    const std::string out = dir.file("copy.png");
    std::vector<std::string> args = set.args;
    args.push_back("--out=" + out);
    args.push_back(path);
    const fixture::RunResult program = fixture::run_chunkmend(args);

    chunkmend_options options;
    chunkmend_options_init(&options);
    set.apply(&options);
    options.name = path.c_str();
    Call call = repair(data, options);
    ASSERT_EQ(call.rc, CHUNKMEND_OK);
    EXPECT_EQ(call.result.status, program.status);
    EXPECT_EQ(std::string(call.result.lines, call.result.lines_size), program.out);
    EXPECT_EQ(std::string(call.result.messages, call.result.messages_size), program.err);
    EXPECT_EQ(call.has_copy, fixture::file_exists(out));
    // When only one side has a copy, the line above has already reported it, and there is nothing
    // to compare.
    if (call.has_copy && fixture::file_exists(out)) {
      EXPECT_TRUE(call.copy == fixture::read_file(out));
    }

    // A check gives the same result as the repair, without a copy.
    chunkmend_result checked;
    // `checked` is passed in uninitialised, so every field read below has to be filled in by the
    // call.
    ASSERT_EQ(chunkmend_check(data.data(), data.size(), &options, &checked), CHUNKMEND_OK);
    EXPECT_EQ(checked.status, call.result.status);
    EXPECT_EQ(std::string(checked.lines, checked.lines_size), program.out);
    EXPECT_EQ(checked.json, nullptr); // no object unless asked for
    chunkmend_result_free(&checked);
    chunkmend_result_free(&call.result);
  }
}

TEST(LibraryDifferential, SamplesEqualTheProgram) {
  const auto files = samples::examples();
  // A floor, not the exact count: with an empty list the loop would compare nothing and still
  // pass.
  ASSERT_GE(files.size(), 10U);
  for (const std::string &f : files) expect_same_as_program(f);
}

TEST(LibraryDifferential, FuzzCorpusEqualsTheProgram) {
  // The corpus is taken without regard to suffix, and a file that is no valid PNG is still a fair
  // case, because only agreement with the program is asked for.
  const auto files = samples::corpus();
  ASSERT_GE(files.size(), 10U);
  for (const std::string &f : files) expect_same_as_program(f);
}

TEST(LibraryResult, KindsAndCountsAreTheResultLines) {
  // The record's fields are the RESULT line's, as --results prints it.
  for (const std::string &path : samples::examples()) {
    SCOPED_TRACE(path);
    // The whole of standard output is compared with one line below, so these options must leave
    // nothing but the RESULT line.
    const fixture::RunResult program = fixture::run_chunkmend({"-q", "-q", "--results", path});
    const Bytes data = fixture::read_file(path);
    chunkmend_options options;
    chunkmend_options_init(&options);
    options.name = path.c_str();
    chunkmend_result r;
    ASSERT_EQ(chunkmend_check(data.data(), data.size(), &options, &r), CHUNKMEND_OK);
    char line[512];
    // The status is padded to two hex digits: 4 prints as 04, 0x1c as 1c. The order of the four
    // counts is part of the format. A line longer than 511 characters would be cut and the
    // comparison would fail.
    std::snprintf(line, sizeof line, "RESULT %.2x %s %u %u %u %u %s\n", static_cast<unsigned>(r.status), r.kinds,
                  r.bad_crc, r.bad_length, r.zlib_fixed, r.dropped, path.c_str());
    EXPECT_EQ(std::string(line), program.out);
    chunkmend_result_free(&r);
  }
}

TEST(LibraryCall, WrongArgumentsAreRefused) {
  const unsigned char byte = 0;
  chunkmend_result r;
  // Neither null nor zero at the start, so the null and the 0 expected at the end can only come
  // from the library clearing them. The pointer is never followed.
  unsigned char *copy = reinterpret_cast<unsigned char *>(1);
  size_t size = 7;
  EXPECT_EQ(chunkmend_check(&byte, 1, nullptr, nullptr), CHUNKMEND_EINVAL);
  // Null data is refused because the size is 1; the next test passes null with size 0, which is
  // accepted.
  EXPECT_EQ(chunkmend_check(nullptr, 1, nullptr, &r), CHUNKMEND_EINVAL);
  // The copy pointer and its size belong together: leaving out either one is refused.
  EXPECT_EQ(chunkmend_repair(&byte, 1, nullptr, &r, nullptr, &size), CHUNKMEND_EINVAL);
  EXPECT_EQ(chunkmend_repair(&byte, 1, nullptr, &r, &copy, nullptr), CHUNKMEND_EINVAL);
  chunkmend_options options;
  chunkmend_options_init(&options);
  // One value above and one below the accepted range. `strip` stays at -2 afterwards, so the last
  // call is refused for its options while all its pointers are good.
  options.strip = 7;
  EXPECT_EQ(chunkmend_check(&byte, 1, &options, &r), CHUNKMEND_EINVAL);
  options.strip = -2;
  EXPECT_EQ(chunkmend_check(&byte, 1, &options, &r), CHUNKMEND_EINVAL);
  // A refused call leaves no copy behind.
  EXPECT_EQ(chunkmend_repair(&byte, 1, &options, &r, &copy, &size), CHUNKMEND_EINVAL);
  EXPECT_EQ(copy, nullptr);
  EXPECT_EQ(size, 0U);
}

TEST(LibraryCall, EmptyAndNonPngInputAreResults) {
  const std::string junk = "not a PNG file at all";
  // Bad content is not a bad call: both inputs return CHUNKMEND_OK, and the failure shows in the
  // status. The sizes, 0 and 21, tell the two cases apart in the trace.
  const struct {
    const void *data;
    size_t size;
  } inputs[] = {{nullptr, 0}, {junk.data(), junk.size()}};
  for (const auto &in : inputs) {
    SCOPED_TRACE(in.size);
    chunkmend_result r;
    unsigned char *copy = nullptr;
    size_t copy_size = 0;
    ASSERT_EQ(chunkmend_repair(in.data, in.size, nullptr, &r, &copy, &copy_size), CHUNKMEND_OK);
    // Only this bit is tested, as other status bits may be set along with it.
    EXPECT_NE(r.status & CHUNKMEND_FILE_ERROR, 0);
    EXPECT_EQ(copy, nullptr);
    EXPECT_EQ(copy_size, 0U);
    // The ERR line names the default name.
    const std::string lines(r.lines, r.lines_size);
    EXPECT_NE(lines.find(" ERR "), std::string::npos) << lines;
    EXPECT_EQ(lines.substr(lines.size() - 3), " -\n");
    // The terminator lies just past `lines_size`, so the lines can also be used as a C string.
    EXPECT_EQ(r.lines[r.lines_size], '\0');
    chunkmend_result_free(&r);
    // Freeing also resets the pointer in the record.
    EXPECT_EQ(r.lines, nullptr);
  }
}

TEST(LibraryCall, NothingReachesTheStandardStreams) {
  // The library's lines never reach the process's own streams.
  const auto files = samples::examples();
  ASSERT_FALSE(files.empty());
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  for (const std::string &path : files) {
    const Bytes data = fixture::read_file(path);
    chunkmend_options options;
    chunkmend_options_init(&options);
    // With both kinds of message switched on, silence on the streams means more than it would with
    // the defaults.
    options.errors = options.warnings = 1;
    chunkmend_result r;
    ASSERT_EQ(chunkmend_check(data.data(), data.size(), &options, &r), CHUNKMEND_OK);
    chunkmend_result_free(&r);
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_STREQ(chunkmend_version(), CHUNKMEND_EXPECTED_VERSION);
  // The header's numbers name the same release as the library.
  const std::string from_header = std::to_string(CHUNKMEND_VERSION_MAJOR) + "." +
                                  std::to_string(CHUNKMEND_VERSION_MINOR) + "." +
                                  std::to_string(CHUNKMEND_VERSION_PATCH);
  // Header, library and expected string have to change together at a version change.
  EXPECT_EQ(from_header, CHUNKMEND_EXPECTED_VERSION);
}

} // namespace
