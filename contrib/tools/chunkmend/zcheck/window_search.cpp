#include "zcheck/window_search.h"

#include <cassert>

#include "io/file.h"
#include "io/file_report.h"
#include "report/stream_messages.h"
#include "run/global.h"
#include "zcheck/deflate_tables.h"
#include "zcheck/inflate_pass.h"
#include "zcheck/stream_check.h"

namespace chunkmend {

int max_window_bits(uarbc size, int digits) {
  // Past one digit the size is past every window.
  const std::uint64_t bytes = digits > 1 ? 65536U : digits == 1 ? size[0] : 0U;
  return smallest_window_bits(bytes, WINDOW_LARGEST);
}

namespace {

int fail(struct zcheck *zc) {
  zcheck_end(zc);
  return 0;
}

// Even the largest window fails.
int beyond_every_window(struct zcheck *zc) {
  if (zc->z.msg == nullptr) zc->z.msg = const_cast<char *>(too_far_back_message);
  zcheck_message(zc, 0);
  return fail(zc);
}

// The first pass and, when it is needed, the search: 1 with the record still
// live when the stream decodes, else 0 with the record ended.
int search(struct file *file, struct zcheck *zc) {
  std::fpos_t start;
  file_getpos(file, &start);

  int min_bits, max_bits;
  // A failure here always leads to a trial with another window.
  zc->failure_counts = 0;
  switch (zcheck_run(zc)) {
    case ZLIB_TOO_FAR_BACK:
      file->status_code |= TOO_FAR_BACK;
      // zlib refuses a header declaring more than 15 bits before any distance.
      assert(zc->window_bits <= 15);
      min_bits = zc->window_bits + 1;
      max_bits = 15;
      break;
    case ZLIB_STREAM_END:
      if (!file->global->settings.optimize && !zc->cksum) return 1;
      max_bits = max_window_bits(zc->uncompressed_bytes, zc->uncompressed_digits);
      if (zc->ok_bits < max_bits) max_bits = zc->ok_bits;
      min_bits = 8;
      break;
    case ZLIB_OK:
      // zlib keeps its message as a pointer to a constant string.
      zc->z.msg = const_cast<char *>(truncated_zlib_message);
      zcheck_message(zc, 0);
      return fail(zc);
    default:
      return fail(zc);
  }

  while (min_bits < max_bits || max_bits < zc->ok_bits) {
    int test_bits = (min_bits + max_bits) / 2;
    if (!zcheck_reset(zc, test_bits)) return fail(zc);
    file_setpos(file, &start);
    // Only a failure that ends the search is printed with its counts.
    zc->failure_counts = test_bits + 1 >= max_bits && max_bits >= zc->ok_bits;
    switch (zcheck_run(zc)) {
      case ZLIB_TOO_FAR_BACK:
        min_bits = test_bits + 1;
        if (min_bits > max_bits) {
          assert(test_bits == 15);
          return beyond_every_window(zc);
        }
        break;
      case ZLIB_STREAM_END:
        max_bits = test_bits;
        break;
      default:
        return fail(zc);
    }
  }
  assert(zc->ok_bits == max_bits);
  return 1;
}

} // namespace

int check_stream(struct zcheck *zc, struct file *file, const struct stream_place *stream,
               struct zcheck_findings *found) {
  if (!zcheck_init(zc, file, stream, 0)) return fail(zc);
  if (!search(file, zc)) return 0;
  *found = zc->found;
  found->count = zc->count;
  found->last_length = zc->last_length;
  zcheck_end(zc);
  return 1;
}

} // namespace chunkmend
