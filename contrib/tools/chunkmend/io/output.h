// Where a file's corrected copy goes, and how it gets there, so that no run
// leaves a file worse than it found it.
//
//   OUTPUT_NONE      nothing is written
//   OUTPUT_DIRECT    not a regular file (terminal, pipe, FIFO, device, or a
//                    link to one): written as the bytes come
//   OUTPUT_TEMP      a regular file, a link to one, or nothing yet: written to
//                    a temporary file in the output's folder and renamed onto
//                    the output name (replacing a link there) at a clean end
//   OUTPUT_IN_PLACE  the input itself: a temporary file beside the file the
//                    name leads to, renamed over it at a clean end with the
//                    input's owner, mode, ACLs and extended attributes;
//                    not at all when the bytes are the same or the input
//                    changed meanwhile
//
// A clean end: the decode reached its end (`complete`) and the file's status
// has neither FILE_ERROR nor WRITE_ERROR. Otherwise the temporary file goes
// and whatever was at the output name stays as it was.
#ifndef CHUNKMEND_IO_OUTPUT_H
#define CHUNKMEND_IO_OUTPUT_H

#include <cstdint>

namespace chunkmend {

struct file;

enum : std::int32_t { OUTPUT_NONE = 0, OUTPUT_DIRECT = 1, OUTPUT_TEMP = 2, OUTPUT_IN_PLACE = 3 };

// Opens `out` for `out_name`, with the input already open and `in_stat` set.
// Opening never blocks: a FIFO without a reader fails with its system error.
// Returns 0, or WRITE_ERROR with `write_errno` set and the system message
// printed. The temporary file, if any, is guarded against interruptions.
[[nodiscard]] std::int32_t output_open(struct file *file);
// Flushes and closes `out`, and for a temporary file makes it durable and
// renames it, or removes it. Returns `result` with WRITE_ERROR added for any
// failure (each with its message). Needs the input still open.
[[nodiscard]] std::int32_t output_end(struct file *file, std::int32_t result);

} // namespace chunkmend

#endif
