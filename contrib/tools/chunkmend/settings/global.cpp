/*
 * Starts and ends the run record together with the list and cache inside it, using `life` to tell
 * whether there is anything to end.
 */
#include "settings/global.h"

#include "settings/scrub.h"

namespace chunkmend {

void global_init(struct global *global) {
  clear(global, sizeof *global);
  global->errors = 0;
  global->warnings = 0;
  global->quiet = 0;
  global->verbose = 0;
  global->idat_max = 0;
  global->optimize = 0;
  global->strip = STRIP_NONE;
  global->status_code = 0;
  // 0 is a valid descriptor, so -1 stands for none.
  global->copy_out_fd = -1;
  global->literal_passes = 0;
  global->results = 0;
  global->salvage = 0;
  global->keep_bits = 0;
  global->back_check = 0;
  IDAT_list_init(&global->idat_list_first);
  block_cache_init(&global->blocks);
  global->life = RECORD_LIVE;
}

int global_end(struct global *global) {
  if (global->life != RECORD_LIVE) return 0;
  IDAT_list_end(&global->idat_list_first);
  block_cache_end(&global->blocks);
  // Read before the record is cleared, since status_code lies inside it.
  int result = global->status_code;
  clear(global, sizeof *global);
  global->life = RECORD_ENDED;
  return result;
}

} // namespace chunkmend
