// The texts the command line prints about itself: the help text, the version
// line and the two lines of a usage mistake. The options' descriptions are
// one table, which the manual page's option list is checked against.
#ifndef CHUNKMEND_CLI_USAGE_H
#define CHUNKMEND_CLI_USAGE_H

#include <cstddef>
#include <cstdio>

namespace chunkmend {

// One option as the help text lists it. `synopsis` names every spelling, the
// short one in brackets; `text` is its description, lines ending in '\n'.
struct option_help {
  const char *section;  // the heading it is listed under
  const char *synopsis; // "--optimize (-o)", "--jobs=<number> (-j [<number>])"
  const char *text;
};

// Every option, in the order of the help text.
[[nodiscard]] const option_help *option_table(std::size_t *count);

// Writes the help text to `to`.
void print_usage(std::FILE *to, const char *program);
// Writes one line on standard output: this program's version, and those of
// libpng and zlib as loaded.
void print_version();
// Writes "<program>: <mistake>" and the line that points to --help, on
// standard error.
void print_mistake(const char *program, const char *mistake);

} // namespace chunkmend

#endif
