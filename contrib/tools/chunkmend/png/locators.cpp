#include "png/locators.h"

#include <cassert>
#include <cstdint>

#include "io/file.h"
#include "io/file_report.h"
#include "png/chunk.h"
#include "zcheck/window_search.h"
#include "zcheck/stream_check.h"

namespace chunkmend {

namespace {

// Counts the chunk bytes read and still unread while a header is walked.
struct cursor {
  struct file *file;
  std::uint32_t remaining;
  std::uint32_t offset;
};

std::uint8_t next_byte(cursor *c) {
  --c->remaining;
  ++c->offset;
  return reread_byte(c->file);
}

cursor start(struct file *file) {
  assert(file->chunk != nullptr && file->idat == nullptr);
  chunk_rewind(file->chunk);
  return cursor{file, file->chunk->chunk_length, 0};
}

// The stream from here to the end of the chunk: its findings go into the
// chunk record, whose length ends where the stream does.
int check_stream(struct file *file, std::uint32_t offset) {
  struct chunk *chunk = file->chunk;
  const struct stream_place stream = {chunk->chunk_type, &chunk->chunk_length, 1, offset, chunk->chunk_offset};
  struct zcheck_findings found;
  if (!check_stream(&chunk->check, file, &stream, &found)) return 0;
  chunk_take_findings(chunk, &found);
  chunk->chunk_length = found.last_length;
  return 1;
}

} // namespace

int process_zTXt_iCCP(struct file *file) {
  cursor c = start(file);
  // At least 7 bytes of stream must follow the keyword and the method byte.
  while (c.remaining >= 9) {
    if (next_byte(&c) == 0) {
      (void)next_byte(&c); // compression method: the stream itself decides
      return check_stream(file, c.offset);
    }
  }
  chunk_message(file->chunk, "too short");
  return 0;
}

int process_iTXt(struct file *file) {
  cursor c = start(file);
  bool ended = false;
  while (c.remaining >= 5 && !ended) ended = next_byte(&c) == 0;      // keyword
  if (ended) {
    if (next_byte(&c) == 0) return 1;                                  // not compressed
    (void)next_byte(&c);                                               // method
    ended = false;
    while (c.remaining >= 9 && !ended) ended = next_byte(&c) == 0;    // language tag
    if (ended && c.remaining >= 8) {
      while (c.remaining >= 8) {                                       // translated keyword
        if (next_byte(&c) == 0) return check_stream(file, c.offset);
      }
    }
  }
  log_error(file, KIND_INVALID, "iTXt chunk length");
  return 0;
}

} // namespace chunkmend
