#include "zcheck/deflate_tail.h"

#include <zlib.h>

#include <cstdio>

#include "io/file.h"
#include "io/file_report.h"
#include "run/global.h"
#include "zcheck/back_inflate.h"
#include "zcheck/deflate_tables.h"
#include "zcheck/window_scan.h"
#include "zcheck/stream_check.h"

namespace chunkmend {

namespace {

constexpr std::uint32_t IN_BLOCK = 4096;

// The stream's pieces from its first byte, as many bytes as `limit` allows.
struct cursor {
  struct file *file;
  const struct stream_place *stream;
  std::fpos_t start;
  std::uint32_t piece;
  std::uint32_t left;   // of the piece, not yet read
  std::uint64_t limit;  // bytes still to hand over
  std::uint8_t buf[IN_BLOCK];
};

void skip(struct file *file, std::uint64_t count) {
  while (count > 0) {
    const std::uint32_t n = count > 0x40000000U ? 0x40000000U : static_cast<std::uint32_t>(count);
    if (!peek_skip(file, n)) stop(file, KIND_UNEXPECTED, "reskip");
    count -= n;
  }
}

// To byte `at` of the stream, with everything after it allowed.
void cursor_seek(struct cursor *c, std::uint64_t at) {
  file_setpos(c->file, &c->start);
  c->piece = 0;
  c->left = c->stream->lengths[0];
  c->limit = UINT64_MAX;
  while (at >= c->left && c->piece + 1 < c->stream->count) {
    at -= c->left;
    skip(c->file, std::uint64_t{c->left} + 12U);
    c->left = c->stream->lengths[++c->piece];
  }
  if (at > c->left) at = c->left;
  skip(c->file, at);
  c->left -= static_cast<std::uint32_t>(at);
}

std::uint32_t more(void *desc, const std::uint8_t **bytes) {
  auto *c = static_cast<struct cursor *>(desc);
  if (c->limit == 0) return 0;
  while (c->left == 0) {
    if (c->piece + 1 >= c->stream->count) return 0;
    skip_12(c->file);
    c->left = c->stream->lengths[++c->piece];
  }
  std::uint32_t n = c->left < IN_BLOCK ? c->left : IN_BLOCK;
  if (n > c->limit) n = static_cast<std::uint32_t>(c->limit);
  reread_block(c->file, c->buf, n);
  c->left -= n;
  c->limit -= n;
  *bytes = c->buf;
  return n;
}

int never_stop(void *) { return 1; }

// Huffman codes go into the stream first bit first: reversed.
constexpr deflate_code written(deflate_code c) {
  std::uint32_t r = 0;
  for (unsigned i = 0; i < c.length; ++i) r |= ((c.code >> i) & 1U) << (c.length - 1 - i);
  return {r, c.length};
}

// The fixed-Huffman codes of the fill and the block's end, as written.
constexpr deflate_code LITERAL_0 = written(fixed_literal_code(0));
constexpr deflate_code LENGTH_258 = written(fixed_literal_code(285));
constexpr deflate_code END_OF_BLOCK = written(fixed_literal_code(256));
constexpr deflate_code DISTANCE_1 = {0, FIXED_DISTANCE_BITS}; // distance code 0
// 3..10: symbols 257..264, which have no extra bits.
constexpr deflate_code length_code(unsigned length) { return written(fixed_literal_code(254U + length)); }
constexpr unsigned RUN = 258;

struct fill_plan {
  std::uint64_t runs;  // matches of 258
  std::uint64_t tens;  // matches of 10
  unsigned rest;       // 3..9: one match; 0..2: that many literals
};

// After the first literal, the other fill-1 zeros: no length needs extra bits.
fill_plan plan_fill(std::uint64_t fill) {
  const std::uint64_t after = fill > 0 ? fill - 1 : 0;
  const auto rem = static_cast<unsigned>(after % RUN);
  return fill_plan{after / RUN, rem / 10U, rem % 10U};
}

std::uint64_t fill_bits(std::uint64_t fill) {
  if (fill == 0) return 0;
  const fill_plan p = plan_fill(fill);
  const unsigned run = LENGTH_258.length + DISTANCE_1.length, ten = length_code(10).length + DISTANCE_1.length;
  const unsigned rest = p.rest >= 3 ? length_code(p.rest).length + DISTANCE_1.length : p.rest * LITERAL_0.length;
  return LITERAL_0.length + p.runs * run + p.tens * ten + rest;
}

// The Adler-32 after `count` more zero bytes: the sum of bytes stays, the
// sum of sums grows by it once per byte.
std::uint32_t adler_zeros(std::uint32_t adler, std::uint64_t count) {
  const std::uint64_t a = adler & 0xFFFFU, b = adler >> 16;
  return static_cast<std::uint32_t>(((b + (count % 65521U) * a) % 65521U) << 16 | a);
}

// What the writer puts next; a step with a count (step_left) repeats.
//   PARTIAL  the kept bits and the open block's end code --closing_only--> PAD
//   STORED   the open stored block's missing bytes, zeros
//   HEADER   the fill block's header --no fill--> END
//   LITERAL  the fill's first zero, then RUNS, TENS, REST: matches at
//            distance 1 of 258, of 10, then one of 3..9 or up to 2 literals
//   END      the end-of-block code
//   PAD      to the next whole byte
//   ADLER    the four Adler-32 bytes --> DONE
enum { STEP_PARTIAL, STEP_STORED, STEP_HEADER, STEP_LITERAL, STEP_RUNS, STEP_TENS, STEP_REST, STEP_END, STEP_PAD,
       STEP_ADLER, STEP_DONE };

void put(struct deflate_tail *t, std::uint32_t bits, unsigned count) {
  t->acc |= std::uint64_t{bits} << t->acc_bits;
  t->acc_bits += count;
}

void put_code(struct deflate_tail *t, deflate_code c) { put(t, c.code, c.length); }

// The next item of the tail into the bit buffer; at most 32 bits.
void refill(struct deflate_tail *t) {
  const fill_plan p = plan_fill(t->fill);
  switch (t->step) {
    case STEP_PARTIAL:
      put(t, t->partial, t->partial_bits);
      put(t, t->end_code, t->end_bits);
      t->step = t->closing_only ? STEP_PAD : STEP_STORED;
      t->step_left = t->stored_left;
      return;
    case STEP_STORED:
      if (t->step_left > 0) {
        --t->step_left;
        put(t, 0, 8);
        return;
      }
      t->step = STEP_HEADER;
      return;
    case STEP_HEADER:
      put(t, 3, 3); // BFINAL 1, BTYPE 01: fixed codes
      t->step = t->fill > 0 ? STEP_LITERAL : STEP_END;
      return;
    case STEP_LITERAL:
      put_code(t, LITERAL_0);
      t->step = STEP_RUNS;
      t->step_left = p.runs;
      return;
    case STEP_RUNS:
      if (t->step_left > 0) {
        --t->step_left;
        put_code(t, LENGTH_258);
        put_code(t, DISTANCE_1);
        return;
      }
      t->step = STEP_TENS;
      t->step_left = p.tens;
      return;
    case STEP_TENS:
      if (t->step_left > 0) {
        --t->step_left;
        put_code(t, length_code(10));
        put_code(t, DISTANCE_1);
        return;
      }
      t->step = STEP_REST;
      t->step_left = p.rest >= 3 ? 1 : p.rest;
      return;
    case STEP_REST:
      if (t->step_left > 0) {
        --t->step_left;
        if (p.rest >= 3) {
          put_code(t, length_code(p.rest));
          put_code(t, DISTANCE_1);
        } else {
          put_code(t, LITERAL_0);
        }
        return;
      }
      t->step = STEP_END;
      return;
    case STEP_END:
      put_code(t, END_OF_BLOCK);
      t->step = STEP_PAD;
      return;
    case STEP_PAD:
      t->acc_bits = (t->acc_bits + 7U) & ~7U;
      t->step = STEP_ADLER;
      t->step_left = 4;
      return;
    case STEP_ADLER:
      if (t->step_left > 0) {
        --t->step_left;
        put(t, (t->adler >> (8 * t->step_left)) & 0xFFU, 8);
        return;
      }
      t->step = STEP_DONE;
      return;
    default:
      return;
  }
}

} // namespace

void tail_write(struct deflate_tail *t, std::uint8_t *bytes, std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i) {
    while (t->acc_bits < 8 && t->step != STEP_DONE) refill(t);
    bytes[i] = static_cast<std::uint8_t>(t->acc);
    t->acc >>= 8;
    t->acc_bits = t->acc_bits >= 8 ? t->acc_bits - 8 : 0;
    ++t->written;
  }
}

