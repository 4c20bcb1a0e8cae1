/*
 * Keeps the record of one zlib stream check from setup to its summary. zcheck_init ties the record
 * to its file and creates the inflater, zcheck_reset readies both for another window, and
 * zcheck_end turns the verdict in file_bits, ok_bits and cksum into repair counts, messages and a
 * summary before zcheck_release frees everything. Passes run between these calls and leave their
 * counts and return code in the same record. A check that was cut short goes straight to
 * zcheck_release.
 */
#include "zcheck/stream_check.h"

#include <cassert>

#include "io/file.h"
#include "io/file_report.h"
#include "report/json.h"
#include "report/stream_messages.h"
#include "run/global.h"
#include "run/scrub.h"

namespace chunkmend {

int zcheck_init(struct zcheck *zc, struct file *file, const struct stream_place *stream, int window_bits) {
  assert(stream->count >= 1 && stream->offset <= stream->lengths[0]);
  scrub(zc, sizeof *zc);
  zc->life = RECORD_LIVE;
  zc->file = file;
  zc->global = file->global;
  zc->chunk_type = stream->chunk_type;
  zc->chunk_offset = stream->chunk_offset;
  zc->lengths = stream->lengths;
  zc->count = stream->count;
  zc->last_length = stream->lengths[stream->count - 1];
  zc->rewrite_offset = stream->offset;
  zc->z.next_in = Z_NULL;
  zc->z.avail_in = 0;
  // The state and window come back for the next stream, file after file.
  zc->z.zalloc = block_zalloc;
  zc->z.zfree = block_zfree;
  zc->z.opaque = &file->global->blocks;
  // Stays -1 until inflateInit2 succeeds, which tells zcheck_release whether there is an inflater
  // to end.
  zc->state = -1;
  zc->window_bits = window_bits;
  zc->compressed_digits = 0;
  zc->uncompressed_digits = 0;
  // 16 is one more than the largest window, 15, and so serves as "none yet" for both fields.
  zc->file_bits = 16;
  zc->ok_bits = 16;
  zc->cksum = 0;
  zc->failure_counts = 1;
  zc->scan = 0; // untried (block_pass.h)
  // A check that never sees a header byte prints the FLEVEL word of zero.
  zc->header[0] = 0;
  zc->header[1] = 0;
  // Registered before the inflater exists, so that the record can be found and released from the
  // moment it may own memory.
  file->check = zc;
  // Window bits 0: the inflater takes the window from the CMF byte it is fed.
  zc->rc = inflateInit2(&zc->z, 0);
  if (zc->rc != Z_OK) {
    zcheck_message(zc, 1);
    return 0;
  }
  zc->state = 0;
  return 1;
}

// Clears only what belongs to a single pass. The verdict (ok_bits, cksum, found) and the cut in
// count and last_length carry over, so a later pass reads no further than the stream end already
// found. The input is not moved; the caller must bring it back to the CMF byte.
int zcheck_reset(struct zcheck *zc, int window_bits) {
  assert(zc->state >= 0);
  zc->z.next_in = Z_NULL;
  zc->z.avail_in = 0;
  zc->z.next_out = Z_NULL;
  zc->z.avail_out = 0;
  zc->window_bits = window_bits;
  zc->compressed_digits = 0;
  zc->uncompressed_digits = 0;
  zc->state = 0;
  zc->rc = inflateReset2(&zc->z, 0);
  if (zc->rc != Z_OK) {
    zcheck_message(zc, 1);
    return 0;
  }
  return 1;
}

const char *zcheck_flevel(const struct zcheck *zc) { return stream_level(zc->header[1]); }

const char *zcheck_rc_name(const struct zcheck *zc) {
  switch (zc->rc) {
    case Z_OK: return "Z_OK";
    case Z_STREAM_END: return "Z_STREAM_END";
    case Z_NEED_DICT: return "Z_NEED_DICT";
    case Z_ERRNO: return "Z_ERRNO";
    case Z_STREAM_ERROR: return "Z_STREAM_ERROR";
    case Z_DATA_ERROR: return "Z_DATA_ERROR";
    case Z_MEM_ERROR: return "Z_MEM_ERROR";
    case Z_BUF_ERROR: return "Z_BUF_ERROR";
    case Z_VERSION_ERROR: return "Z_VERSION_ERROR";
    default: return "Z_*INVALID_RC*";
  }
}

void zcheck_message(struct zcheck *zc, int unexpected) {
  if (!zc->global->settings.errors) return;
  report_zlib_error(zc->global->json_file, zc->file->file_name, zc->chunk_type, unexpected, zc->rc,
                    zcheck_rc_name(zc), zc->z.msg);
}

namespace {

const char *reason_of(const struct zcheck *zc) { return stream_reason(zc->file_bits, zc->ok_bits, zc->cksum); }

// The low 64 bits of a count, and the bits above them.
std::uint64_t count_low(uarbc num, int digits) {
  std::uint64_t n = 0;
  // Digits are 16 bits wide, lowest first, so folding starts at the top: {5, 1} gives 1 * 65536 +
  // 5 = 65541. No digits give 0, and a fifth is left to count_high.
  for (int i = (digits < 4 ? digits : 4) - 1; i >= 0; --i) n = (n << 16) | num[i];
  return n;
}
std::uint16_t count_high(uarbc num, int digits) { return digits > 4 ? num[4] : 0; }

void summary(struct zcheck *zc) {
  struct json_stream_fields s;
  s.type = zc->chunk_type;
  s.reason = reason_of(zc);
  s.level = zcheck_flevel(zc);
  s.file_bits = zc->file_bits;
  s.ok_bits = zc->ok_bits;
  // These are the counts of the last pass run, which need not be the one whose counts are in
  // found.
  s.compressed = count_low(zc->compressed_bytes, zc->compressed_digits);
  s.compressed_high = count_high(zc->compressed_bytes, zc->compressed_digits);
  s.uncompressed = count_low(zc->uncompressed_bytes, zc->uncompressed_digits);
  s.uncompressed_high = count_high(zc->uncompressed_bytes, zc->uncompressed_digits);
  s.zlib_rc = zcheck_rc_name(zc);
  s.message = zc->z.msg != nullptr ? zc->z.msg : no_zlib_message;
  if (zc->global->json_file != nullptr) json_stream(zc->global->json_file, &s);
  else if (zc->global->settings.quiet == 0) report_stream_line(&s, zc->file->file_name);
}

// With --errors: why the copy rewrites the stream's header, and the window.
void header_message(struct zcheck *zc) {
  if (!zc->global->settings.errors) return;
  char text[112];
  stream_header_text(text, sizeof text, zc->file_bits, zc->ok_bits, zc->cksum);
  type_message(zc->file, zc->chunk_type, text);
}

void header_finding(struct zcheck *zc) {
  json_finding(zc->global->json_file, "header", zc->chunk_type, zc->chunk_offset, reason_of(zc),
               "window_bits_from", zc->file_bits, "window_bits_to", zc->ok_bits);
}

} // namespace

void zcheck_end(struct zcheck *zc) {
  if (zc->life != RECORD_LIVE) return;
  if (zc->ok_bits < 16) {
    // The copy rewrites the header whenever the window settled on differs
    // from the declared one or the check value was wrong.
    struct findings *found = &zc->file->found;
    // A window of 15 bits that could be 13 counts as smaller_window, one of 10 that needs 15 as
    // too_far_back. A wrong check value may come on top, yet zlib_fixed rises by one per stream,
    // as there is one header to rewrite.
    if (zc->cksum) ++found->zlib_check;
    if (zc->ok_bits > zc->file_bits) ++found->too_far_back;
    if (zc->ok_bits < zc->file_bits) ++found->smaller_window;
    if (zc->cksum || zc->ok_bits != zc->file_bits) {
      ++found->zlib_fixed;
      header_message(zc);
      header_finding(zc);
    }
  }
  // Must precede the release, which overwrites rc with inflateEnd's result and then scrubs the
  // whole record.
  summary(zc);
  zcheck_release(zc);
}

void zcheck_release(struct zcheck *zc) {
  if (zc->life != RECORD_LIVE) return;
  if (zc->state >= 0) {
    zc->rc = inflateEnd(&zc->z);
    if (zc->rc != Z_OK) zcheck_message(zc, 1);
  }
  if (zc->file->check == zc) zc->file->check = nullptr;
  // The scrub covers life as well, so the ended mark is set after it; that mark makes a second
  // release return at once.
  scrub(zc, sizeof *zc);
  zc->life = RECORD_ENDED;
}

} // namespace chunkmend
