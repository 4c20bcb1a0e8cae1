// The worker pool on its own, with a stand-in for the per-file run: output
// in job order whatever order the jobs end in, output larger than a pipe
// holds, jobs handed while the first ones run, and workers that die.

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "chunkmend/report/capture.h"
#include "cli/pool.h"

namespace {

using chunkmend::job_hooks;
using chunkmend::job_pool;
using fixture::Capture;

// Job i's bytes: a word that its run prints, of a length that varies.
std::string job_bytes(std::size_t i) { return std::string(i % 11, static_cast<char>('k' + i % 7)) + std::to_string(i); }

// Job i prints its bytes, then i % 5 lines, every 40th a megabyte, on both
// streams, and takes a little longer when i % 7 is 0, so that later jobs end
// first.
std::int32_t stand_in(void *context, std::size_t i, const char *job, std::size_t size) {
  const std::size_t die_at = *static_cast<const std::size_t *>(context);
  if (i % 7 == 0) usleep(3000);
  std::printf("job %zu is %s\n", i, std::string(job, size).c_str());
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

// Hands the jobs one by one, now and then pausing as a slow walk of folders
// would, so that workers wait for jobs that are not there yet; no workers
// runs them all here, as the program does without a pool.
Output run_pool(unsigned workers, std::size_t count, std::size_t die_at) {
  job_hooks hooks{&die_at, stand_in, lost, nullptr, nullptr};
  Capture out(stdout), err(stderr);
  Output o;
  o.status = 0;
  job_pool *pool = workers > 0 ? chunkmend::jobs_open(workers, hooks) : nullptr;
  for (std::size_t i = 0; i < count; ++i) {
    std::string job = job_bytes(i);
    if (pool == nullptr) {
      o.status |= stand_in(&die_at, i, job.data(), job.size());
      continue;
    }
    chunkmend::jobs_add(pool, job.data(), job.size());
    if (i % 50 == 10) usleep(20000);
  }
  if (pool != nullptr) o.status = chunkmend::jobs_close(pool);
  o.out = out.text();
  o.err = err.text();
  return o;
}

TEST(CliPool, WritesEveryFileInOrderAsOneProcessWould) {
  const std::size_t none = ~std::size_t{0};
  Output one = run_pool(0, 200, none); // no workers: all in this process
  ASSERT_GT(one.out.size(), 5U << 20);
  ASSERT_EQ(one.status, 0x3f);
  ASSERT_NE(one.out.find("job 199 is " + job_bytes(199) + "\n"), std::string::npos);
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

// Each job prints its index, size and first bytes, and says by its status
// whether it ran in a worker (1) or in the process that handed it (2).
pid_t handing_process;

std::int32_t echo_start(void *, std::size_t i, const char *job, std::size_t size) {
  std::printf("job %zu: %zu bytes, %.8s\n", i, size, job);
  return getpid() == handing_process ? 2 : 1;
}

// Jobs the pool cannot write down for its workers (here a file size limit
// stops the memory file that holds them) are not lost: they run in the
// process that handed them, each in its turn, after the jobs that went out.
TEST(CliPool, JobsThatCannotBeHandedOnRunHereInTheirTurn) {
  handing_process = getpid();
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  struct sigaction ignore {}, old_action;
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &old_action), 0);
  struct rlimit small = saved;
  small.rlim_cur = 256 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);

  job_hooks hooks{nullptr, echo_start, lost, nullptr, nullptr};
  std::string expected;
  std::int32_t status = 0;
  {
    Capture out(stdout);
    job_pool *pool = chunkmend::jobs_open(3, hooks);
    ASSERT_NE(pool, nullptr);
    for (std::size_t i = 0; i < 300; ++i) {
      std::string job = std::to_string(i) + std::string(2000, 'x');
      chunkmend::jobs_add(pool, job.data(), job.size());
      char line[64];
      std::snprintf(line, sizeof line, "job %zu: %zu bytes, %.8s\n", i, job.size(), job.c_str());
      expected += line;
    }
    status = chunkmend::jobs_close(pool);
    std::string got = out.text();
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &old_action, nullptr);
    EXPECT_EQ(got, expected);
  }
  EXPECT_EQ(status, 3) << "some jobs in the workers, the rest here";
}

