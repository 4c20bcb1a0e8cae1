// Inputs are never outputs: an output name that would replace a file named
// as another input on the command line is refused before any file is read.
#ifndef CHUNKMEND_CLI_OVERLAP_H
#define CHUNKMEND_CLI_OVERLAP_H

namespace chunkmend {

struct global;
struct run_plan;

// For every planned output name that leads to the file of another planned
// input (same device and inode), names the same entry as one (a link named
// as an input), or is the same path once its folder is resolved: prints
// "<program>: <file>: output <out> would replace the input <other>; not
// written", ORs WRITE_ERROR into the run status and plans the file without
// an output (out_refused), so it is still checked. An output that leads to
// its own input (in place) stays allowed. Reads the file system only.
void refuse_outputs_over_inputs(struct global *global, const char *program, struct run_plan *plan);

} // namespace chunkmend

#endif
