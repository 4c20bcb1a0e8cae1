// One file's records, the decode that pulls it through the read hook, and
// the jump target every stop returns to.
#ifndef CHUNKMEND_CLI_DECODE_H
#define CHUNKMEND_CLI_DECODE_H

#include <png.h>

#include <type_traits>

#include "io/file.h"
#include "png/chunk.h"
#include "png/idat.h"

namespace chunkmend {

struct global;

// Every record of one file. The decoder's error pointer is this record, its
// read pointer the file record; the chunk record holds the zlib check.
struct control {
  struct file file;
  struct chunk chunk;
  struct IDAT idat;
};
static_assert(std::is_trivially_copyable_v<control>, "scrubbed byte by byte");

// file_init with this record's hooks; its result.
[[nodiscard]] std::int32_t control_init(struct control *control, struct global *global,
                                        const char *file_name, const char *out_name);
// file_end: ends whatever records a stop left set up; the file's status.
std::int32_t control_end(struct control *control);
// The record the decoder's error pointer holds.
[[nodiscard]] struct control *get_control(png_const_structrp png_ptr);
// The file's alloc hook: sets up the IDAT record (is_idat) or the chunk record.
void allocate(struct file *file, int is_idat);
// The file's release hook: ends the IDAT record or the chunk record, and with
// it any zlib check a stop cut short.
void release(struct file *file);
// Creates the decoder, sets the jump target and decodes the whole image
// (verbose: " INFO", " END" on standard error); sets file->complete when
// decoded to the end. 0 then, else the kind of the stop that ended it
// (KIND_DECODER with UNEXPECTED_ERROR when the decoder could not be created).
// One frame below it holds the jump target: every stop below returns there,
// and the decoder and row buffers are released on every path. A file that
// checks its image data beside the decoder (png/speculate.h) and whose read
// is dropped is read a second time, from its start, on one thread.
[[nodiscard]] int read_png(struct control *control);

} // namespace chunkmend

#endif
