#include "io/interrupt.h"

#include <unistd.h>

#include <cstring>

namespace chunkmend {

namespace {

constexpr int handled[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGXFSZ};
constexpr int ENDING = 4; // the first four end the program; SIGXFSZ is ignored

// The one piece of program-wide state the handler can reach: a signal
// handler has no record to hang it from.
char guarded_name[4096];
volatile sig_atomic_t guarded = 0;

// Async-signal-safe only: unlink, sigaction, sigprocmask, raise.
void on_signal(int sig) {
  if (guarded) unlink(guarded_name);
  struct sigaction dfl;
  std::memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
}

sigset_t ending_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int i = 0; i < ENDING; ++i) sigaddset(&set, handled[i]);
  return set;
}

} // namespace

void interrupt_install(struct interrupt_saved *saved) {
  for (int i = 0; i < 5; ++i) {
    sigaction(handled[i], nullptr, &saved->actions[i]);
    // A signal ignored on entry stays ignored (nohup, a background job).
    if (saved->actions[i].sa_handler == SIG_IGN) continue;
    struct sigaction act;
    std::memset(&act, 0, sizeof act);
    act.sa_handler = i < ENDING ? on_signal : SIG_IGN;
    // Every handled signal is blocked while one is handled, so a second one
    // cannot cut the removal short.
    act.sa_mask = ending_set();
    sigaction(handled[i], &act, nullptr);
  }
}

void interrupt_restore(const struct interrupt_saved *saved) {
  for (int i = 0; i < 5; ++i) sigaction(handled[i], &saved->actions[i], nullptr);
}

void interrupt_hold(sigset_t *old) {
  sigset_t set = ending_set();
  sigprocmask(SIG_BLOCK, &set, old);
}

void interrupt_resume(const sigset_t *old) { sigprocmask(SIG_SETMASK, old, nullptr); }

int interrupt_guard(const char *temp_name) {
  guarded = 0;
  std::size_t n = std::strlen(temp_name);
  if (n >= sizeof guarded_name) return 0;
  std::memcpy(guarded_name, temp_name, n + 1);
  guarded = 1;
  return 1;
}

void interrupt_release() { guarded = 0; }

} // namespace chunkmend
