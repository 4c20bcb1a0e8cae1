// The command line read: options apply, left to right, to the files that
// follow; each file argument becomes an item of the plan (cli/plan.h).
#ifndef CHUNKMEND_CLI_PARSE_H
#define CHUNKMEND_CLI_PARSE_H

#include <cstddef>

#include "run/global.h"

namespace chunkmend {

struct run_plan;

constexpr std::size_t OUT_NAME_MAX = 1024;

// What main keeps besides the global record while it walks the arguments:
// what is not a setting of the files that follow (those are in
// global->settings).
struct arg_state {
  const char *program;  // argv[0]
  const char *out;      // pending --out=, for the next file only
  char name[OUT_NAME_MAX + 1];
  int null_names;       // --null: the lists that follow end their names with NUL, not a newline
  int summary;          // --summary: a line of counts at the end of the run
  int progress;         // --progress 1, --no-progress 0, else -1: when standard error is a terminal
  unsigned jobs;        // --jobs: workers for the whole run; 0 runs every file in this process
};

// The state before the first argument: no option given yet.
void arg_state_init(struct arg_state *state, const char *program);

enum arg_kind {
  ARG_OPTION,    // applied
  ARG_UNKNOWN,   // not an option, yet begins with '-'
  ARG_FILE,      // a file argument
  ARG_BAD_VALUE, // a known option whose value is refused (--max=N, N not plain decimal)
  ARG_HELP,      // --help, -h
  ARG_VERSION    // --version, -V
};

// Applies `arg` to the settings if it is an option; never prints. The
// settings are unchanged unless the result is ARG_OPTION.
[[nodiscard]] arg_kind apply_option(struct global *global, struct arg_state *state, const char *arg);

enum plan_end {
  PLAN_FILES,  // every argument taken: run the planned files (none is a usage error)
  PLAN_USAGE,  // a usage error: an unknown argument or a refused value
  PLAN_HELP,   // --help or -h came first
  PLAN_VERSION // --version or -V came first
};

// Walks every argument, applying options to `global` and recording each
// file argument as an item, up to the first argument that ends the walk
// (PLAN_USAGE, PLAN_HELP, PLAN_VERSION). After "--" every argument is a
// file. --files-from=LIST opens the list (standard input for "-") as an
// item of its own, read only by plan_files. Reads no file and prints
// nothing; a usage mistake (a list that cannot be opened among them) is left
// in plan->mistake_arg and plan->mistake.
[[nodiscard]] plan_end plan_arguments(struct global *global, struct arg_state *state, int argc,
                                      char **argv, struct run_plan *plan);

} // namespace chunkmend

#endif
