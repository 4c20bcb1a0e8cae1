// The global record as the program sets it up, for the length of one test.
#ifndef TESTS_CHUNKMEND_RUN_GLOBAL_RECORD_H
#define TESTS_CHUNKMEND_RUN_GLOBAL_RECORD_H

#include "run/global.h"

namespace samples {

struct Global {
  struct chunkmend::global g;
  Global() { chunkmend::global_init(&g); }
  ~Global() { (void)chunkmend::global_end(&g); }
  Global(const Global &) = delete;
  Global &operator=(const Global &) = delete;
};

} // namespace samples

#endif
