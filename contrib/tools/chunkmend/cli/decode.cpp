/*
 * Decodes one PNG through libpng for what the read hook sees of it; the pixels are thrown away.
 * read_png runs read_once, which creates the decoder, arms the jump target and calls decode. A
 * libpng error or another stop jumps back into read_once, where the decoder and both rows are
 * released. The control record ties this together: libpng holds it as its error pointer, so the
 * callbacks reach the file's state without globals.
 */
#include "cli/decode.h"

#include <cassert>
#include <csetjmp>
#include <cstdio>

#include "io/file_report.h"
#include "report/report.h"
#include "png/read_hook.h"
#include "png/speculate.h"
#include "run/global.h"

namespace chunkmend {

namespace {

// libpng requires that an error handler never return; the jump out of stop meets that.
[[noreturn]] void error_handler(png_structp png_ptr, png_const_charp message) {
  stop(&get_control(png_ptr)->file, KIND_DECODER, message);
}

void warning_handler(png_structp png_ptr, png_const_charp message) {
  struct file *file = &get_control(png_ptr)->file;
  if (file->global->settings.warnings) emit_error(file, KIND_WARNING, message);
}

// What the clean-up after a stop must release. It is changed between the
// jump target and a stop, so it is volatile: its values after the jump are
// the ones last stored, not stale copies in registers.
struct decode_state {
  png_structp png_ptr;
  png_infop info_ptr;
  png_bytep row;
  png_bytep display;
};

// Each pointer goes into d before the next step that can stop, so that read_once finds what it has
// to release.
void decode(struct control *control, volatile struct decode_state *d) {
  struct file *file = &control->file;
  png_structp png_ptr = d->png_ptr;
  png_set_read_fn(png_ptr, &control->file, read_callback);
  png_infop info_ptr = png_create_info_struct(png_ptr);
  d->info_ptr = info_ptr;
  if (info_ptr == nullptr) png_error(png_ptr, "OOM allocating info structure");
  if (file->global->settings.verbose) std::fputs(" INFO\n", report_err());
  png_read_info(png_ptr, info_ptr);

  png_size_t rowbytes = png_get_rowbytes(png_ptr, info_ptr);
  struct block_cache *blocks = &file->global->blocks;
  png_bytep row = static_cast<png_bytep>(block_get(blocks, rowbytes));
  d->row = row;
  png_bytep display = static_cast<png_bytep>(block_get(blocks, rowbytes));
  d->display = display;
  if (row == nullptr || display == nullptr) png_error(png_ptr, "OOM allocating row buffers");

  png_uint_32 height = png_get_image_height(png_ptr, info_ptr);
  // 7 passes for an interlaced image, else 1. Each pass asks for every row, so an interlaced image
  // 10 rows high takes 70 calls, all into the same two buffers.
  int passes = png_set_interlace_handling(png_ptr);
  png_start_read_image(png_ptr);
  for (int pass = 0; pass < passes; ++pass)
    for (png_uint_32 y = 0; y < height; ++y) png_read_row(png_ptr, row, display);

  if (file->global->settings.verbose) std::fputs(" END\n", report_err());
  // Reads the chunks after the image data, up to IEND; a stop in here skips the line that sets
  // complete.
  png_read_end(png_ptr, info_ptr);
  file->complete = 1;
}

// The decoder's blocks come from the run's cache: the next file reuses them.
png_voidp decoder_malloc(png_structp png_ptr, png_alloc_size_t size) {
  return block_get(static_cast<struct block_cache *>(png_get_mem_ptr(png_ptr)), size);
}

void decoder_free(png_structp png_ptr, png_voidp block) {
  block_put(static_cast<struct block_cache *>(png_get_mem_ptr(png_ptr)), block);
}

} // namespace

struct control *get_control(png_const_structrp png_ptr) {
  return static_cast<struct control *>(png_get_error_ptr(png_ptr));
}

void allocate(struct file *file, int is_idat) {
  struct control *control = static_cast<struct control *>(file->alloc_ptr);
  if (is_idat) {
    assert(file->idat == nullptr);
    IDAT_init(&control->idat, file);
  } else {
    assert(file->chunk == nullptr);
    chunk_init(&control->chunk, file);
  }
}

void release(struct file *file) {
  // One call ends one record at most: the chunk record is looked at only when no IDAT record is
  // set.
  if (file->idat != nullptr) IDAT_end(&file->idat);
  else if (file->chunk != nullptr) chunk_end(&file->chunk);
}

std::int32_t control_init(struct control *control, struct global *global, const char *file_name,
                          const char *out_name) {
  return file_init(&control->file, global, file_name, out_name, control, allocate, release);
}

std::int32_t control_end(struct control *control) { return file_end(&control->file); }

namespace {

// One read of the file from its start; only this frame holds the jump target.
int read_once(struct control *control) {
  struct file *file = &control->file;
  volatile struct decode_state d = {nullptr, nullptr, nullptr, nullptr};
  struct block_cache *blocks = &file->global->blocks;
  d.png_ptr = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, control, error_handler, warning_handler, blocks,
                                       decoder_malloc, decoder_free);
  if (d.png_ptr == nullptr) {
    // The jump target is not set yet, so this failure is logged and returned instead of going
    // through stop.
    log_error(file, KIND_DECODER, "OOM allocating png_struct");
    file->status_code |= UNEXPECTED_ERROR;
    return KIND_DECODER;
  }
  // setjmp gives 0 when it sets the target and nonzero after a stop, which skips decode; both ways
  // lead into the clean-up below.
  if (setjmp(file->jmpbuf) == 0) decode(control, &d);
  // Plain copies, because png_destroy_read_struct takes the addresses of non-volatile pointers and
  // sets them to null.
  png_structp png_ptr = d.png_ptr;
  png_infop info_ptr = d.info_ptr;
  png_destroy_read_struct(&png_ptr, &info_ptr, nullptr);
  block_put(blocks, d.row);
  block_put(blocks, d.display);
  return file->stop_kind;
}

} // namespace

int read_png(struct control *control) {
  struct file *file = &control->file;
  const bool beside = speculate_begin(file) != 0;
  int kind = read_once(control);
  // speculate_end is asked only if speculation began. When it returns false, the kind from the
  // first read is discarded and the second read's is returned.
  if (beside && !speculate_end(file)) {
    kind = read_once(control);
    speculate_forget(file);
  }
  return kind;
}

} // namespace chunkmend
