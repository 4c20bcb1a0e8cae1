#include "zcheck/block_pass.h"

#include <zlib.h>

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "io/file.h"
#include "report/stream_messages.h"
#include "run/global.h"
#include "zcheck/back_check.h"
#include "zcheck/back_inflate.h"
#include "zcheck/deflate_tables.h"
#include "zcheck/inflate_pass.h"
#include "zcheck/window_scan.h"
#include "zcheck/stream_check.h"

namespace chunkmend {

int zcheck_trust_blocks(struct global *global, const struct back_fixture *fixtures, std::size_t count) {
  if (global->back_check == BACK_UNCHECKED) {
    global->back_check = back_self_check(fixtures, count) ? BACK_TRUSTED : BACK_DISTRUSTED;
    if (global->back_check == BACK_DISTRUSTED && global->settings.verbose >= 1) report_self_check_failed();
  }
  return global->back_check == BACK_TRUSTED;
}

namespace {

constexpr std::uint32_t IN_BLOCK = 4096;
// inflate_blocks' own ending: the data ran out (a pass result of ZLIB_OK).
constexpr int DATA_ENDED = 3;
constexpr uInt OUT_BLOCK = 32768;

// The pass's place in the stream's pieces. Whole pieces before the current
// one have been consumed and counted.
struct cursor {
  struct zcheck *check;
  std::uint32_t piece;
  std::uint32_t nbytes;  // this pass's bytes of the piece (the first: after the offset)
  std::uint32_t left;    // of them not yet read from the file
  std::uint32_t counted; // of them already in compressed_bytes
  int beyond;            // the scan met a distance beyond this pass's window
  std::uint8_t buf[IN_BLOCK];
};

void count_in(struct zcheck *zc, std::uint32_t n) {
  zc->compressed_digits = uarb_add32(zc->compressed_bytes, zc->compressed_digits, n);
}

// A place in the stream to come back to after a trial decode: the input
// position, the cursor and the compressed count.
struct mark {
  std::fpos_t pos;
  struct cursor cursor;
  udigit compressed[sizeof zcheck::compressed_bytes / sizeof(udigit)];
  int compressed_digits;
};

void mark_set(const struct cursor *c, struct mark *m) {
  file_getpos(c->check->file, &m->pos);
  m->cursor = *c;
  m->compressed_digits = c->check->compressed_digits;
  std::memcpy(m->compressed, c->check->compressed_bytes, sizeof m->compressed);
}

void mark_return(struct cursor *c, const struct mark *m) {
  file_setpos(c->check->file, &m->pos);
  *c = m->cursor;
  c->check->compressed_digits = m->compressed_digits;
  std::memcpy(c->check->compressed_bytes, m->compressed, sizeof m->compressed);
}

void count_out(struct zcheck *zc, std::uint64_t n) {
  for (; n > 0x7FFFFFFFU; n -= 0x7FFFFFFFU) count_out(zc, 0x7FFFFFFFU);
  zc->uncompressed_digits = uarb_add32(zc->uncompressed_bytes, zc->uncompressed_digits,
                                         static_cast<std::uint32_t>(n));
}

// On to the next piece, as the one-byte pass does: over the CRC and the next header.
bool next_piece(struct cursor *c) {
  if (c->piece + 1 >= c->check->count) return false;
  count_in(c->check, c->nbytes - c->counted);
  skip_12(c->check->file);
  ++c->piece;
  c->nbytes = c->left = zcheck_piece_length(c->check, c->piece);
  c->counted = 0;
  return true;
}

std::uint32_t more(void *desc, const std::uint8_t **bytes) {
  auto *c = static_cast<struct cursor *>(desc);
  while (c->left == 0)
    if (!next_piece(c)) return 0;
  const std::uint32_t n = c->left < IN_BLOCK ? c->left : IN_BLOCK;
  reread_block(c->check->file, c->buf, n);
  c->left -= n;
  *bytes = c->buf;
  return n;
}

// The deflate data and trailer through inflate() in blocks (15 bits only).
// *unused gets the bytes of the last block not consumed.
int inflate_blocks(struct cursor *c, std::uint32_t *unused) {
  struct zcheck *zc = c->check;
  z_stream *z = &zc->z;
  Bytef out[OUT_BLOCK];
  std::uint64_t produced = 0;
  bool data_ended = false;
  int endrc = ZLIB_OK;
  z->avail_in = 0;
  while (endrc == ZLIB_OK) {
    if (z->avail_in == 0 && !data_ended) {
      const std::uint8_t *bytes = nullptr;
      const std::uint32_t n = more(c, &bytes);
      data_ended = n == 0;
      z->next_in = const_cast<Bytef *>(bytes);
      z->avail_in = n;
    }
    z->next_out = out;
    z->avail_out = OUT_BLOCK;
    zc->rc = inflate(z, Z_NO_FLUSH);
    produced += OUT_BLOCK - z->avail_out;
    endrc = zcheck_inflate_result(zc);
    // No progress with output space left: the input ran out. With no data
    // left the stream is truncated, and this is the return code the one-byte
    // pass ends with.
    if (endrc == ZLIB_OK && zc->rc == Z_BUF_ERROR && z->avail_out != 0 && data_ended) endrc = DATA_ENDED;
  }
  count_out(zc, produced);
  *unused = z->avail_in;
  return endrc == DATA_ENDED ? ZLIB_OK : endrc;
}

// The deflate data and trailer through back_inflate (below 15 bits). A
// stream end of the looser decoder one bit down is this window's stream end
// with the same counts, at the speed of its faster inner loop; anything else
// from it says nothing, and the exact decoder starts over.
int back_blocks(struct cursor *c, std::uint32_t *unused) {
  struct zcheck *zc = c->check;
  const struct back_input in = {more, c};
  struct back_outcome o;
  // A scan that met a distance beyond this window already says it fails.
  if (zc->window_bits > 8 && zc->scan != SCAN_SURE && !c->beyond) {
    struct mark start;
    mark_set(c, &start);
    if (back_inflate_loose(zc->window_bits - 1, &in, &o) == Z_STREAM_END) {
      zc->rc = Z_STREAM_END;
      count_out(zc, o.produced);
      *unused = o.unused;
      return ZLIB_STREAM_END;
    }
    mark_return(c, &start);
  }
  zc->rc = back_inflate(zc->window_bits, &in, &o);
  count_out(zc, o.produced);
  *unused = o.unused;
  if (o.msg != nullptr) zc->z.msg = const_cast<char *>(o.msg);
  switch (zc->rc) {
    case Z_STREAM_END:
      return ZLIB_STREAM_END;
    case Z_BUF_ERROR:
      return ZLIB_OK;
    default:
      // Anything but a data error means back_inflate could not be set up.
      return zcheck_failure(zc, zc->rc != Z_DATA_ERROR);
  }
}

// Where the scan meets the first distance beyond the trial's window: on to
// the end when the trial's own failure is not printed or lies in the second
// half of the data (the stream end then answers this and every other
// trial), else stop, an early failure costing the exact pass little.
int go_on_scanning(void *desc) {
  const auto *c = static_cast<const struct cursor *>(desc);
  if (!c->check->failure_counts) return 1;
  std::uint64_t done = c->nbytes - c->left, total = 0;
  for (std::uint32_t i = 0; i < c->check->count; ++i) {
    const std::uint64_t n = zcheck_piece_length(c->check, i);
    total += n;
    if (i < c->piece) done += n;
  }
  return 2 * done >= total;
}

// The scan's workspace: too big for a small stack (the tests run with
// 256 KiB), and a block per scan would leak on a stop inside `more`. A scan
// never starts inside another on one thread, so one block per thread serves
// all of its files; it is not static thread storage, which every new thread
// would clear in full before it starts, scan or not.
struct scan_home {
  struct scan_state *state = nullptr;
  ~scan_home() { std::free(state); }
};
thread_local scan_home home;

struct scan_state *thread_scan_state() {
  if (home.state == nullptr) home.state = static_cast<struct scan_state *>(std::calloc(1, sizeof *home.state));
  return home.state;
}

// The stream's one scan, from the cursor's place, with the input and counts
// put back afterwards: on a sure result the record keeps its window and its
// stream end's counts and place.
void scan_stream(struct cursor *c) {
  struct zcheck *zc = c->check;
  struct mark start;
  mark_set(c, &start);

  const struct back_input in = {more, c};
  const struct scan_limit limit = {1U << zc->window_bits, go_on_scanning};
  struct scan_state *state = thread_scan_state();
  zc->scan = SCAN_UNSURE;
  if (state == nullptr) return; // the exact passes decide
  struct scan_result r;
  const int sure = window_scan(state, &in, &limit, &r);
  if (r.stopped) zc->scan = SCAN_UNTRIED;
  if (sure && smallest_window_bits(r.max_distance, WINDOW_NONE) <= 15) {
    zc->scan = SCAN_SURE;
    zc->scan_bits = smallest_window_bits(r.max_distance, WINDOW_NONE);
    zc->scan_produced = r.produced;
    zc->scan_piece = c->piece;
    zc->scan_consumed = c->nbytes - c->left - r.unused;
    count_in(zc, zc->scan_consumed - c->counted);
    zc->scan_compressed_digits = uarb_copy(zc->scan_compressed, zc->compressed_bytes, zc->compressed_digits);
    if (r.unused != 0) unread(zc->file, r.unused);
    file_getpos(zc->file, &zc->scan_end);
  }
  mark_return(c, &start);
  c->beyond = r.stopped;
}

// A pass answered by the scan: ZLIB_STREAM_END with the
// stream end's counts and the input after it, ZLIB_TOO_FAR_BACK where the
// failure's own counts are not wanted, or NO_ANSWER.
constexpr int NO_ANSWER = 4;

int scan_answer(struct cursor *c) {
  struct zcheck *zc = c->check;
  if (zc->scan == SCAN_UNTRIED) scan_stream(c);
  if (zc->scan != SCAN_SURE) return NO_ANSWER;
  if (zc->window_bits < zc->scan_bits) {
    if (zc->failure_counts) return NO_ANSWER;
    zc->rc = Z_DATA_ERROR;
    zc->z.msg = const_cast<char *>(too_far_back_message);
    return ZLIB_TOO_FAR_BACK;
  }
  zc->rc = Z_STREAM_END;
  zc->compressed_digits = uarb_copy(zc->compressed_bytes, zc->scan_compressed, zc->scan_compressed_digits);
  count_out(zc, zc->scan_produced);
  file_setpos(zc->file, &zc->scan_end);
  zc->state = 3;
  const std::uint32_t nbytes =
      zcheck_piece_length(zc, zc->scan_piece) - (zc->scan_piece == 0 ? zc->rewrite_offset : 0);
  zcheck_found(zc, nbytes, zc->scan_consumed);
  zcheck_cut(zc, zc->scan_piece);
  return ZLIB_STREAM_END;
}

} // namespace

int zcheck_run_blocks(struct zcheck *zc, const char **way) {
  struct cursor c;
  c.check = zc;
  c.piece = 0;
  c.nbytes = c.left = zcheck_piece_length(zc, 0) - zc->rewrite_offset;
  c.counted = 0;
  c.beyond = 0;
  *way = "one-byte";

  // CMF and FLG, one at a time through their repair; zcheck_advance counts them.
  while (zc->state < 2) {
    while (c.left == 0)
      if (!next_piece(&c)) return ZLIB_OK;
    const int rc = zcheck_advance(zc, 1);
    --c.left;
    ++c.counted;
    if (rc != ZLIB_OK) return rc;
  }
  // A preset dictionary fails within four bytes, at no cost the one-byte way.
  bool one_byte = (zc->header[1] & 0x20U) != 0;
  if (!one_byte && zc->window_bits < 15)
    one_byte = !zcheck_trust_blocks(zc->global, back_fixtures, back_fixture_count);
  if (one_byte || zc->global->back_check == BACK_DISTRUSTED) return zcheck_advance_rest(zc, c.piece, c.left);

  assert(zc->window_bits >= 8 && zc->window_bits <= 15);
  std::uint32_t unused = 0;
  int rc;
  // The scan decodes faster than inflate() even at 15 bits, where no trial
  // follows: its match copy moves eight bytes at a time.
  *way = "scan";
  rc = scan_answer(&c);
  if (rc != NO_ANSWER) return rc;
  if (zc->window_bits == 15) {
    *way = "inflate";
    rc = inflate_blocks(&c, &unused);
  } else {
    *way = "inflateBack";
    rc = back_blocks(&c, &unused);
  }
  const std::uint32_t consumed = c.nbytes - c.left - unused;
  count_in(zc, consumed - c.counted);
  if (rc == ZLIB_STREAM_END) {
    zc->state = 3;
    // Leave the input after the last byte consumed, as the one-byte pass does.
    if (unused != 0) unread(zc->file, unused);
    zcheck_found(zc, c.nbytes, consumed);
    zcheck_cut(zc, c.piece);
  }
  return rc;
}

} // namespace chunkmend
