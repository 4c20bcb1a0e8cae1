#include "zcheck/inflate_pass.h"

#include <zlib.h>

#include <cassert>
#include <cstdio>
#include <cstring>

#include "io/file.h"
#include "io/file_report.h"
#include "report/report.h"
#include "settings/global.h"
#include "zcheck/block_pass.h"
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

} // namespace

bool too_far_back(const char *msg) { return msg != nullptr && std::strcmp(msg, too_far_back_message) == 0; }

int zlib_failure(struct zlib *zlib, int unexpected) {
  if (zlib->rc == Z_DATA_ERROR && too_far_back(zlib->z.msg)) return ZLIB_TOO_FAR_BACK;
  zlib_message(zlib, unexpected);
  return ZLIB_FATAL;
}

int zlib_inflate_result(struct zlib *zlib) {
  switch (zlib->rc) {
    case Z_OK:
      return ZLIB_OK;
    case Z_STREAM_END:
      return ZLIB_STREAM_END;
    case Z_BUF_ERROR:
      if (zlib->z.avail_out == 0 || zlib->z.avail_in == 0) return ZLIB_OK;
      return zlib_failure(zlib, 1);
    default: // Z_DATA_ERROR, Z_NEED_DICT and anything else
      return zlib_failure(zlib, 0);
  }
}

void zlib_found(struct zlib *zlib, std::uint32_t nbytes, std::uint32_t in_bytes) {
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
    for (;;) {
      zlib->rc = inflate(&zlib->z, flush);
      out_bytes -= zlib->z.avail_out;
      endrc = zlib_inflate_result(zlib);
      if (endrc == ZLIB_STREAM_END) zlib->state = 3;
      if (endrc != ZLIB_OK) break;
      assert(zlib->rc != Z_OK || zlib->z.avail_out == 0 || zlib->z.avail_in == 0);
      // Stalled with output space left: the byte is used up.
      if (zlib->rc == Z_BUF_ERROR && zlib->z.avail_out != 0) break;
      flush = Z_SYNC_FLUSH;
      zlib->z.next_out = &out_slot;
      zlib->z.avail_out = 1;
      ++out_bytes;
    }
    zlib->uncompressed_digits = uarb_add32(zlib->uncompressed_bytes, zlib->uncompressed_digits, out_bytes);
    assert(endrc != ZLIB_OK || zlib->z.avail_in == 0);
    if (zlib->z.avail_in == 0) ++in_bytes;
  }

  assert(in_bytes == nbytes || endrc != ZLIB_OK);
  zlib->compressed_digits = uarb_add32(zlib->compressed_bytes, zlib->compressed_digits, in_bytes);

  if (endrc == ZLIB_STREAM_END) zlib_found(zlib, nbytes, in_bytes);
  return endrc;
}

std::uint32_t zlib_piece_length(const struct zlib *zlib, std::uint32_t i) {
  return i + 1 == zlib->count ? zlib->last_length : zlib->lengths[i];
}

void zlib_cut(struct zlib *zlib, std::uint32_t i) {
  const std::uint32_t length = zlib_piece_length(zlib, i);
  if (zlib->global->settings.errors && zlib->extra_bytes == 0) {
    for (std::uint32_t k = i + 1; k < zlib->count; ++k)
      if (zlib_piece_length(zlib, k) != 0) {
        type_message(zlib->file, zlib->chunk_type, "extra compressed data");
        break;
      }
  }
  zlib->count = i + 1;
  zlib->last_length = length - zlib->extra_bytes;
}

int zlib_advance_rest(struct zlib *zlib, std::uint32_t piece, std::uint32_t left) {
  for (std::uint32_t i = piece;; ++i) {
    if (i > piece) {
      if (i >= zlib->count) return ZLIB_OK;
      skip_12(zlib->file);
      left = zlib_piece_length(zlib, i);
    }
    const int rc = zlib_advance(zlib, left);
    if (rc == ZLIB_OK) continue;
    if (rc == ZLIB_STREAM_END) zlib_cut(zlib, i);
    return rc;
  }
}

int zlib_run(struct zlib *zlib) {
  zlib->extra_bytes = 0;
  assert(zlib->rewrite_offset == 0 || zlib->rewrite_offset < zlib_piece_length(zlib, 0));
  const char *way = "one-byte";
  const int rc = zlib->global->literal_passes
                     ? zlib_advance_rest(zlib, 0, zlib_piece_length(zlib, 0) - zlib->rewrite_offset)
                     : zlib_run_blocks(zlib, &way);
  if (zlib->global->settings.verbose >= 1) {
    std::fputs(" PASS ", report_err());
    type_name(zlib->chunk_type, report_err());
    std::fprintf(report_err(), " %d %s\n", static_cast<int>(zlib->window_bits), way);
  }
  return rc;
}

} // namespace chunkmend
