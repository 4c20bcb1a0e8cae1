#include "cli/frames.h"

#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cli/job_store.h"
#include "report/report.h"

namespace chunkmend {

namespace {

// The end of the complete frames from the buffer's start; *last (when not
// null) gets the index of the last of them, left as it was when there is none.
std::size_t frames_end(const frame_buffer &b, std::uint64_t *last) {
  std::size_t at = b.start;
  frame_header h;
  while (b.buffer.size() - at >= sizeof h) {
    std::memcpy(&h, b.buffer.data() + at, sizeof h);
    if (b.buffer.size() - at - sizeof h < h.out_length + h.err_length) break;
    if (last != nullptr) *last = h.index;
    at += sizeof h + h.out_length + h.err_length;
  }
  return at;
}

} // namespace

// Each memory file is written only at its end, so its offset is its size.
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

bool head_frame(const frame_buffer &b, frame_header *h) {
  if (b.buffer.size() - b.start < sizeof *h) return false;
  std::memcpy(h, b.buffer.data() + b.start, sizeof *h);
  return b.buffer.size() - b.start - sizeof *h >= h->out_length + h->err_length;
}

void note_frames(frame_buffer *b) {
  std::uint64_t last = 0;
  if (frames_end(*b, &last) == b->start) return;
  b->framed = true;
  b->last_framed = last;
}

void drop_cut_frame(frame_buffer *b) { b->buffer.resize(frames_end(*b, nullptr)); }

std::int32_t write_frame(frame_buffer *b, const frame_header &h) {
  const char *data = b->buffer.data() + b->start + sizeof h;
  pass_on(data, h.out_length, stdout);
  pass_on(data + h.out_length, h.err_length, stderr);
  b->start += sizeof h + h.out_length + h.err_length;
  // What was written goes, so that a buffer that always ends in part of
  // the next frame does not grow with every file.
  if (b->start == b->buffer.size()) {
    b->buffer.clear();
    b->start = 0;
  } else if (b->start >= 65536) {
    b->buffer.erase(b->buffer.begin(), b->buffer.begin() + static_cast<std::ptrdiff_t>(b->start));
    b->start = 0;
  }
  return static_cast<std::int32_t>(h.status);
}

void pass_on(const char *bytes, std::size_t n, std::FILE *stream) {
  if (n > 0) std::fwrite(bytes, 1, n, stream);
  if (stream == stdout) stdout_check();
}

} // namespace chunkmend
