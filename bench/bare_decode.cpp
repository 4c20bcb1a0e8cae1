// The floor for chunkmend: a row-by-row decode with libpng alone, no
// transforms, every row of every pass into one row buffer.
#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

namespace {

struct Decode {
  const char *name = nullptr;
  std::FILE *in = nullptr;
  png_structp png = nullptr;
  png_infop info = nullptr;
  png_bytep row = nullptr;
};

[[noreturn]] void on_error(png_structp png, png_const_charp message) {
  auto *d = static_cast<Decode *>(png_get_error_ptr(png));
  std::fprintf(stderr, "bare_decode: %s: %s\n", d->name, message);
  png_longjmp(png, 1);
}

// Silent, as chunkmend is without --warnings.
void on_warning(png_structp, png_const_charp) {}

// Kept out of main so that nothing setjmp could clobber lives in a register.
bool decode(Decode *d) {
  d->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, d, on_error, on_warning);
  if (d->png == nullptr) {
    std::fprintf(stderr, "bare_decode: %s: cannot create the decoder\n", d->name);
    return false;
  }
  if (setjmp(png_jmpbuf(d->png)) != 0) return false;

  // A stream whose header declares too small a window must still decode in
  // full, or the repair-path image would have no floor; for every other
  // image the declared window is already 15 bits and this changes nothing.
  png_set_option(d->png, PNG_MAXIMUM_INFLATE_WINDOW, PNG_OPTION_ON);
  png_init_io(d->png, d->in);
  d->info = png_create_info_struct(d->png);
  if (d->info == nullptr) png_error(d->png, "cannot create the info structure");
  png_read_info(d->png, d->info);

  const png_size_t rowbytes = png_get_rowbytes(d->png, d->info);
  const png_uint_32 height = png_get_image_height(d->png, d->info);
  d->row = static_cast<png_bytep>(std::malloc(rowbytes));
  if (d->row == nullptr) png_error(d->png, "cannot allocate the row buffer");
  const int passes = png_set_interlace_handling(d->png);
  png_start_read_image(d->png);
  for (int pass = 0; pass < passes; ++pass)
    for (png_uint_32 y = 0; y < height; ++y) png_read_row(d->png, d->row, nullptr);
  png_read_end(d->png, d->info);
  return true;
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "Usage: bare_decode FILE.png\n");
    return 2;
  }
  Decode d;
  d.name = argv[1];
  d.in = std::fopen(d.name, "rb");
  if (d.in == nullptr) {
    std::perror(d.name);
    return 1;
  }
  const bool ok = decode(&d);
  if (d.png != nullptr) png_destroy_read_struct(&d.png, d.info != nullptr ? &d.info : nullptr, nullptr);
  std::free(d.row);
  std::fclose(d.in);
  return ok ? 0 : 1;
}
