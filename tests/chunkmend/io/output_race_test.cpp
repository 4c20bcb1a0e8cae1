// The output through the file record, with the filesystem changed at the
// moments the record must not trust: between deciding how to open a name and
// opening it, and between the rename and the sync of its folder; and the
// names that lead to descriptors.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "chunkmend/cli/samples.h"
#include "chunkmend/report/capture.h"
#include "chunkmend/run/global_record.h"
#include "io/file.h"
#include "io/output.h"
#include "io/output_name.h"
#include "report/report.h"
#include "support/case_name.h"
#include "support/run_program.h"

namespace {

using fixture::operator<<;

using namespace chunkmend;
using fixture::Bytes;
using fixture::Capture;
using fixture::TempDir;
using samples::Global;

const Bytes KEEP = {'k', 'e', 'e', 'p'};
const Bytes COPY = {'c', 'o', 'p', 'y'};

const TempDir *seam_dir = nullptr;
void (*seam_change)(const TempDir &dir) = nullptr;
int seam_at = 0;
void change_at_point(int point, const struct file *) {
  if (point == seam_at) seam_change(*seam_dir);
}

struct SeamScope {
  SeamScope(const TempDir &dir, int point, void (*change)(const TempDir &)) {
    seam_dir = &dir;
    seam_at = point;
    seam_change = change;
    output_seam = change_at_point;
  }
  ~SeamScope() { output_seam = nullptr; }
};

// Opens in.png with `out` as its output, writes COPY and ends the file.
std::int32_t copy_through(const TempDir &dir, const std::string &out, std::string *err_text) {
  const std::string in = dir.write("in.png", Bytes{1});
  Global global;
  struct file file;
  Capture err(stderr);
  if (file_init(&file, &global.g, in.c_str(), out.c_str(), nullptr, nullptr, nullptr) != 0) return -1;
  if (setjmp(file.jmpbuf) == 0) write_block(&file, COPY.data(), static_cast<std::uint32_t>(COPY.size()));
  file.complete = 1;
  std::int32_t rc = file_end(&file);
  *err_text = err.text();
  return rc;
}

// ---------------------------------------------------------------------------
// A device or a pipe is opened once, and what opened must be what was seen:
// a link swapped in meanwhile never redirects the write.

struct SwapCase {
  const char *name;
  void (*before)(const TempDir &dir); // the output name as it is decided on
  void (*swap)(const TempDir &dir);   // what it becomes before the open
};

void fifo_out(const TempDir &dir) { ASSERT_EQ(mkfifo(dir.file("out").c_str(), 0600), 0); }
void link_to_null(const TempDir &dir) { ASSERT_EQ(symlink("/dev/null", dir.file("out").c_str()), 0); }
void link_to_victim(const TempDir &dir) {
  ASSERT_EQ(unlink(dir.file("out").c_str()), 0);
  ASSERT_EQ(symlink(dir.file("victim").c_str(), dir.file("out").c_str()), 0);
}

class OutputOpenRace : public ::testing::TestWithParam<SwapCase> {};

TEST_P(OutputOpenRace, NeverWritesThroughTheSwappedName) {
  const SwapCase &c = GetParam();
  TempDir dir;
  dir.write("victim", KEEP);
  c.before(dir);
  // A reader, so that the FIFO's open does not fail for want of one.
  int reader = open(dir.file("out").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  SeamScope seam(dir, OUTPUT_POINT_OPEN, c.swap);
  std::string err;
  EXPECT_EQ(copy_through(dir, dir.file("out"), &err), WRITE_ERROR);
  if (reader >= 0) close(reader);
  EXPECT_EQ(fixture::read_file(dir.file("victim")), KEEP) << "the link's target is untouched";
  EXPECT_EQ(err, dir.file("out") + ": replaced while it was opened; not written\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, OutputOpenRace,
                         ::testing::Values(SwapCase{"fifo_becomes_a_link", fifo_out, link_to_victim},
                                           SwapCase{"link_to_a_device_retargeted", link_to_null, link_to_victim}));

// ---------------------------------------------------------------------------
// A folder that cannot be synced after the rename: the copy is there, and
// the message says so.

void folder_replaced(const TempDir &dir) {
  ASSERT_EQ(rename(dir.file("sub").c_str(), dir.file("moved").c_str()), 0);
  dir.write("sub", KEEP);
}

TEST(OutputSync, FailureAfterTheRenameSaysTheCopyWasWritten) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
  SeamScope seam(dir, OUTPUT_POINT_SYNC, folder_replaced);
  std::string err;
  const std::string out = dir.file("sub/o.png");
  EXPECT_EQ(copy_through(dir, out, &err), WRITE_ERROR);
  EXPECT_EQ(err, out + ": the copy was written but its folder " + dir.file("sub") + " was not synced: " +
                     std::strerror(ENOTDIR) + "\n");
  EXPECT_EQ(fixture::read_file(dir.file("moved/o.png")), COPY);
}

// ---------------------------------------------------------------------------
// Names that lead into a descriptor folder, directly or through links.

struct NameCase {
  const char *name;
  std::string path; // "@" stands for the scratch folder
  bool descriptor;
};

class OutputDescriptorName : public ::testing::TestWithParam<NameCase> {};

TEST_P(OutputDescriptorName, IsFoundThroughEveryLink) {
  const NameCase &c = GetParam();
  TempDir dir;
  ASSERT_EQ(symlink("/proc/self/fd/1", dir.file("to-proc").c_str()), 0);
  ASSERT_EQ(symlink("/dev/stdout", dir.file("to-dev").c_str()), 0);
  ASSERT_EQ(symlink("to-dev", dir.file("chain").c_str()), 0);
  ASSERT_EQ(symlink("/dev/null", dir.file("to-null").c_str()), 0);
  dir.write("plain.png", KEEP);
  std::string path = c.path;
  if (path[0] == '@') path = dir.path() + path.substr(1);
  EXPECT_EQ(output_names_descriptor(path.c_str()), c.descriptor) << path;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutputDescriptorName,
    ::testing::Values(NameCase{"dev_stdout", "/dev/stdout", true}, NameCase{"dev_stderr", "/dev/stderr", true},
                      NameCase{"dev_fd", "/dev/fd/1", true}, NameCase{"proc_self_fd", "/proc/self/fd/2", true},
                      NameCase{"proc_thread_self_fd", "/proc/thread-self/fd/1", true},
                      NameCase{"link_to_proc", "@/to-proc", true}, NameCase{"relative_chain", "@/chain", true},
                      NameCase{"dev_null", "/dev/null", false}, NameCase{"link_to_null", "@/to-null", false},
                      NameCase{"plain_file", "@/plain.png", false}, NameCase{"missing", "@/none.png", false},
                      NameCase{"proc_fdinfo", "/proc/self/fdinfo/1", false}));

} // namespace
