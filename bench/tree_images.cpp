// Makes the many-files benchmark tree: small icon-like PNG files of every
// colour type and bit depth, in folders as an icon theme lays them out, about
// one in ten damaged. Deterministic, and written with zlib alone so the
// benchmark never depends on the code it measures.
//
//   bench_tree DIR [COUNT]   writes about COUNT files (default 2100) below
//                            DIR/tree and DIR/tree.txt, one line per file in
//                            byte order of the path: path damage
#include <sys/stat.h>
#include <sys/types.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "png_write.h"

const char *const bench::program_name = "bench_tree";

namespace {

using bench::Bytes;
using bench::declare_window;
using bench::die;
using bench::mix;
using bench::put32;
using bench::put_chunk;
using bench::write_file;

struct Format {
  int colour_type;
  int bit_depth;
};

// Every colour type with every bit depth PNG allows for it.
const Format kFormats[] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1},
                           {3, 2}, {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};

int channels(int colour_type) {
  switch (colour_type) {
    case 2: return 3;
    case 4: return 2;
    case 6: return 4;
    default: return 1;
  }
}

// What is wrong with a file.
enum Damage {
  NONE,
  IDAT_CRC,      // the last IDAT chunk's CRC
  TEXT_CRC,      // the tEXt chunk's CRC
  TEXT_LENGTH,   // the tEXt length field 3 too large
  TOO_FAR_BACK,  // the zlib header declares too small a window
  ZLIB_CHECK,    // the zlib header check value
  ZTXT_CUT,      // the zTXt stream cut short: the chunk cannot be decoded
  TRUNCATED      // the file ends inside the image data
};

const char *const kDamageWords[] = {"none",         "idat-crc",   "text-crc", "text-length",
                                    "too-far-back", "zlib-check", "ztxt-cut", "truncated"};

struct Icon {
  std::uint32_t size;  // width and height
  Format format;
  int interlace;
  std::uint32_t seed;
  bool repeating;      // rows repeat four rows up: the stream needs a window above 9 bits
};

// One sample, scaled to the bit depth: a soft disc over a gradient, with a
// little noise so the files compress like real icons.
unsigned sample(const Icon &im, std::uint32_t x, std::uint32_t y, int c) {
  if (im.repeating) y %= 4;
  const double n = im.size;
  const double dx = x - n / 2, dy = y - n / 2;
  const double d = (dx * dx + dy * dy) / (n * n / 6);
  double v = 0.3 + 0.4 * x / n + 0.2 * y / n + 0.1 * c;
  if (d < 1) v = 0.9 - 0.5 * d + 0.05 * c;
  if (c == 3 || (c == 1 && im.format.colour_type == 4)) v = d < 1 ? 1.0 : 0.25; // alpha
  const std::uint64_t h = mix((std::uint64_t{im.seed} << 40) ^ (std::uint64_t{y} << 20) ^ (x << 2) ^
                              static_cast<std::uint64_t>(c));
  v += (static_cast<double>(h & 0xFF) - 127.5) / 2000.0;
  const unsigned max = im.format.colour_type == 3 ? (1U << im.format.bit_depth) - 1
                                                   : (1U << im.format.bit_depth) - 1;
  double s = v * max + 0.5;
  if (s < 0) s = 0;
  if (s > max) s = max;
  return static_cast<unsigned>(s);
}

// Packs one row of samples at the image's bit depth.
Bytes pack_row(const Icon &im, std::uint32_t y, std::uint32_t x0, std::uint32_t dx) {
  const int ch = channels(im.format.colour_type), depth = im.format.bit_depth;
  Bytes row;
  unsigned acc = 0;
  int bits = 0;
  for (std::uint32_t x = x0; x < im.size; x += dx) {
    for (int c = 0; c < ch; ++c) {
      const unsigned s = sample(im, x, y, c);
      if (depth == 16) {
        row.push_back(static_cast<unsigned char>(s >> 8));
        row.push_back(static_cast<unsigned char>(s));
      } else if (depth == 8) {
        row.push_back(static_cast<unsigned char>(s));
      } else {
        acc = (acc << depth) | s;
        bits += depth;
        if (bits == 8) {
          row.push_back(static_cast<unsigned char>(acc));
          acc = 0;
          bits = 0;
        }
      }
    }
  }
  if (bits > 0) row.push_back(static_cast<unsigned char>(acc << (8 - bits)));
  return row;
}

