// The file record on real files: opening, counted reads, re-reads from saved
// positions, the relative skip, the counted write and the CRC. Expected CRCs
// come from zlib.

#include "io/file.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>

#include "chunkmend/cli/samples.h"
#include "chunkmend/report/capture.h"
#include "run/global.h"
#include "report/report.h"
#include "png/chunk.h"
#include "crc/crc.h"
#include "chunkmend/run/global_record.h"
#include "support/case_name.h"
#include "support/run_program.h"

namespace {

using fixture::operator<<;

using namespace chunkmend;
using fixture::Bytes;
using fixture::Capture;
using fixture::TempDir;
using samples::errno_field;

using samples::Global;

// Plain frames for the jump target: nothing here has a destructor.
int reread_caught(struct file *file, int *byte) {
  // A direct setjmp returns 0 and the read runs. If reread_byte stops the file, control comes back
  // here with a nonzero value, the read is skipped and *byte keeps what the caller put there.
  // stop_kind stays 0 when nothing stopped.
  if (setjmp(file->jmpbuf) == 0) *byte = reread_byte(file);
  return file->stop_kind;
}

int skip_caught(struct file *file) {
  if (setjmp(file->jmpbuf) == 0) skip_12(file);
  return file->stop_kind;
}

int getpos_caught(struct file *file) {
  std::fpos_t pos;
  if (setjmp(file->jmpbuf) == 0) file_getpos(file, &pos);
  return file->stop_kind;
}

int setpos_caught(struct file *file) {
  // The zeroed position is enough because the caller runs this on a pipe, where positioning fails
  // whatever the target.
  std::fpos_t pos{};
  if (setjmp(file->jmpbuf) == 0) file_setpos(file, &pos);
  return file->stop_kind;
}

int write_many_caught(struct file *file, std::size_t count) {
  // The loop index is not read after a jump back, so it need not be volatile. Byte i is written as
  // i modulo 256, so a count above 256 wraps to 0 again.
  if (setjmp(file->jmpbuf) == 0)
    for (std::size_t i = 0; i < count; ++i) write_byte(file, static_cast<std::uint8_t>(i));
  return file->stop_kind;
}

// ---------------------------------------------------------------------------
// Opening.

struct OpenCase {
  const char *name;
  enum { PRESENT, MISSING, FOLDER } input;
  const char *out;          // relative to the scratch folder; null: none
  // Expected status_code after file_init and also the return value of file_end. file_init itself
  // returns only the FILE_ERROR part of it.
  std::int32_t result;
  // 0 means that side reported no system error. No case in the table sets both.
  int read_errno, write_errno;
  const char *reported;     // the name the system message is for, or null
};

class CliFileOpen : public ::testing::TestWithParam<OpenCase> {};

TEST_P(CliFileOpen, ReportsAndRecordsTheFailure) {
  const OpenCase &c = GetParam();
  TempDir dir;
  dir.write("in.png", Bytes{1, 2, 3});
  std::string in = c.input == OpenCase::PRESENT ? dir.file("in.png")
                   : c.input == OpenCase::MISSING ? dir.file("missing.png")
                                                  : dir.path();
  // Creating the folder first makes the output name an existing directory, so opening it for
  // writing fails with EISDIR rather than ENOENT.
  if (c.out && std::string(c.out) == "folder") {
    ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0755), 0);
  }
  std::string out = c.out == nullptr ? "" : (c.out[0] ? dir.file(c.out) : "");
  const char *out_name = c.out == nullptr ? nullptr : out.c_str();

  Global global;
  // Preset so that the check after file_end can tell adding the file's bits from overwriting the
  // run's status.
  global.g.status_code = CRC_ERROR; // an earlier file's
  struct file file;
  Capture err(stderr);
  std::int32_t rc = file_init(&file, &global.g, in.c_str(), out_name, nullptr, nullptr, nullptr);
  // For output_in_missing_folder the result is WRITE_ERROR, so the mask leaves 0 and file_init
  // must report success, while status_code on the next line still holds WRITE_ERROR.
  EXPECT_EQ(rc, c.result & FILE_ERROR) << "without its output the file is still read";
  EXPECT_EQ(file.status_code, c.result);
  EXPECT_EQ(file.read_errno, c.read_errno);
  EXPECT_EQ(file.write_errno, c.write_errno);
  EXPECT_EQ(file.chunk, nullptr);
  EXPECT_EQ(file.idat, nullptr);
  EXPECT_EQ(file.read_count, 0U);
  EXPECT_EQ(file.state, STATE_SIGNATURE);
  EXPECT_EQ(file_end(&file), c.result);
  std::string err_text = err.text();

  EXPECT_EQ(global.g.status_code, CRC_ERROR | c.result) << "file_end adds the file's status";
  if (c.reported) {
    std::string who = c.reported == std::string("in") ? in : out;
    // At most one of the two is nonzero, so this picks the errno of the side that failed. ENOENT
    // for a missing input, for example, comes from read_errno.
    int e = c.read_errno ? c.read_errno : c.write_errno;
    std::string expected = (who.empty() ? "" : who + ": ") + std::strerror(e) + "\n";
    EXPECT_EQ(err_text, expected);
  } else {
    EXPECT_EQ(err_text, "");
  }
  if (c.input == OpenCase::MISSING && c.out) {
    EXPECT_FALSE(fixture::file_exists(dir.file(c.out))) << "no output for a missing input";
  }
  // This test never sets complete, so file_end must leave no output behind even though nothing
  // failed. EveryByteReachesTheOutput sets it and then finds its copy.
  if (c.result == 0 && c.out) {
    EXPECT_FALSE(fixture::file_exists(out)) << "no copy of a file that was not read to its end";
  }
}

