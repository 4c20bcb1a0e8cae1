#include "zcheck/window_search.h"

#include <cassert>

#include "io/file.h"
#include "io/file_report.h"
#include "settings/global.h"
#include "zcheck/deflate_tables.h"
#include "zcheck/inflate_pass.h"
#include "zcheck/zlib_record.h"

namespace chunkmend {

int max_window_bits(uarbc size, int digits) {
  // Past one digit the size is past every window.
  const std::uint64_t bytes = digits > 1 ? 65536U : digits == 1 ? size[0] : 0U;
  return smallest_window_bits(bytes, WINDOW_LARGEST);
}

namespace {

// zlib keeps its message as a pointer to a constant string.
char truncated_message[] = "[truncated]";

int fail(struct zlib *zlib) {
  zlib_end(zlib);
  return 0;
}

// Even the largest window fails.
int beyond_every_window(struct zlib *zlib) {
  if (zlib->z.msg == nullptr) zlib->z.msg = const_cast<char *>(too_far_back_message);
  zlib_message(zlib, 0);
  return fail(zlib);
}

// The first pass and, when it is needed, the search: 1 with the record still
// live when the stream decodes, else 0 with the record ended.
int search(struct file *file, struct zlib *zlib) {
  std::fpos_t start;
  file_getpos(file, &start);

  int min_bits, max_bits;
  // A failure here always leads to a trial with another window.
  zlib->failure_counts = 0;
  switch (zlib_run(zlib)) {
    case ZLIB_TOO_FAR_BACK:
      file->status_code |= TOO_FAR_BACK;
      // zlib refuses a header declaring more than 15 bits before any distance.
      assert(zlib->window_bits <= 15);
      min_bits = zlib->window_bits + 1;
      max_bits = 15;
      break;
    case ZLIB_STREAM_END:
      if (!file->global->settings.optimize && !zlib->cksum) return 1;
      max_bits = max_window_bits(zlib->uncompressed_bytes, zlib->uncompressed_digits);
      if (zlib->ok_bits < max_bits) max_bits = zlib->ok_bits;
      min_bits = 8;
      break;
    case ZLIB_OK:
      zlib->z.msg = truncated_message;
      zlib_message(zlib, 0);
      return fail(zlib);
    default:
      return fail(zlib);
  }

  while (min_bits < max_bits || max_bits < zlib->ok_bits) {
    int test_bits = (min_bits + max_bits) / 2;
    if (!zlib_reset(zlib, test_bits)) return fail(zlib);
    file_setpos(file, &start);
    // Only a failure that ends the search is printed with its counts.
    zlib->failure_counts = test_bits + 1 >= max_bits && max_bits >= zlib->ok_bits;
    switch (zlib_run(zlib)) {
      case ZLIB_TOO_FAR_BACK:
        min_bits = test_bits + 1;
        if (min_bits > max_bits) {
          assert(test_bits == 15);
          return beyond_every_window(zlib);
        }
        break;
      case ZLIB_STREAM_END:
        max_bits = test_bits;
        break;
      default:
        return fail(zlib);
    }
  }
  assert(zlib->ok_bits == max_bits);
  return 1;
}

} // namespace

int zlib_check(struct zlib *zlib, struct file *file, const struct zlib_stream *stream,
               struct zlib_findings *found) {
  if (!zlib_init(zlib, file, stream, 0)) return fail(zlib);
  if (!search(file, zlib)) return 0;
  *found = zlib->found;
  found->count = zlib->count;
  found->last_length = zlib->last_length;
  zlib_end(zlib);
  return 1;
}

} // namespace chunkmend