// Filter Sub on every row (Up on odd rows), so the decoder unfilters both ways.
void filter_row(const Bytes &row, const Bytes &prior, std::size_t bpp, int filter, Bytes &out) {
  out.push_back(static_cast<unsigned char>(filter));
  for (std::size_t i = 0; i < row.size(); ++i) {
    int pred = 0;
    if (filter == 1) pred = i >= bpp ? row[i - bpp] : 0;
    else if (filter == 2) pred = prior.empty() ? 0 : prior[i];
    out.push_back(static_cast<unsigned char>((row[i] - pred) & 0xFF));
  }
}

const std::uint32_t kAdam7[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                    {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

Bytes image_data(const Icon &im) {
  const std::size_t bits_pp = static_cast<std::size_t>(channels(im.format.colour_type)) *
                              static_cast<std::size_t>(im.format.bit_depth);
  const std::size_t bpp = bits_pp < 8 ? 1 : bits_pp / 8;
  Bytes data;
  for (int p = 0; p < (im.interlace ? 7 : 1); ++p) {
    const std::uint32_t x0 = im.interlace ? kAdam7[p][0] : 0, y0 = im.interlace ? kAdam7[p][1] : 0;
    const std::uint32_t dx = im.interlace ? kAdam7[p][2] : 1, dy = im.interlace ? kAdam7[p][3] : 1;
    if (x0 >= im.size || y0 >= im.size) continue;
    Bytes prior;
    int n = 0;
    for (std::uint32_t y = y0; y < im.size; y += dy, ++n) {
      Bytes row = pack_row(im, y, x0, dx);
      filter_row(row, prior, bpp, im.repeating ? 0 : n % 2 ? 2 : 1, data);
      prior.swap(row);
    }
  }
  return data;
}

Bytes deflate_all(const Bytes &raw, int level) {
  uLongf n = compressBound(static_cast<uLong>(raw.size()));
  Bytes out(n);
  if (compress2(out.data(), &n, raw.data(), static_cast<uLong>(raw.size()), level) != Z_OK)
    die("compress2 failed");
  out.resize(n);
  return out;
}

Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

// True when zlib, trusting the header, fails with "invalid distance too far back".
bool too_far_back(const Bytes &stream) {
  z_stream z;
  std::memset(&z, 0, sizeof z);
  if (inflateInit2(&z, 0) != Z_OK) die("inflateInit2 failed");
  // Small output pieces: zlib only finds a distance too far back when it
  // reaches past its window, not into output it still holds.
  unsigned char out[64];
  z.next_in = const_cast<Bytef *>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  int rc;
  do {
    z.next_out = out;
    z.avail_out = sizeof out;
    rc = inflate(&z, Z_NO_FLUSH);
  } while (rc == Z_OK);
  const bool tfb = rc == Z_DATA_ERROR && z.msg && std::strcmp(z.msg, "invalid distance too far back") == 0;
  inflateEnd(&z);
  return tfb;
}

Bytes make_png(const Icon &im, Damage damage) {
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes ihdr;
  put32(ihdr, im.size);
  put32(ihdr, im.size);
  ihdr.push_back(static_cast<unsigned char>(im.format.bit_depth));
  ihdr.push_back(static_cast<unsigned char>(im.format.colour_type));
  ihdr.push_back(0);
  ihdr.push_back(0);
  ihdr.push_back(static_cast<unsigned char>(im.interlace));
  put_chunk(png, "IHDR", ihdr);
  if (im.format.colour_type == 3) {
    Bytes plte;
    const unsigned n = 1U << im.format.bit_depth;
    for (unsigned i = 0; i < n; ++i)
      for (unsigned c = 0; c < 3; ++c) plte.push_back(static_cast<unsigned char>((i * 255 / (n - 1) + c * 40) & 0xFF));
    put_chunk(png, "PLTE", plte);
  }
  put_chunk(png, "gAMA", Bytes{0, 0, 0xB1, 0x8F});
  std::size_t text_at = png.size();
  put_chunk(png, "tEXt", text("Title\0icon " + std::to_string(im.seed)));
  if (damage == TEXT_CRC) png[png.size() - 1] ^= 0x5A;
  if (damage == TEXT_LENGTH) png[text_at + 3] = static_cast<unsigned char>(png[text_at + 3] + 3);
  if (im.seed % 3 == 0 || damage == ZTXT_CUT) {
    Bytes z = text(std::string("Comment") + '\0');
    z.push_back(0);
    Bytes stream = deflate_all(text("drawn for the many-files benchmark, icon " + std::to_string(im.seed)), 9);
    if (damage == ZTXT_CUT) stream.resize(stream.size() / 2);
    z.insert(z.end(), stream.begin(), stream.end());
    put_chunk(png, "zTXt", z);
  }

  Bytes stream = deflate_all(image_data(im), 9);
  if (damage == TOO_FAR_BACK) {
    declare_window(stream, 9);
    if (!too_far_back(stream)) die("image " + std::to_string(im.seed) + " is not too far back at 9 bits");
  }
  if (damage == ZLIB_CHECK) stream[1] ^= 0x01;
  // Two IDAT chunks when the stream allows it, as encoders with small
  // buffers write them.
  const std::size_t half = stream.size() > 64 ? stream.size() / 2 : stream.size();
  put_chunk(png, "IDAT", Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(half)));
  if (half < stream.size()) put_chunk(png, "IDAT", Bytes(stream.begin() + static_cast<std::ptrdiff_t>(half), stream.end()));
  if (damage == IDAT_CRC) png[png.size() - 2] ^= 0x01;
  if (damage == TRUNCATED) {
    png.resize(png.size() - stream.size() / 3);
    return png;
  }
  put_chunk(png, "IEND", Bytes{});
  return png;
}

void make_dir(const std::string &path) {
  if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) die("cannot make " + path + ": " + std::strerror(errno));
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "Usage: bench_tree DIR [COUNT]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const long count = argc == 3 ? std::atol(argv[2]) : 2100;
  if (count < 1) die("COUNT must be a positive number");

  // An icon theme's layout: theme/size/category/name.png.
  const char *const themes[] = {"adwaita-like", "breeze-like", "hicolor", "mono", "papirus-like", "tango-like"};
  const std::uint32_t sizes[] = {16, 22, 24, 32, 48};
  const char *const categories[] = {"actions", "apps", "devices", "mimetypes", "places", "status", "emblems"};
  const std::size_t per_folder = 1 + static_cast<std::size_t>(count - 1) / (6 * 5 * 7);

  make_dir(dir);
  make_dir(dir + "/tree");
  std::vector<std::string> manifest;
  std::uint32_t seed = 0;
  for (const char *theme : themes) {
    make_dir(dir + "/tree/" + theme);
    for (std::uint32_t size : sizes) {
      const std::string sdir = std::string(theme) + "/" + std::to_string(size) + "x" + std::to_string(size);
      make_dir(dir + "/tree/" + sdir);
      for (const char *category : categories) {
        const std::string cdir = sdir + "/" + category;
        make_dir(dir + "/tree/" + cdir);
        for (std::size_t i = 0; i < per_folder && static_cast<long>(seed) < count; ++i) {
          ++seed;
          Icon im{size, kFormats[seed % 15], static_cast<int>((seed / 15) % 4 == 3), seed, false};
          // One file in ten damaged, the kinds in turn.
          Damage damage = seed % 10 == 7 ? static_cast<Damage>(1 + (seed / 10) % 7) : NONE;
          if (damage == TOO_FAR_BACK) {
            // Rows four apart repeat: distances beyond 512 bytes need wide rows.
            im = Icon{48, Format{6, 8}, 0, seed, true};
          }
          // Mixed-case extensions, as on files copied from other systems.
          const std::string name = std::string("icon-") + std::to_string(seed) + (seed % 50 == 0 ? ".PNG" : ".png");
          const std::string rel = cdir + "/" + name;
          write_file(dir + "/tree/" + rel, make_png(im, damage));
          manifest.push_back("tree/" + rel + " " + kDamageWords[damage]);
        }
      }
    }
  }
  std::sort(manifest.begin(), manifest.end());
  std::string text;
  for (const std::string &line : manifest) text += line + "\n";
  write_file(dir + "/tree.txt", Bytes(text.begin(), text.end()));
  std::fprintf(stderr, "bench_tree: %zu files in %s/tree\n", manifest.size(), dir.c_str());
  return 0;
}
