#include "cli/pool_state.h"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace chunkmend {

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

// Writes the next job's frame or loss report when it has come.
bool job_pool::write_due() {
  for (pool_worker &w : workers_) {
    frame_header h;
    if (head_frame(w.frames, &h) && h.index == due_) {
      account(due_, write_frame(&w.frames, h));
      ++due_;
      return true;
    }
  }
  for (std::size_t i = 0; i < lost_.size(); ++i) {
    if (lost_[i].index != due_) continue;
    lost_file &l = lost_[i];
    pass_on(l.out.data(), l.out.size(), stdout);
    pass_on(l.err.data(), l.err.size(), stderr);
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
  pool_worker &w = workers_[slot];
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
  if (taken < published_ && !(w.frames.framed && w.frames.last_framed == taken)) {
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
  drop_cut_frame(&w.frames);
  if (shared_->next.load() < published_) (void)spawn(slot);
}

void job_pool::read_some() {
  std::vector<pollfd> fds;
  std::vector<std::size_t> slots;
  for (std::size_t i = 0; i < workers_.size(); ++i) {
    const pool_worker &w = workers_[i];
    frame_header h;
    // A worker whose next frame is complete waits for its turn: not reading
    // its pipe keeps it from running ahead.
    if (w.pipe < 0 || (!drain_ && head_frame(w.frames, &h))) continue;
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
    pool_worker &w = workers_[slots[k]];
    std::vector<char> &buffer = w.frames.buffer;
    std::size_t old = buffer.size();
    buffer.resize(old + 65536);
    ssize_t r = read(w.pipe, buffer.data() + old, 65536);
    buffer.resize(old + (r > 0 ? static_cast<std::size_t>(r) : 0));
    if (r == 0 || (r < 0 && errno != EINTR && errno != EAGAIN)) {
      ended(slots[k]);
      continue;
    }
    // Note the last complete frame, for the loss check when it ends.
    note_frames(&w.frames);
  }
}

std::int32_t job_pool::close() {
  if (publish()) start_workers();
  // From here on the count is final: a worker that finds no job left ends.
  jobs_ended(shared_);
  while (due_ < count_) {
    if (due_ >= published_) { // kept here: every job before it is written
      account(due_, run_here(due_));
      ++due_;
      continue;
    }
    if (write_due()) continue;
    bool alive = false;
    for (const pool_worker &w : workers_) alive = alive || w.pipe >= 0;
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

} // namespace chunkmend
