// Inputs that cannot be positioned, through the program: a pipe on standard
// input (named /dev/stdin) and a FIFO. Each must give exactly what the same
// bytes give as a regular file, and leave nothing behind in TMPDIR, however
// the file ends.

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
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

// TMPDIR for the programs this test starts, restored afterwards.
class ScopedTmpdir {
 public:
  explicit ScopedTmpdir(const std::string &dir) {
    if (const char *old = std::getenv("TMPDIR")) old_ = old, had_ = true;
    setenv("TMPDIR", dir.c_str(), 1);
  }
  ~ScopedTmpdir() {
    if (had_) setenv("TMPDIR", old_.c_str(), 1);
    else unsetenv("TMPDIR");
  }
  ScopedTmpdir(const ScopedTmpdir &) = delete;
  ScopedTmpdir &operator=(const ScopedTmpdir &) = delete;

 private:
  std::string old_;
  bool had_ = false;
};

std::string replace_all(std::string text, const std::string &from, const std::string &to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// A large image of noise: several times the pipe's buffer and the copy's block.
Bytes large_png() {
  fixture::ImageSpec spec;
  spec.width = 700;
  spec.height = 700;
  spec.colour_type = 2;
  spec.idat_sizes = {70000, 70000, 1};
  return fixture::make_png(spec);
}

// Waits up to ten seconds for an open of the watched FIFO; false if none.
bool await_open(int watch) {
  alignas(inotify_event) char events[4096];
  struct pollfd p = {watch, POLLIN, 0};
  while (poll(&p, 1, 10000) > 0) {
    ssize_t n = read(watch, events, sizeof events);
    bool opened = false;
    for (ssize_t at = 0; at < n;) {
      const auto *e = reinterpret_cast<const inotify_event *>(events + at);
      opened = opened || (e->mask & IN_OPEN) != 0;
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
    if (opened) return true;
  }
  return false;
}

// Writes `bytes` into the FIFO at `path` for the one reader that opens it
// next. The FIFO is held open for writing before the reader comes, and closed,
// which ends the reader's input, only once inotify has seen the reader open
// it: so the reader never meets the FIFO without a writer, however it opens it.
class FifoFeeder {
 public:
  FifoFeeder(const std::string &path, const Bytes &bytes) {
    watch_ = inotify_init1(IN_CLOEXEC);
    if (watch_ >= 0 && inotify_add_watch(watch_, path.c_str(), IN_OPEN) >= 0)
      fd_ = open(path.c_str(), O_RDWR | O_CLOEXEC);
    // This side's own open is taken first, so that the reader's is not
    // merged into it as an identical event.
    ok_ = fd_ >= 0 && await_open(watch_);
    thread_ = std::thread([this, &bytes] { feed(bytes); });
  }
  ~FifoFeeder() {
    thread_.join();
    if (fd_ >= 0) close(fd_);
    if (watch_ >= 0) close(watch_);
  }
  FifoFeeder(const FifoFeeder &) = delete;
  FifoFeeder &operator=(const FifoFeeder &) = delete;
  bool ok() const { return ok_; }

 private:
  void feed(const Bytes &bytes) {
    if (!ok_) return;
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    static_cast<void>(await_open(watch_));
    close(fd_);
    fd_ = -1;
  }

  int watch_ = -1, fd_ = -1;
  bool ok_ = false;
  std::thread thread_;
};

struct PipeCase {
  const char *name;
  Bytes (*input)();
  bool fifo;  // else a pipe on standard input, named /dev/stdin
  bool out;   // with --out=o.png
};

Bytes clean() { return samples::clean_png(); }
Bytes bad_crc() { return samples::bad_crc_text(); }
Bytes truncated() {
  Bytes png = samples::clean_png();
  return samples::first_bytes(png, png.size() - 20);
}
Bytes empty() { return {}; }

class PipeInput : public ::testing::TestWithParam<PipeCase> {};

TEST_P(PipeInput, IsCheckedAsTheSameBytesInARegularFile) {
  const PipeCase &c = GetParam();
  TempDir dir, tmp;
  ScopedTmpdir tmpdir(tmp.path());
  const Bytes input = c.input();
  std::vector<std::string> args = {"-v"};
  if (c.out) args.push_back("--out=" + dir.file("o.png"));

  // The reference: the same bytes as a regular file.
  std::string regular = dir.write("in.png", input);
  std::vector<std::string> regular_args = args;
  if (c.out) regular_args.back() = "--out=" + dir.file("ref.png");
  regular_args.push_back(regular);
  RunResult expected = fixture::run_chunkmend(regular_args);

  std::string name;
  RunResult r;
  if (c.fifo) {
    name = dir.file("fifo");
    ASSERT_EQ(mkfifo(name.c_str(), 0600), 0);
    args.push_back(name);
    FifoFeeder feeder(name, input);
    ASSERT_TRUE(feeder.ok());
    r = fixture::run_chunkmend(args);
  } else {
    name = "/dev/stdin";
    args.push_back(name);
    fixture::RunOptions options;
    options.input = &input;
    r = fixture::run_chunkmend(args, options);
  }

  EXPECT_EQ(r.status, expected.status) << r.err;
  EXPECT_EQ(r.out, replace_all(expected.out, regular, name));
  std::string expected_err = replace_all(expected.err, regular, name);
  if (c.out) expected_err = replace_all(expected_err, dir.file("ref.png"), dir.file("o.png"));
  EXPECT_EQ(r.err, expected_err);
  if (c.out && expected.status < 16) {
    Bytes copy = fixture::read_file(dir.file("o.png"));
    EXPECT_EQ(copy, fixture::read_file(dir.file("ref.png")));
    EXPECT_TRUE(fixture::decodes(copy));
  }
  EXPECT_EQ(samples::entries(tmp.path()), std::vector<std::string>{}) << "the copy leaves nothing behind";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PipeInput,
    ::testing::Values(PipeCase{"pipe_clean", clean, false, false}, PipeCase{"pipe_clean_out", clean, false, true},
                      PipeCase{"pipe_bad_crc_out", bad_crc, false, true},
                      PipeCase{"pipe_truncated", truncated, false, false},
                      PipeCase{"pipe_truncated_out", truncated, false, true},
                      PipeCase{"pipe_empty", empty, false, false},
                      PipeCase{"pipe_large_out", large_png, false, true},
                      PipeCase{"fifo_clean", clean, true, false}, PipeCase{"fifo_bad_crc_out", bad_crc, true, true},
                      PipeCase{"fifo_truncated_out", truncated, true, true},
                      PipeCase{"fifo_large", large_png, true, false}));

TEST(PipeInputFailure, TemporaryFolderMissing) {
  TempDir dir;
  ScopedTmpdir tmpdir(dir.file("nowhere"));
  const Bytes input = samples::bad_crc_text();
  fixture::RunOptions options;
  options.input = &input;
  RunResult r = fixture::run_chunkmend({"--out=" + dir.file("o.png"), "/dev/stdin"}, options);
  EXPECT_EQ(r.status, 0x10);
  EXPECT_EQ(r.out, "") << "not read, so no ERR line";
  EXPECT_EQ(r.err, std::string("/dev/stdin: temporary copy: ") + std::strerror(ENOENT) + "\n");
  EXPECT_EQ(samples::entries(dir.path()), std::vector<std::string>{}) << "no output opened";
}

TEST(PipeInputFailure, CannotBeRepairedInPlace) {
  TempDir tmp;
  ScopedTmpdir tmpdir(tmp.path());
  const Bytes input = samples::bad_crc_text();
  fixture::RunOptions options;
  options.input = &input;
  RunResult r = fixture::run_chunkmend({"--suffix=", "/dev/stdin"}, options);
  EXPECT_EQ(r.status, 0x22) << "checked without the copy";
  EXPECT_EQ(r.out, "IDAT OK  default 15 15 83 72 /dev/stdin\n");
  EXPECT_EQ(r.err, std::string("/dev/stdin: cannot repair in place: ") + std::strerror(ESPIPE) + "\n");
  EXPECT_EQ(samples::entries(tmp.path()), std::vector<std::string>{});
}

// The copy has no name from the start, so even a run killed while copying
// leaves nothing in TMPDIR.
TEST(PipeInputFailure, KilledWhileCopyingLeavesNothing) {
  TempDir tmp;
  ScopedTmpdir tmpdir(tmp.path());
  int in[2];
  ASSERT_EQ(pipe(in), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(in[0], 0);
    close(in[0]);
    close(in[1]);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    execl(CHUNKMEND_EXE, CHUNKMEND_EXE, "/dev/stdin", static_cast<char *>(nullptr));
    _exit(127);
  }
  close(in[0]);
  const Bytes part = samples::first_bytes(samples::clean_png(), 40);
  ASSERT_EQ(write(in[1], part.data(), part.size()), static_cast<ssize_t>(part.size()));

  // Wait until the program holds its copy open: a descriptor into TMPDIR.
  bool holds_copy = false;
  std::string fd_dir = "/proc/" + std::to_string(pid) + "/fd";
  for (int i = 0; i < 1000 && !holds_copy; ++i) {
    for (const std::string &fd : samples::entries(fd_dir)) {
      char target[4096];
      ssize_t n = readlink((fd_dir + "/" + fd).c_str(), target, sizeof target - 1);
      if (n > 0 && std::string(target, static_cast<std::size_t>(n)).rfind(tmp.path() + "/", 0) == 0)
        holds_copy = true;
    }
    if (!holds_copy) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(holds_copy) << "the copy goes to TMPDIR";
  EXPECT_EQ(samples::entries(tmp.path()), std::vector<std::string>{}) << "the copy has no name";
  kill(pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  close(in[1]);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(samples::entries(tmp.path()), std::vector<std::string>{});
}

} // namespace