namespace {

// The writer at the start of the bytes after keep_bytes.
void writer_start(struct deflate_tail *t) {
  t->written = 0;
  t->acc = 0;
  t->acc_bits = 0;
  t->step = STEP_PARTIAL;
  t->step_left = 0;
}

// The stream's next byte at the cursor; -1 when there is none.
int next_stream_byte(struct cursor *c) {
  const std::uint8_t *p;
  c->limit = 1;
  const int byte = more(c, &p) == 1 ? *p : -1;
  c->limit = UINT64_MAX;
  return byte;
}

// CMF and FLG as the stream has them; 0 when they are not there or cannot
// serve: a preset dictionary cannot be had, and CM must be deflate.
bool read_header(struct cursor *c, std::uint8_t header[2]) {
  for (int i = 0; i < 2; ++i) {
    const int byte = next_stream_byte(c);
    if (byte < 0) return false;
    header[i] = static_cast<std::uint8_t>(byte);
  }
  return (header[0] & 0x0FU) == 8 && (header[0] >> 4) <= 7 && (header[1] & 0x20U) == 0;
}

// Where the kept data ends, after a scan that was not sure: inside a Huffman
// block, after its last whole code, with the block's end code to close it.
// 0 when the data does not decode alike again or the end code is not there.
bool find_cut(struct cursor *c, struct scan_state *work, struct scan_stop *s, struct deflate_tail *tail) {
  window_scan_stopped(work, s);
  tail->end_bits = 0;
  tail->end_code = 0;
  if (s->open == SCAN_OPEN_CODES) {
    cursor_seek(c, 2 + (work->data_bit >> 3));
    const struct back_input in = {more, c};
    if (!window_scan_resume(work, &in, s)) return false;
    window_scan_end_code(work, &tail->end_code, &tail->end_bits);
    if (tail->end_bits == 0) return false;
  }
  return s->max_distance <= 32768U;
}

// What the copy keeps and what it adds for an image of `image_bytes`.
void plan_output(struct deflate_tail *tail, const struct scan_stop *s, std::uint64_t image_bytes) {
  const std::uint64_t bit = 16U + s->bit;
  tail->keep_bytes = bit >> 3;
  tail->partial_bits = static_cast<unsigned>(bit & 7U);
  tail->produced = s->produced;
  tail->stored_left = s->open == SCAN_OPEN_STORED ? s->stored_left : 0;
  const std::uint64_t have = s->produced + tail->stored_left;
  tail->fill = image_bytes > have ? image_bytes - have : 0;
  tail->total = have + tail->fill;
  tail->adler = adler_zeros(s->adler, tail->stored_left + tail->fill);
  // The last block is whole and nothing is missing: only the trailer is new.
  tail->closing_only = s->open == SCAN_OPEN_NONE && s->final && tail->fill == 0;
}

// The copy's header: a right FCHECK, and a window that holds every distance kept.
void plan_header(struct deflate_tail *tail, const std::uint8_t header[2], std::uint32_t max_distance) {
  tail->header[0] = header[0];
  tail->header[1] = header[1];
  const int bits = smallest_window_bits(max_distance, WINDOW_NONE);
  if (bits > (header[0] >> 4) + 8) tail->header[0] = static_cast<std::uint8_t>(((bits - 8) << 4) | 8);
  if (tail->header[0] != header[0] || (header[0] * 256U + header[1]) % 31U != 0) {
    const unsigned flg = header[1] & 0xE0U;
    tail->header[1] = static_cast<std::uint8_t>(flg + (31U - (tail->header[0] * 256U + flg) % 31U) % 31U);
  }
  tail->header_changed = tail->header[0] != header[0] || tail->header[1] != header[1];
}

// The flip that clears the BFINAL bit of the block the kept data ends in;
// 0 when the file has no slot left for it. The stream starts at
// `start_offset` in the input.
bool clear_final(struct file *file, const struct stream_place *stream, std::uint64_t start_offset,
                 const struct scan_stop *s) {
  // File offset of the bit: the pieces lie 12 bytes apart.
  std::uint64_t at = (16U + s->block_bit) >> 3, offset = start_offset;
  for (std::uint32_t i = 0; i + 1 < stream->count && at >= stream->lengths[i]; ++i) {
    at -= stream->lengths[i];
    offset += std::uint64_t{stream->lengths[i]} + 12U;
  }
  return at >= 2 && file_add_flip(file, offset + at, static_cast<std::uint8_t>(1U << ((16U + s->block_bit) & 7U)));
}

// The kept bits of the byte the cut falls in, read with the flips applied.
bool read_partial(struct cursor *c, struct deflate_tail *tail) {
  tail->partial = 0;
  if (tail->partial_bits == 0) return true;
  cursor_seek(c, tail->keep_bytes);
  const int byte = next_stream_byte(c);
  if (byte < 0) return false;
  tail->partial = static_cast<std::uint8_t>(byte & ((1 << tail->partial_bits) - 1));
  return true;
}

// The bytes of the copy's stream after keep_bytes: the kept bits, the block
// left open closed, the fill block, the Adler-32.
std::uint64_t tail_size(const struct deflate_tail *tail) {
  std::uint64_t bits = tail->partial_bits + tail->end_bits;
  if (!tail->closing_only) bits += 8U * tail->stored_left + 3U + fill_bits(tail->fill) + END_OF_BLOCK.length;
  return (bits + 7U) / 8U + 4U;
}

} // namespace