// Where the input cannot be opened the expected write_errno is 0, even with an output named,
// because a bad input must end the opening before the output is tried.
INSTANTIATE_TEST_SUITE_P(
    Cases, CliFileOpen,
    ::testing::Values(
        OpenCase{"input_only", OpenCase::PRESENT, nullptr, 0, 0, 0, nullptr},
        OpenCase{"input_and_output", OpenCase::PRESENT, "o.png", 0, 0, 0, nullptr},
        OpenCase{"missing_input", OpenCase::MISSING, nullptr, FILE_ERROR, ENOENT, 0, "in"},
        OpenCase{"missing_input_opens_no_output", OpenCase::MISSING, "o.png", FILE_ERROR, ENOENT, 0, "in"},
        OpenCase{"folder_as_input", OpenCase::FOLDER, nullptr, FILE_ERROR, EISDIR, 0, "in"},
        OpenCase{"output_in_missing_folder", OpenCase::PRESENT, "nowhere/o.png", WRITE_ERROR, 0, ENOENT, "out"},
        OpenCase{"folder_as_output", OpenCase::PRESENT, "folder", WRITE_ERROR, 0, EISDIR, "out"},
        OpenCase{"empty_output_name", OpenCase::PRESENT, "", WRITE_ERROR, 0, ENOENT, "out"}));

// ---------------------------------------------------------------------------
// Reading.

class CliFileRead : public ::testing::Test {
 protected:
  void open(const Bytes &content) {
    path_ = dir_.write("f.png", content);
    // A failed ASSERT returns from this helper at once, so open_ stays false and TearDown does not
    // end a record that was never set up.
    ASSERT_EQ(file_init(&file_, &global_.g, path_.c_str(), nullptr, nullptr, nullptr, nullptr), 0);
    open_ = true;
  }
  void TearDown() override {
    // The status is dropped because several tests leave TRUNCATED or an error in the record on
    // purpose.
    if (open_) (void)file_end(&file_);
  }

  TempDir dir_;
  Global global_;
  struct file file_;
  std::string path_;
  bool open_ = false;
};

