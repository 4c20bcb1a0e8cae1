/*
 * Runs one inflate pass over a zlib stream and records where it ends. zcheck_run starts the pass
 * and gives it to zcheck_advance_rest or the block decoder; zcheck_advance sends the first two
 * bytes through take_cmf and take_flg and the rest straight to inflate(). A stream end goes first
 * to zcheck_found, which keeps the findings, then to zcheck_cut, which shortens the record's
 * pieces. Each pass needs a fresh zcheck_init or zcheck_reset, and the input standing at the CMF
 * byte.
 */
#include "zcheck/inflate_pass.h"

#include <zlib.h>

#include <cassert>
#include <cstring>

#include "io/file.h"
#include "io/file_report.h"
#include "report/stream_messages.h"
#include "run/global.h"
#include "zcheck/block_pass.h"
#include "zcheck/stream_check.h"

namespace chunkmend {

namespace {

// The CMF byte: note the declared window and, when a window is being tried,
// declare that one instead.
std::uint8_t take_cmf(struct zcheck *zc, std::uint8_t byte) {
  // The high nibble plus 8 is the window size in bits: 0x78 gives 7 + 8 = 15. Trying 9 bits
  // instead turns that byte into 0x18, its low nibble untouched.
  zc->file_bits = (byte >> 4) + 8;
  if (zc->window_bits == 0) zc->window_bits = zc->file_bits;
  else if (zc->window_bits != zc->file_bits)
    byte = static_cast<std::uint8_t>((byte & 0x0F) + ((zc->window_bits - 8) << 4));
  zc->header[0] = byte;
  zc->state = 1;
  return byte;
}

// The FLG byte always goes in with a correct check value; a wrong one in the
// file (CMF unchanged) is counted as a check value error.
std::uint8_t take_flg(struct zcheck *zc, std::uint8_t byte) {
  // The top three bits stay and the low five are computed so that CMF * 256 + FLG is a multiple of
  // 31: after 0x78, 0x80 makes 30848, remainder 3, so 28 is added and FLG becomes 0x9C.
  unsigned f = byte & 0xE0U;
  unsigned fcheck = 31 - ((zc->header[0] * 256U + f) % 31);
  auto flg = static_cast<std::uint8_t>(f + fcheck);
  if (flg != byte) {
    // A substituted CMF upsets the check value by itself, so a mismatch counts against the file
    // only when its own window is in use.
    if (zc->file_bits == zc->window_bits) zc->cksum = 1;
    byte = flg;
  }
  zc->header[1] = byte;
  zc->state = 2;
  return byte;
}

} // namespace

bool too_far_back(const char *msg) { return msg != nullptr && std::strcmp(msg, too_far_back_message) == 0; }

int zcheck_failure(struct zcheck *zc, int unexpected) {
  if (zc->rc == Z_DATA_ERROR && too_far_back(zc->z.msg)) return ZLIB_TOO_FAR_BACK;
  zcheck_message(zc, unexpected);
  return ZLIB_FATAL;
}

int zcheck_inflate_result(struct zcheck *zc) {
  switch (zc->rc) {
    case Z_OK:
      return ZLIB_OK;
    case Z_STREAM_END:
      return ZLIB_STREAM_END;
    case Z_BUF_ERROR:
      if (zc->z.avail_out == 0 || zc->z.avail_in == 0) return ZLIB_OK;
      return zcheck_failure(zc, 1);
    default: // Z_DATA_ERROR, Z_NEED_DICT and anything else
      return zcheck_failure(zc, 0);
  }
}

void zcheck_found(struct zcheck *zc, std::uint32_t nbytes, std::uint32_t in_bytes) {
  // ok_bits starts at 16, above every real window, so the first stream end is taken; later ones
  // must need a smaller window to replace the findings.
  if (zc->window_bits < zc->ok_bits) {
    struct zcheck_findings *found = &zc->found;
    found->uncompressed_digits = uarb_copy(found->uncompressed_bytes, zc->uncompressed_bytes, zc->uncompressed_digits);
    found->compressed_digits = uarb_copy(found->compressed_bytes, zc->compressed_bytes, zc->compressed_digits);
    found->rewrite_buffer[0] = zc->header[0];
    found->rewrite_buffer[1] = zc->header[1];
    if (zc->window_bits != zc->file_bits || zc->cksum) {
      found->rewrite_offset = zc->rewrite_offset;
      found->rewrite_length = 2;
    } else {
      found->rewrite_offset = 0;
      found->rewrite_length = 0;
    }
    if (in_bytes < nbytes) type_message(zc->file, zc->chunk_type, extra_data_message);
    zc->extra_bytes = nbytes - in_bytes;
    zc->ok_bits = zc->window_bits;
  }
}

int zcheck_advance(struct zcheck *zc, std::uint32_t nbytes) {
  assert(zc->state >= 0);
  int endrc = ZLIB_OK;
  std::uint32_t in_bytes = 0;

  while (in_bytes < nbytes && endrc == ZLIB_OK) {
    std::uint8_t byte = reread_byte(zc->file);
    if (zc->state == 0) byte = take_cmf(zc, byte);
    else if (zc->state == 1) byte = take_flg(zc, byte);

    Bytef in_slot = byte, out_slot;
    zc->z.next_in = &in_slot;
    zc->z.avail_in = 1;
    zc->z.next_out = &out_slot;
    zc->z.avail_out = 0;
    int flush = Z_NO_FLUSH;
    std::uint32_t out_bytes = 0;

    // The first call offers no output space; each later call exactly one byte,
    // so out_bytes counts what this input byte produced.
    for (;;) {
      zc->rc = inflate(&zc->z, flush);
      // Each later call is counted as one byte beforehand and taken back here if its slot stayed
      // empty. A byte that yields three output bytes runs 0, 1, 2, 3, then a fourth slot comes
      // back unused and the count stays 3.
      out_bytes -= zc->z.avail_out;
      endrc = zcheck_inflate_result(zc);
      if (endrc == ZLIB_STREAM_END) zc->state = 3;
      if (endrc != ZLIB_OK) break;
      assert(zc->rc != Z_OK || zc->z.avail_out == 0 || zc->z.avail_in == 0);
      // Stalled with output space left: the byte is used up.
      if (zc->rc == Z_BUF_ERROR && zc->z.avail_out != 0) break;
      flush = Z_SYNC_FLUSH;
      zc->z.next_out = &out_slot;
      zc->z.avail_out = 1;
      ++out_bytes;
    }
    zc->uncompressed_digits = uarb_add32(zc->uncompressed_bytes, zc->uncompressed_digits, out_bytes);
    assert(endrc != ZLIB_OK || zc->z.avail_in == 0);
    if (zc->z.avail_in == 0) ++in_bytes;
  }

  assert(in_bytes == nbytes || endrc != ZLIB_OK);
  zc->compressed_digits = uarb_add32(zc->compressed_bytes, zc->compressed_digits, in_bytes);

  if (endrc == ZLIB_STREAM_END) zcheck_found(zc, nbytes, in_bytes);
  return endrc;
}

std::uint32_t zcheck_piece_length(const struct zcheck *zc, std::uint32_t i) {
  // The lengths array is read-only here, so a cut lives in last_length, which stands in for the
  // entry of the last piece in use.
  return i + 1 == zc->count ? zc->last_length : zc->lengths[i];
}

void zcheck_cut(struct zcheck *zc, std::uint32_t i) {
  // Read before count changes, since the lookup depends on it. With pieces of 8192, 8192 and 100
  // bytes and 92 left over in the second, count becomes 2 and last_length 8100.
  const std::uint32_t length = zcheck_piece_length(zc, i);
  if (zc->global->settings.errors && zc->extra_bytes == 0) {
    for (std::uint32_t k = i + 1; k < zc->count; ++k)
      if (zcheck_piece_length(zc, k) != 0) {
        type_message(zc->file, zc->chunk_type, extra_data_message);
        break;
      }
  }
  zc->count = i + 1;
  zc->last_length = length - zc->extra_bytes;
}

int zcheck_advance_rest(struct zcheck *zc, std::uint32_t piece, std::uint32_t left) {
  for (std::uint32_t i = piece;; ++i) {
    if (i > piece) {
      // Running out of pieces without a stream end is ZLIB_OK: the data stopped early, which is
      // for the caller to judge.
      if (i >= zc->count) return ZLIB_OK;
      skip_12(zc->file);
      left = zcheck_piece_length(zc, i);
    }
    const int rc = zcheck_advance(zc, left);
    if (rc == ZLIB_OK) continue;
    if (rc == ZLIB_STREAM_END) zcheck_cut(zc, i);
    return rc;
  }
}

int zcheck_run(struct zcheck *zc) {
  // zcheck_found sets this only for an improving window, but zcheck_cut subtracts it after every
  // stream end; a stale 92 would shorten an already cut piece again.
  zc->extra_bytes = 0;
  assert(zc->rewrite_offset == 0 || zc->rewrite_offset < zcheck_piece_length(zc, 0));
  const char *way = "one-byte";
  const int rc = zc->global->literal_passes
                     ? zcheck_advance_rest(zc, 0, zcheck_piece_length(zc, 0) - zc->rewrite_offset)
                     : zcheck_run_blocks(zc, &way);
  if (zc->global->settings.verbose >= 1) report_pass_line(zc->chunk_type, zc->window_bits, way);
  return rc;
}

} // namespace chunkmend
