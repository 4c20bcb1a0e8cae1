#include "cli/jobs.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "report/report.h"

namespace chunkmend {

namespace {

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

// Where job i's bytes are in the data file: entry i of the index file.
struct job_entry {
  std::uint64_t offset;
  std::uint64_t size;
};

struct frame_header {
  std::uint64_t index;
  std::int64_t status;
  std::uint64_t out_length;
  std::uint64_t err_length;
};

// The parent's view of one worker.
struct worker {
  pid_t pid = 0;            // 0: not running
  int pipe = -1;            // read end of its frames
  int out = -1, err = -1;   // its standard output and error
  std::vector<char> buffer; // frame bytes read and not yet written
  std::size_t start = 0;
  bool framed = false;      // it has sent a frame
  std::uint64_t last_framed = 0;
};

// A job whose worker died before sending its frame.
struct lost_file {
  std::uint64_t index;
  int wait_status;
  std::vector<char> out, err;
};

// The bytes of a memory file, from its start to its end.
bool read_whole(int fd, std::vector<char> *bytes) {
  off_t size = lseek(fd, 0, SEEK_END);
  if (size < 0) return false;
  bytes->resize(static_cast<std::size_t>(size));
  std::size_t got = 0;
  while (got < bytes->size()) {
    ssize_t r = pread(fd, bytes->data() + got, bytes->size() - got, static_cast<off_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

void put(const char *bytes, std::size_t n, std::FILE *stream) {
  if (n > 0) std::fwrite(bytes, 1, n, stream);
  if (stream == stdout) stdout_check();
}

int memory_file(const char *name) {
  int fd = memfd_create(name, MFD_CLOEXEC);
  if (fd >= 0) return fd;
  char path[] = "/tmp/chunkmend-XXXXXX"; // no memfd: an unlinked file serves as well
  fd = mkstemp(path);
  if (fd >= 0) unlink(path);
  return fd;
}

// Sends file `index`'s frame: what it printed, taken from the worker's
// standard output and error, which then start empty again. Each is written
// only at its end, so its offset is its size.
bool send_frame(int pipe, std::uint64_t index, std::int32_t status) {
  std::vector<char> text[2];
  for (int fd = 1; fd <= 2; ++fd) {
    off_t size = lseek(fd, 0, SEEK_CUR);
    if (size < 0) return false;
    if (size == 0) continue;
    if (!read_whole(fd, &text[fd - 1]) || ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) return false;
  }
  frame_header h{index, status, text[0].size(), text[1].size()};
  iovec parts[3] = {{&h, sizeof h}, {text[0].data(), text[0].size()}, {text[1].data(), text[1].size()}};
  std::size_t left = sizeof h + text[0].size() + text[1].size();
  iovec *part = parts;
  int n = 3;
  while (left > 0) {
    ssize_t w = writev(pipe, part, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    left -= static_cast<std::size_t>(w);
    for (std::size_t done = static_cast<std::size_t>(w); done > 0 && n > 0;) {
      if (done >= part->iov_len) {
        done -= part->iov_len;
        ++part;
        --n;
      } else {
        part->iov_base = static_cast<char *>(part->iov_base) + done;
        part->iov_len -= done;
        done = 0;
      }
    }
  }
  return true;
}

bool read_at(int fd, void *to, std::size_t n, std::uint64_t at) {
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = pread(fd, static_cast<char *>(to) + got, n - got, static_cast<off_t>(at + got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

bool write_at(int fd, const void *from, std::size_t n, std::uint64_t at) {
  std::size_t put = 0;
  while (put < n) {
    ssize_t w = pwrite(fd, static_cast<const char *>(from) + put, n - put, static_cast<off_t>(at + put));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    put += static_cast<std::size_t>(w);
  }
  return true;
}

// Job `index`'s bytes from the index and data files.
bool read_job(int index_fd, int data_fd, std::uint64_t index, std::vector<char> *job) {
  job_entry e;
  if (!read_at(index_fd, &e, sizeof e, index * sizeof e)) return false;
  job->resize(static_cast<std::size_t>(e.size));
  return read_at(data_fd, job->data(), job->size(), e.offset);
}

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

// The complete frame at the head of a worker's buffer, if any.
bool head_frame(const worker &w, frame_header *h) {
  if (w.buffer.size() - w.start < sizeof *h) return false;
  std::memcpy(h, w.buffer.data() + w.start, sizeof *h);
  return w.buffer.size() - w.start - sizeof *h >= h->out_length + h->err_length;
}

// What a worker is given when it is forked.
struct worker_start {
  std::size_t slot;
  int pipe, out, err;
  pid_t parent;
  pool_shared *shared;
  std::atomic<std::uint64_t> *taken;
  int index_fd, data_fd;
};

[[noreturn]] void worker_main(const worker_start &start, const job_hooks &hooks) {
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

} // namespace

struct job_pool {
  job_pool(unsigned workers, const job_hooks &hooks) : hooks_(hooks), workers_(workers) {}
  ~job_pool();
  job_pool(const job_pool &) = delete;
  job_pool &operator=(const job_pool &) = delete;

  bool open();
  void add(const void *job, std::size_t size);
  std::int32_t close();

 private:
  bool publish();
  void start_workers();
  bool spawn(std::size_t slot);
  void close_fds(worker &w);
  bool job_bytes(std::uint64_t index, std::vector<char> *job) const;
  std::int32_t run_here(std::uint64_t index);
  void account(std::uint64_t index, std::int32_t status);
  bool write_due();
  void read_some();
  void ended(std::size_t slot);
  std::int32_t write_frame(worker &w, const frame_header &h);

  job_hooks hooks_;
  std::vector<worker> workers_;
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

// Every job has been written by then, so the workers have none left and
// are ending by themselves.
job_pool::~job_pool() {
  for (worker &w : workers_) {
    close_fds(w);
    if (w.pid > 0)
      while (waitpid(w.pid, nullptr, 0) < 0 && errno == EINTR) {
      }
  }
  if (shared_ != nullptr) munmap(shared_, shared_size_);
  for (int fd : {index_fd_, data_fd_})
    if (fd >= 0) ::close(fd);
}

void job_pool::close_fds(worker &w) {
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
  shared_->published.store(published_);
  shared_->generation.fetch_add(1);
  if (shared_->waiters.load() > 0) futex_wake(&shared_->generation, added > INT_MAX ? INT_MAX : static_cast<int>(added));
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
  worker &w = workers_[slot];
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
    for (const worker &other : workers_)
      if (&other != &w)
        for (int fd : {other.pipe, other.out, other.err})
          if (fd >= 0) ::close(fd);
    worker_main(start, hooks_);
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

bool job_pool::job_bytes(std::uint64_t index, std::vector<char> *job) const {
  if (index >= published_) {
    *job = kept_[static_cast<std::size_t>(index - published_)];
    return true;
  }
  return read_job(index_fd_, data_fd_, index, job);
}

std::int32_t job_pool::run_here(std::uint64_t index) {
  std::vector<char> job;
  if (!job_bytes(index, &job)) return hooks_.lost(hooks_.context, static_cast<std::size_t>(index), -1);
  return hooks_.run(hooks_.context, static_cast<std::size_t>(index), job.data(), job.size());
}

void job_pool::account(std::uint64_t index, std::int32_t status) {
  status_ |= status;
  if (hooks_.done != nullptr) hooks_.done(hooks_.context, static_cast<std::size_t>(index), status);
}

std::int32_t job_pool::write_frame(worker &w, const frame_header &h) {
  const char *data = w.buffer.data() + w.start + sizeof h;
  put(data, h.out_length, stdout);
  put(data + h.out_length, h.err_length, stderr);
  w.start += sizeof h + h.out_length + h.err_length;
  // What was written goes, so that a buffer that always ends in part of
  // the next frame does not grow with every file.
  if (w.start == w.buffer.size()) {
    w.buffer.clear();
    w.start = 0;
  } else if (w.start >= 65536) {
    w.buffer.erase(w.buffer.begin(), w.buffer.begin() + static_cast<std::ptrdiff_t>(w.start));
    w.start = 0;
  }
  return static_cast<std::int32_t>(h.status);
}

// Writes the next job's frame or loss report when it has come.
bool job_pool::write_due() {
  for (worker &w : workers_) {
    frame_header h;
    if (head_frame(w, &h) && h.index == due_) {
      account(due_, write_frame(w, h));
      ++due_;
      return true;
    }
  }
  for (std::size_t i = 0; i < lost_.size(); ++i) {
    if (lost_[i].index != due_) continue;
    lost_file &l = lost_[i];
    put(l.out.data(), l.out.size(), stdout);
    put(l.err.data(), l.err.size(), stderr);
    account(l.index, hooks_.lost(hooks_.context, static_cast<std::size_t>(l.index), l.wait_status));
    lost_.erase(lost_.begin() + static_cast<std::ptrdiff_t>(i));
    ++due_;
    return true;
  }
  return false;
}

// A worker's pipe reached its end: the worker is gone. The job it had
// taken and not sent is lost; a new worker takes its place while jobs remain.
void job_pool::ended(std::size_t slot) {
  worker &w = workers_[slot];
  int wait_status = 0;
  while (waitpid(w.pid, &wait_status, 0) < 0 && errno == EINTR) {
  }
  std::uint64_t taken = taken_[slot].load();
  // It died while taking a job: which one, if any, shows only once every
  // other job has been sent, so from now on every pipe is read.
  if (taken == TAKING) {
    drain_ = true;
    taking_status_ = wait_status;
  }
  if (taken < published_ && !(w.framed && w.last_framed == taken)) {
    lost_file l{taken, wait_status, {}, {}};
    // What it printed of that job so far; the rest of its buffer, a frame
    // cut short, is dropped with it.
    if (!read_whole(w.out, &l.out)) l.out.clear();
    if (!read_whole(w.err, &l.err)) l.err.clear();
    lost_.push_back(std::move(l));
  }
  w.pid = 0;
  close_fds(w);
  // Frames it sent in full stay in the buffer until written, and the next
  // worker's, for later jobs, follow them; a frame cut short goes.
  std::size_t end = w.start;
  frame_header h;
  while (w.buffer.size() - end >= sizeof h) {
    std::memcpy(&h, w.buffer.data() + end, sizeof h);
    if (w.buffer.size() - end - sizeof h < h.out_length + h.err_length) break;
    end += sizeof h + h.out_length + h.err_length;
  }
  w.buffer.resize(end);
  if (shared_->next.load() < published_) (void)spawn(slot);
}

void job_pool::read_some() {
  std::vector<pollfd> fds;
  std::vector<std::size_t> slots;
  for (std::size_t i = 0; i < workers_.size(); ++i) {
    const worker &w = workers_[i];
    frame_header h;
    // A worker whose next frame is complete waits for its turn: not reading
    // its pipe keeps it from running ahead.
    if (w.pipe < 0 || (!drain_ && head_frame(w, &h))) continue;
    fds.push_back(pollfd{w.pipe, POLLIN, 0});
    slots.push_back(i);
  }
  if (fds.empty()) return;
  const int ready = hooks_.poll != nullptr ? hooks_.poll(fds.data(), fds.size(), -1) : poll(fds.data(), fds.size(), -1);
  if (ready < 0 && errno == EINTR) return;
  if (ready < 0) {
    // Without poll, a blocking read of one pipe: every worker either sends
    // a frame or ends, since no job is added any more. The one with the job
    // due first, if it shows.
    std::size_t pick = 0;
    for (std::size_t k = 0; k < fds.size(); ++k)
      if (taken_[slots[k]].load() == due_) pick = k;
    for (std::size_t k = 0; k < fds.size(); ++k) fds[k].revents = k == pick ? POLLIN : 0;
  }
  for (std::size_t k = 0; k < fds.size(); ++k) {
    if (fds[k].revents == 0) continue;
    worker &w = workers_[slots[k]];
    std::size_t old = w.buffer.size();
    w.buffer.resize(old + 65536);
    ssize_t r = read(w.pipe, w.buffer.data() + old, 65536);
    w.buffer.resize(old + (r > 0 ? static_cast<std::size_t>(r) : 0));
    if (r == 0 || (r < 0 && errno != EINTR && errno != EAGAIN)) {
      ended(slots[k]);
      continue;
    }
    // Note the last complete frame, for the loss check when it ends.
    std::size_t at = w.start;
    frame_header h;
    while (w.buffer.size() - at >= sizeof h) {
      std::memcpy(&h, w.buffer.data() + at, sizeof h);
      if (w.buffer.size() - at - sizeof h < h.out_length + h.err_length) break;
      w.framed = true;
      w.last_framed = h.index;
      at += sizeof h + h.out_length + h.err_length;
    }
  }
}

std::int32_t job_pool::close() {
  if (publish()) start_workers();
  // From here on the count is final: a worker that finds no job left ends.
  shared_->closed.store(1);
  shared_->generation.fetch_add(1);
  futex_wake(&shared_->generation, INT_MAX);
  while (due_ < count_) {
    if (due_ >= published_) { // kept here: every job before it is written
      account(due_, run_here(due_));
      ++due_;
      continue;
    }
    if (write_due()) continue;
    bool alive = false;
    for (const worker &w : workers_) alive = alive || w.pipe >= 0;
    if (!alive) {
      // No worker left and none can be started: the rest runs here.
      std::uint64_t expected = due_;
      if (shared_->next.compare_exchange_strong(expected, due_ + 1))
        account(due_, run_here(due_));
      else // taken by a worker that died before it could note it
        account(due_, hooks_.lost(hooks_.context, static_cast<std::size_t>(due_), taking_status_));
      ++due_;
      continue;
    }
    read_some();
  }
  return status_;
}

unsigned online_cpus() {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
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
