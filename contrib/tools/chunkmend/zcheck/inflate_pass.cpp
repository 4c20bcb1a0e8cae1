#include "zcheck/inflate_pass.h"

#include <zlib.h>

#include <cassert>
#include <cstring>

#include "io/file.h"
#include "io/file_report.h"
#include "settings/global.h"
#include "zcheck/zlib_record.h"

namespace chunkmend {

namespace {

// The CMF byte: note the declared window and, when a window is being tried,
// declare that one instead.
std::uint8_t take_cmf(struct zlib *zlib, std::uint8_t byte) {
  zlib->file_bits = (byte >> 4) + 8;
  if (zlib->window_bits == 0) zlib->window_bits = zlib->file_bits;
  else if (zlib->window_bits != zlib->file_bits)
    byte = static_cast<std::uint8_t>((byte & 0x0F) + ((zlib->window_bits - 8) << 4));
  zlib->header[0] = byte;
  zlib->state = 1;
  return byte;
}

// The FLG byte always goes in with a correct check value; a wrong one in the
// file (CMF unchanged) is counted as a check value error.
std::uint8_t take_flg(struct zlib *zlib, std::uint8_t byte) {
  unsigned f = byte & 0xE0U;
  unsigned fcheck = 31 - ((zlib->header[0] * 256U + f) % 31);
  auto flg = static_cast<std::uint8_t>(f + fcheck);
  if (flg != byte) {
    if (zlib->file_bits == zlib->window_bits) zlib->cksum = 1;
    byte = flg;
  }
  zlib->header[1] = byte;
  zlib->state = 2;
  return byte;
}

// zlib reports a distance beyond the window only through this message.
bool too_far_back(const z_stream &z) {
  return z.msg != nullptr && std::strcmp(z.msg, "invalid distance too far back") == 0;
}

constexpr std::uint32_t FAST_IN_BLOCK = 4096;
constexpr uInt FAST_OUT_BLOCK = 32768;

// A stream end that improves on every earlier pass of the check makes its
// counts and header bytes the findings.
void record_stream_end(struct zlib *zlib, std::uint32_t nbytes, std::uint32_t in_bytes) {
  if (zlib->window_bits < zlib->ok_bits) {
    struct zlib_findings *found = &zlib->found;
    found->uncompressed_digits = uarb_copy(found->uncompressed_bytes, zlib->uncompressed_bytes, zlib->uncompressed_digits);
    found->compressed_digits = uarb_copy(found->compressed_bytes, zlib->compressed_bytes, zlib->compressed_digits);
    found->rewrite_buffer[0] = zlib->header[0];
    found->rewrite_buffer[1] = zlib->header[1];
    if (zlib->window_bits != zlib->file_bits || zlib->cksum) {
      found->rewrite_offset = zlib->rewrite_offset;
      found->rewrite_length = 2;
    } else {
      found->rewrite_offset = 0;
      found->rewrite_length = 0;
    }
    if (in_bytes < nbytes) type_message(zlib->file, zlib->chunk_type, "extra compressed data");
    zlib->extra_bytes = nbytes - in_bytes;
    zlib->ok_bits = zlib->window_bits;
  }
}

} // namespace

int zlib_advance(struct zlib *zlib, std::uint32_t nbytes) {
  assert(zlib->state >= 0);
  int endrc = ZLIB_OK;
  std::uint32_t in_bytes = 0;

  while (in_bytes < nbytes && endrc == ZLIB_OK) {
    std::uint8_t byte = reread_byte(zlib->file);
    if (zlib->state == 0) byte = take_cmf(zlib, byte);
    else if (zlib->state == 1) byte = take_flg(zlib, byte);

    Bytef in_slot = byte, out_slot;
    zlib->z.next_in = &in_slot;
    zlib->z.avail_in = 1;
    zlib->z.next_out = &out_slot;
    zlib->z.avail_out = 0;
    int flush = Z_NO_FLUSH;
    std::uint32_t out_bytes = 0;

    // The first call offers no output space; each later call exactly one byte,
    // so out_bytes counts what this input byte produced.
    while (endrc == ZLIB_OK) {
      zlib->rc = inflate(&zlib->z, flush);
      out_bytes -= zlib->z.avail_out;
      bool more_output = false;
      switch (zlib->rc) {
        case Z_OK:
          assert(zlib->z.avail_out == 0 || zlib->z.avail_in == 0);
          more_output = true;
          break;
        case Z_BUF_ERROR:
          if (zlib->z.avail_out == 0) more_output = true;
          else if (zlib->z.avail_in == 0) goto byte_done;
          else {
            zlib_message(zlib, 1);
            endrc = ZLIB_FATAL;
          }
          break;
        case Z_STREAM_END:
          zlib->state = 3;
          endrc = ZLIB_STREAM_END;
          break;
        case Z_DATA_ERROR:
          if (too_far_back(zlib->z)) {
            endrc = ZLIB_TOO_FAR_BACK;
            break;
          }
          zlib_message(zlib, 0);
          endrc = ZLIB_FATAL;
          break;
        default: // Z_NEED_DICT and anything else
          zlib_message(zlib, 0);
          endrc = ZLIB_FATAL;
          break;
      }
      if (more_output) {
        flush = Z_SYNC_FLUSH;
        zlib->z.next_out = &out_slot;
        zlib->z.avail_out = 1;
        ++out_bytes;
      }
    }
  byte_done:
    zlib->uncompressed_digits = uarb_add32(zlib->uncompressed_bytes, zlib->uncompressed_digits, out_bytes);
    assert(endrc != ZLIB_OK || zlib->z.avail_in == 0);
    if (zlib->z.avail_in == 0) ++in_bytes;
  }

  assert(in_bytes == nbytes || endrc != ZLIB_OK);
  zlib->compressed_digits = uarb_add32(zlib->compressed_bytes, zlib->compressed_digits, in_bytes);

  if (endrc == ZLIB_STREAM_END) record_stream_end(zlib, nbytes, in_bytes);
  return endrc;
}

// Exactly the results of the literal pass when it reaches the end of the
// stream, with far fewer inflate calls: input in blocks, output in blocks
// where a larger output block cannot hide a distance beyond the window. zlib
// rejects a distance only when it exceeds the bytes produced in the same
// call plus the window's fill, so a block is exact when the window is 15 bits
// (no deflate distance is longer) or while all output so far fits in the
// window; elsewhere each call produces one byte. Failures are not reported:
// the caller repeats a failed pass the literal way for exact counts and messages.
int zlib_advance_fast(struct zlib *zlib, std::uint32_t nbytes) {
  assert(zlib->state >= 0);
  int endrc = ZLIB_OK;
  std::uint32_t in_bytes = 0;
  Bytef in[FAST_IN_BLOCK];
  Bytef out[FAST_OUT_BLOCK];

  while (in_bytes < nbytes && endrc == ZLIB_OK) {
    std::uint32_t n;
    if (zlib->state < 2) {
      // The header bytes go in one at a time, through the same repair.
      in[0] = reread_byte(zlib->file);
      in[0] = zlib->state == 0 ? take_cmf(zlib, in[0]) : take_flg(zlib, in[0]);
      n = 1;
    } else {
      n = nbytes - in_bytes;
      if (n > FAST_IN_BLOCK) n = FAST_IN_BLOCK;
      reread_block(zlib->file, in, n);
    }
    zlib->z.next_in = in;
    zlib->z.avail_in = n;
    while (endrc == ZLIB_OK) {
      uInt room = FAST_OUT_BLOCK;
      if (zlib->window_bits < 15) {
        const uLong window = uLong{1} << zlib->window_bits;
        const uLong produced = zlib->z.total_out;
        room = produced >= window ? 1U : static_cast<uInt>(window - produced < room ? window - produced : room);
      }
      zlib->z.next_out = out;
      zlib->z.avail_out = room;
      zlib->rc = inflate(&zlib->z, Z_NO_FLUSH);
      const uInt made = room - zlib->z.avail_out;
      zlib->uncompressed_digits = uarb_add32(zlib->uncompressed_bytes, zlib->uncompressed_digits, made);
      switch (zlib->rc) {
        case Z_OK:
          if (zlib->z.avail_in == 0 && zlib->z.avail_out != 0) goto block_done;
          break;
        case Z_BUF_ERROR:
          if (zlib->z.avail_out == 0) break;
          if (zlib->z.avail_in == 0) goto block_done;
          endrc = ZLIB_FATAL;
          break;
        case Z_STREAM_END:
          zlib->state = 3;
          endrc = ZLIB_STREAM_END;
          break;
        case Z_DATA_ERROR:
          endrc = too_far_back(zlib->z) ? ZLIB_TOO_FAR_BACK : ZLIB_FATAL;
          break;
        default:
          endrc = ZLIB_FATAL;
          break;
      }
    }
  block_done:
    in_bytes += n - zlib->z.avail_in;
  }

  zlib->compressed_digits = uarb_add32(zlib->compressed_bytes, zlib->compressed_digits, in_bytes);
  if (endrc == ZLIB_STREAM_END) {
    // Leave the input where the literal pass would: after the last byte consumed.
    if (zlib->z.avail_in != 0) unread(zlib->file, zlib->z.avail_in);
    record_stream_end(zlib, nbytes, in_bytes);
  }
  return endrc;
}

namespace {

std::uint32_t piece_length(const struct zlib *zlib, std::uint32_t i) {
  return i + 1 == zlib->count ? zlib->last_length : zlib->lengths[i];
}

bool nonzero_length_after(const struct zlib *zlib, std::uint32_t index) {
  for (std::uint32_t i = index + 1; i < zlib->count; ++i)
    if (piece_length(zlib, i) != 0) return true;
  return false;
}

using advance_fn = int (*)(struct zlib *, std::uint32_t);

int run_pass(struct zlib *zlib, advance_fn advance) {
  zlib->extra_bytes = 0;
  assert(zlib->rewrite_offset == 0 || zlib->rewrite_offset < piece_length(zlib, 0));
  for (std::uint32_t i = 0; i < zlib->count; ++i) {
    if (i > 0) skip_12(zlib->file);
    const std::uint32_t length = piece_length(zlib, i);
    const std::uint32_t skipped = i == 0 ? zlib->rewrite_offset : 0;
    const int rc = advance(zlib, length - skipped);
    if (rc == ZLIB_OK) continue;
    if (rc == ZLIB_STREAM_END) {
      if (zlib->global->errors && zlib->extra_bytes == 0 && nonzero_length_after(zlib, i))
        type_message(zlib->file, zlib->chunk_type, "extra compressed data");
      zlib->count = i + 1;
      zlib->last_length = length - zlib->extra_bytes;
    }
    return rc;
  }
  return ZLIB_OK;
}

} // namespace

int zlib_run(struct zlib *zlib) {
  if (zlib->global->literal_passes) return run_pass(zlib, zlib_advance);
  std::fpos_t start;
  file_getpos(zlib->file, &start);
  const int window_bits = zlib->window_bits;
  int rc = run_pass(zlib, zlib_advance_fast);
  if (rc == ZLIB_STREAM_END) return rc;

  // A failed pass is rare: repeat it the literal way, whose counts, return
  // code and messages are the ones reported.
  if (!zlib_reset(zlib, window_bits)) return ZLIB_FATAL;
  file_setpos(zlib->file, &start);
  return run_pass(zlib, zlib_advance);
}

} // namespace chunkmend
