// Never a file worse: what a run leaves at an output name when a file cannot
// be read, when a link is planted there, when the run is interrupted and
// when the disk is full.

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "chunkmend/cli/samples.h"
#include "support/case_name.h"
#include "support/png_builder.h"
#include "support/run_program.h"

namespace {

using fixture::operator<<;

using fixture::Bytes;
using fixture::RunResult;
using fixture::TempDir;
using samples::entries;
using samples::run_in;

const Bytes KEEP = {'k', 'e', 'e', 'p', '\n'};

Bytes half_of_clean() {
  Bytes png = samples::clean_png();
  return samples::first_bytes(png, png.size() / 2);
}

bool has_temp(const std::string &folder) {
  for (const std::string &n : entries(folder))
    if (n.find(".chunkmend-") != std::string::npos) return true;
  return false;
}

// ---------------------------------------------------------------------------
// A file that cannot be read leaves the output name as it was: an existing
// file unchanged, no file where there was none.

struct FailedCase {
  const char *name;
  std::vector<std::pair<std::string, Bytes>> files;
  std::vector<std::string> args;
  std::vector<std::string> entries;       // of the folder afterwards
  std::vector<std::string> fixed_entries; // of fixed/ afterwards
};

class CliFailedCopy : public ::testing::TestWithParam<FailedCase> {};

TEST_P(CliFailedCopy, LeavesTheOutputNameAsItWas) {
  const FailedCase &c = GetParam();
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file("fixed").c_str(), 0755), 0);
  for (const auto &f : c.files) dir.write(f.first, f.second);
  RunResult r = run_in(dir, c.args);
  EXPECT_NE(r.status & 0x10, 0) << r.err;
  EXPECT_LT(r.status, 0x80);
  for (const auto &f : c.files) EXPECT_EQ(fixture::read_file(dir.file(f.first)), f.second) << f.first;
  EXPECT_EQ(entries(dir.path()), c.entries);
  EXPECT_EQ(entries(dir.file("fixed")), c.fixed_entries);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliFailedCopy,
    ::testing::Values(
        FailedCase{"existing_backup_truncated_input",
                   {{"backup.png", KEEP}, {"broken.png", half_of_clean()}},
                   {"--out=backup.png", "broken.png"},
                   {"backup.png", "broken.png", "fixed"},
                   {}},
        FailedCase{"existing_backup_not_a_png",
                   {{"backup.png", samples::clean_png()}, {"broken.png", samples::garbage(3000)}},
                   {"--out=backup.png", "broken.png"},
                   {"backup.png", "broken.png", "fixed"},
                   {}},
        FailedCase{"existing_backup_bad_rows",
                   {{"backup.png", KEEP}, {"broken.png", samples::bad_first_filter()}},
                   {"--out=backup.png", "broken.png"},
                   {"backup.png", "broken.png", "fixed"},
                   {}},
        FailedCase{"prefix_batch",
                   {{"a.png", half_of_clean()}, {"b.png", samples::garbage(74)}, {"c.png", {}}},
                   {"--prefix=fixed/", "a.png", "b.png", "c.png"},
                   {"a.png", "b.png", "c.png", "fixed"},
                   {}},
        FailedCase{"suffix_batch_with_a_good_file",
                   {{"good.png", samples::clean_png()}, {"bad.png", half_of_clean()}},
                   {"--suffix=.new", "good.png", "bad.png"},
                   {"bad.png", "fixed", "good.png", "good.png.new"},
                   {}},
        FailedCase{"prefix_over_existing_copies",
                   {{"a.png", half_of_clean()}, {"fixed/a.png", KEEP}},
                   {"--prefix=fixed/", "a.png"},
                   {"a.png", "fixed"},
                   {"a.png"}}));

// ---------------------------------------------------------------------------
// A symbolic link at the output name is replaced by the copy, never written
// through; a device or a pipe is written directly.

struct LinkCase {
  const char *name;
  const char *link;   // at the output name
  const char *target; // where it points, relative to the folder
  bool target_exists;
  std::vector<std::string> args;
};

class CliOutputLink : public ::testing::TestWithParam<LinkCase> {};

