// Parallel runs: the files of a run on a pool of worker processes, with each
// file's standard output and standard error written in file order, byte for
// byte as one process would write them.
//
// Processes, not threads: a file's run jumps out of the decoder, keeps its
// records in its own frames and advances the one scrub generator, none of
// which is shared between two files at once. Jobs are handed to the pool as
// they are planned, so the first ones run while the rest are still being
// found: each job's bytes go to a memory file the workers read, in batches,
// and the workers are forked together once the first batch is there. Each
// worker takes the next job from a counter in shared memory, sleeping while
// none is ready; what a job prints goes to the worker's two memory files and
// from there, in one frame per job, through a pipe to the parent. Once the
// last job is handed, the parent writes the frames in job order. It reads
// only the pipes of workers whose next frame it may need, so a worker ahead
// of the slowest job blocks on its pipe: memory grows with the number of
// workers, never with the number of jobs, except for the jobs' own bytes.
//
// Its parts: the record (cli/pool_state.h), handed jobs and started in
// cli/pool.cpp, collecting frames in cli/pool_collect.cpp; the worker's loop
// and the shared counter it takes jobs from (cli/worker.h); the frames
// (cli/frames.h); the memory files (cli/job_store.h).
#ifndef CHUNKMEND_CLI_POOL_H
#define CHUNKMEND_CLI_POOL_H

#include <cstddef>
#include <cstdint>

struct pollfd;

namespace chunkmend {

// The exit status of a worker whose standard output or error failed to take
// a job's lines: the job is reported through `lost`, with none of the lines
// of the stream that failed.
constexpr int JOB_LINES_LOST = 125;

struct job_hooks {
  void *context;
  // Runs job `index`, whose bytes (as handed to jobs_add) are `job`, `size`
  // long, in this process, printing to stdout and stderr; returns its
  // status bits.
  std::int32_t (*run)(void *context, std::size_t index, const char *job, std::size_t size);
  // Reports job `index`, whose worker ended before finishing it (wait(2)
  // status in `wait_status`, or -1: its bytes could not be read back to run
  // it here); returns the status bits to count for it.
  std::int32_t (*lost)(void *context, std::size_t index, int wait_status);
  // poll(2) as the parent waits for frames with it; null: the system's.
  // When it fails (other than EINTR) the parent reads one worker's frames
  // without it instead.
  int (*poll)(struct pollfd *fds, unsigned long count, int timeout);
  // When not null: called in this process once job `index` is written, in
  // job order, with what `run` or `lost` returned for it.
  void (*done)(void *context, std::size_t index, std::int32_t status);
};

// Online CPUs, at least 1.
[[nodiscard]] unsigned online_cpus();
// The CPUs this process may run on (its affinity), at least 1; the online
// ones where that cannot be told.
[[nodiscard]] unsigned allowed_cpus();

struct job_pool;

// A pool of `workers` processes (at least 1, and never more than jobs
// handed), none started yet; null when the shared memory it needs cannot be
// had.
[[nodiscard]] job_pool *jobs_open(unsigned workers, const job_hooks &hooks);

// Hands the pool its next job (index: the jobs handed before), copying its
// bytes; may start the workers. Prints nothing and writes nothing of any
// job's output. A job that cannot be handed to the workers runs in this
// process in its turn.
void jobs_add(job_pool *pool, const void *job, std::size_t size);

// Hands no more jobs, writes every job's output in job order and frees the
// pool; returns the OR of the jobs' status bits. A worker that dies is
// replaced and the run goes on; the job it was running is reported through
// `lost`, after whatever it had printed. When no worker can be started,
// the jobs run in this process.
[[nodiscard]] std::int32_t jobs_close(job_pool *pool);

} // namespace chunkmend

#endif
