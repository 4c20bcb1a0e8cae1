#include "cli/jobs.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace chunkmend {

namespace {

constexpr std::uint64_t NO_FILE = ~std::uint64_t{0};
constexpr std::uint64_t TAKING = NO_FILE - 1; // between taking a file and noting which

// Shared between the parent and every worker: slot 0 is the next file to
// take, slot 1 + w the file worker w took last (NO_FILE once it has none,
// TAKING while it takes the next).
struct shared_counters {
  std::atomic<std::uint64_t> *slots;
  std::size_t size;
};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "shared between processes, so no lock");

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

// A file whose worker died before sending its frame.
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

[[noreturn]] void worker_main(std::size_t slot, int pipe, int out, int err, pid_t parent,
                              const shared_counters &shared, std::size_t count, const job_hooks &hooks) {
#ifdef PR_SET_PDEATHSIG
  // A parent that is gone takes its workers with it: SIGTERM removes the
  // temporary output of the file in progress.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
#endif
  if (getppid() != parent) _exit(0);
  if (dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(1);
  close(out);
  close(err);
  // Many small writes per file: buffer them whatever the parent's stdout was.
  std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
  std::atomic<std::uint64_t> &next = shared.slots[0], &mine = shared.slots[1 + slot];
  for (;;) {
    mine.store(TAKING);
    std::uint64_t index = next.fetch_add(1);
    if (index >= count) break;
    mine.store(index);
    std::int32_t status = hooks.run(hooks.context, static_cast<std::size_t>(index));
    std::fflush(stdout);
    std::fflush(stderr);
    if (!send_frame(pipe, index, status)) _exit(1);
  }
  mine.store(NO_FILE);
  _exit(0);
}

class pool {
 public:
  pool(unsigned workers, std::size_t count, const job_hooks &hooks)
      : count_(count), hooks_(hooks), workers_(workers) {}
  ~pool();
  pool(const pool &) = delete;
  pool &operator=(const pool &) = delete;

  // False when no worker could be started at all.
  bool start();
  std::int32_t run();

 private:
  bool spawn(std::size_t slot);
  void close_fds(worker &w);
  bool write_due();
  void read_some();
  void ended(std::size_t slot);
  std::int32_t write_frame(worker &w, const frame_header &h);

  std::size_t count_;
  job_hooks hooks_;
  std::vector<worker> workers_;
  shared_counters shared_{nullptr, 0};
  std::vector<lost_file> lost_;
  std::uint64_t due_ = 0; // the next file to write
  bool drain_ = false;    // read every pipe, whatever is buffered
  int taking_status_ = 0; // how the worker that died taking a file ended
  std::int32_t status_ = 0;
};

// Every file has been written by then, so the workers have none left and
// are ending by themselves.
pool::~pool() {
  for (worker &w : workers_) {
    close_fds(w);
    if (w.pid > 0)
      while (waitpid(w.pid, nullptr, 0) < 0 && errno == EINTR) {
      }
  }
  if (shared_.slots != nullptr) munmap(shared_.slots, shared_.size);
}

void pool::close_fds(worker &w) {
  for (int *fd : {&w.pipe, &w.out, &w.err})
    if (*fd >= 0) {
      close(*fd);
      *fd = -1;
    }
}

bool pool::start() {
  shared_.size = sizeof(std::atomic<std::uint64_t>) * (1 + workers_.size());
  void *p = mmap(nullptr, shared_.size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) {
    shared_.slots = nullptr;
    return false;
  }
  shared_.slots = static_cast<std::atomic<std::uint64_t> *>(p);
  new (&shared_.slots[0]) std::atomic<std::uint64_t>(0);
  for (std::size_t i = 1; i <= workers_.size(); ++i) new (&shared_.slots[i]) std::atomic<std::uint64_t>(NO_FILE);
  bool any = false;
  for (std::size_t i = 0; i < workers_.size(); ++i) any = spawn(i) || any;
  return any;
}

bool pool::spawn(std::size_t slot) {
  worker &w = workers_[slot];
  int fds[2];
  w.out = memory_file("chunkmend-stdout");
  w.err = memory_file("chunkmend-stderr");
  if (w.out < 0 || w.err < 0 || pipe2(fds, O_CLOEXEC) != 0) {
    close_fds(w);
    return false;
  }
  // Before the fork: the worker may take a file before the parent runs again.
  shared_.slots[1 + slot].store(NO_FILE);
  // Nothing buffered may be written twice, by the parent and by a worker.
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    for (const worker &other : workers_)
      if (&other != &w)
        for (int fd : {other.pipe, other.out, other.err})
          if (fd >= 0) close(fd);
    worker_main(slot, fds[1], w.out, w.err, parent, shared_, count_, hooks_);
  }
  close(fds[1]);
  w.pipe = fds[0];
  if (pid < 0) {
    close_fds(w);
    return false;
  }
  w.pid = pid;
  return true;
}

