// Writes the sample PNG set of examples/: clean files and one file for each
// kind of damage the tools repair, each with a line saying what is wrong.
#include <cstdio>
#include <string>

#include "support/png_builder.h"

using namespace fixture;

namespace {

// The output directory. main sets it before the first emit, which builds both of its paths from
// it.
std::string dir;

// Writes the image and, beside it, a note with .txt added to the full name, as in
// clean-rgb.png.txt, so a search for names ending in .png passes the notes by.
void emit(const std::string &name, const Bytes &png, const std::string &damage) {
  write_file(dir + "/" + name, png);
  std::FILE *f = std::fopen((dir + "/" + name + ".txt").c_str(), "w");
  if (f) {
    std::fprintf(f, "%s\n", damage.c_str());
    std::fclose(f);
  }
}

// Rows that repeat an earlier row 30 rows up: the stream needs a window of
// 12 bits (distance 30 * 101 bytes).
Bytes repeating_rows() {
  // A row is one filter byte and 100 grey pixels, 101 bytes. Copying runs downwards, so row 60
  // repeats row 30, which already repeats row 0. The distance of 3030 bytes lies between 2048 (11
  // bits) and 4096 (12 bits).
  Bytes raw = image_data(100, 64, 8, 0, 0, 7);
  for (std::size_t y = 30; y < 64; ++y)
    for (std::size_t x = 0; x < 101; ++x) raw[y * 101 + x] = raw[(y - 30) * 101 + x];
  return raw;
}

// Takes the stream as it is, damage included, so `spec` must describe the image the stream was
// made from.
Bytes with_idat(const ImageSpec &spec, const Bytes &stream) { return wrap_png(spec, idat_chunks(stream, {})); }

} // namespace

int main(int argc, char **argv) {
  dir = argc > 1 ? argv[1] : "examples";
  ImageSpec rgb;
  rgb.width = 32;
  rgb.height = 24;
  rgb.colour_type = 2;
  rgb.seed = 3;
  Bytes text_chunk = chunk("tEXt", text(std::string("Comment") + '\0' + "made for the examples"));
  rgb.before_idat = {text_chunk};
  const Bytes clean = make_png(rgb);
  emit("clean-rgb.png", clean, "none: a clean RGB image");

  ImageSpec adam7 = rgb;
  adam7.colour_type = 6;
  adam7.interlace = 1;
  adam7.before_idat = {};
  emit("clean-rgba-interlaced.png", make_png(adam7), "none: a clean interlaced RGBA image");

  // Past the 4 length and 4 type bytes and the data lies the first CRC byte; XOR with a nonzero
  // value is certain to change it.
  Bytes bad_crc = clean;
  for (const ChunkView &c : parse_chunks(clean))
    if (c.type == "tEXt") bad_crc[c.offset + 8 + c.length] ^= 0x55;
  emit("bad-crc.png", bad_crc, "the tEXt chunk's CRC is wrong");

  // The size must match the rows built by repeating_rows.
  ImageSpec grey;
  grey.width = 100;
  grey.height = 64;
  Bytes stream = zlib_compress(repeating_rows(), 9, 15);
  Bytes short_window = stream;
  // Only the declared window shrinks, to 1024 bytes; the compressed data still reaches back 3030.
  set_window(short_window, 10);
  emit("too-far-back.png", with_idat(grey, short_window),
       "the IDAT zlib header declares a 10-bit window; the data needs 12 bits");

  Bytes bad_fcheck = stream;
  // The first two bytes, read as one number, must be a multiple of 31; flipping the lowest bit
  // moves it by one.
  bad_fcheck[1] ^= 0x01;
  emit("bad-zlib-check.png", with_idat(grey, bad_fcheck), "the IDAT zlib header check value is wrong");

  emit("optimizable.png", with_idat(grey, stream),
       "none, but the declared 15-bit window is larger than needed (try --optimize)");

  {
    // Length, type and CRC take 12 bytes, so the 29 data bytes are declared as 32. Data and CRC
    // are unchanged, which lets the true end be found.
    Bytes middle = chunk_raw(static_cast<std::uint32_t>(text_chunk.size() - 12 + 3), "tEXt",
                             Bytes(text_chunk.begin() + 8, text_chunk.end() - 4), get_be32(text_chunk, text_chunk.size() - 4));
    Bytes png = wrap_png(rgb, concat({middle, idat_chunks(image_stream(rgb), {})}));
    emit("bad-length.png", png, "the tEXt chunk's length field is 3 bytes too large");
  }

  emit("split-idat.png", wrap_png(grey, idat_chunks(stream, {100, 100, 0, 200})),
       "none: the image data is split over five IDAT chunks, one empty (try --max=1000)");

  // IEND takes 12 bytes and the IDAT CRC 4, so the cut goes 24 bytes into the image data.
  Bytes cut(clean.begin(), clean.begin() + static_cast<long>(clean.size() - 40));
  emit("truncated.png", cut, "the file is cut short inside the IDAT chunk");

  Bytes ztxt = concat({text("Comment"), Bytes{0, 0}, zlib_compress(text("compressed comment"), 9)});
  // The last 4 bytes are the zlib checksum, so this hits the deflate data before them. The chunk
  // CRC is computed afterwards and is right.
  ztxt[ztxt.size() - 6] ^= 0xFF; // damage inside the deflate data
  ImageSpec with_ztxt = rgb;
  with_ztxt.before_idat = {chunk("zTXt", ztxt)};
  emit("damaged-ztxt.png", make_png(with_ztxt),
       "the zTXt chunk's compressed text is damaged; the chunk is dropped from the copy");

  {
    // A compressed iTXt chunk whose length field is 6 bytes short, as written
    // by an old encoder that counted the text without its header.
    Bytes itxt = concat({text("Description"), Bytes{0, 1, 0}, text("en"), Bytes{0},
                         text("Beschreibung"), Bytes{0},
                         zlib_compress(text("An international text, compressed, for the examples."), 9)});
    ImageSpec with_itxt = rgb;
    // The CRC covers the full data, so it matches only at the true end.
    with_itxt.before_idat = {chunk_raw(static_cast<std::uint32_t>(itxt.size() - 6), "iTXt", itxt,
                                       chunk_crc("iTXt", itxt))};
    emit("short-itxt-length.png", make_png(with_itxt),
         "the iTXt chunk's length field is 6 bytes too small (lenmend repairs it; chunkmend finds the true length)");
  }
  return 0;
}