TEST_P(CliOutputLink, IsReplacedNotWrittenThrough) {
  const LinkCase &c = GetParam();
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
  dir.write("a.png", samples::bad_crc_text());
  if (c.target_exists) dir.write(c.target, KEEP);
  ASSERT_EQ(symlink(c.target, dir.file(c.link).c_str()), 0);
  RunResult r = run_in(dir, c.args);
  EXPECT_EQ(r.status, 0x02) << r.err;
  struct stat st;
  ASSERT_EQ(lstat(dir.file(c.link).c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode)) << "the link itself was replaced";
  EXPECT_TRUE(fixture::decodes(fixture::read_file(dir.file(c.link))));
  if (c.target_exists) {
    EXPECT_EQ(fixture::read_file(dir.file(c.target)), KEEP) << "the link's target is untouched";
  } else {
    EXPECT_FALSE(fixture::file_exists(dir.file(c.target))) << "nothing created through the link";
  }
  EXPECT_FALSE(has_temp(dir.path()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliOutputLink,
    ::testing::Values(LinkCase{"planted_for_a_suffix", "a.png.fixed.png", "victim.png", true,
                               {"--suffix=.fixed.png", "a.png"}},
                      LinkCase{"into_another_folder", "o.png", "sub/victim.png", true, {"--out=o.png", "a.png"}},
                      LinkCase{"dangling", "o.png", "sub/new.png", false, {"--out=o.png", "a.png"}},
                      LinkCase{"absolute_target", "o.png", "/nonexistent-chunkmend-target.png", false,
                               {"--out=o.png", "a.png"}}));

TEST(CliOutputDevice, IsWrittenDirectly) {
  TempDir dir;
  dir.write("a.png", samples::bad_crc_text());
  ASSERT_EQ(symlink("/dev/null", dir.file("null-link").c_str()), 0);
  for (const char *out : {"/dev/null", "null-link"}) {
    RunResult r = run_in(dir, {std::string("--out=") + out, "a.png"});
    EXPECT_EQ(r.status, 0x02) << out << ": " << r.err;
    struct stat st;
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << "/dev/null is still the device";
    ASSERT_EQ(lstat(dir.file("null-link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "a link to a device stays a link";
  }
  EXPECT_FALSE(has_temp(dir.path()));
  EXPECT_FALSE(has_temp("/dev"));
}

// ---------------------------------------------------------------------------
// Interruptions. The input is a FIFO fed a few bytes and then held open, so
// the run waits inside the file with its temporary copy open; a real signal
// then ends it.

pid_t start_chunkmend(const std::vector<std::string> &args, const std::string &cwd) {
  std::vector<std::string> store{CHUNKMEND_EXE};
  store.insert(store.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (std::string &a : store) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ}) signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execv(CHUNKMEND_EXE, argv.data());
    _exit(127);
  }
  return pid;
}

// 128 + signal when killed, else the exit status.
int wait_status(pid_t pid) {
  int ws = 0;
  while (waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
  }
  return WIFSIGNALED(ws) ? 128 + WTERMSIG(ws) : WEXITSTATUS(ws);
}

bool wait_for_temp(const std::string &folder) {
  for (int i = 0; i < 2000; ++i) {
    if (has_temp(folder)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

struct SignalCase {
  const char *name;
  int sig;
  bool existing; // an output file is already there
};

class CliInterrupted : public ::testing::TestWithParam<SignalCase> {};

TEST_P(CliInterrupted, RemovesTheTemporaryFileAndEndsBySignal) {
  const SignalCase &c = GetParam();
  TempDir dir;
  if (c.existing) dir.write("o.png", KEEP);
  const std::string fifo = dir.file("in.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  int feed = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(feed, 0);
  const Bytes png = samples::clean_png();
  ASSERT_EQ(write(feed, png.data(), 10), 10); // short of the 16 bytes read before the first seek

  pid_t pid = start_chunkmend({"--out=o.png", "in.fifo"}, dir.path());
  ASSERT_GT(pid, 0);
  bool waiting = wait_for_temp(dir.path());
  kill(pid, c.sig);
  int status = wait_status(pid);
  close(feed);
  ASSERT_TRUE(waiting) << "the run never opened its temporary file";
  EXPECT_EQ(status, 128 + c.sig);
  std::vector<std::string> expected = {"in.fifo"};
  if (c.existing) expected.push_back("o.png");
  EXPECT_EQ(entries(dir.path()), expected) << "no temporary file left";
  if (c.existing) {
    EXPECT_EQ(fixture::read_file(dir.file("o.png")), KEEP);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, CliInterrupted,
                         ::testing::Values(SignalCase{"sigint", SIGINT, false}, SignalCase{"sigterm", SIGTERM, true},
                                           SignalCase{"sighup", SIGHUP, false}, SignalCase{"sigpipe", SIGPIPE, true},
                                           SignalCase{"sigint_existing", SIGINT, true},
                                           SignalCase{"sighup_existing", SIGHUP, true}));

// A signal ignored when the run starts (nohup) stays ignored.
TEST(CliInterrupted, IgnoredHangupStaysIgnored) {
  TempDir dir;
  const std::string fifo = dir.file("in.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  int feed = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(feed, 0);
  const Bytes png = samples::clean_png();
  ASSERT_EQ(write(feed, png.data(), 10), 10); // short of the 16 bytes read before the first seek
  signal(SIGHUP, SIG_IGN); // inherited by the child through fork and exec
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(null, 1);
    dup2(null, 2);
    if (chdir(dir.path().c_str()) != 0) _exit(126);
    execl(CHUNKMEND_EXE, CHUNKMEND_EXE, "--out=o.png", "in.fifo", static_cast<char *>(nullptr));
    _exit(127);
  }
  signal(SIGHUP, SIG_DFL);
  ASSERT_TRUE(wait_for_temp(dir.path()));
  kill(pid, SIGHUP);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(has_temp(dir.path())) << "still running after the ignored hangup";
  close(feed); // end of input: the file fails and the run ends normally
  EXPECT_EQ(wait_status(pid), 0x18);
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"in.fifo"});
}

// ---------------------------------------------------------------------------
// A full disk, or an output past the file size limit (SIGXFSZ is ignored, so
// the write fails): a write error, and the existing output stays as it was.

Bytes large_png() {
  fixture::ImageSpec spec;
  spec.width = 300;
  spec.height = 300;
  spec.level = 0;
  return fixture::make_png(spec);
}

struct FullCase {
  const char *name;
  bool tiny_filesystem; // else a file size limit
};

class CliFullDisk : public ::testing::TestWithParam<FullCase> {};

TEST_P(CliFullDisk, IsAWriteErrorAndKeepsTheOldOutput) {
  const FullCase &c = GetParam();
  TempDir dir;
  const std::string small = dir.file("small");
  ASSERT_EQ(mkdir(small.c_str(), 0755), 0);
  struct Unmount {
    std::string path;
    bool mounted = false;
    ~Unmount() {
      if (mounted) umount2(path.c_str(), MNT_DETACH);
    }
  } unmount{small};
  fixture::RunOptions options;
  options.cwd = dir.path();
  if (c.tiny_filesystem) {
    if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=32k") != 0)
      GTEST_SKIP() << "cannot mount a tiny filesystem here: " << std::strerror(errno);
    unmount.mounted = true;
  } else {
    options.file_size_limit = 16384;
  }
  const Bytes png = large_png();
  ASSERT_GT(png.size(), 60000U);
  dir.write("in.png", png);
  dir.write("small/o.png", KEEP);
  RunResult r = fixture::run_chunkmend({"--out=small/o.png", "in.png"}, options);
  EXPECT_NE(r.status & 0x20, 0) << r.status << "\n" << r.err;
  EXPECT_LT(r.status, 0x80) << "not killed by SIGXFSZ";
  EXPECT_EQ(fixture::read_file(dir.file("small/o.png")), KEEP);
  EXPECT_EQ(entries(small), std::vector<std::string>{"o.png"}) << "no temporary file left";
}

INSTANTIATE_TEST_SUITE_P(Cases, CliFullDisk,
                         ::testing::Values(FullCase{"file_size_limit", false}, FullCase{"tiny_filesystem", true}));

} // namespace

namespace {

// ---------------------------------------------------------------------------
// Inputs are never outputs: an output that would replace another input is
// refused before any file is read, and every input is still checked.

struct OverlapCase {
  const char *name;
  std::vector<std::pair<std::string, Bytes>> files;
  std::vector<std::string> links; // "link.png>b.png": link.png points to b.png; "hl.png=b.png": a hard link
  std::vector<std::string> args;
  std::string refusal; // "" when nothing is refused
  std::vector<std::string> untouched;
  int status;
  std::size_t summary_lines;
};

class CliInputsAreNotOutputs : public ::testing::TestWithParam<OverlapCase> {};

TEST_P(CliInputsAreNotOutputs, RefusesTheOutputAndChecksTheInput) {
  const OverlapCase &c = GetParam();
  TempDir dir;
  for (const auto &f : c.files) dir.write(f.first, f.second);
  for (const std::string &l : c.links) {
    std::size_t at = l.find_first_of(">=");
    const std::string name = dir.file(l.substr(0, at)), target = l.substr(at + 1);
    const int made = l[at] == '>' ? symlink(target.c_str(), name.c_str()) : link(dir.file(target).c_str(), name.c_str());
    ASSERT_EQ(made, 0) << l;
  }
  RunResult r = run_in(dir, c.args);
  EXPECT_EQ(r.status, c.status) << r.err;
  if (c.refusal.empty()) {
    EXPECT_EQ(r.err, "");
  } else {
    // The refusal comes first, before any file is read.
    EXPECT_EQ(samples::lines_of(r.err).at(0), std::string(CHUNKMEND_EXE) + ": " + c.refusal + "; not written");
  }
  EXPECT_EQ(samples::summary_lines(r).size(), c.summary_lines) << r.out;
  for (const std::string &name : c.untouched) {
    for (const auto &f : c.files) {
      if (f.first == name) {
        EXPECT_EQ(fixture::read_file(dir.file(name)), f.second) << name;
      }
    }
  }
  EXPECT_FALSE(has_temp(dir.path()));
}

const Bytes BAD = samples::bad_crc_text();
const Bytes GOOD = samples::clean_png();

INSTANTIATE_TEST_SUITE_P(
    Cases, CliInputsAreNotOutputs,
    ::testing::Values(
        OverlapCase{"out_is_a_later_input", {{"a.png", BAD}, {"b.png", GOOD}}, {},
                    {"--out=b.png", "a.png", "b.png"}, "a.png: output b.png would replace the input b.png",
                    {"b.png"}, 0x22, 2},
        OverlapCase{"prefix_makes_a_later_input", {{"photo.png", BAD}, {"copy_photo.png", GOOD}}, {},
                    {"--prefix=copy_", "photo.png", "copy_photo.png"},
                    "photo.png: output copy_photo.png would replace the input copy_photo.png", {"copy_photo.png"},
                    0x22, 2},
        OverlapCase{"suffix_makes_a_later_input", {{"a", BAD}, {"a.png", GOOD}}, {},
                    {"--suffix=.png", "a", "a.png"}, "a: output a.png would replace the input a.png", {"a.png"},
                    0x22, 2},
        OverlapCase{"out_is_an_earlier_input", {{"a.png", GOOD}, {"b.png", BAD}}, {},
                    {"a.png", "--out=a.png", "b.png"}, "b.png: output a.png would replace the input a.png",
                    {"a.png"}, 0x22, 2},
        OverlapCase{"same_file_by_another_path", {{"a.png", BAD}, {"b.png", GOOD}}, {},
                    {"--out=./b.png", "a.png", "b.png"}, "a.png: output ./b.png would replace the input b.png",
                    {"b.png"}, 0x22, 2},
        OverlapCase{"input_not_there_yet", {{"a.png", BAD}}, {}, {"--out=new.png", "a.png", "new.png"},
                    "a.png: output new.png would replace the input new.png", {}, 0x32, 1},
        OverlapCase{"input_read_through_a_link", {{"a.png", BAD}, {"b.png", GOOD}}, {"link.png>b.png"},
                    {"--out=b.png", "a.png", "link.png"}, "a.png: output b.png would replace the input link.png",
                    {"b.png"}, 0x22, 2},
        OverlapCase{"the_link_named_as_input", {{"a.png", BAD}, {"b.png", GOOD}}, {"link.png>b.png"},
                    {"--out=link.png", "a.png", "link.png"},
                    "a.png: output link.png would replace the input link.png", {"b.png"}, 0x22, 2},
        // In place through a link the copy would replace a later input
        // before it is read.
        OverlapCase{"in_place_through_a_hard_link", {{"b.png", BAD}}, {"hl.png=b.png"},
                    {"--out=b.png", "hl.png", "b.png"}, "hl.png: output b.png would replace the input b.png",
                    {"b.png"}, 0x22, 2},
        OverlapCase{"in_place_through_a_symbolic_link", {{"b.png", BAD}}, {"link.png>b.png"},
                    {"--out=b.png", "link.png", "b.png"}, "link.png: output b.png would replace the input b.png",
                    {"b.png"}, 0x22, 2},
        OverlapCase{"in_place_then_read_again", {{"a.png", BAD}}, {}, {"--out=a.png", "a.png", "a.png"},
                    "a.png: output a.png would replace the input a.png", {"a.png"}, 0x22, 2},
        // Repairing a file in place stays allowed, also when it is named
        // twice to be repaired twice, under any name.
        OverlapCase{"in_place", {{"a.png", BAD}}, {}, {"--out=a.png", "a.png"}, "", {}, 0x02, 1},
        OverlapCase{"in_place_named_twice", {{"a.png", BAD}}, {}, {"--suffix=", "a.png", "a.png"}, "", {}, 0x02,
                    2},
        OverlapCase{"in_place_through_a_link_and_by_name", {{"b.png", BAD}}, {"hl.png=b.png"},
                    {"--suffix=", "hl.png", "b.png"}, "", {}, 0x02, 2}));

// A pipe can be read once: named twice, the second is refused before any
// file is read, in one process and on workers alike, instead of the two
// splitting its bytes.
TEST(CliInputsReadOnce, PipeNamedTwiceIsRefusedTheSecondTime) {
  const Bytes png = samples::bad_crc_text();
  for (const std::vector<std::string> &jobs : {std::vector<std::string>{}, {"-j", "2"}}) {
    TempDir dir;
    fixture::RunOptions options;
    options.cwd = dir.path();
    options.input = &png;
    std::vector<std::string> args = jobs;
    for (const char *a : {"--results", "-q", "/dev/stdin", "/dev/stdin"}) args.push_back(a);
    RunResult r = fixture::run_chunkmend(args, options);
    const std::string label = jobs.empty() ? "one process" : "-j 2";
    EXPECT_EQ(r.status, 0x12) << label << "\n" << r.err;
    EXPECT_EQ(r.err, std::string(CHUNKMEND_EXE) +
                         ": /dev/stdin: the same pipe or device as /dev/stdin, which can be read only once; not read\n")
        << label;
    EXPECT_EQ(r.out, "RESULT 02 crc 1 0 0 0 /dev/stdin\nRESULT 10 unreadable 0 0 0 0 /dev/stdin\n") << label;
  }
}

// So is a FIFO; its name is escaped in the refusal as everywhere.
TEST(CliInputsReadOnce, FifoNamedTwiceIsRefusedWithItsNameEscaped) {
  TempDir dir;
  const std::string name = "a\nb\x1b[31m.fifo";
  ASSERT_EQ(mkfifo(dir.file(name).c_str(), 0600), 0);
  fixture::RunOptions options;
  options.cwd = dir.path();
  options.timeout_seconds = 30;
  RunResult r = fixture::run_chunkmend({"-q", "-q", name, "./" + name}, options);
  EXPECT_EQ(r.status, 0x18) << r.err; // the first reads as empty: no writer
  EXPECT_EQ(r.err, std::string(CHUNKMEND_EXE) +
                       ": ./a\\012b\\033[31m.fifo: the same pipe or device as a\\012b\\033[31m.fifo, which can be "
                       "read only once; not read\n");
}

} // namespace

namespace {

// ---------------------------------------------------------------------------
// In place, faithfully: the repaired file keeps the input's owner and group
// (or, when they cannot be kept, loses setuid and setgid), its mode, ACLs and
// extended attributes; a file the repair does not change is not touched.

constexpr int NOBODY = 65534;

struct OwnerCase {
  const char *name;
  int file_owner;  // user and group of the damaged file
  mode_t mode;
  int run_as;      // -1: as root
  int owner_after;
  mode_t mode_after;
};

class CliInPlaceOwner : public ::testing::TestWithParam<OwnerCase> {};

TEST_P(CliInPlaceOwner, KeepsOwnerOrDropsSetuid) {
  const OwnerCase &c = GetParam();
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the file to another user";
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0) << "writable for the other user";
  const std::string x = dir.write("x.png", samples::bad_crc_text());
  ASSERT_EQ(chown(x.c_str(), static_cast<uid_t>(c.file_owner), static_cast<gid_t>(c.file_owner)), 0);
  ASSERT_EQ(chmod(x.c_str(), c.mode), 0);
  fixture::RunOptions options;
  options.cwd = dir.path();
  options.run_as = c.run_as;
  RunResult r = fixture::run_chunkmend({"--suffix=", "x.png"}, options);
  EXPECT_EQ(r.status, 0x02) << r.err;
  struct stat st;
  ASSERT_EQ(stat(x.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, static_cast<uid_t>(c.owner_after));
  EXPECT_EQ(st.st_gid, static_cast<gid_t>(c.owner_after));
  EXPECT_EQ(st.st_mode & 07777, c.mode_after);
  EXPECT_TRUE(fixture::decodes(fixture::read_file(x)));
  EXPECT_NE(fixture::read_file(x), samples::bad_crc_text()) << "repaired";
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"x.png"});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliInPlaceOwner,
    ::testing::Values(OwnerCase{"root_repairs_anothers_setuid_file", NOBODY, 06755, -1, NOBODY, 06755},
                      OwnerCase{"root_repairs_anothers_plain_file", NOBODY, 0640, -1, NOBODY, 0640},
                      // nobody may not give the copy to root: it keeps no setuid or setgid bit.
                      OwnerCase{"user_cannot_keep_roots_setuid", 0, 06777, NOBODY, NOBODY, 0777},
                      OwnerCase{"user_repairs_own_setgid_file", NOBODY, 02755, NOBODY, NOBODY, 02755}));

// A POSIX ACL as the kernel stores it in system.posix_acl_access: owner rw,
// user nobody r, group r, mask rw, others nothing.
Bytes acl_xattr() {
  Bytes v = {2, 0, 0, 0};
  auto entry = [&v](std::uint16_t tag, std::uint16_t perm, std::uint32_t id) {
    for (int i = 0; i < 2; ++i) v.push_back(static_cast<std::uint8_t>(tag >> (8 * i)));
    for (int i = 0; i < 2; ++i) v.push_back(static_cast<std::uint8_t>(perm >> (8 * i)));
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<std::uint8_t>(id >> (8 * i)));
  };
  entry(0x01, 6, 0xffffffffU);
  entry(0x02, 4, NOBODY);
  entry(0x04, 4, 0xffffffffU);
  entry(0x10, 6, 0xffffffffU);
  entry(0x20, 0, 0xffffffffU);
  return v;
}

Bytes get_xattr(const std::string &path, const char *name) {
  ssize_t n = getxattr(path.c_str(), name, nullptr, 0);
  if (n < 0) return {};
  Bytes v(static_cast<std::size_t>(n));
  n = getxattr(path.c_str(), name, v.data(), v.size());
  v.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return v;
}

TEST(CliInPlaceAttributes, KeepsAclsAndExtendedAttributes) {
  TempDir dir;
  const std::string x = dir.write("x.png", samples::bad_crc_text());
  const Bytes comment = {'k', 'e', 'p', 't'};
  if (setxattr(x.c_str(), "user.comment", comment.data(), comment.size(), 0) != 0)
    GTEST_SKIP() << "no user extended attributes here: " << std::strerror(errno);
  const Bytes acl = acl_xattr();
  if (setxattr(x.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
    GTEST_SKIP() << "no POSIX ACLs here: " << std::strerror(errno);
  struct stat before;
  ASSERT_EQ(stat(x.c_str(), &before), 0);
  const Bytes acl_before = get_xattr(x, "system.posix_acl_access");

  RunResult r = run_in(dir, {"--out=x.png", "x.png"});
  EXPECT_EQ(r.status, 0x02) << r.err;
  struct stat after;
  ASSERT_EQ(stat(x.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino) << "replaced";
  EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777) << "the ACL mask is not folded into the group bits";
  EXPECT_EQ(get_xattr(x, "user.comment"), comment);
  EXPECT_EQ(get_xattr(x, "system.posix_acl_access"), acl_before);
  EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"x.png"});
}

// A clean file in place: same inode, times and links, for one file or a tree.
TEST(CliInPlaceClean, FileIsNotTouched) {
  TempDir dir;
  const std::string x = dir.write("x.png", samples::clean_png());
  ASSERT_EQ(link(x.c_str(), dir.file("hard.png").c_str()), 0);
  struct timespec old_times[2] = {{1000000, 0}, {1000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, x.c_str(), old_times, 0), 0);
  struct stat before, after;
  ASSERT_EQ(stat(x.c_str(), &before), 0);
  RunResult r = run_in(dir, {"--suffix=", "x.png"});
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(stat(x.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_nlink, 2U) << "the hard link still shares the file";
  EXPECT_EQ(after.st_mtim.tv_sec, 1000000);
  EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
  EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"hard.png", "x.png"}));
}

} // namespace

