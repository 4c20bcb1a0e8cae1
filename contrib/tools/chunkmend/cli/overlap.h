// Inputs are never outputs, and outputs are compared as files: an output
// name that would replace a file named as another input on the command line
// is refused before any file is read, and two names of one output keep the
// files that write it in one process, in their order.
#ifndef CHUNKMEND_CLI_OVERLAP_H
#define CHUNKMEND_CLI_OVERLAP_H

namespace chunkmend {

struct global;
struct run_plan;

// For every planned output name whose copy would replace what another
// planned input reads (that input's file by device and inode, also through
// a hard or symbolic link, the same entry as a link named as an input, or
// the same path once its folder is resolved, when the input is not there
// yet): prints "<program>: <file>: output <out> would replace the input
// <other>; not written", ORs WRITE_ERROR into the run status and plans the
// file without an output (out_refused), so it is still checked. An output
// that leads to its own input (in place) is allowed, and so is the same file
// named again to be repaired in place once more; any other input of that
// file refuses it. Reads the file system only.
void refuse_outputs_over_inputs(struct global *global, const char *program, struct run_plan *plan);

// True when two planned outputs are one: the same entry (the folder
// resolved as far as it exists, "." and ".." of the rest taken as written,
// then the last component), or, where both exist, the same file by device
// and inode.
[[nodiscard]] bool outputs_shared(const struct run_plan *plan);

} // namespace chunkmend

#endif
