// A planned file as a job of the worker pool (cli/pool.h): its bytes as the
// pool carries them, its run in a worker, the report of a job whose worker
// ended, and what the run counts as each file's lines are written.
#ifndef CHUNKMEND_CLI_FILE_JOBS_H
#define CHUNKMEND_CLI_FILE_JOBS_H

#include <cstddef>
#include <cstdint>

#include "cli/pool.h"

namespace chunkmend {

struct global;
struct progress;
struct run_plan;
struct run_summary;

// What the hooks read: the run's records, which outlive the pool.
struct run_context {
  struct global *global;
  const struct run_plan *plan;
  const char *program;
  struct run_summary *summary;
  struct progress *progress;
};

// A file's lines are written: it counts in the summary, and the progress
// line moves on.
void file_done(const run_context *c, std::int32_t result);

// The pool's hooks for the planned files of `c`: the run of a job is
// run_one_file of the file it carries (a job cut short is an unexpected
// error, reported on standard error); a lost job has its message, and its
// object with --json or its result line with --results, as an unexpected
// error; each written job counts through file_done.
[[nodiscard]] job_hooks file_job_hooks(struct run_context *c);

// Hands planned file `index` to `pool` (a job_pool) as its next job: a
// file_planned callback (cli/plan.h).
void hand_on(void *pool, const struct run_plan *plan, std::size_t index);

} // namespace chunkmend

#endif