namespace {

// ---------------------------------------------------------------------------
// Names and streams: a file name cannot forge lines on standard output, a
// FIFO never makes the run wait, and lines lost on standard output count.

struct NameCase {
  const char *name;
  std::string file;    // as created and named on the command line
  std::string printed; // the last field of every line
};

class CliNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(CliNames, ControlBytesAreEscapedOnEveryLine) {
  const NameCase &c = GetParam();
  TempDir dir;
  dir.write(c.file, samples::clean_png());
  dir.write("broken" + c.file, half_of_clean());
  RunResult r = run_in(dir, {"--results", c.file, "broken" + c.file});
  EXPECT_EQ(r.status, 0x1c) << r.err;
  std::vector<std::string> lines = r.out_lines();
  // Summary and result line of the first file, ERR and result line of the second.
  ASSERT_EQ(lines.size(), 4U) << r.out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string expected = " " + std::string(i < 2 ? "" : "broken") + c.printed;
    ASSERT_GE(lines[i].size(), expected.size()) << lines[i];
    EXPECT_EQ(lines[i].substr(lines[i].size() - expected.size()), expected) << lines[i];
  }
  EXPECT_EQ(lines[2].substr(5, 3), "ERR");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliNames,
    ::testing::Values(NameCase{"newline_forging_a_line", "a\nIDAT OK  default 15 15 1 1 x.png",
                               "a\\012IDAT OK  default 15 15 1 1 x.png"},
                      NameCase{"tab_and_carriage_return", "a\tb\rc.png", "a\\011b\\015c.png"},
                      NameCase{"control_and_delete", std::string("a\x01" "b\x7f" "c.png"), "a\\001b\\177c.png"},
                      NameCase{"spaces_and_utf8_kept", "my photo \xc3\xa9t\xc3\xa9.png", "my photo \xc3\xa9t\xc3\xa9.png"},
                      NameCase{"backslash_escaped", "a\\012.png", "a\\134012.png"}));

