#include "zcheck/back_check.h"

#include <zlib.h>

#include <cassert>
#include <cstring>

#include "zcheck/back_inflate.h"
#include "zcheck/deflate_tables.h"
#include "zcheck/inflate_pass.h"

namespace chunkmend {

namespace {

constexpr const char *too_far = too_far_back_message;
constexpr const char *bad_check = incorrect_data_check_message;

} // namespace

// Counts from zlib 1.2.13's inflate() fed one byte in and one byte out per call.
const struct back_fixture back_fixtures[] = {
    // A match reaching before the first byte: too far back in any window.
    {1, 3, 2, 8, 0, 0, Z_DATA_ERROR, too_far, 3, 1, 0, 0, 0},
    // Valid only for a window one step larger.
    {300, 10, 257, 8, 0, 0, Z_DATA_ERROR, too_far, 303, 300, 0, 0, 0},
    {300, 10, 257, 9, 0, 0, Z_STREAM_END, nullptr, 308, 310, 0, 0, 0},
    {2100, 4, 2049, 11, 0, 0, Z_DATA_ERROR, too_far, 2104, 2100, 0, 0, 0},
    // The first distance beyond the window just past the window's size.
    {257, 3, 257, 8, 0, 0, Z_DATA_ERROR, too_far, 260, 257, 0, 0, 0},
    {4097, 3, 4097, 12, 0, 0, Z_DATA_ERROR, too_far, 4101, 4097, 0, 0, 0},
    // Exactly the window.
    {256, 3, 256, 8, 0, 0, Z_STREAM_END, nullptr, 264, 259, 0, 0, 0},
    // The trailer: wrong, and cut short.
    {300, 10, 257, 9, 1, 0, Z_DATA_ERROR, bad_check, 308, 310, 0, 0, 0},
    {300, 10, 257, 9, 0, 2, Z_BUF_ERROR, nullptr, 306, 310, 0, 0, 0},
    // The looser decoder one bit down: before the first byte; just past the
    // window above it, its own window partly and nearly full; and a stream
    // end.
    {1, 3, 2, 9, 0, 0, Z_DATA_ERROR, too_far, 3, 1, 1, 0, 0},
    {600, 10, 513, 9, 0, 0, Z_DATA_ERROR, too_far, 603, 600, 1, 0, 0},
    {767, 10, 513, 9, 0, 0, Z_DATA_ERROR, too_far, 770, 767, 1, 0, 0},
    {3000, 10, 2049, 11, 0, 0, Z_DATA_ERROR, too_far, 3004, 3000, 1, 0, 0},
    {600, 10, 200, 9, 0, 0, Z_STREAM_END, nullptr, 608, 610, 1, 0, 0},
    // Zeros, where a copy from the wrong place is the right bytes, with data
    // after the match so that the faster loop handles it: a decoder loose by
    // a window at 9 bits would end here.
    {1100, 258, 540, 9, 0, 0, Z_DATA_ERROR, too_far, 1103, 1100, 1, 400, 1},
};
const std::size_t back_fixture_count = sizeof back_fixtures / sizeof back_fixtures[0];

namespace {

// Deflate fields go least significant bit first, Huffman codes most
// significant bit first (RFC 1951, 3.1.1).
struct bits_out {
  std::uint8_t *out;
  std::size_t size;
  unsigned acc;
  int used;
};

void put_bit(struct bits_out *w, unsigned bit) {
  w->acc |= bit << w->used;
  if (++w->used == 8) {
    assert(w->size < BACK_FIXTURE_MAX);
    w->out[w->size++] = static_cast<std::uint8_t>(w->acc);
    w->acc = 0;
    w->used = 0;
  }
}

void put_field(struct bits_out *w, unsigned value, int count) {
  for (int i = 0; i < count; ++i) put_bit(w, (value >> i) & 1U);
}

void put_code(struct bits_out *w, unsigned code, int length) {
  for (int i = length - 1; i >= 0; --i) put_bit(w, (code >> i) & 1U);
}

void put_symbol(struct bits_out *w, unsigned v) {
  const deflate_code c = fixed_literal_code(v);
  put_code(w, c.code, static_cast<int>(c.length));
}

std::uint8_t literal(unsigned i) { return static_cast<std::uint8_t>((i * 37U + 11U) & 0x7FU); }

} // namespace

std::size_t back_fixture_bytes(const struct back_fixture *fixture, std::uint8_t *out) {
  struct bits_out w = {out, 0, 0, 0};
  uLong adler = adler32(0L, Z_NULL, 0);
  put_field(&w, 1, 1); // BFINAL
  put_field(&w, 1, 2); // fixed codes
  std::uint8_t history[1U << 15];
  unsigned produced = 0;
  for (unsigned i = 0; i < fixture->literals; ++i) {
    const std::uint8_t v = fixture->zeros ? 0 : literal(i);
    history[produced++ & 0x7FFFU] = v;
    put_symbol(&w, v);
  }
  int l = 28;
  while (deflate_length_base[l] > fixture->length) --l;
  put_symbol(&w, 257U + static_cast<unsigned>(l));
  put_field(&w, fixture->length - unsigned{deflate_length_base[l]}, deflate_length_extra[l]);
  int d = 29;
  while (deflate_distance_base[d] > fixture->distance) --d;
  put_code(&w, static_cast<unsigned>(d), FIXED_DISTANCE_BITS);
  put_field(&w, fixture->distance - unsigned{deflate_distance_base[d]}, deflate_distance_extra[d]);
  const bool copied = fixture->distance <= produced;
  for (unsigned i = 0; i < fixture->length && copied; ++i, ++produced)
    history[produced & 0x7FFFU] = history[(produced - fixture->distance) & 0x7FFFU];
  for (unsigned i = 0; i < fixture->after; ++i) {
    const std::uint8_t v = fixture->zeros ? 0 : literal(i + 7);
    history[produced++ & 0x7FFFU] = v;
    put_symbol(&w, v);
  }
  put_symbol(&w, 256);
  if (w.used != 0) put_field(&w, 0, 8 - w.used);

  // The trailer is that of the bytes the match would copy, where it can.
  assert(produced <= sizeof history);
  adler = adler32(adler, history, produced);
  if (fixture->bad_trailer) ++adler;
  for (int shift = 24; shift >= 0; shift -= 8) put_field(&w, (adler >> shift) & 0xFFU, 8);
  assert(fixture->cut <= w.size);
  return w.size - fixture->cut;
}

namespace {

struct memory_input {
  const std::uint8_t *bytes;
  std::uint32_t size;
};

std::uint32_t hand_all(void *desc, const std::uint8_t **bytes) {
  auto *m = static_cast<struct memory_input *>(desc);
  const std::uint32_t n = m->size;
  *bytes = m->bytes;
  m->size = 0;
  return n;
}

} // namespace

int back_self_check(const struct back_fixture *fixtures, std::size_t count) {
  std::uint8_t stream[BACK_FIXTURE_MAX];
  for (std::size_t i = 0; i < count; ++i) {
    const struct back_fixture *f = &fixtures[i];
    const auto size = static_cast<std::uint32_t>(back_fixture_bytes(f, stream));
    struct memory_input m = {stream, size};
    const struct back_input in = {hand_all, &m};
    struct back_outcome o;
    if (f->loose) {
      const int rc = back_inflate_loose(f->window_bits - 1, &in, &o);
      if (f->rc != Z_STREAM_END ? rc == Z_STREAM_END
                                : rc != Z_STREAM_END || size - o.unused != f->consumed || o.produced != f->produced)
        return 0;
      continue;
    }
    const int rc = back_inflate(f->window_bits, &in, &o);
    const bool same_msg = f->msg == nullptr ? o.msg == nullptr : o.msg != nullptr && std::strcmp(f->msg, o.msg) == 0;
    if (rc != f->rc || !same_msg || size - o.unused != f->consumed || o.produced != f->produced) return 0;
  }
  return 1;
}

} // namespace chunkmend