TEST_F(CliFileRead, CountedReadsToTheEnd) {
  open({0x89, 0x50, 0x4e, 0x47, 0xfe, 0x00});
  std::uint32_t value = 0;
  // The first byte becomes the most significant: 89 50 4e 47 gives 0x89504e47.
  EXPECT_EQ(read_4(&file_, &value), 4U);
  EXPECT_EQ(value, 0x89504e47U);
  EXPECT_EQ(file_.read_count, 4U);
  EXPECT_EQ(file_.status_code, 0);

  // A marker that the two remaining bytes, fe 00, could not produce, so any partial store would
  // show.
  value = 0xdeadbeef;
  EXPECT_EQ(read_4(&file_, &value), 2U) << "only two bytes remain";
  EXPECT_EQ(value, 0xdeadbeefU) << "a partial value is never stored";
  // The failed read still consumed its two bytes, so the count goes from 4 to 6 and stays there
  // when read_byte then returns -1.
  EXPECT_EQ(file_.read_count, 6U);
  EXPECT_EQ(file_.status_code, TRUNCATED);
  EXPECT_EQ(file_.read_errno, 0) << "end of input is no system error";

  EXPECT_EQ(read_byte(&file_), -1);
  EXPECT_EQ(file_.read_count, 6U);
  EXPECT_EQ(file_.status_code, TRUNCATED) << "a counted read never stops the file";
}

TEST_F(CliFileRead, CrcOfReadBytesMatchesZlib) {
  // The explicit length keeps the zero byte inside the string: 4 + 7 + 1 + 5 = 17. Without it the
  // string would end after "Comment", at 11 characters.
  const std::string data = std::string("tEXtComment\0hello", 17);
  Bytes content(data.begin(), data.end());
  for (int b = 0; b < 256; ++b) content.push_back(static_cast<std::uint8_t>(b));
  open(content);

  // The running value starts as all ones, the usual start for this CRC. It is set by hand because
  // no chunk type is read here.
  file_.crc = 0xffffffffU;
  EXPECT_EQ(crc_read_many(&file_, 0), 1);
  EXPECT_EQ(file_.crc, 0xffffffffU) << "length 0 reads nothing";
  EXPECT_EQ(file_.read_count, 0U);

  ASSERT_EQ(crc_read_many(&file_, static_cast<std::uint32_t>(content.size())), 1);
  std::uint32_t expected =
      static_cast<std::uint32_t>(crc32(0, content.data(), static_cast<uInt>(content.size())));
  EXPECT_EQ(~file_.crc, expected) << "the running value is the complement of the CRC";
  EXPECT_EQ(file_.read_count, content.size());
}

TEST_F(CliFileRead, CrcKeptWhenInputEnds) {
  open({1, 2, 3});
  file_.crc = 0x12345678U;
  // Five bytes are asked for and three exist. The return is 0 and crc keeps its old value, so a
  // caller must test the result before using crc.
  EXPECT_EQ(crc_read_many(&file_, 5), 0);
  EXPECT_EQ(file_.crc, 0x12345678U);
  EXPECT_EQ(file_.status_code, TRUNCATED);
}

TEST(CliCrc, TypeCrcMatchesZlib) {
  // An IEND chunk has no data, so the CRC over its four type bytes is also the well-known CRC that
  // ends a PNG file.
  EXPECT_EQ(~crc_init_4(CHUNK_IEND), 0xAE426082U);
  for (const char *type : {"IHDR", "IDAT", "tEXt", "zTXt"}) {
    std::uint32_t t = 0;
    // Packs the letters with the first one highest, so "IHDR" becomes 0x49484452. The unsigned
    // cast stops a negative char from spreading its sign bits.
    for (int i = 0; i < 4; ++i) t = (t << 8) | static_cast<unsigned char>(type[i]);
    EXPECT_EQ(~crc_init_4(t), static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef *>(type), 4)))
        << type;
  }
  std::uint32_t running = 0xffffffffU;
  // 0x7f and 0x80 lie on either side of the sign bit, where a table index made from a signed byte
  // would go wrong.
  const Bytef all[] = {0x00, 0x7f, 0x80, 0xff, 0x55};
  for (Bytef b : all) running = crc_one_byte(running, b);
  EXPECT_EQ(~running, static_cast<std::uint32_t>(crc32(0, all, sizeof all)));
  // From a running value of 0 a byte's step is its table entry alone: every
  // entry, against zlib's own.
  for (unsigned b = 0; b < 256; ++b) {
    const Bytef one = static_cast<Bytef>(b);
    // zlib complements the value on entry and on exit. Passing all ones therefore starts its inner
    // register at 0, and the outer complement undoes the one on exit.
    EXPECT_EQ(crc_one_byte(0, b), ~static_cast<std::uint32_t>(crc32(0xffffffffUL, &one, 1))) << b;
  }
}

