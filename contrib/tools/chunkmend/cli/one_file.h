// The run of one planned file: the folders its --prefix= output needs, its
// records set up, read and ended (cli/decode.h), and its result; a file the
// plan refused gets only its result.
#ifndef CHUNKMEND_CLI_ONE_FILE_H
#define CHUNKMEND_CLI_ONE_FILE_H

#include <cstdint>

namespace chunkmend {

struct global;
struct file_plan;

// What the run's summary counts besides the status bits, in bits above them.
enum : std::int32_t {
  OUTCOME_FOUND = 0x100,  // something was found, whether or not it sets a status bit
  OUTCOME_WRITTEN = 0x200 // the copy reached its output name
};
constexpr std::int32_t STATUS_BITS = 0x7f;

// Runs one planned file with its settings (they become global->settings);
// returns its status bits and its OUTCOME_ bits (none when the folders of its
// output could not be made). The folders made for its
// output are removed again when no copy came; one that cannot be made is
// reported and the file is checked without an output, with WRITE_ERROR. A
// refused file is not read: with --json its object, with --results its
// result line, and its refused status (already in the run status).
std::int32_t run_one_file(struct global *global, const struct file_plan *file);

// Sets up the records, reads the file and ends them: the summary lines and any
// ERR line are printed, the output written, the file's status ORed into the
// run status. Returns the file's status bits; with --results its result line
// follows its other lines.
// `preset`: status bits the file starts with (WRITE_ERROR when its output
// was refused before the run). `outcome`, when not null, gets the OUTCOME_
// bits of the file.
std::int32_t mend_file(struct global *global, const char *file_name, const char *out_name,
                       std::int32_t preset = 0, std::int32_t *outcome = nullptr);

} // namespace chunkmend

#endif