TEST(CliFifo, InputWithoutAWriterReadsAsEmpty) {
  TempDir dir;
  ASSERT_EQ(mkfifo(dir.file("in.fifo").c_str(), 0600), 0);
  fixture::RunOptions options;
  options.cwd = dir.path();
  options.timeout_seconds = 30;
  RunResult r = fixture::run_chunkmend({"in.fifo"}, options);
  EXPECT_EQ(r.status, 0x18) << "not a PNG (too short), and no wait: " << r.err;
  EXPECT_EQ(samples::err_lines(r).size(), 1U) << r.out;
}

TEST(CliFifo, OutputWithoutAReaderFailsAtOnce) {
  TempDir dir;
  dir.write("a.png", samples::bad_crc_text());
  ASSERT_EQ(mkfifo(dir.file("out.fifo").c_str(), 0600), 0);
  fixture::RunOptions options;
  options.cwd = dir.path();
  options.timeout_seconds = 30;
  RunResult r = fixture::run_chunkmend({"--out=out.fifo", "a.png", "--out=o.png", "a.png"}, options);
  EXPECT_EQ(r.status, 0x22) << r.err;
  EXPECT_EQ(samples::lines_of(r.err).at(0), "out.fifo: " + std::string(std::strerror(ENXIO)));
  EXPECT_TRUE(fixture::decodes(fixture::read_file(dir.file("o.png")))) << "the run went on";
}