// Job 4's standard output fails (a full disk for the memory file): its frame
// would pass a short report for a whole one, so the job is lost in its
// place, without a part of its lines, and the run goes on.
std::int32_t full_output(void *, std::size_t i, const char *, std::size_t) {
  if (i == 4) {
    int full = open("/dev/full", O_WRONLY);
    if (full < 0 || dup2(full, 1) < 0) _exit(9);
    close(full);
  }
  std::printf("job %zu\n", i);
  std::fprintf(stderr, "job %zu says\n", i);
  return 1;
}

TEST(CliPool, FileWhoseLinesCannotBeKeptIsLost) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  job_hooks hooks{nullptr, full_output, lost, nullptr, nullptr};
  Output o;
  {
    Capture out(stdout), err(stderr);
    job_pool *pool = chunkmend::jobs_open(2, hooks);
    ASSERT_NE(pool, nullptr);
    for (std::size_t i = 0; i < 8; ++i) chunkmend::jobs_add(pool, "x", 1);
    o.status = chunkmend::jobs_close(pool);
    o.out = out.text();
    o.err = err.text();
  }
  std::string expected_out, expected_err;
  for (std::size_t i = 0; i < 8; ++i) {
    expected_err += "job " + std::to_string(i) + " says\n";
    if (i == 4) expected_err += "lost 4: exit " + std::to_string(chunkmend::JOB_LINES_LOST) + "\n";
    else expected_out += "job " + std::to_string(i) + "\n";
  }
  EXPECT_EQ(o.out, expected_out);
  EXPECT_EQ(o.err, expected_err);
  EXPECT_EQ(o.status, 0x41);
}

// A poll that always fails (as with too little memory for it): the parent
// reads the frames without it instead of asking again and again.
unsigned long poll_calls;

int failing_poll(struct pollfd *fds, unsigned long count, int timeout) {
  // A bound, so that a pool that only asks again still ends.
  if (++poll_calls > 200000) return poll(fds, count, timeout);
  errno = ENOMEM;
  return -1;
}

TEST(CliPool, FailingPollDoesNotSpin) {
  const std::size_t none = ~std::size_t{0};
  Output one = run_pool(0, 60, none);
  job_hooks hooks{const_cast<std::size_t *>(&none), stand_in, lost, failing_poll, nullptr};
  poll_calls = 0;
  Output o;
  {
    Capture out(stdout), err(stderr);
    job_pool *pool = chunkmend::jobs_open(3, hooks);
    ASSERT_NE(pool, nullptr);
    for (std::size_t i = 0; i < 60; ++i) {
      std::string job = job_bytes(i);
      chunkmend::jobs_add(pool, job.data(), job.size());
    }
    o.status = chunkmend::jobs_close(pool);
    o.out = out.text();
    o.err = err.text();
  }
  EXPECT_TRUE(o.out == one.out) << "standard output differs";
  EXPECT_EQ(o.err, one.err);
  EXPECT_EQ(o.status, one.status);
  // One failed poll per read the pipes need, never a loop of them.
  EXPECT_LT(poll_calls, 5000U);
}

// What the process may run on, not what the machine has: a run held to one
// CPU has none to spare.
TEST(CliPool, AllowedCpusFollowTheAffinity) {
  cpu_set_t was;
  ASSERT_EQ(sched_getaffinity(0, sizeof was, &was), 0);
  EXPECT_EQ(chunkmend::allowed_cpus(), static_cast<unsigned>(CPU_COUNT(&was)));
  int first = 0;
  while (!CPU_ISSET(static_cast<std::size_t>(first), &was)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(static_cast<std::size_t>(first), &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const unsigned held = chunkmend::allowed_cpus();
  ASSERT_EQ(sched_setaffinity(0, sizeof was, &was), 0);
  EXPECT_EQ(held, 1U);
  EXPECT_GE(chunkmend::online_cpus(), chunkmend::allowed_cpus());
}

} // namespace
