// A read that fails in the middle of an inflate pass: the file is stopped
// with the inflater live, and ending the file's records must release it (the
// sanitizer build's leak check fails the test otherwise) after the right ERR
// line and bits.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>

#include "chunkmend/cli/samples.h"
#include "chunkmend/report/capture.h"
#include "chunkmend/run/global_record.h"
#include "cli/decode.h"
#include "report/report.h"
#include "support/case_name.h"

namespace {

using fixture::operator<<;

using namespace chunkmend;
using fixture::Bytes;
using fixture::Capture;
using fixture::TempDir;
using samples::Global;

// The file's bytes behind a stdio stream whose reads fail with EIO the second
// time they reach `fail_at`: the counted read passes, the re-read does not.
struct FailingInput {
  const Bytes *bytes;
  std::size_t pos;
  std::size_t fail_at;
  int passes;
};

ssize_t failing_read(void *cookie, char *buf, size_t size) {
  auto *in = static_cast<FailingInput *>(cookie);
  if (in->pos <= in->fail_at && in->fail_at < in->pos + size && ++in->passes >= 2) {
    errno = EIO;
    return -1;
  }
  std::size_t n = std::min(size, in->bytes->size() - std::min(in->pos, in->bytes->size()));
  std::memcpy(buf, in->bytes->data() + in->pos, n);
  in->pos += n;
  return static_cast<ssize_t>(n);
}

int failing_seek(void *cookie, off64_t *offset, int whence) {
  auto *in = static_cast<FailingInput *>(cookie);
  off64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<off64_t>(in->pos)
                                                              : static_cast<off64_t>(in->bytes->size());
  if (base + *offset < 0) {
    errno = EINVAL;
    return -1;
  }
  in->pos = static_cast<std::size_t>(base + *offset);
  *offset = static_cast<off64_t>(in->pos);
  return 0;
}

// Random pixels hardly compress: the IDAT stream is several hundred kilobytes.
fixture::ImageSpec big_image() {
  fixture::ImageSpec spec;
  spec.width = 512;
  spec.height = 512;
  spec.colour_type = 2;
  spec.idat_sizes = {100000, 100000, 100000, 100000, 100000, 100000};
  return spec;
}

Bytes big_idat() { return fixture::make_png(big_image()); }

// Small windows: the stop comes from inside inflateBack's input callback,
// exact at 8 bits, the faster loop one bit down at 9.
Bytes big_idat_window8() {
  fixture::ImageSpec spec = big_image();
  spec.window_bits = 8;
  return fixture::make_png(spec);
}

Bytes big_ztxt_window9() {
  fixture::ImageSpec spec;
  Bytes raw = fixture::image_data(512, 512, 8, 2, 0, 7);
  spec.before_idat.push_back(fixture::chunk(
      "zTXt", fixture::concat({fixture::text("Comment"), Bytes{0, 0}, fixture::zlib_compress(raw, 6, 9)})));
  return fixture::make_png(spec);
}

Bytes big_ztxt() {
  fixture::ImageSpec spec;
  Bytes raw = fixture::image_data(512, 512, 8, 2, 0, 7);
  spec.before_idat.push_back(
      fixture::chunk("zTXt", fixture::concat({fixture::text("Comment"), Bytes{0, 0}, fixture::zlib_compress(raw)})));
  return fixture::make_png(spec);
}

struct StopCase {
  const char *name;
  Bytes (*make)();
  const char *type; // the chunk the ERR line names
  bool literal;     // every pass the one-byte way
};

class CliStopInPass : public ::testing::TestWithParam<StopCase> {};

TEST_P(CliStopInPass, ReleasesTheInflaterAndReportsUnexpected) {
  const StopCase &c = GetParam();
  const Bytes bytes = c.make();
  TempDir dir;
  const std::string path = dir.write("a.png", bytes);
  FailingInput in{&bytes, 0, bytes.size() * 3 / 4, 0};
  cookie_io_functions_t io{failing_read, nullptr, failing_seek, nullptr};

  Global global;
  global.g.literal_passes = c.literal ? 1U : 0U;
  struct control control;
  ASSERT_EQ(control_init(&control, &global.g, path.c_str(), nullptr), 0);
  std::fclose(control.file.in);
  control.file.in = fopencookie(&in, "rb", io);
  ASSERT_NE(control.file.in, nullptr);

  Capture out(stdout);
  const int kind = read_png(&control);
  const bool in_pass = control.file.check == &control.chunk.check && control.chunk.check.state >= 0;
  const std::int32_t status = control_end(&control);
  const std::string out_text = out.text();

  EXPECT_EQ(kind, KIND_UNEXPECTED);
  EXPECT_TRUE(in_pass) << "the stop came while the inflater was live";
  EXPECT_EQ(in.passes, 2) << "the failing byte was read once, then re-read";
  EXPECT_EQ(status, FILE_ERROR | UNEXPECTED_ERROR);
  EXPECT_EQ(out_text, std::string(c.type) + " ERR 40 unexpected " + samples::errno_field(EIO) + " " +
                          samples::errno_field(0) + " reread " + path + "\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, CliStopInPass,
                         ::testing::Values(StopCase{"idat_blocks", big_idat, "IDAT", false},
                                           StopCase{"idat_literal", big_idat, "IDAT", true},
                                           StopCase{"ztxt_blocks", big_ztxt, "zTXt", false},
                                           StopCase{"ztxt_literal", big_ztxt, "zTXt", true},
                                           StopCase{"idat_window8_blocks", big_idat_window8, "IDAT", false},
                                           StopCase{"ztxt_window9_blocks", big_ztxt_window9, "zTXt", false}));

} // namespace
