// Parallel runs: the files of a run on a pool of worker processes, with each
// file's standard output and standard error written in file order, byte for
// byte as one process would write them.
//
// Processes, not threads: a file's run jumps out of the decoder, keeps its
// records in its own frames and advances the one scrub generator, none of
// which is shared between two files at once. Each worker is forked once and
// takes the next file from a counter in shared memory; what a file prints
// goes to the worker's two memory files and from there, in one frame per
// file, through a pipe to the parent, which writes the frames in file order.
// The parent reads only the pipes of workers whose next frame it may need,
// so a worker ahead of the slowest file blocks on its pipe: memory grows
// with the number of workers, never with the number of files.
#ifndef CHUNKMEND_CLI_JOBS_H
#define CHUNKMEND_CLI_JOBS_H

#include <cstddef>
#include <cstdint>

namespace chunkmend {

struct job_hooks {
  void *context;
  // Runs file `index` in this process, printing to stdout and stderr;
  // returns its status bits.
  std::int32_t (*run)(void *context, std::size_t index);
  // Reports file `index`, whose worker ended before finishing it (wait(2)
  // status in `wait_status`); returns the status bits to count for it.
  std::int32_t (*lost)(void *context, std::size_t index, int wait_status);
};

// Online CPUs, at least 1.
[[nodiscard]] unsigned online_cpus();

// Runs files 0..count-1 on up to `workers` processes and returns the OR of
// their status bits. A worker that dies is replaced and the run goes on;
// the file it was running is reported through `lost`, after whatever it had
// printed. Falls back to running the files in this process when no worker
// can be started.
[[nodiscard]] std::int32_t run_jobs(unsigned workers, std::size_t count, const job_hooks &hooks);

} // namespace chunkmend

#endif
