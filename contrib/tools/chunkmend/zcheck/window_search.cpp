#include "zcheck/window_search.h"

#include <cassert>

#include "settings/global.h"
#include "report/report.h"
#include "png/chunk.h"
#include "io/file.h"
#include "zcheck/inflate_pass.h"
#include "zcheck/zlib_record.h"

namespace chunkmend {

int max_window_bits(uarbc size, int digits) {
  if (digits > 1) return 15;
  unsigned s = digits == 1 ? size[0] : 0U;
  if (s > 16384) return 15;
  int bits = 8;
  while ((1U << bits) < s) ++bits; // smallest window holding s bytes
  return bits;
}

namespace {

// zlib keeps its message as a pointer to a constant string.
char truncated_message[] = "[truncated]";
char too_far_back_message[] = "invalid distance too far back";

int fail(struct zlib *zlib) {
  zlib_end(zlib);
  return 0;
}

// Even the largest window fails.
int too_far_back(struct zlib *zlib) {
  if (zlib->z.msg == nullptr) zlib->z.msg = too_far_back_message;
  zlib_message(zlib, 0);
  return fail(zlib);
}

} // namespace

int zlib_check(struct file *file, std::uint32_t offset) {
  std::fpos_t start;
  file_getpos(file, &start);
  struct zlib zlib;
  if (!zlib_init(&zlib, file->idat, file->chunk, 0, offset)) return fail(&zlib);

  int min_bits, max_bits;
  switch (zlib_run(&zlib)) {
    case ZLIB_TOO_FAR_BACK:
      file->status_code |= TOO_FAR_BACK;
      // A header declaring more than 15 bits: no trial goes above 15.
      if (zlib.window_bits > 15) return too_far_back(&zlib);
      min_bits = zlib.window_bits + 1;
      max_bits = 15;
      break;
    case ZLIB_STREAM_END:
      if (!file->global->optimize && !zlib.cksum) {
        zlib_end(&zlib);
        return 1;
      }
      max_bits = max_window_bits(zlib.uncompressed_bytes, zlib.uncompressed_digits);
      if (zlib.ok_bits < max_bits) max_bits = zlib.ok_bits;
      min_bits = 8;
      if (zlib.cksum) chunk_message(zlib.chunk, "zlib checkum");
      break;
    case ZLIB_OK:
      zlib.z.msg = truncated_message;
      zlib_message(&zlib, 0);
      return fail(&zlib);
    default:
      return fail(&zlib);
  }

  while (min_bits < max_bits || max_bits < zlib.ok_bits) {
    int test_bits = (min_bits + max_bits) / 2;
    if (!zlib_reset(&zlib, test_bits)) return fail(&zlib);
    file_setpos(file, &start);
    switch (zlib_run(&zlib)) {
      case ZLIB_TOO_FAR_BACK:
        min_bits = test_bits + 1;
        if (min_bits > max_bits) {
          assert(test_bits == 15);
          return too_far_back(&zlib);
        }
        break;
      case ZLIB_STREAM_END:
        max_bits = test_bits;
        break;
      default:
        return fail(&zlib);
    }
  }
  assert(zlib.ok_bits == max_bits);
  zlib_end(&zlib);
  return 1;
}

} // namespace chunkmend
