/*
 * Swaps stdout and stderr for fopencookie streams whose write callback first wipes the status
 * line, then passes the bytes to the original descriptor. progress_start makes the swap,
 * progress_file draws straight on the error descriptor, past those streams, and progress_end
 * undoes the swap. The streams hold pointers into the progress record, so it must stay at one
 * address until progress_end.
 */
#include "cli/progress.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace chunkmend {

namespace {

bool write_all(int fd, const char *bytes, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, bytes, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    bytes += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

void erase(struct progress *p) {
  if (!p->shown) return;
  p->shown = 0;
  (void)write_all(p->err_fd, "\r\033[K", 4);
}

ssize_t cookie_write(void *cookie, const char *bytes, std::size_t n) {
  auto *c = static_cast<progress_stream *>(cookie);
  // A worker inherits the streams and never shows the line.
  if (getpid() == c->p->owner) erase(c->p);
  return write_all(c->fd, bytes, n) ? static_cast<ssize_t>(n) : -1;
}

// The nanosecond part may be negative: from 1.9 s to 2.1 s gives 1 - 0.8 = 0.2.
double seconds_between(const struct timespec &a, const struct timespec &b) {
  return static_cast<double>(b.tv_sec - a.tv_sec) + static_cast<double>(b.tv_nsec - a.tv_nsec) / 1e9;
}

std::FILE *cookie_stream(progress_stream *cookie, char *buffer, std::size_t size) {
  // With no close callback, fclose on the stream leaves the descriptor open.
  cookie_io_functions_t io{nullptr, cookie_write, nullptr, nullptr};
  std::FILE *stream = fopencookie(cookie, "w", io);
  if (stream != nullptr) std::setvbuf(stream, buffer, _IOLBF, size);
  return stream;
}

} // namespace

void progress_start(struct progress *p, int on, char *out_buffer, char *err_buffer, std::size_t size) {
  std::memset(p, 0, sizeof *p);
  clock_gettime(CLOCK_MONOTONIC, &p->start);
  if (!on) return;
  p->owner = getpid();
  p->err_fd = fileno(stderr);
  p->out = {p, fileno(stdout)};
  p->err = {p, p->err_fd};
  std::FILE *out = cookie_stream(&p->out, out_buffer, size);
  std::FILE *err = cookie_stream(&p->err, err_buffer, size);
  if (out == nullptr || err == nullptr) {
    if (out != nullptr) std::fclose(out);
    if (err != nullptr) std::fclose(err);
    return;
  }
  // Text buffered earlier must leave before anything written through the new streams.
  std::fflush(stdout);
  std::fflush(stderr);
  p->saved_out = stdout;
  p->saved_err = stderr;
  stdout = out;
  stderr = err;
  p->on = 1;
}

void progress_file(struct progress *p, unsigned long known) {
  ++p->done;
  if (!p->on) return;
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // The limit holds only while the line stands; once output has erased it, the next file redraws
  // it at once.
  if (p->shown && seconds_between(p->drawn, now) < 0.1) return;
  p->drawn = now;
  std::fflush(stdout);
  std::fflush(stderr);
  const double elapsed = seconds_between(p->start, now);
  const double rate = elapsed > 0 ? static_cast<double>(p->done) / elapsed : 0;
  // With 30 of 230 files done in 12 s, the rate is 2.5 and 200 / 2.5 = 80 s shows as 1:20.
  const unsigned long left = known > p->done && rate > 0 ? static_cast<unsigned long>(static_cast<double>(known - p->done) / rate) : 0;
  char line[128];
  int n = std::snprintf(line, sizeof line, "\r\033[K%lu/%lu files, %.1f files/s, %lu:%02lu left", p->done, known,
                        rate, left / 60, left % 60);
  if (n > 0 && write_all(p->err_fd, line, static_cast<std::size_t>(n) < sizeof line ? static_cast<std::size_t>(n)
                                                                                   : sizeof line - 1))
    p->shown = 1;
}

void progress_end(struct progress *p) {
  if (!p->on) return;
  // Flushing erases the line only if text was buffered, hence the explicit erase after it.
  std::fflush(stdout);
  std::fflush(stderr);
  erase(p);
  std::FILE *out = stdout, *err = stderr;
  stdout = p->saved_out;
  stderr = p->saved_err;
  std::fclose(out);
  std::fclose(err);
  p->on = 0;
}

} // namespace chunkmend
