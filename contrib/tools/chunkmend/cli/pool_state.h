// The pool's record, shared by its two halves: cli/pool.cpp hands the jobs
// out and starts the workers, cli/pool_collect.cpp writes their frames in
// job order, replaces the workers that die and reports their lost jobs.
#ifndef CHUNKMEND_CLI_POOL_STATE_H
#define CHUNKMEND_CLI_POOL_STATE_H

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "cli/frames.h"
#include "cli/job_store.h"
#include "cli/pool.h"
#include "cli/worker.h"

namespace chunkmend {

// The parent's view of one worker.
struct pool_worker {
  pid_t pid = 0;            // 0: not running
  int pipe = -1;            // read end of its frames
  int out = -1, err = -1;   // its standard output and error
  frame_buffer frames;      // frame bytes read and not yet written
};

// A job whose worker died before sending its frame.
struct lost_file {
  std::uint64_t index;
  int wait_status;
  std::vector<char> out, err;
};

struct job_pool {
  job_pool(unsigned workers, const job_hooks &hooks) : hooks_(hooks), workers_(workers) {}
  ~job_pool();
  job_pool(const job_pool &) = delete;
  job_pool &operator=(const job_pool &) = delete;

  bool open();
  void add(const void *job, std::size_t size);
  std::int32_t close();

 private:
  // Handing jobs out (cli/pool.cpp).
  bool publish();
  void start_workers();
  bool spawn(std::size_t slot);
  void close_fds(pool_worker &w);
  // Writing their frames in job order (cli/pool_collect.cpp).
  bool job_bytes(std::uint64_t index, std::vector<char> *job) const;
  std::int32_t run_here(std::uint64_t index);
  void account(std::uint64_t index, std::int32_t status);
  bool write_due();
  void read_some();
  void ended(std::size_t slot);

  job_hooks hooks_;
  std::vector<pool_worker> workers_;
  std::size_t started_ = 0; // workers forked, the replacements not counted
  pool_shared *shared_ = nullptr;
  std::atomic<std::uint64_t> *taken_ = nullptr;
  std::size_t shared_size_ = 0;
  int index_fd_ = -1, data_fd_ = -1;
  // Jobs handed and not yet published, and where the next goes.
  std::vector<job_entry> pending_entries_;
  std::vector<char> pending_bytes_;
  std::uint64_t data_end_ = 0;
  std::uint64_t count_ = 0;     // jobs handed
  std::uint64_t published_ = 0; // jobs the workers can read
  // Once a publication fails, the jobs from there on stay here and run in
  // this process: `kept_` holds them from index `published_` on.
  bool keep_ = false;
  std::vector<std::vector<char>> kept_;
  std::vector<lost_file> lost_;
  std::uint64_t due_ = 0; // the next job to write
  bool drain_ = false;    // read every pipe, whatever is buffered
  int taking_status_ = 0; // how the worker that died taking a job ended
  std::int32_t status_ = 0;
};

} // namespace chunkmend

#endif
