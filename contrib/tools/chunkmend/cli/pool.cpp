#include "cli/pool_state.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <new>

namespace chunkmend {

// Every job has been written by then, so the workers have none left and
// are ending by themselves.
job_pool::~job_pool() {
  for (pool_worker &w : workers_) {
    close_fds(w);
    if (w.pid > 0)
      while (waitpid(w.pid, nullptr, 0) < 0 && errno == EINTR) {
      }
  }
  if (shared_ != nullptr) munmap(shared_, shared_size_);
  for (int fd : {index_fd_, data_fd_})
    if (fd >= 0) ::close(fd);
}

void job_pool::close_fds(pool_worker &w) {
  for (int *fd : {&w.pipe, &w.out, &w.err})
    if (*fd >= 0) {
      ::close(*fd);
      *fd = -1;
    }
}

bool job_pool::open() {
  shared_size_ = sizeof(pool_shared) + sizeof(std::atomic<std::uint64_t>) * workers_.size();
  void *p = mmap(nullptr, shared_size_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return false;
  shared_ = new (p) pool_shared{{0}, {0}, {0}, {0}, {0}};
  taken_ = reinterpret_cast<std::atomic<std::uint64_t> *>(static_cast<char *>(p) + sizeof(pool_shared));
  for (std::size_t i = 0; i < workers_.size(); ++i) new (&taken_[i]) std::atomic<std::uint64_t>(NO_FILE);
  index_fd_ = memory_file("chunkmend-jobs");
  data_fd_ = memory_file("chunkmend-job-data");
  return index_fd_ >= 0 && data_fd_ >= 0;
}

// Writes the pending jobs to the files, then tells the workers.
bool job_pool::publish() {
  if (pending_entries_.empty()) return true;
  if (!write_at(data_fd_, pending_bytes_.data(), pending_bytes_.size(), data_end_ - pending_bytes_.size()) ||
      !write_at(index_fd_, pending_entries_.data(), pending_entries_.size() * sizeof(job_entry),
                published_ * sizeof(job_entry))) {
    // They stay here, and so does every later job.
    keep_ = true;
    for (const job_entry &e : pending_entries_) {
      const char *from = pending_bytes_.data() + (e.offset - (data_end_ - pending_bytes_.size()));
      kept_.emplace_back(from, from + e.size);
    }
    pending_entries_.clear();
    pending_bytes_.clear();
    return false;
  }
  const std::size_t added = pending_entries_.size();
  published_ += added;
  pending_entries_.clear();
  pending_bytes_.clear();
  jobs_published(shared_, published_, added);
  return true;
}

void job_pool::add(const void *job, std::size_t size) {
  const char *bytes = static_cast<const char *>(job);
  ++count_;
  if (keep_) {
    kept_.emplace_back(bytes, bytes + size);
    return;
  }
  pending_entries_.push_back(job_entry{data_end_, size});
  pending_bytes_.insert(pending_bytes_.end(), bytes, bytes + size);
  data_end_ += size;
  // Jobs go out in batches. The first waits for enough jobs to keep every
  // worker busy while the rest are forked, and then all are forked at once:
  // forks later in the walk would each make the parent copy again every
  // page it goes on writing.
  const std::size_t batch = started_ == 0 ? 16 * workers_.size() : 32;
  if ((pending_entries_.size() >= batch || pending_bytes_.size() >= 65536) && publish()) start_workers();
}

// Starts the workers not started yet, up to one per published job.
void job_pool::start_workers() {
  while (started_ < workers_.size() && started_ < published_) {
    if (!spawn(started_)) {
      started_ = workers_.size(); // no more forks: the ones there, or this process, do the rest
      return;
    }
    ++started_;
  }
}

bool job_pool::spawn(std::size_t slot) {
  pool_worker &w = workers_[slot];
  int fds[2];
  w.out = memory_file("chunkmend-stdout");
  w.err = memory_file("chunkmend-stderr");
  if (w.out < 0 || w.err < 0 || pipe2(fds, O_CLOEXEC) != 0) {
    close_fds(w);
    return false;
  }
  // Before the fork: the worker may take a job before the parent runs again.
  taken_[slot].store(NO_FILE);
  // Nothing buffered may be written twice, by the parent and by a worker.
  std::fflush(stdout);
  std::fflush(stderr);
  const worker_start start{slot, fds[1], w.out, w.err, getpid(), shared_, taken_, index_fd_, data_fd_};
  pid_t pid = fork();
  if (pid == 0) {
    ::close(fds[0]);
    for (const pool_worker &other : workers_)
      if (&other != &w)
        for (int fd : {other.pipe, other.out, other.err})
          if (fd >= 0) ::close(fd);
    worker_loop(start, hooks_);
  }
  ::close(fds[1]);
  w.pipe = fds[0];
  if (pid < 0) {
    close_fds(w);
    return false;
  }
  w.pid = pid;
  return true;
}

unsigned online_cpus() {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n < 1 ? 1U : static_cast<unsigned>(n);
}

unsigned allowed_cpus() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return online_cpus();
  const int n = CPU_COUNT(&set);
  return n < 1 ? 1U : static_cast<unsigned>(n);
}

job_pool *jobs_open(unsigned workers, const job_hooks &hooks) {
  auto *pool = new (std::nothrow) job_pool(workers < 1 ? 1 : workers, hooks);
  if (pool != nullptr && !pool->open()) {
    delete pool;
    return nullptr;
  }
  return pool;
}

void jobs_add(job_pool *pool, const void *job, std::size_t size) { pool->add(job, size); }


std::int32_t jobs_close(job_pool *pool) {
  std::int32_t status = pool->close();
  delete pool;
  return status;
}

} // namespace chunkmend