std::int32_t pool::write_frame(worker &w, const frame_header &h) {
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

// The complete frame at the head of a worker's buffer, if any.
bool head_frame(const worker &w, frame_header *h) {
  if (w.buffer.size() - w.start < sizeof *h) return false;
  std::memcpy(h, w.buffer.data() + w.start, sizeof *h);
  return w.buffer.size() - w.start - sizeof *h >= h->out_length + h->err_length;
}

// Writes the next file's frame or loss report when it has come.
bool pool::write_due() {
  for (worker &w : workers_) {
    frame_header h;
    if (head_frame(w, &h) && h.index == due_) {
      status_ |= write_frame(w, h);
      ++due_;
      return true;
    }
  }
  for (std::size_t i = 0; i < lost_.size(); ++i) {
    if (lost_[i].index != due_) continue;
    lost_file &l = lost_[i];
    put(l.out.data(), l.out.size(), stdout);
    put(l.err.data(), l.err.size(), stderr);
    status_ |= hooks_.lost(hooks_.context, static_cast<std::size_t>(l.index), l.wait_status);
    lost_.erase(lost_.begin() + static_cast<std::ptrdiff_t>(i));
    ++due_;
    return true;
  }
  return false;
}

// A worker's pipe reached its end: the worker is gone. The file it had
// taken and not sent is lost; a new worker takes its place while files remain.
void pool::ended(std::size_t slot) {
  worker &w = workers_[slot];
  int wait_status = 0;
  while (waitpid(w.pid, &wait_status, 0) < 0 && errno == EINTR) {
  }
  std::uint64_t taken = shared_.slots[1 + slot].load();
  // It died while taking a file: which one, if any, shows only once every
  // other file has been sent, so from now on every pipe is read.
  if (taken == TAKING) {
    drain_ = true;
    taking_status_ = wait_status;
  }
  if (taken < count_ && !(w.framed && w.last_framed == taken)) {
    lost_file l{taken, wait_status, {}, {}};
    // What it printed of that file so far; the rest of its buffer, a frame
    // cut short, is dropped with it.
    if (!read_whole(w.out, &l.out)) l.out.clear();
    if (!read_whole(w.err, &l.err)) l.err.clear();
    lost_.push_back(std::move(l));
  }
  w.pid = 0;
  close_fds(w);
  // Frames it sent in full stay in the buffer until written, and the next
  // worker's, for later files, follow them; a frame cut short goes.
  std::size_t end = w.start;
  frame_header h;
  while (w.buffer.size() - end >= sizeof h) {
    std::memcpy(&h, w.buffer.data() + end, sizeof h);
    if (w.buffer.size() - end - sizeof h < h.out_length + h.err_length) break;
    end += sizeof h + h.out_length + h.err_length;
  }
  w.buffer.resize(end);
  if (shared_.slots[0].load() < count_) (void)spawn(slot);
}

void pool::read_some() {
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
  if (poll(fds.data(), fds.size(), -1) < 0) return;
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

std::int32_t pool::run() {
  while (due_ < count_) {
    if (write_due()) continue;
    bool alive = false;
    for (const worker &w : workers_) alive = alive || w.pipe >= 0;
    if (!alive) {
      // No worker left and none can be started: the rest runs here.
      std::uint64_t expected = due_;
      if (shared_.slots[0].compare_exchange_strong(expected, due_ + 1))
        status_ |= hooks_.run(hooks_.context, static_cast<std::size_t>(due_));
      else // taken by a worker that died before it could note it
        status_ |= hooks_.lost(hooks_.context, static_cast<std::size_t>(due_), taking_status_);
      ++due_;
      continue;
    }
    read_some();
  }
  return status_;
}

} // namespace

unsigned online_cpus() {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n < 1 ? 1U : static_cast<unsigned>(n);
}

std::int32_t run_jobs(unsigned workers, std::size_t count, const job_hooks &hooks) {
  if (workers > count) workers = static_cast<unsigned>(count);
  std::int32_t status = 0;
  if (workers > 0) {
    pool p(workers, count, hooks);
    if (p.start()) return p.run();
  }
  for (std::size_t i = 0; i < count; ++i) status |= hooks.run(hooks.context, i);
  return status;
}

} // namespace chunkmend