TEST_F(CliFileRead, SetposReturnsToTheChunkData) {
  // Length, type, then data: the position after the header is the data.
  open({0, 0, 0, 3, 't', 'E', 'X', 't', 'a', 'b', 'c', 9, 9, 9, 9});
  std::uint32_t length = 0, type = 0;
  ASSERT_EQ(read_4(&file_, &length), 4U);
  ASSERT_EQ(read_4(&file_, &type), 4U);
  // Must come right after the eight header bytes are read, since it records the current position
  // as data_pos, which the chunk below borrows.
  note_chunk_start(&file_);

  struct chunk c{};
  c.file = &file_;
  c.chunk_data_pos = file_.data_pos;
  EXPECT_EQ(read_byte(&file_), 'a');
  EXPECT_EQ(read_byte(&file_), 'b');
  // Two data bytes have been read, so read_count is 10 before the rewind and must drop to 8. The
  // stream has to move too: the next re-read gives 'a', not 'c'.
  chunk_rewind(&c);
  EXPECT_EQ(file_.read_count, 8U) << "as if only the header had been read";
  int byte = -1;
  ASSERT_EQ(reread_caught(&file_, &byte), 0);
  EXPECT_EQ(byte, 'a');
  EXPECT_EQ(file_.read_count, 8U) << "a re-read is not counted";
}

TEST_F(CliFileRead, SkipTwelveMovesForward) {
  Bytes content;
  // Each byte equals its own offset, so the value read back tells the position: one byte read,
  // twelve skipped, and the next is 13.
  for (int i = 0; i < 20; ++i) content.push_back(static_cast<std::uint8_t>(i));
  open(content);
  EXPECT_EQ(read_byte(&file_), 0);
  ASSERT_EQ(skip_caught(&file_), 0);
  int byte = -1;
  ASSERT_EQ(reread_caught(&file_, &byte), 0);
  EXPECT_EQ(byte, 13);
}

TEST_F(CliFileRead, RereadAtEndStopsWithoutStaleErrno) {
  open({7});
  int byte = -1;
  ASSERT_EQ(reread_caught(&file_, &byte), 0);
  EXPECT_EQ(byte, 7);

  // A failure left behind by some earlier call must not show as this one's.
  errno = EIO;
  Capture out(stdout);
  // The only byte is already used up, so this read meets the end of input. Unlike the counted
  // reads, a re-read stops the file there, because it expects bytes that were present before.
  int rc = reread_caught(&file_, &byte);
  std::string line = out.text();
  EXPECT_EQ(rc, KIND_UNEXPECTED);
  EXPECT_EQ(file_.read_errno, 0);
  EXPECT_EQ(file_.status_code, FILE_ERROR | UNEXPECTED_ERROR);
  // The first errno field is the read error and the second the write error. Both must be 0 here,
  // although errno held EIO before the call.
  EXPECT_EQ(line, "HEAD ERR 40 unexpected " + errno_field(0) + " " + errno_field(0) + " reread " + path_ + "\n");
}

TEST(CliFileSkip, FailureOnAPipeStops) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  Global global;
  // Zeroed and filled by hand, since the record must sit on a pipe descriptor and not on a file
  // opened by name.
  struct file file{};
  file.global = &global.g;
  file.file_name = "pipe";
  file.in = fdopen(fds[0], "rb");
  ASSERT_NE(file.in, nullptr);
  errno = 0;
  Capture out(stdout);
  int rc = skip_caught(&file);
  std::string line = out.text();
  // fclose also closes fds[0], which fdopen took over, so only the write end is left to close by
  // hand.
  std::fclose(file.in);
  close(fds[1]);
  EXPECT_EQ(rc, KIND_UNEXPECTED);
  // A pipe cannot seek, so the relative skip fails with ESPIPE.
  EXPECT_EQ(file.read_errno, ESPIPE);
  EXPECT_EQ(file.status_code, FILE_ERROR | UNEXPECTED_ERROR);
  EXPECT_EQ(line, "HEAD ERR 40 unexpected " + errno_field(ESPIPE) + " " + errno_field(0) + " reskip pipe\n");
}

