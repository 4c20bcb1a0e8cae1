// Interruptions while an output is being written.
//
// SIGINT, SIGTERM, SIGHUP and SIGPIPE remove the temporary file of the output
// in progress and then end the program by the same signal, so the caller
// sees the usual 128 + signal status. SIGXFSZ is ignored: an output grown
// past the file size limit then fails as a write error, like a full disk.
// SIGKILL cannot be caught: a temporary file may then remain (its name is
// the output's followed by TEMP_SUFFIX and six characters).
#ifndef CHUNKMEND_IO_INTERRUPT_H
#define CHUNKMEND_IO_INTERRUPT_H

#include <signal.h>

namespace chunkmend {

constexpr char TEMP_SUFFIX[] = ".chunkmend-";

// The dispositions that interrupt_install replaced.
struct interrupt_saved {
  struct sigaction actions[5];
};

// Installs the handlers, except for a signal ignored on entry, which stays
// ignored (nohup); interrupt_restore puts the saved dispositions back.
void interrupt_install(struct interrupt_saved *saved);
void interrupt_restore(const struct interrupt_saved *saved);

// Blocks the handled signals around the creation of a temporary file, so
// that none can end the program between its creation and interrupt_guard.
// interrupt_resume puts back the mask that interrupt_hold saved in `old`.
void interrupt_hold(sigset_t *old);
void interrupt_resume(const sigset_t *old);

// The handler removes `temp_name` (copied into static storage; at most one
// name at a time) until interrupt_release. Returns 0 when it is too long to
// keep, and then guards nothing.
[[nodiscard]] int interrupt_guard(const char *temp_name);
void interrupt_release();

} // namespace chunkmend

#endif
