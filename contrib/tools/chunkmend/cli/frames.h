// A job's frame: what it printed on standard output and standard error, sent
// whole by its worker through a pipe to the parent, which buffers the bytes
// per worker and writes each frame in its turn.
#ifndef CHUNKMEND_CLI_FRAMES_H
#define CHUNKMEND_CLI_FRAMES_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace chunkmend {

// Followed on the pipe by out_length bytes of standard output, then
// err_length bytes of standard error.
struct frame_header {
  std::uint64_t index;
  std::int64_t status;
  std::uint64_t out_length;
  std::uint64_t err_length;
};

// In a worker: sends job `index`'s frame on `pipe`, taking its text from
// descriptors 1 and 2 (memory files written only at their end), which then
// start empty again. False when a file or the pipe fails.
[[nodiscard]] bool send_frame(int pipe, std::uint64_t index, std::int32_t status);

// In the parent: the bytes read from one worker's pipe and not yet written,
// from `start` on.
struct frame_buffer {
  std::vector<char> buffer;
  std::size_t start = 0;
  bool framed = false; // a complete frame has been seen
  std::uint64_t last_framed = 0; // the index of the last complete frame seen
};

// The complete frame at the head of the buffer, if any, into *h.
[[nodiscard]] bool head_frame(const frame_buffer &b, frame_header *h);

// Notes the last complete frame in the buffer (framed, last_framed), for
// the loss check when the worker ends.
void note_frames(frame_buffer *b);

// Drops what follows the last complete frame: a frame cut short by its
// worker's end.
void drop_cut_frame(frame_buffer *b);

// Writes the head frame `h` (head_frame's) to standard output and standard
// error and drops it from the buffer; returns its status.
[[nodiscard]] std::int32_t write_frame(frame_buffer *b, const frame_header &h);

// Writes `n` bytes to `stream`; a failure of standard output is kept for
// the end of the run (report/report.h).
void pass_on(const char *bytes, std::size_t n, std::FILE *stream);

} // namespace chunkmend

#endif
