// What an output name leads to, as far as the choice of how to write it
// needs: a descriptor rather than a file of its own.
#ifndef CHUNKMEND_IO_OUTPUT_NAME_H
#define CHUNKMEND_IO_OUTPUT_NAME_H

namespace chunkmend {

// True when `name`, or a link on the way from it, lies in a descriptor
// folder (/proc/N/fd, /proc/N/task/N/fd, /dev/fd) or is /dev/stdin,
// /dev/stdout or /dev/stderr. Reads the filesystem, changes nothing.
[[nodiscard]] bool output_names_descriptor(const char *name);

} // namespace chunkmend

#endif