TEST(CliStdout, FailedWriteIsReportedOnceAndIsAWriteError) {
  if (!fixture::file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  TempDir dir;
  for (const char *n : {"a.png", "b.png", "c.png"}) dir.write(n, samples::clean_png());
  int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  for (std::vector<std::string> args : {std::vector<std::string>{"a.png", "b.png", "c.png"},
                                        std::vector<std::string>{"-j", "2", "a.png", "b.png", "c.png"}}) {
    fixture::RunOptions options;
    options.cwd = dir.path();
    options.output_fd = full;
    RunResult r = fixture::run_chunkmend(args, options);
    EXPECT_EQ(r.status, 0x20) << args[0] << ": " << r.err;
    EXPECT_EQ(r.err, std::string(CHUNKMEND_EXE) + ": standard output: " + std::strerror(ENOSPC) + "\n");
  }
  close(full);
}

// ---------------------------------------------------------------------------
// Standard output and descriptors as the output: written through, never
// renamed over, and the lines then go to standard error.

struct StdoutCase {
  const char *name;
  const char *out;   // the --out= value; "so-link" is made in the folder, to /proc/self/fd/1,
                     // and "so-chain" to so-link
  // /dev/stdout itself is not named: where the fault is back, the run as
  // root would replace the machine's link. so-link stands for it.
  bool into_file;    // standard output redirected to a regular file, else a pipe
};

class CliCopyToStdout : public ::testing::TestWithParam<StdoutCase> {};

TEST_P(CliCopyToStdout, CarriesTheCopyAloneAndLinksSurvive) {
  const StdoutCase &c = GetParam();
  TempDir dir;
  dir.write("a.png", samples::bad_crc_text());
  ASSERT_EQ(symlink("/proc/self/fd/1", dir.file("so-link").c_str()), 0);
  ASSERT_EQ(symlink("so-link", dir.file("so-chain").c_str()), 0);
  RunResult ref = run_in(dir, {"--results", "--out=ref.png", "a.png"});
  ASSERT_EQ(ref.status, 0x02) << ref.err;
  const Bytes expected = fixture::read_file(dir.file("ref.png"));

  fixture::RunOptions options;
  options.cwd = dir.path();
  int fd = -1;
  if (c.into_file) {
    fd = open(dir.file("redirected").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    options.output_fd = fd;
  }
  RunResult r = fixture::run_chunkmend({"--results", std::string("--out=") + c.out, "a.png"}, options);
  if (fd >= 0) close(fd);
  EXPECT_EQ(r.status, 0x02) << r.err;
  EXPECT_EQ(c.into_file ? fixture::read_file(dir.file("redirected")) : Bytes(r.out.begin(), r.out.end()), expected)
      << "the copy, and nothing else, on standard output";
  EXPECT_EQ(r.err, ref.out) << "the lines, on standard error";
  struct stat st;
  for (const char *link : {"so-link", "so-chain"}) {
    ASSERT_EQ(lstat(dir.file(link).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << link << " is still a link";
  }
  EXPECT_FALSE(fixture::file_exists(dir.file("-")));
  EXPECT_FALSE(has_temp(dir.path()));
}

INSTANTIATE_TEST_SUITE_P(Cases, CliCopyToStdout,
                         ::testing::Values(StdoutCase{"link_into_file", "so-link", true},
                                           StdoutCase{"chain_of_links_into_file", "so-chain", true},
                                           StdoutCase{"proc_self_fd_into_file", "/proc/self/fd/1", true},
                                           StdoutCase{"dev_fd_into_pipe", "/dev/fd/1", false},
                                           StdoutCase{"dash_into_pipe", "-", false},
                                           StdoutCase{"dash_into_file", "-", true}));

// Two copies on standard output, even with workers asked for, follow each
// other in the order of the files, the lines in order on standard error.
TEST(CliCopyToStdout, WithWorkersFollowsTheFileOrder) {
  TempDir dir;
  dir.write("a.png", samples::bad_crc_text());
  dir.write("b.png", samples::clean_png());
  RunResult ref = run_in(dir, {"--out=ra.png", "a.png", "--out=rb.png", "b.png"});
  Bytes expected = fixture::read_file(dir.file("ra.png"));
  Bytes b = fixture::read_file(dir.file("rb.png"));
  expected.insert(expected.end(), b.begin(), b.end());
  RunResult r = run_in(dir, {"-j", "2", "--out=-", "a.png", "--out=-", "b.png"});
  EXPECT_EQ(r.status, 0x02) << r.err;
  EXPECT_EQ(Bytes(r.out.begin(), r.out.end()), expected);
  EXPECT_EQ(r.err, ref.out);
}

// Standard output appended to the input: the input is not written to as it
// is read, and is still checked.
TEST(CliCopyToStdout, ThatIsTheInputIsRefused) {
  TempDir dir;
  const Bytes input = samples::bad_crc_text();
  dir.write("a.png", input);
  int fd = open(dir.file("a.png").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  fixture::RunOptions options;
  options.cwd = dir.path();
  options.output_fd = fd;
  RunResult r = fixture::run_chunkmend({"--out=-", "a.png"}, options);
  close(fd);
  EXPECT_EQ(r.status, 0x22);
  EXPECT_EQ(fixture::read_file(dir.file("a.png")), input);
  EXPECT_EQ(samples::lines_of(r.err).at(0), "standard output: is the input a.png; not written");
}

// A regular file reached through another descriptor gets the copy at its
// end: what it held stays.
TEST(CliCopyToDescriptor, AppendsToARegularFile) {
  TempDir dir;
  dir.write("a.png", samples::bad_crc_text());
  ASSERT_EQ(run_in(dir, {"--out=ref.png", "a.png"}).status, 0x02);
  Bytes expected = KEEP;
  Bytes copy = fixture::read_file(dir.file("ref.png"));
  expected.insert(expected.end(), copy.begin(), copy.end());
  dir.write("held", KEEP);
  std::string script = "exec 3<>held; exec \"$0\" --out=/dev/fd/3 a.png";
  RunResult r = fixture::run_program("/bin/sh", {"-c", script, CHUNKMEND_EXE}, [&] {
    fixture::RunOptions o;
    o.cwd = dir.path();
    return o;
  }());
  EXPECT_EQ(r.status, 0x02) << r.err;
  EXPECT_EQ(fixture::read_file(dir.file("held")), expected);
}

// ---------------------------------------------------------------------------
// --prefix= never leads out of its folder.

struct ClimbCase {
  const char *name;
  std::string prefix;
  std::string file;
  bool refused;
  std::string written; // relative to cur/, when not refused
};

class CliPrefixClimb : public ::testing::TestWithParam<ClimbCase> {};

TEST_P(CliPrefixClimb, RefusesANameThatLeavesThePrefixFolder) {
  const ClimbCase &c = GetParam();
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file("pngs").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("cur").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("cur/pngs").c_str(), 0755), 0);
  const Bytes input = samples::bad_crc_text();
  dir.write("pngs/a.png", input);
  dir.write("cur/pngs/a.png", KEEP); // what the climb would replace
  ASSERT_EQ(mkdir(dir.file("cur/in").c_str(), 0755), 0);
  dir.write("cur/in/a.png", input);
  fixture::RunOptions options;
  options.cwd = dir.file("cur");
  RunResult r = fixture::run_chunkmend({"--results", "--prefix=" + c.prefix, c.file}, options);
  EXPECT_EQ(fixture::read_file(dir.file("cur/pngs/a.png")), KEEP);
  EXPECT_EQ(fixture::read_file(dir.file("pngs/a.png")), input);
  const std::vector<std::string> out = samples::lines_of(r.out);
  ASSERT_EQ(out.size(), 2U) << "checked all the same:\n" << r.out;
  if (c.refused) {
    EXPECT_EQ(r.status, 0x22);
    EXPECT_EQ(r.err, std::string(CHUNKMEND_EXE) + ": " + c.file + ": output " + c.prefix + c.file +
                         " leaves the folder of --prefix=" + c.prefix + "; not written\n");
    EXPECT_EQ(entries(dir.file("cur")), (std::vector<std::string>{"in", "pngs"})) << "no folder made";
  } else {
    EXPECT_EQ(r.status, 0x02) << r.err;
    EXPECT_TRUE(fixture::decodes(fixture::read_file(dir.file("cur/" + c.written))));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliPrefixClimb,
    ::testing::Values(ClimbCase{"parent", "repaired/", "../pngs/a.png", true, ""},
                      ClimbCase{"down_then_further_up", "repaired/", "pngs/../../pngs/a.png", true, ""},
                      ClimbCase{"below_a_deep_prefix", "r/x/", "../pngs/a.png", true, ""},
                      ClimbCase{"down_and_up_inside", "repaired/", "in/./../in/a.png", false, "repaired/in/a.png"},
                      ClimbCase{"prefix_is_no_folder", "fixed-", "in/a.png", false, "fixed-in/a.png"}));

TEST(CliPrefixClimb, RefusalEscapesTheNames) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file("pngs").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("cur").c_str(), 0755), 0);
  dir.write("pngs/n\nl.png", samples::bad_crc_text());
  fixture::RunOptions options;
  options.cwd = dir.file("cur");
  RunResult r = fixture::run_chunkmend({"--prefix=r/", "../pngs/n\nl.png"}, options);
  EXPECT_EQ(r.status, 0x22);
  EXPECT_EQ(r.err, std::string(CHUNKMEND_EXE) +
                       ": ../pngs/n\\012l.png: output r/../pngs/n\\012l.png leaves the folder of --prefix=r/; "
                       "not written\n");
}

// ---------------------------------------------------------------------------
// Check first, write second: a copy that cannot be written leaves the file
// checked, its findings reported and the system's reason named.

struct UnwritableCase {
  const char *name;
  std::vector<std::string> args; // then a.png
  std::string message;           // standard error, exactly
  std::vector<std::string> entries; // of the folder afterwards
};

class CliUnwritableCopy : public ::testing::TestWithParam<UnwritableCase> {};

TEST_P(CliUnwritableCopy, TheFileIsStillChecked) {
  const UnwritableCase &c = GetParam();
  TempDir dir;
  dir.write("a.png", samples::bad_crc_text());
  ASSERT_EQ(mkdir(dir.file("ro").c_str(), 0555), 0);
  fixture::RunOptions options;
  options.cwd = dir.path();
  if (geteuid() == 0) {
    // Root writes anywhere: the run is another user's, in a folder it owns.
    ASSERT_EQ(chown(dir.path().c_str(), 65534, 65534), 0);
    ASSERT_EQ(chown(dir.file("ro").c_str(), 65534, 65534), 0);
    options.run_as = 65534;
  }
  std::vector<std::string> args = {"--results"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  args.push_back("a.png");
  RunResult r = fixture::run_chunkmend(args, options);
  EXPECT_EQ(r.status, 0x22) << "the file's own bits and the write error";
  EXPECT_EQ(samples::lines_of(r.out), (std::vector<std::string>{"IDAT OK  default 15 15 83 72 a.png",
                                                                 "RESULT 22 crc,write-error 1 0 0 0 a.png"}));
  EXPECT_EQ(r.err, c.message);
  EXPECT_EQ(entries(dir.path()), c.entries);
  EXPECT_EQ(entries(dir.file("ro")), std::vector<std::string>{});
}

const std::string DENIED = std::strerror(EACCES);

INSTANTIATE_TEST_SUITE_P(
    Cases, CliUnwritableCopy,
    ::testing::Values(
        UnwritableCase{"read_only_folder", {"--out=ro/o.png"}, "ro/o.png: " + DENIED + "\n", {"a.png", "ro"}},
        UnwritableCase{"prefix_below_a_read_only_folder", {"--prefix=ro/sub/"}, "ro/sub: " + DENIED + "\n",
                       {"a.png", "ro"}},
        UnwritableCase{"missing_folder", {"--out=nowhere/o.png"},
                       "nowhere/o.png: " + std::string(std::strerror(ENOENT)) + "\n", {"a.png", "ro"}},
        UnwritableCase{"full_device", {"--out=/dev/full"},
                       "a.png: write error in the copy to /dev/full [" + std::string(std::strerror(ENOSPC)) + "]\n",
                       {"a.png", "ro"}}));

// Folders made for a copy that does not come are removed again; those that
// received a copy, or were there before, stay.
TEST(CliPrefixFolders, MadeForNoCopyAreRemoved) {
  TempDir dir;
  dir.write("a.png", samples::bad_crc_text());
  dir.write("t.png", half_of_clean());
  ASSERT_EQ(mkdir(dir.file("old").c_str(), 0755), 0);
  RunResult r = run_in(dir, {"--prefix=new/deep/", "t.png", "--prefix=old/x/y/", "t.png", "--prefix=both/",
                             "a.png", "--prefix=both/sub/", "t.png"});
  EXPECT_EQ(r.status, 0x1e) << r.err;
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"a.png", "both", "old", "t.png"}));
  EXPECT_EQ(entries(dir.file("old")), std::vector<std::string>{});
  EXPECT_EQ(entries(dir.file("both")), std::vector<std::string>{"a.png"});
}

} // namespace
