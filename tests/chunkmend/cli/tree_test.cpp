// The walk of a folder with --recursive when reading a folder fails part
// way: readdir's failure is told apart from the end of the folder.

#include "cli/tree.h"

#include <dirent.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "chunkmend/report/capture.h"
#include "report/report.h"
#include "support/run_program.h"

namespace {

using fixture::Capture;
using fixture::TempDir;

// readdir, failing with EIO on one call, counted over the whole walk.
int calls, fail_at;

struct dirent *failing_readdir(DIR *d) {
  if (++calls == fail_at) {
    errno = EIO;
    return nullptr;
  }
  return readdir(d);
}

void found(void *context, std::string &name) { static_cast<std::vector<std::string> *>(context)->push_back(name); }

TEST(CliTree, FailedReadOfAFolderIsReportedNotTakenForItsEnd) {
  TempDir dir;
  const std::string top = dir.file("top");
  ASSERT_EQ(mkdir(top.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((top + "/sub").c_str(), 0755), 0);
  fixture::write_file(top + "/a.png", {1});
  fixture::write_file(top + "/sub/b.png", {1});
  struct Case {
    int fail_at;
    std::vector<std::string> files;
    std::string message;
  };
  // top holds ".", "..", a.png and sub: its fifth call is its end, the
  // sixth the first of sub.
  const Case cases[] = {
      {0, {top + "/a.png", top + "/sub/b.png"}, ""},
      {6, {top + "/a.png"}, top + "/sub: " + std::strerror(EIO) + "\n"},
      {1, {}, top + ": " + std::strerror(EIO) + "\n"},
  };
  for (const Case &c : cases) {
    calls = 0;
    fail_at = c.fail_at;
    std::vector<std::string> files;
    Capture err(stderr);
    const std::int32_t status = chunkmend::find_png_files(top, found, &files, nullptr, failing_readdir);
    EXPECT_EQ(err.text(), c.message) << c.fail_at;
    EXPECT_EQ(files, c.files) << c.fail_at;
    EXPECT_EQ(status, c.message.empty() ? 0 : chunkmend::FILE_ERROR) << c.fail_at;
  }
}

} // namespace
