/*
 * Keeps the record of one zlib stream check from setup to verdict and reports the outcome. A
 * record is set up once with an inflater, may be reset for further passes with another window, and
 * is then ended. Ending it counts the header faults in the owning file's findings, prints either a
 * JSON entry or a text line, and releases the inflater. The passes in between are expected to fill
 * in the window sizes, the check flag and the byte counts that the verdict is read from. Reports
 * have to come before the release, which overwrites the return code and wipes the record.
 */
#include "zcheck/zlib_record.h"

#include <cassert>
#include <cstdio>

#include "io/file.h"
#include "io/file_report.h"
#include "report/json.h"
#include "report/report.h"
#include "settings/global.h"
#include "settings/scrub.h"

namespace chunkmend {

int zlib_init(struct zlib *zlib, struct file *file, const struct zlib_stream *stream, int window_bits) {
  // A count of at least 1 is what makes both lengths[0] and lengths[count - 1] below valid reads.
  assert(stream->count >= 1 && stream->offset <= stream->lengths[0]);
  clear(zlib, sizeof *zlib);
  zlib->life = RECORD_LIVE;
  zlib->file = file;
  zlib->global = file->global;
  zlib->chunk_type = stream->chunk_type;
  zlib->chunk_offset = stream->chunk_offset;
  // Only the pointer is kept, so the caller's array must outlive the record.
  zlib->lengths = stream->lengths;
  zlib->count = stream->count;
  zlib->last_length = stream->lengths[stream->count - 1];
  zlib->rewrite_offset = stream->offset;
  zlib->z.next_in = Z_NULL;
  zlib->z.avail_in = 0;
  // The state and window come back for the next stream, file after file.
  zlib->z.zalloc = block_zalloc;
  zlib->z.zfree = block_zfree;
  zlib->z.opaque = &file->global->blocks;
  // Stays -1 if inflateInit2 fails, which tells zlib_release that there is no inflater to end.
  zlib->state = -1;
  zlib->window_bits = window_bits;
  zlib->compressed_digits = 0;
  zlib->uncompressed_digits = 0;
  zlib->file_bits = 16;
  zlib->ok_bits = 16;
  zlib->cksum = 0;
  zlib->failure_counts = 1;
  zlib->scan = 0; // untried (block_pass.h)
  // A check that never sees a header byte prints the FLEVEL word of zero.
  zlib->header[0] = 0;
  zlib->header[1] = 0;
  // Attached before the inflater exists, so a record whose setup failed is still live and still
  // needs zlib_release to detach it.
  file->zlib = zlib;
  // Window bits 0: the inflater takes the window from the CMF byte it is fed.
  zlib->rc = inflateInit2(&zlib->z, 0);
  if (zlib->rc != Z_OK) {
    zlib_message(zlib, 1);
    return 0;
  }
  zlib->state = 0;
  return 1;
}

// Starts another pass on the same inflater, keeping its allocations. The header bytes, file_bits,
// ok_bits and cksum are left alone, so what earlier passes found carries over; only the input,
// output and counts start afresh.
int zlib_reset(struct zlib *zlib, int window_bits) {
  assert(zlib->state >= 0);
  zlib->z.next_in = Z_NULL;
  zlib->z.avail_in = 0;
  zlib->z.next_out = Z_NULL;
  zlib->z.avail_out = 0;
  zlib->window_bits = window_bits;
  zlib->compressed_digits = 0;
  zlib->uncompressed_digits = 0;
  // Set before the reset is tried: even if that fails, the inflater still exists and zlib_release
  // must end it.
  zlib->state = 0;
  zlib->rc = inflateReset2(&zlib->z, 0);
  if (zlib->rc != Z_OK) {
    zlib_message(zlib, 1);
    return 0;
  }
  return 1;
}

const char *zlib_flevel(const struct zlib *zlib) {
  static const char *const words[4] = {"supfast", "stdfast", "default", "maximum"};
  // FLEVEL is the top two bits of FLG: 0x9C >> 6 is 2, giving "default". The mask keeps the index
  // within the four words.
  return words[(zlib->header[1] >> 6) & 3];
}

const char *zlib_rc(const struct zlib *zlib) {
  switch (zlib->rc) {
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

void zlib_message(struct zlib *zlib, int unexpected) {
  if (!zlib->global->settings.errors) return;
  char text[160];
  std::snprintf(text, sizeof text, "%szlib error: %d (%s) (%s)", unexpected ? "unexpected " : "", zlib->rc,
                zlib_rc(zlib), zlib->z.msg ? zlib->z.msg : "[no message]");
  report_type_line(zlib->file->file_name, zlib->chunk_type, "%s", text);
  json_message(zlib->global->json_file, KIND_ZLIB, zlib->chunk_type, text);
}

namespace {

// The order decides the word: a failed header check hides a window difference. With a good check,
// 13 declared and 15 needed gives TFB, 15 declared and 13 needed gives OPT, and ok_bits still at
// 16 means no window worked.
const char *reason_of(const struct zlib *zlib) {
  if (zlib->ok_bits >= 16) return "SKP";
  if (zlib->cksum) return "CHK";
  if (zlib->ok_bits > zlib->file_bits) return "TFB";
  return zlib->ok_bits == zlib->file_bits ? "OK" : "OPT";
}

// A count as a JSON number; one beyond 64 bits, which no file can hold, as
// the largest.
std::uint64_t count_of(uarbc num, int digits) {
  if (digits > 4) return UINT64_MAX;
  std::uint64_t n = 0;
  // Digits are 16 bits wide, least significant first: {2, 1} gives 1 * 65536 + 2 = 65538. No
  // digits gives 0.
  for (int i = digits - 1; i >= 0; --i) n = (n << 16) | num[i];
  return n;
}

void json_summary(struct zlib *zlib) {
  struct json_stream_fields s;
  s.type = zlib->chunk_type;
  s.reason = reason_of(zlib);
  s.level = zlib_flevel(zlib);
  s.file_bits = zlib->file_bits;
  s.ok_bits = zlib->ok_bits;
  s.compressed = count_of(zlib->compressed_bytes, zlib->compressed_digits);
  s.uncompressed = count_of(zlib->uncompressed_bytes, zlib->uncompressed_digits);
  s.zlib_rc = zlib_rc(zlib);
  s.message = zlib->z.msg ? zlib->z.msg : "[no message]";
  json_stream(zlib->global->json_file, &s);
}

void summary_line(struct zlib *zlib) {
  type_name(zlib->chunk_type, report_out());
  if (zlib->ok_bits < 16) {
    const char *reason;
    if (zlib->cksum) reason = "CHK";
    else if (zlib->ok_bits > zlib->file_bits) reason = "TFB";
    else if (zlib->ok_bits == zlib->file_bits) reason = "OK ";
    else reason = "OPT";
    std::fprintf(report_out(), " %s %s %d %d ", reason, zlib_flevel(zlib), zlib->file_bits, zlib->ok_bits);
    uarb_print(zlib->compressed_bytes, zlib->compressed_digits, report_out());
    std::putc(' ', report_out());
    uarb_print(zlib->uncompressed_bytes, zlib->uncompressed_digits, report_out());
  } else {
    // Without a working window, the zlib code and message take the places of the window found and
    // the uncompressed count.
    std::fprintf(report_out(), " SKP %s %d %s ", zlib_flevel(zlib), zlib->file_bits, zlib_rc(zlib));
    uarb_print(zlib->compressed_bytes, zlib->compressed_digits, report_out());
    std::putc(' ', report_out());
    emit_string(zlib->z.msg ? zlib->z.msg : "[no_message]", report_out());
  }
  std::putc(' ', report_out());
  emit_name(zlib->file->file_name, report_out());
  line_end(report_out());
}

// With --errors: why the copy rewrites the stream's header, and the window.
void header_message(struct zlib *zlib) {
  if (!zlib->global->settings.errors) return;
  const bool wider = zlib->ok_bits > zlib->file_bits;
  // Names both faults when both occurred, unlike the one-word reason. The last case relies on
  // zlib_end calling this only for a bad check or a changed window, which leaves just a smaller
  // window.
  const char *why = wider && zlib->cksum ? "zlib distance too far back, header check value wrong"
                    : wider               ? "zlib distance too far back"
                    : zlib->cksum         ? "zlib header check value wrong"
                                          : "zlib window larger than needed";
  char text[112];
  std::snprintf(text, sizeof text, "%s: header rewritten, window bits %d to %d", why,
                static_cast<int>(zlib->file_bits), static_cast<int>(zlib->ok_bits));
  type_message(zlib->file, zlib->chunk_type, text);
}

void header_finding(struct zlib *zlib) {
  json_finding(zlib->global->json_file, "header", zlib->chunk_type, zlib->chunk_offset, reason_of(zlib),
               "window_bits_from", zlib->file_bits, "window_bits_to", zlib->ok_bits);
}

} // namespace

void zlib_end(struct zlib *zlib) {
  if (zlib->life != RECORD_LIVE) return;
  if (zlib->ok_bits < 16) {
    // The copy rewrites the header whenever the window settled on differs
    // from the declared one or the check value was wrong.
    struct findings *found = &zlib->file->found;
    // These counters can overlap: a bad check together with a window that is too small raises
    // both, but zlib_fixed goes up once per stream.
    if (zlib->cksum) ++found->zlib_check;
    if (zlib->ok_bits > zlib->file_bits) ++found->too_far_back;
    if (zlib->ok_bits < zlib->file_bits) ++found->smaller_window;
    if (zlib->cksum || zlib->ok_bits != zlib->file_bits) {
      ++found->zlib_fixed;
      header_message(zlib);
      header_finding(zlib);
    }
  }
  if (zlib->global->json_file != nullptr) json_summary(zlib);
  else if (zlib->global->settings.quiet == 0) summary_line(zlib);
  zlib_release(zlib);
}

void zlib_release(struct zlib *zlib) {
  if (zlib->life != RECORD_LIVE) return;
  if (zlib->state >= 0) {
    zlib->rc = inflateEnd(&zlib->z);
    if (zlib->rc != Z_OK) zlib_message(zlib, 1);
  }
  // Another record may have been attached to the file since, and its pointer must survive.
  if (zlib->file->zlib == zlib) zlib->file->zlib = nullptr;
  clear(zlib, sizeof *zlib);
  // Written after the wipe, which covers this field too; it turns a second zlib_end or
  // zlib_release into a no-op.
  zlib->life = RECORD_ENDED;
}

} // namespace chunkmend