int tail_find(struct file *file, const struct stream_place *stream, std::uint64_t image_bytes,
              struct scan_state *work, struct deflate_tail *tail) {
  struct cursor c;
  c.file = file;
  c.stream = stream;
  file_getpos(file, &c.start);
  const std::uint64_t start_offset = file_offset(file);
  cursor_seek(&c, 0);
  std::uint8_t header[2];
  if (!read_header(&c, header)) return TAIL_UNUSABLE;

  const struct back_input in = {more, &c};
  const struct scan_limit limit = {UINT32_MAX, never_stop};
  struct scan_result r;
  if (window_scan(work, &in, &limit, &r)) return TAIL_WHOLE;
  struct scan_stop s;
  if (!find_cut(&c, work, &s, tail)) return TAIL_UNUSABLE;

  plan_output(tail, &s, image_bytes);
  plan_header(tail, header, s.max_distance);
  // The flip first: the BFINAL bit may be one of the partial byte's.
  if (s.final && !tail->closing_only && !clear_final(file, stream, start_offset, &s)) return TAIL_UNUSABLE;
  if (!read_partial(&c, tail)) return TAIL_UNUSABLE;
  tail->size = tail_size(tail);
  writer_start(tail);
  return TAIL_CUT;
}

int tail_prove(struct file *file, const struct stream_place *stream, const struct deflate_tail *kept) {
  struct deflate_tail tail = *kept;
  writer_start(&tail);
  struct cursor c;
  c.file = file;
  c.stream = stream;
  file_getpos(file, &c.start);
  cursor_seek(&c, 0);
  c.limit = tail.keep_bytes;

  z_stream *z = &file->trial;
  z->zalloc = block_zalloc;
  z->zfree = block_zfree;
  z->opaque = &file->global->blocks;
  z->next_in = Z_NULL;
  z->avail_in = 0;
  if (inflateInit(z) != Z_OK) return 0;
  file->trial_live = 1;
  std::uint8_t out[32768];
  std::uint8_t made[IN_BLOCK];
  std::uint64_t done = 0;
  int rc = Z_OK;
  while (rc == Z_OK) {
    if (z->avail_in == 0) {
      const std::uint8_t *p;
      std::uint32_t n = more(&c, &p);
      if (n > 0) {
        if (done < 2) {
          // The header bytes as the copy has them.
          for (std::uint32_t i = 0; i < n; ++i) made[i] = done + i < 2 ? tail.header[done + i] : p[i];
          p = made;
        }
      } else if (tail.written < tail.size) {
        n = tail.size - tail.written < IN_BLOCK ? static_cast<std::uint32_t>(tail.size - tail.written) : IN_BLOCK;
        tail_write(&tail, made, n);
        p = made;
      } else {
        break;
      }
      done += n;
      z->next_in = const_cast<Bytef *>(p);
      z->avail_in = n;
    }
    z->next_out = out;
    z->avail_out = sizeof out;
    rc = inflate(z, Z_NO_FLUSH);
    if (rc == Z_BUF_ERROR && z->avail_in == 0) rc = Z_OK;
  }
  const bool ok = rc == Z_STREAM_END && z->avail_in == 0 && tail.written == tail.size && z->total_out == tail.total;
  (void)inflateEnd(z);
  file->trial_live = 0;
  return ok;
}

} // namespace chunkmend
