// The worker pool on its own, with a stand-in for the per-file run: output
// in file order whatever order the files end in, output larger than a pipe
// holds, and workers that die.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "chunkmend/report/capture.h"
#include "cli/jobs.h"

namespace {

using chunkmend::job_hooks;
using chunkmend::run_jobs;
using fixture::Capture;

// File i prints i % 5 lines, every 40th a megabyte, on both streams, and
// takes a little longer when i % 7 is 0, so that later files end first.
std::int32_t stand_in(void *context, std::size_t i) {
  const std::size_t die_at = *static_cast<const std::size_t *>(context);
  if (i % 7 == 0) usleep(3000);
  for (std::size_t k = 0; k < i % 5; ++k) std::printf("file %zu line %zu\n", i, k);
  if (i % 40 == 3) std::fputs(std::string(1 << 20, static_cast<char>('a' + i % 26)).c_str(), stdout);
  if (i % 3 == 0) std::fprintf(stderr, "file %zu says something\n", i);
  if (i == die_at) {
    std::fprintf(stderr, "file %zu goes\n", i); // unbuffered: it stays
    std::fflush(stdout);
    if (i % 2) raise(SIGKILL);
    _exit(3);
  }
  return static_cast<std::int32_t>(1U << (i % 6));
}

std::int32_t lost(void *, std::size_t i, int wait_status) {
  if (WIFSIGNALED(wait_status)) std::fprintf(stderr, "lost %zu: signal %d\n", i, WTERMSIG(wait_status));
  else std::fprintf(stderr, "lost %zu: exit %d\n", i, WEXITSTATUS(wait_status));
  return 0x40;
}

struct Output {
  std::string out, err;
  std::int32_t status;
};

Output run_pool(unsigned workers, std::size_t count, std::size_t die_at) {
  job_hooks hooks{&die_at, stand_in, lost};
  Capture out(stdout), err(stderr);
  Output o;
  o.status = run_jobs(workers, count, hooks);
  o.out = out.text();
  o.err = err.text();
  return o;
}

TEST(CliPool, WritesEveryFileInOrderAsOneProcessWould) {
  const std::size_t none = ~std::size_t{0};
  Output one = run_pool(0, 200, none); // no workers: all in this process
  ASSERT_GT(one.out.size(), 5U << 20);
  ASSERT_EQ(one.status, 0x3f);
  for (unsigned workers : {1U, 3U, 8U}) {
    Output many = run_pool(workers, 200, none);
    EXPECT_TRUE(many.out == one.out) << workers << " workers: standard output differs";
    EXPECT_EQ(many.err, one.err) << workers;
    EXPECT_EQ(many.status, one.status) << workers;
  }
}

TEST(CliPool, FileOfADeadWorkerIsLostInItsPlace) {
  for (std::size_t die_at : {std::size_t{7}, std::size_t{12}}) {
    Output r = run_pool(3, 30, die_at);
    std::string expected_err;
    for (std::size_t i = 0; i < 30; ++i) {
      if (i % 3 == 0) expected_err += "file " + std::to_string(i) + " says something\n";
      if (i == die_at)
        expected_err += "file " + std::to_string(i) + " goes\nlost " + std::to_string(i) +
                        (i % 2 ? ": signal 9\n" : ": exit 3\n");
    }
    EXPECT_EQ(r.err, expected_err);
    EXPECT_EQ(r.status, 0x7f);
    // Its lines came before it died (flushed), and every other file's lines.
    EXPECT_NE(r.out.find("file " + std::to_string(die_at) + " line 1\n"), std::string::npos);
    EXPECT_NE(r.out.find("file 29 line 3\n"), std::string::npos);
  }
}

} // namespace
