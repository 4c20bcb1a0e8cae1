/*
 * Brings the run record to life and ends it, passing the same step on to the IDAT list and block
 * cache it embeds. The `life` mark, set last in both functions, lets a second end return early.
 */
#include "run/global.h"

#include <cstdio>

#include "run/scrub.h"

namespace chunkmend {

void global_init(struct global *global) {
  scrub(global, sizeof *global);
  global->settings = file_settings{}; // every option off, no prefix or suffix
  global->status_code = 0;
  global->copy_out_fd = -1;
  global->out = stdout;
  global->err = stderr;
  global->literal_passes = 0;
  global->back_check = 0;
  global->spare_core = 0;
  global->beside_stood = 0;
  global->beside_dropped = 0;
  global->beside_taken = 0;
  global->json = 0;
  global->json_file = nullptr;
  IDAT_list_init(&global->idat_list_first);
  block_cache_init(&global->blocks);
  global->life = RECORD_LIVE;
}

int global_end(struct global *global) {
  if (global->life != RECORD_LIVE) return 0;
  // Both members still hold heap pointers, so they end before the scrub overwrites them; the
  // status is copied out for the same reason.
  IDAT_list_end(&global->idat_list_first);
  block_cache_end(&global->blocks);
  int result = global->status_code;
  scrub(global, sizeof *global);
  global->life = RECORD_ENDED;
  return result;
}

} // namespace chunkmend
