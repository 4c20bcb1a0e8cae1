#include "report/held_lines.h"

#include <sys/types.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace chunkmend {

namespace {

struct held_piece {
  std::uint32_t to_err;
  std::uint32_t size;
};

bool room_for(struct held_lines *held, std::size_t more) {
  if (held->room - held->size >= more) return true;
  std::size_t room = held->room != 0 ? held->room : 4096;
  while (room - held->size < more) room *= 2;
  char *bytes = static_cast<char *>(std::realloc(held->bytes, room));
  // A failed realloc leaves the old block in place, so the pieces held so far stay valid.
  if (bytes == nullptr) return false;
  held->bytes = bytes;
  held->room = room;
  return true;
}

ssize_t held_write(void *cookie, const char *buffer, std::size_t size) {
  struct held_sink *sink = static_cast<struct held_sink *>(cookie);
  struct held_lines *held = sink->held;
  struct held_piece head;
  // Heads are copied in and out with memcpy because a piece can end at any offset, leaving the
  // next head unaligned.
  if (held->open != held->size) std::memcpy(&head, held->bytes + held->open, sizeof head);
  // A piece stays below 4 GiB; past that a new one starts.
  const bool same = held->open != held->size && head.to_err == static_cast<std::uint32_t>(sink->to_err) &&
                    size <= UINT32_MAX - head.size;
  if (!room_for(held, size + (same ? 0 : sizeof head))) {
    // Reported as written: the holder sees `failed` and drops what it held.
    held->failed = 1;
    return static_cast<ssize_t>(size);
  }
  // Writing "ab" to out and then "c" to err gives a head at 0, its bytes at 8, a second head at 10
  // and its byte at 18; open is then 10 and size 19.
  if (!same) {
    held->open = held->size;
    head = {static_cast<std::uint32_t>(sink->to_err), 0};
    held->size += sizeof head;
  }
  std::memcpy(held->bytes + held->size, buffer, size);
  held->size += size;
  head.size += static_cast<std::uint32_t>(size);
  std::memcpy(held->bytes + held->open, &head, sizeof head);
  return static_cast<ssize_t>(size);
}

std::FILE *sink_open(struct held_sink *sink) {
  cookie_io_functions_t io{};
  io.write = held_write;
  std::FILE *stream = fopencookie(sink, "w", io);
  if (stream != nullptr) std::setvbuf(stream, nullptr, _IONBF, 0);
  return stream;
}

} // namespace

// The sinks keep the address of the record, and the streams the addresses of the sinks, so the
// record must not be moved or copied elsewhere while open.
int held_open(struct held_lines *held) {
  std::memset(held, 0, sizeof *held);
  held->sinks[0] = {held, 0};
  held->sinks[1] = {held, 1};
  held->streams.out = sink_open(&held->sinks[0]);
  held->streams.err = sink_open(&held->sinks[1]);
  if (held->streams.out != nullptr && held->streams.err != nullptr) return 1;
  if (held->streams.out != nullptr) std::fclose(held->streams.out);
  if (held->streams.err != nullptr) std::fclose(held->streams.err);
  held->streams = {nullptr, nullptr};
  return 0;
}

std::size_t held_mark(struct held_lines *held) {
  held->open = held->size;
  return held->size;
}

void held_let_out(const struct held_lines *held, std::size_t from, std::size_t to, struct report_streams streams) {
  // Both offsets must lie on piece boundaries, since whatever is at `from` is read as a head.
  while (from < to) {
    struct held_piece head;
    std::memcpy(&head, held->bytes + from, sizeof head);
    from += sizeof head;
    std::FILE *stream = head.to_err ? streams.err : streams.out;
    (void)std::fwrite(held->bytes + from, 1, head.size, stream);
    if (stream == stdout) stdout_check();
    from += head.size;
  }
}

void held_close(struct held_lines *held) {
  // The final memset clears streams.out too, so a second call returns here.
  if (held->streams.out == nullptr) return;
  std::fclose(held->streams.out);
  std::fclose(held->streams.err);
  std::free(held->bytes);
  std::memset(held, 0, sizeof *held);
}

} // namespace chunkmend