// A positioning call that fails stops the file, and the ERR line's read-error
// field carries the system's reason, not "Success".
struct PositionCase {
  const char *name;
  // One of the setjmp wrappers above, so that a stop returns its kind to the test instead of
  // jumping out of it.
  int (*call)(struct file *);
  const char *message;
};

class CliFilePosition : public ::testing::TestWithParam<PositionCase> {};

TEST_P(CliFilePosition, FailureOnAPipeCarriesItsErrno) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  Global global;
  struct file file{};
  file.global = &global.g;
  file.file_name = "pipe";
  file.in = fdopen(fds[0], "rb");
  ASSERT_NE(file.in, nullptr);
  Capture err(stderr);
  Capture out(stdout);
  int rc = GetParam().call(&file);
  std::string line = out.text();
  std::string message = err.text();
  std::fclose(file.in);
  close(fds[1]);
  // A failed positioning call counts as a read error: the status is FILE_ERROR alone and a system
  // message goes to stderr. The failed skip above stops with KIND_UNEXPECTED and adds
  // UNEXPECTED_ERROR.
  EXPECT_EQ(rc, KIND_READ);
  EXPECT_EQ(file.read_errno, ESPIPE);
  EXPECT_EQ(file.status_code, FILE_ERROR);
  EXPECT_EQ(line, "HEAD ERR 00 read " + errno_field(ESPIPE) + " " + errno_field(0) + " " + GetParam().message +
                      " pipe\n");
  EXPECT_EQ(message, std::string("pipe: ") + std::strerror(ESPIPE) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, CliFilePosition,
                         ::testing::Values(PositionCase{"getpos", getpos_caught, "fgetpos"},
                                           PositionCase{"setpos", setpos_caught, "fsetpos"}));

// ---------------------------------------------------------------------------
// Writing.

TEST(CliFileWrite, CountsWithoutAnOutput) {
  TempDir dir;
  std::string in = dir.write("in.png", Bytes{1});
  Global global;
  struct file file;
  ASSERT_EQ(file_init(&file, &global.g, in.c_str(), nullptr, nullptr, nullptr, nullptr), 0);
  file.write_count = 0;
  ASSERT_EQ(write_many_caught(&file, 3), 0);
  EXPECT_EQ(file.write_count, 3U);
  EXPECT_EQ(file_end(&file), 0);
}

TEST(CliFileWrite, EveryByteReachesTheOutput) {
  TempDir dir;
  std::string in = dir.write("in.png", Bytes{1});
  std::string out = dir.file("out.png");
  Global global;
  struct file file;
  ASSERT_EQ(file_init(&file, &global.g, in.c_str(), out.c_str(), nullptr, nullptr, nullptr), 0);
  // Starting from 5 shows that write_byte adds to the count it finds: 5 + 300 = 305.
  file.write_count = 5;
  ASSERT_EQ(write_many_caught(&file, 300), 0);
  EXPECT_EQ(file.write_count, 305U);
  // Marks the input as read to its end. file_end keeps the copy only with this set, so it must
  // come before that call.
  file.complete = 1;
  EXPECT_EQ(file_end(&file), 0);
  Bytes expected;
  // Bytes 256 to 299 wrap to 0 to 43, matching the cast in write_many_caught.
  for (int i = 0; i < 300; ++i) expected.push_back(static_cast<std::uint8_t>(i));
  EXPECT_EQ(fixture::read_file(out), expected);
}

