// The command line: options apply, left to right, to the files that follow.
#ifndef CHUNKMEND_CLI_ARGS_H
#define CHUNKMEND_CLI_ARGS_H

#include <cstddef>

namespace chunkmend {

struct global;

constexpr std::size_t OUT_NAME_MAX = 1024;

// What main keeps besides the global record while it walks the arguments.
struct arg_state {
  const char *program;  // argv[0]
  const char *out;      // pending --out=, for the next file only
  const char *prefix;   // --prefix=, points into argv
  const char *suffix;   // --suffix=
  char name[OUT_NAME_MAX + 1];
  unsigned long processed; // files handed to one_file
};

enum arg_kind { ARG_OPTION, ARG_UNKNOWN, ARG_FILE };

// Applies `arg` to the settings if it is an option; never prints.
[[nodiscard]] arg_kind apply_option(struct global *global, struct arg_state *state, const char *arg);

// Composes the output name of file argument `name` into state->name.
// Returns 1 with *out set (null for none), or 0 when the name is too long:
// the message is then printed and WRITE_ERROR is in the run status.
[[nodiscard]] int compose_out_name(struct global *global, struct arg_state *state,
                                   const char *name, const char **out);

// Writes the usage text to standard error and exits with 255.
[[noreturn]] void usage(const char *program);

// The whole program: returns the exit code (255 paths exit directly).
[[nodiscard]] int chunkmend_main(int argc, char **argv);
// The same with every zlib pass made the literal way: the reference against
// which the block passes are tested.
[[nodiscard]] int chunkmend_main_literal(int argc, char **argv);

} // namespace chunkmend

#endif
