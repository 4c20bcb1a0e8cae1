#include "cli/worker.h"

#include <linux/futex.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <vector>

#include "cli/frames.h"
#include "cli/job_store.h"

namespace chunkmend {

namespace {

// Sleeps until `word` may no longer hold `seen`; a timeout bounds the wait
// whatever happens to the wake-up.
void futex_wait(std::atomic<std::uint32_t> *word, std::uint32_t seen) {
  struct timespec limit = {0, 50 * 1000 * 1000};
  if (syscall(SYS_futex, reinterpret_cast<std::uint32_t *>(word), FUTEX_WAIT, seen, &limit, nullptr, 0) != 0 &&
      errno == ENOSYS)
    nanosleep(&limit, nullptr);
}

void futex_wake(std::atomic<std::uint32_t> *word, int count) {
  (void)syscall(SYS_futex, reinterpret_cast<std::uint32_t *>(word), FUTEX_WAKE, count, nullptr, nullptr, 0);
}

// A worker takes the next published job, waiting while there is none;
// false when the pool was closed with none left. Only a published job is
// taken, so that one publication wakes as many workers as it has jobs.
// `mine` says TAKING only while a job is being taken: a worker that dies
// waiting had none.
bool take_job(pool_shared *shared, std::atomic<std::uint64_t> *mine, std::uint64_t *index) {
  mine->store(NO_FILE);
  for (;;) {
    std::uint64_t n = shared->next.load();
    if (n < shared->published.load()) {
      mine->store(TAKING);
      if (shared->next.compare_exchange_weak(n, n + 1)) {
        mine->store(n);
        *index = n;
        return true;
      }
      mine->store(NO_FILE);
      continue;
    }
    if (shared->closed.load() && n >= shared->published.load()) return false;
    // Counted as waiting before the last look, so that a publication after
    // it sees the waiter and wakes it.
    shared->waiters.fetch_add(1);
    std::uint32_t seen = shared->generation.load();
    if (shared->next.load() >= shared->published.load() && !shared->closed.load())
      futex_wait(&shared->generation, seen);
    shared->waiters.fetch_sub(1);
  }
}

} // namespace

void jobs_published(pool_shared *shared, std::uint64_t published, std::size_t added) {
  shared->published.store(published);
  shared->generation.fetch_add(1);
  if (shared->waiters.load() > 0) futex_wake(&shared->generation, added > INT_MAX ? INT_MAX : static_cast<int>(added));
}

void jobs_ended(pool_shared *shared) {
  shared->closed.store(1);
  shared->generation.fetch_add(1);
  futex_wake(&shared->generation, INT_MAX);
}

[[noreturn]] void worker_loop(const worker_start &start, const job_hooks &hooks) {
#ifdef PR_SET_PDEATHSIG
  // A parent that is gone takes its workers with it: SIGTERM removes the
  // temporary output of the file in progress.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
#endif
  if (getppid() != start.parent) _exit(0);
  if (dup2(start.out, 1) < 0 || dup2(start.err, 2) < 0) _exit(1);
  close(start.out);
  close(start.err);
  // Many small writes per file: buffer them whatever the parent's stdout was.
  std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
  std::atomic<std::uint64_t> &mine = start.taken[start.slot];
  std::vector<char> job;
  std::uint64_t index;
  while (take_job(start.shared, &mine, &index)) {
    if (!read_job(start.index_fd, start.data_fd, index, &job)) _exit(1);
    std::int32_t status = hooks.run(hooks.context, static_cast<std::size_t>(index), job.data(), job.size());
    // A frame short of lines would pass for the file's whole report: it is
    // lost instead, without the part of a line that may have got through.
    bool lines_lost = false;
    for (int fd = 1; fd <= 2; ++fd) {
      std::FILE *stream = fd == 1 ? stdout : stderr;
      if (std::fflush(stream) == 0 && !std::ferror(stream)) continue;
      lines_lost = true;
      // Where even this fails, the parent shows what got through.
      if (ftruncate(fd, 0) != 0) continue;
    }
    if (lines_lost) _exit(JOB_LINES_LOST);
    if (!send_frame(start.pipe, index, status)) _exit(1);
  }
  _exit(0);
}

} // namespace chunkmend
