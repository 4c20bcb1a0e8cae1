// An in-place output through the file record itself: what happens to the
// input when it changes while it is being repaired, when its repair changes
// no byte, and when a signal ends the run with the temporary file open.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "chunkmend/cli/samples.h"
#include "chunkmend/report/capture.h"
#include "chunkmend/run/global_record.h"
#include "io/file.h"
#include "io/interrupt.h"
#include "io/output.h"
#include "report/report.h"
#include "support/case_name.h"
#include "support/run_program.h"

namespace {

using fixture::operator<<;

using namespace chunkmend;
using fixture::Bytes;
using fixture::Capture;
using fixture::TempDir;
using samples::entries;
using samples::Global;

const Bytes ORIGINAL = {'o', 'r', 'i', 'g', 'i', 'n', 'a', 'l'};
const Bytes REPAIRED = {'r', 'e', 'p', 'a', 'i', 'r', 'e', 'd', '!'};

// Opens x.png in place and writes `bytes` as the repaired copy.
void start(struct file *file, Global *global, const std::string &x, const Bytes &bytes) {
  ASSERT_EQ(file_init(file, &global->g, x.c_str(), x.c_str(), nullptr, nullptr, nullptr), 0);
  file->write_count = 0;
  if (setjmp(file->jmpbuf) == 0) write_block(file, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  ASSERT_EQ(file->stop_kind, 0);
  file->complete = 1;
}

// ---------------------------------------------------------------------------
// Races: the input changes between the open and the rename.

struct RaceCase {
  const char *name;
  void (*change)(const TempDir &dir); // what happens to x.png meanwhile
  bool present;                       // x.png exists afterwards
  Bytes now;                          // and holds this
};

void replace_it(const TempDir &dir) {
  dir.write("other.png", {'n', 'e', 'w'});
  ASSERT_EQ(rename(dir.file("other.png").c_str(), dir.file("x.png").c_str()), 0);
}
void remove_it(const TempDir &dir) { ASSERT_EQ(unlink(dir.file("x.png").c_str()), 0); }
void append_to_it(const TempDir &dir) {
  std::FILE *f = std::fopen(dir.file("x.png").c_str(), "ab");
  ASSERT_NE(f, nullptr);
  std::fputs("+", f);
  std::fclose(f);
}
void touch_it(const TempDir &dir) {
  struct timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, dir.file("x.png").c_str(), times, 0), 0);
}

// The change made at the last moment: after the checks, before the exchange.
const RaceCase *seam_case = nullptr;
const TempDir *seam_dir = nullptr;
void change_before_exchange(int point, const struct file *) {
  if (point == OUTPUT_POINT_REPLACE) seam_case->change(*seam_dir);
}

class InPlaceRace : public ::testing::TestWithParam<RaceCase> {};

TEST_P(InPlaceRace, RepairIsNotApplied) {
  const RaceCase &c = GetParam();
  for (bool last_moment : {false, true}) {
    SCOPED_TRACE(last_moment ? "changed after the checks" : "changed before the end");
    TempDir dir;
    const std::string x = dir.write("x.png", ORIGINAL);
    Global global;
    struct file file;
    start(&file, &global, x, REPAIRED);
    if (last_moment) {
      seam_case = &c;
      seam_dir = &dir;
      output_seam = change_before_exchange;
    } else {
      c.change(dir);
    }
    Capture err(stderr);
    EXPECT_EQ(file_end(&file), WRITE_ERROR);
    output_seam = nullptr;
    EXPECT_EQ(err.text(), x + ": changed while it was being repaired; the repair is not applied\n");
    EXPECT_EQ(entries(dir.path()), c.present ? std::vector<std::string>{"x.png"} : std::vector<std::string>{})
        << "no temporary file left, nothing brought back";
    if (c.present) {
      EXPECT_EQ(fixture::read_file(x), c.now) << "left as it now is";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, InPlaceRace,
                         ::testing::Values(RaceCase{"replaced", replace_it, true, {'n', 'e', 'w'}},
                                           RaceCase{"removed", remove_it, false, {}},
                                           RaceCase{"appended_to", append_to_it, true,
                                                    {'o', 'r', 'i', 'g', 'i', 'n', 'a', 'l', '+'}},
                                           RaceCase{"touched", touch_it, true, ORIGINAL}));

TEST(InPlace, UnchangedInputIsReplaced) {
  TempDir dir;
  const std::string x = dir.write("x.png", ORIGINAL);
  Global global;
  struct file file;
  start(&file, &global, x, REPAIRED);
  EXPECT_EQ(file_end(&file), 0);
  EXPECT_EQ(fixture::read_file(x), REPAIRED);
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"x.png"});
}

// The same bytes: the input keeps its inode, its times and its links.
TEST(InPlace, SameBytesLeaveTheInputUntouched) {
  TempDir dir;
  const std::string x = dir.write("x.png", ORIGINAL);
  ASSERT_EQ(link(x.c_str(), dir.file("hard.png").c_str()), 0);
  struct stat before, after;
  ASSERT_EQ(stat(x.c_str(), &before), 0);
  Global global;
  struct file file;
  start(&file, &global, x, ORIGINAL);
  EXPECT_EQ(file_end(&file), 0);
  ASSERT_EQ(stat(x.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_nlink, 2U);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec) << "not even its attributes were touched";
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"hard.png", "x.png"}));
}

// ---------------------------------------------------------------------------
// A signal while the temporary file is open: a child process opens the input
// in place, writes part of the copy and raises the signal.

class InPlaceSignal : public ::testing::TestWithParam<int> {};

TEST_P(InPlaceSignal, RemovesTheTemporaryFileAndDiesBySignal) {
  const int sig = GetParam();
  TempDir dir;
  const std::string x = dir.write("x.png", ORIGINAL);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    signal(sig, SIG_DFL);
    struct interrupt_saved saved;
    interrupt_install(&saved);
    Global global;
    struct file file;
    if (file_init(&file, &global.g, x.c_str(), x.c_str(), nullptr, nullptr, nullptr) != 0) _exit(2);
    if (setjmp(file.jmpbuf) == 0) write_block(&file, REPAIRED.data(), 4);
    if (std::fflush(file.out) != 0 || entries(dir.path()).size() != 2) _exit(3);
    raise(sig);
    _exit(4);
  }
  int ws = 0;
  ASSERT_EQ(waitpid(pid, &ws, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(ws)) << "exit status " << WEXITSTATUS(ws);
  EXPECT_EQ(WTERMSIG(ws), sig);
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"x.png"});
  EXPECT_EQ(fixture::read_file(x), ORIGINAL);
}

INSTANTIATE_TEST_SUITE_P(Signals, InPlaceSignal, ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGPIPE),
                         [](const ::testing::TestParamInfo<int> &p) { return "signal_" + std::to_string(p.param); });

} // namespace
