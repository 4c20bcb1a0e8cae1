// One file: its records, the decode that pulls it through the read hook, and
// the jump target every stop returns to.
#ifndef CHUNKMEND_CLI_RUN_H
#define CHUNKMEND_CLI_RUN_H

#include <png.h>

#include <type_traits>

#include "png/chunk.h"
#include "io/file.h"
#include "png/idat.h"

namespace chunkmend {

struct global;

// The file record comes first: the decoder's error pointer is this record and
// the read hook uses it as the file record.
struct control {
  struct file file;
  struct chunk chunk;
  struct IDAT idat;
};
static_assert(std::is_trivially_copyable_v<control>, "scrubbed byte by byte");

// Returns the file's status bits; with --results its result line follows
// its other lines.
std::int32_t one_file(struct global *global, const char *file_name, const char *out_name);
[[nodiscard]] std::int32_t control_init(struct control *control, struct global *global,
                                        const char *file_name, const char *out_name);
std::int32_t control_end(struct control *control);
[[nodiscard]] struct control *get_control(png_const_structrp png_ptr);
// The file's alloc hook: sets up the IDAT record (is_idat) or the chunk record.
void allocate(struct file *file, int is_idat);
// 0 when decoded to the end, else the kind of the stop that ended it
// (KIND_DECODER when the decoder could not be created).
[[nodiscard]] int read_png(struct control *control);

} // namespace chunkmend

#endif
