// A worker process of the pool (cli/pool.h): the loop that takes the next
// job, runs it and sends its frame (cli/frames.h), and the record in shared
// memory it takes jobs from, with the parent's side of handing them out.
#ifndef CHUNKMEND_CLI_WORKER_H
#define CHUNKMEND_CLI_WORKER_H

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "cli/pool.h"

namespace chunkmend {

constexpr std::uint64_t NO_FILE = ~std::uint64_t{0};
constexpr std::uint64_t TAKING = NO_FILE - 1; // between taking a job and noting which

// Shared between the parent and every worker, followed in the same mapping
// by one `taken` slot per worker: the job it took last (NO_FILE once it has
// none, TAKING while it takes the next). What the workers change and what
// the parent changes sit in lines of their own.
struct pool_shared {
  alignas(64) std::atomic<std::uint64_t> next; // the next job to take, never past `published`
  alignas(64) std::atomic<std::uint64_t> published; // jobs whose bytes the workers may read
  std::atomic<std::uint32_t> closed;                // no job will be added
  std::atomic<std::uint32_t> generation;            // changes with every publication: what waiters sleep on
  alignas(64) std::atomic<std::uint32_t> waiters;
};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "shared between processes, so no lock");
static_assert(std::atomic<std::uint32_t>::is_always_lock_free && sizeof(std::atomic<std::uint32_t>) == 4,
              "a futex word");

// The parent's side: `published` jobs may now be taken, `added` of them new;
// wakes as many waiting workers.
void jobs_published(pool_shared *shared, std::uint64_t published, std::size_t added);
// The parent's side: no job will be added; wakes every waiting worker.
void jobs_ended(pool_shared *shared);

// What a worker is given when it is forked.
struct worker_start {
  std::size_t slot;
  int pipe, out, err;
  pid_t parent;
  pool_shared *shared;
  std::atomic<std::uint64_t> *taken;
  int index_fd, data_fd;
};

// The worker's loop, in the forked process: takes jobs until none is left
// and the pool is closed, running each through hooks.run with standard
// output and error in its memory files, then sends its frame. Exits 0 then,
// or at once when its parent is already gone; JOB_LINES_LOST when a job's
// lines could not all be kept; 1 when its streams, a job's bytes or its
// frame fail. A parent that ends sends it SIGTERM.
[[noreturn]] void worker_loop(const worker_start &start, const job_hooks &hooks);

} // namespace chunkmend

#endif
