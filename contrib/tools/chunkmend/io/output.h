// Where a file's corrected copy goes, and how it gets there, so that no run
// leaves a file worse than it found it.
//
//   OUTPUT_NONE      nothing is written
//   OUTPUT_DIRECT    standard output ("-"), a name that leads into a
//                    descriptor folder (/proc/self/fd, /dev/fd, /dev/std*),
//                    or not a regular file (terminal, pipe, FIFO, device,
//                    or a link to one): written as the bytes come, through
//                    one open whose result is checked to be what was seen
//                    (O_NOFOLLOW when no link was seen), never renamed over
//                    and never the input itself
//   OUTPUT_TEMP      a regular file, a link to one, or nothing yet: written to
//                    a temporary file in the output's folder and renamed onto
//                    the output name (replacing a link there) at a clean end
//   OUTPUT_IN_PLACE  the input itself: a temporary file beside the file the
//                    name leads to, renamed over it at a clean end with the
//                    input's owner, mode, ACLs and extended attributes,
//                    exchanged with it in one step and swapped back when
//                    what came out is not the input as it was read; not at
//                    all when the bytes are the same or the input changed
//                    meanwhile
//
// Standard output, as the copy's, is the run's copy_out_fd when the run set
// one (its report lines then go to standard error), else descriptor 1; a
// name that leads to the same file counts as standard output. Another
// regular file reached through a descriptor name gets the copy at its end.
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

// Points where tests may act on the filesystem: after the kind of output
// is decided and before its one open; after the in-place checks and before
// the exchange; after the rename and before the folder is synced.
enum : int { OUTPUT_POINT_OPEN = 1, OUTPUT_POINT_REPLACE = 2, OUTPUT_POINT_SYNC = 3 };
// Called at each point when set; the program never sets it.
extern void (*output_seam)(int point, const struct file *file);

// Opens `out` for `out_name`, with the input already open and `in_stat` set.
// Opening never blocks: a FIFO without a reader fails with its system error.
// Returns 0, or WRITE_ERROR with the message printed (and `write_errno` set
// where the system gave a reason); `out` is then null. The temporary file,
// if any, is guarded against interruptions.
[[nodiscard]] std::int32_t output_open(struct file *file);
// Flushes and closes `out`, and for a temporary file makes it durable and
// renames it, or removes it. Returns `result` with WRITE_ERROR added for any
// failure, each with one message line: a failed write names the output and
// the system's reason; a folder that cannot be synced after the rename says
// that the copy was written. Needs the input still open.
[[nodiscard]] std::int32_t output_end(struct file *file, std::int32_t result);

} // namespace chunkmend

#endif
