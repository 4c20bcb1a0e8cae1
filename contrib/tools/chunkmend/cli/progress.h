// The progress line: on standard error, rewritten in place between files,
// with the files done of those known so far, the rate and the time left.
//
// While it is shown, standard output and standard error are streams of this
// module's own that erase the line before they write, so no line of the run
// ever lands after it and nothing of it reaches standard output's text.
#ifndef CHUNKMEND_CLI_PROGRESS_H
#define CHUNKMEND_CLI_PROGRESS_H

#include <sys/types.h>

#include <cstdio>
#include <ctime>

namespace chunkmend {

struct progress;

// What one of the module's streams writes to.
struct progress_stream {
  struct progress *p;
  int fd;
};

struct progress {
  int on;
  pid_t owner;             // the process that shows the line; workers inherit the streams
  int shown;               // the line is on the terminal now
  unsigned long done;
  struct timespec start;
  struct timespec drawn;   // when it was last drawn
  std::FILE *saved_out;    // the streams the run's streams stand in for
  std::FILE *saved_err;
  int err_fd;
  struct progress_stream out, err;
};

// Starts the line (when `on`): standard output and standard error become the
// module's streams, line-buffered in `out_buffer` and `err_buffer`.
void progress_start(struct progress *p, int on, char *out_buffer, char *err_buffer, std::size_t size);
// One more file is done of `known`; redraws the line at most ten times a second.
void progress_file(struct progress *p, unsigned long known);
// Erases the line and gives the standard streams back, flushed. Whatever
// needs a failure of the run's standard output must ask before.
void progress_end(struct progress *p);

} // namespace chunkmend

#endif
