// The whole program: the command line planned, then every file run, in this
// process or on the worker pool, and the exit code made of their bits.
#ifndef CHUNKMEND_CLI_PROGRAM_H
#define CHUNKMEND_CLI_PROGRAM_H

namespace chunkmend {

// Returns the exit code (usage errors exit with 255 directly).
[[nodiscard]] int chunkmend_main(int argc, char **argv);
// The same with every zlib pass made the literal way: the reference against
// which the block passes are tested.
[[nodiscard]] int chunkmend_main_literal(int argc, char **argv);

} // namespace chunkmend

#endif
