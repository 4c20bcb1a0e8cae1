#include "zcheck/back_inflate.h"

// The input is never written through.
#define ZLIB_CONST
#include <zlib.h>

#include <cassert>
#include <cstdint>

namespace chunkmend {

namespace {

// inflateBack's own state (about 7 KiB in zlib 1.2) lives in this frame, so
// a stop out of the input callback leaks nothing.
constexpr unsigned ARENA_BYTES = 16384;

struct back_run {
  const struct back_input *in;
  std::uint32_t step; // most bytes per handing-over
  const std::uint8_t *pending; // the rest of the last `more` result
  std::uint32_t avail;
  std::uint64_t produced;
  uLong adler;
  int arena_used;
  alignas(16) unsigned char arena[ARENA_BYTES];
  unsigned char window[1U << 15];
};

voidpf arena_alloc(voidpf opaque, uInt items, uInt size) {
  auto *run = static_cast<struct back_run *>(opaque);
  if (run->arena_used || std::uint64_t{items} * size > ARENA_BYTES) return Z_NULL;
  run->arena_used = 1;
  return run->arena;
}

void arena_free(voidpf, voidpf) {}

unsigned take_input(void *desc, z_const unsigned char **bytes) {
  auto *run = static_cast<struct back_run *>(desc);
  if (run->avail == 0) {
    run->avail = run->in->more(run->in->desc, &run->pending);
    if (run->avail == 0) return 0;
  }
  const std::uint32_t n = run->avail < run->step ? run->avail : run->step;
  *bytes = run->pending;
  run->pending += n;
  run->avail -= n;
  return n;
}

int take_output(void *desc, unsigned char *bytes, unsigned length) {
  auto *run = static_cast<struct back_run *>(desc);
  run->produced += length;
  run->adler = adler32(run->adler, bytes, length);
  return 0;
}

// The next byte after the deflate data, or -1 when the data has ended.
int next_byte(struct back_run *run) {
  if (run->avail == 0) {
    run->avail = run->in->more(run->in->desc, &run->pending);
    if (run->avail == 0) return -1;
  }
  --run->avail;
  return *run->pending++;
}

int decode(int window_bits, const struct back_input *in, struct back_outcome *outcome, std::uint32_t step) {
  assert(window_bits >= 8 && window_bits <= 15);
  struct back_run run;
  run.in = in;
  run.step = step;
  run.pending = nullptr;
  run.avail = 0;
  run.produced = 0;
  run.adler = adler32(0L, Z_NULL, 0);
  run.arena_used = 0;

  z_stream strm;
  strm.zalloc = arena_alloc;
  strm.zfree = arena_free;
  strm.opaque = &run;
  strm.next_in = Z_NULL;
  strm.avail_in = 0;
  strm.msg = Z_NULL;
  outcome->msg = nullptr;
  outcome->produced = 0;
  outcome->unused = 0;
  int rc = inflateBackInit(&strm, window_bits, run.window);
  if (rc != Z_OK) return outcome->rc = rc;

  rc = inflateBack(&strm, take_input, &run, take_output, &run);
  outcome->produced = run.produced;
  outcome->msg = strm.msg;
  if (strm.next_in != Z_NULL && strm.avail_in != 0) {
    // What the last handing-over left lies just before the rest of the buffer.
    assert(strm.next_in + strm.avail_in == run.pending);
    run.pending = strm.next_in;
    run.avail += strm.avail_in;
  }
  (void)inflateBackEnd(&strm);

  if (rc == Z_STREAM_END) {
    uLong stored = 0;
    for (int i = 0; i < 4; ++i) {
      const int byte = next_byte(&run);
      if (byte < 0) {
        outcome->unused = 0;
        return outcome->rc = Z_BUF_ERROR;
      }
      stored = (stored << 8) | static_cast<uLong>(byte);
    }
    if (stored != run.adler) {
      rc = Z_DATA_ERROR;
      outcome->msg = incorrect_data_check_message;
    }
  }
  outcome->unused = run.avail;
  return outcome->rc = rc;
}

} // namespace

// Never enough pending input for inflateBack's looser inner loop.
int back_inflate(int window_bits, const struct back_input *in, struct back_outcome *outcome) {
  return decode(window_bits, in, outcome, BACK_INPUT_STEP);
}

int back_inflate_loose(int window_bits, const struct back_input *in, struct back_outcome *outcome) {
  return decode(window_bits, in, outcome, UINT32_MAX);
}

} // namespace chunkmend