TEST(CliFileWrite, FailureAtCloseIsWriteError) {
  if (!fixture::file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  TempDir dir;
  std::string in = dir.write("in.png", Bytes{1});
  Global global;
  struct file file;
  // On Linux, writes to /dev/full fail with ENOSPC. With ten bytes buffered, the failure appears
  // only when file_end flushes and closes the stream.
  ASSERT_EQ(file_init(&file, &global.g, in.c_str(), "/dev/full", nullptr, nullptr, nullptr), 0);
  file.write_count = 0;
  ASSERT_EQ(write_many_caught(&file, 10), 0) << "ten bytes stay in the stream's buffer";
  Capture err(stderr);
  EXPECT_EQ(file_end(&file), WRITE_ERROR);
  std::string err_text = err.text();
  EXPECT_EQ(global.g.status_code, WRITE_ERROR);
  EXPECT_EQ(err_text, in + ": write error in the copy to /dev/full [" + std::strerror(ENOSPC) + "]\n");
}

TEST(CliFileWrite, FailedByteEndsTheCopyNotTheRead) {
  if (!fixture::file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  TempDir dir;
  std::string in = dir.write("in.png", Bytes{1});
  Global global;
  struct file file;
  ASSERT_EQ(file_init(&file, &global.g, in.c_str(), "/dev/full", nullptr, nullptr, nullptr), 0);
  file.write_count = 0;
  Capture out(stdout);
  // A mebibyte far exceeds the stream's buffer, so the device's error arises in the middle of the
  // loop and not at the close.
  int rc = write_many_caught(&file, 1 << 20);
  std::string line = out.text();
  EXPECT_EQ(rc, 0) << "no stop";
  EXPECT_EQ(file.write_count, 1U << 20) << "every byte is still counted";
  EXPECT_EQ(file.write_errno, ENOSPC);
  EXPECT_EQ(file.status_code, WRITE_ERROR);
  EXPECT_EQ(line, "") << "no ERR line";
  // Started only now, so it holds what file_end prints and nothing from the writes.
  Capture err(stderr);
  file.complete = 1;
  EXPECT_EQ(file_end(&file), WRITE_ERROR);
  EXPECT_EQ(err.text(), in + ": write error in the copy to /dev/full [" + std::strerror(ENOSPC) + "]\n")
      << "reported once, at the end";
}

// ---------------------------------------------------------------------------
// Ending twice: an ended record is scrubbed, so a second _end must not
// follow its pointers; it does nothing.

TEST(CliEndTwice, SecondEndDoesNothing) {
  TempDir dir;
  const std::string in = dir.write("in.png", samples::clean_png());
  const std::string out = dir.file("out.png");
  static struct global g;  // its stream buffers are too big for the stack
  // Called directly, paired with the two global_end calls at the bottom, so that the test itself
  // controls how often the record is ended.
  global_init(&g);

  struct file file;
  ASSERT_EQ(file_init(&file, &g, in.c_str(), out.c_str(), nullptr, nullptr, nullptr), 0);
  const std::uint32_t lengths[1] = {10};
  const struct stream_place stream = {CHUNK_zTXt, lengths, 1, 0, 0};
  struct zcheck z;
  ASSERT_EQ(zcheck_init(&z, &file, &stream, 15), 1);
  {
    Capture summary(stdout);
    zcheck_end(&z);
    EXPECT_NE(summary.text(), "") << "the summary line, once";
  }
  // z is a local of this test, so the file record must not keep pointing at it once the check has
  // ended.
  EXPECT_EQ(file.check, nullptr);
  {
    Capture nothing(stdout);
    zcheck_end(&z);
    zcheck_release(&z);
    EXPECT_EQ(nothing.text(), "");
  }

  // Gives the first file_end a status to return and to add to the run, so that the 0 from the
  // second is distinguishable.
  file.status_code |= CRC_ERROR;
  EXPECT_EQ(file_end(&file), CRC_ERROR);
  EXPECT_EQ(file_end(&file), 0);
  EXPECT_EQ(g.status_code, CRC_ERROR) << "the second end adds nothing to the run";

  // chunk_end takes the address of the caller's pointer. A null pointer there stands for a chunk
  // already ended, and the call must return without following it.
  struct chunk *none = nullptr;
  chunk_end(&none);

  IDAT_list_end(&g.idat_list_first);
  IDAT_list_end(&g.idat_list_first);
  // The first call returns the status gathered over the run and the second returns 0, the same
  // pattern as file_end.
  EXPECT_EQ(global_end(&g), CRC_ERROR);
  EXPECT_EQ(global_end(&g), 0);
}

} // namespace
