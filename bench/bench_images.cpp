// Makes the benchmark images: deterministic, written with zlib alone so the
// benchmark never depends on the code it measures.
//
//   bench_images DIR    writes the images and DIR/images.txt, one line each:
//                       file width height image-data-bytes file-bytes idat-chunks
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "png_write.h"

const char *const bench::program_name = "bench_images";

namespace {

using bench::Bytes;
using bench::declare_window;
using bench::die;
using bench::mix;
using bench::put32;
using bench::put_chunk;
using bench::write_file;

// Triangular noise in [-amp, amp].
int noise(std::uint64_t key, int amp) {
  const std::uint64_t h = mix(key);
  const int a = static_cast<int>(h & 0xFFFF) % (amp + 1);
  const int b = static_cast<int>((h >> 16) & 0xFFFF) % (amp + 1);
  return a - b;
}

struct Blob {
  double cx, cy, r;
  double colour[4];
};

// A photo-like picture: broad gradients, slow waves, a few soft-edged
// shapes, sensor noise.
class Scene {
 public:
  Scene(std::uint32_t width, std::uint32_t height, std::uint32_t seed, int noise_amp)
      : w_(width), h_(height), seed_(seed), amp_(noise_amp) {
    std::uint64_t s = seed;
    auto next = [&s]() { return static_cast<double>((s = mix(s)) >> 11) / 9007199254740992.0; };
    for (int i = 0; i < 7; ++i) {
      Blob b{};
      b.cx = next() * w_;
      b.cy = next() * h_;
      b.r = (0.05 + 0.2 * next()) * (w_ < h_ ? w_ : h_);
      for (double &c : b.colour) c = 40 + 180 * next();
      blobs_.push_back(b);
    }
  }

  // Sample c (0..3) of pixel (x, y), 0..255.
  int sample(std::uint32_t x, std::uint32_t y, int c) const {
    const double fx = static_cast<double>(x) / w_, fy = static_cast<double>(y) / h_;
    double v = 60 + 90 * (0.6 * fx + 0.4 * fy) + 25 * c * (fx - fy) +
               35 * std::sin(6.3 * (1.3 * fx + 0.21 * c)) * std::cos(5.1 * fy + 0.7 * c);
    for (const Blob &b : blobs_) {
      const double dx = x - b.cx, dy = y - b.cy;
      const double d = std::sqrt(dx * dx + dy * dy) / b.r;
      if (d < 1.2) {
        const double a = d < 1.0 ? 0.8 : 0.8 * (1.2 - d) / 0.2;
        v = (1 - a) * v + a * (b.colour[c] * (1.0 - 0.3 * d));
      }
    }
    const std::uint64_t key = (static_cast<std::uint64_t>(seed_) << 48) ^
                              (static_cast<std::uint64_t>(y) << 24) ^ (std::uint64_t{x} << 2) ^
                              static_cast<std::uint64_t>(c);
    const int n = static_cast<int>(std::lround(v)) + noise(key, amp_);
    return n < 0 ? 0 : n > 255 ? 255 : n;
  }

 private:
  double w_, h_;
  std::uint32_t seed_;
  int amp_;
  std::vector<Blob> blobs_;
};

// A diagram like a scientific figure: a dark ground with a slow vertical
// gradient and stars, a grid, a bright curve with data points and error
// bars, blocks of glyphs for the title and labels, and a dithered legend
// box low in the picture (rows repeating two rows up: the window must hold
// two rows there).
class Plot {
 public:
  Plot(std::uint32_t width, std::uint32_t height, std::uint32_t seed) : w_(width), h_(height), seed_(seed) {}

  // Asked for c = 0, 1, 2 in turn: the pixel is worked out once.
  int sample(std::uint32_t x, std::uint32_t y, int c) const {
    if (c == 0) colour(x, y, last_);
    return last_[c];
  }

  void colour(std::uint32_t x, std::uint32_t y, int *rgb) const {
    const double fy = static_cast<double>(y) / h_;
    const std::uint64_t key = (static_cast<std::uint64_t>(seed_) << 48) ^ (std::uint64_t{y} << 24) ^ x;
    // Below the title the ground's gradient is dithered, as a renderer's
    // would be, and has stars; above it the ground is flat.
    const int grain = y < h_ / 6 ? 0 : noise(key + 7, 2);
    rgb[0] = static_cast<int>(6 + 10 * fy) + grain;
    rgb[1] = static_cast<int>(10 + 14 * fy) + grain;
    rgb[2] = static_cast<int>(28 + 34 * fy) + grain;
    if (y >= h_ / 6 && mix(key) % 1400 == 0) {
      const int v = 140 + static_cast<int>(mix(key + 1) % 116);
      set(rgb, v, v, v - 10);
    }
    const std::uint32_t left = w_ / 12, right = w_ - w_ / 20, top = h_ / 12, bottom = h_ - h_ / 8;
    const bool inside = x >= left && x <= right && y >= top && y <= bottom;
    if (inside && ((x - left) % (w_ / 16) < 2 || (y - top) % (h_ / 12) < 2)) set(rgb, 44, 52, 82);
    if ((x >= left && x < left + 4 && y >= top && y <= bottom) || (y >= bottom && y < bottom + 4 && x >= left && x <= right))
      set(rgb, 200, 205, 215);
    if (inside) {
      // The phase curve, 7 pixels thick with a soft edge.
      const double t = static_cast<double>(x - left) / (right - left);
      const double cy = top + (bottom - top) * (0.55 - 0.3 * std::cos(6.2832 * t) - 0.05 * std::cos(12.566 * t));
      const double d = std::fabs(static_cast<double>(y) - cy);
      if (d < 5) {
        const double a = d < 3.5 ? 1.0 : (5 - d) / 1.5;
        blend(rgb, 255, 170, 60, a);
      }
      // Data points every 80 pixels, with error bars.
      const std::uint32_t step = 80, px = left + ((x - left) / step) * step + step / 2;
      const double pt = static_cast<double>(px - left) / (right - left);
      const double py = top + (bottom - top) * (0.55 - 0.3 * std::cos(6.2832 * pt) - 0.05 * std::cos(12.566 * pt)) +
                        static_cast<double>(static_cast<int>(mix(px) % 41) - 20);
      const double dx = static_cast<double>(x) - px, dy = static_cast<double>(y) - py;
      if (std::fabs(dx) < 1.5 && std::fabs(dy) < 38) set(rgb, 150, 200, 250);
      if (dx * dx + dy * dy < 49) set(rgb, 120, 190, 255);
    }
    // Glyph blocks: a title, axis labels and tick labels.
    glyphs(x, y, w_ / 3, h_ / 30, 40, rgb);
    glyphs(x, y, w_ / 2 - 200, bottom + h_ / 20, 18, rgb);
    for (std::uint32_t k = 0; k < 8; ++k) glyphs(x, y, left - 150, top + k * (h_ / 12) - 14, 4, rgb);
    // The legend: a dithered box.
    const std::uint32_t lx = right - w_ / 5, ly = bottom - h_ / 6;
    if (x >= lx && x < lx + w_ / 6 && y >= ly && y < ly + h_ / 10) {
      if (y % 2 == 0) set(rgb, 90, 60, 130);
      else set(rgb, 30, 90, 120);
      if ((x - lx) % 97 < 3) set(rgb, 255, 255, 255);
    }
  }

 private:
  static void set(int *rgb, int r, int g, int b) {
    rgb[0] = r;
    rgb[1] = g;
    rgb[2] = b;
  }
  static void blend(int *rgb, int r, int g, int b, double a) {
    rgb[0] = static_cast<int>((1 - a) * rgb[0] + a * r);
    rgb[1] = static_cast<int>((1 - a) * rgb[1] + a * g);
    rgb[2] = static_cast<int>((1 - a) * rgb[2] + a * b);
  }
  // `count` glyphs of 5x7 cells, 4 pixels each, from (gx, gy).
  void glyphs(std::uint32_t x, std::uint32_t y, std::uint32_t gx, std::uint32_t gy, std::uint32_t count, int *rgb) const {
    if (x < gx || y < gy || y >= gy + 28 || x >= gx + count * 24) return;
    const std::uint32_t g = (x - gx) / 24, cx = (x - gx) % 24 / 4, cy = (y - gy) / 4;
    if (cx >= 5) return;
    const std::uint64_t bits = mix(seed_ * 977 + g % 23);
    if ((bits >> (cy * 5 + cx)) & 1U) set(rgb, 225, 228, 235);
  }

  std::uint32_t w_, h_;
  std::uint32_t seed_;
  mutable int last_[3] = {0, 0, 0};
};

// The plot in a palette of 6 x 7 x 6 levels.
struct IndexedPlot {
  const Plot &plot;
  static int level(int v, int n) { return v * n / 256; }
  int sample(std::uint32_t x, std::uint32_t y, int) const {
    int rgb[3];
    plot.colour(x, y, rgb);
    return (level(rgb[0], 6) * 7 + level(rgb[1], 7)) * 6 + level(rgb[2], 6);
  }
  static Bytes palette() {
    Bytes p;
    for (int r = 0; r < 6; ++r)
      for (int g = 0; g < 7; ++g)
        for (int b = 0; b < 6; ++b) {
          p.push_back(static_cast<unsigned char>((r * 256 + 128) / 6));
          p.push_back(static_cast<unsigned char>((g * 256 + 128) / 7));
          p.push_back(static_cast<unsigned char>((b * 256 + 128) / 6));
        }
    return p;
  }
};

int paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Chooses the filter per row by the smallest sum of absolute residuals, the
// usual encoder heuristic, so the decoder unfilters as it would for a real
// file. Writes filter byte + filtered row to `out`.
void filter_row(const Bytes &row, const Bytes &prior, std::size_t bpp, Bytes &out) {
  const std::size_t n = row.size();
  Bytes best, cand(n + 1);
  std::uint64_t best_sum = UINT64_MAX;
  for (int f = 0; f < 5; ++f) {
    cand[0] = static_cast<unsigned char>(f);
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const int a = i >= bpp ? row[i - bpp] : 0;
      const int b = prior[i];
      const int c = i >= bpp ? prior[i - bpp] : 0;
      int pred = 0;
      switch (f) {
        case 1: pred = a; break;
        case 2: pred = b; break;
        case 3: pred = (a + b) / 2; break;
        case 4: pred = paeth(a, b, c); break;
        default: break;
      }
      const auto r = static_cast<unsigned char>((row[i] - pred) & 0xFF);
      cand[i + 1] = r;
      sum += static_cast<std::uint64_t>(r < 128 ? r : 256 - r);
    }
    if (sum < best_sum) {
      best_sum = sum;
      best = cand;
    }
  }
  out.insert(out.end(), best.begin(), best.end());
}

class Deflater {
 public:
  // window_bits as for deflateInit2: 9..15, negative for raw deflate.
  explicit Deflater(int window_bits = 15, int level = Z_DEFAULT_COMPRESSION) {
    std::memset(&z_, 0, sizeof z_);
    if (deflateInit2(&z_, level, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      die("deflateInit2 failed");
  }
  ~Deflater() { deflateEnd(&z_); }
  Deflater(const Deflater &) = delete;
  Deflater &operator=(const Deflater &) = delete;

  void add(const Bytes &data, bool last) { add(data.data(), data.size(), last ? Z_FINISH : Z_NO_FLUSH); }
  // Z_FULL_FLUSH ends byte-aligned, and nothing after it refers back across it.
  void add(const unsigned char *data, std::size_t size, int flush) {
    z_.next_in = const_cast<Bytef *>(data);
    z_.avail_in = static_cast<uInt>(size);
    unsigned char buf[65536];
    int rc;
    do {
      z_.next_out = buf;
      z_.avail_out = sizeof buf;
      rc = deflate(&z_, flush);
      if (rc == Z_STREAM_ERROR) die("deflate failed");
      out_.insert(out_.end(), buf, buf + (sizeof buf - z_.avail_out));
    } while (z_.avail_out == 0 || z_.avail_in != 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
  }
  Bytes &stream() { return out_; }

 private:
  z_stream z_;
  Bytes out_;
};

struct Image {
  std::string file;
  std::uint32_t width, height;
  int colour_type;  // 0 grey, 2 RGB, 6 RGBA
  int interlace;
  std::uint32_t seed;
  int noise_amp;
};

int channels(int colour_type) { return colour_type == 0 || colour_type == 3 ? 1 : colour_type == 2 ? 3 : 4; }

// The Adam7 passes: x0, y0, dx, dy.
const std::uint32_t kAdam7[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                          {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

// The filtered image data, every pass and row, from sampler.sample(x, y, c).
template <typename Sampler>
Bytes filtered_data(const Image &im, const Sampler &sampler) {
  const int ch = channels(im.colour_type);
  Bytes filtered;
  const int npass = im.interlace ? 7 : 1;
  for (int p = 0; p < npass; ++p) {
    const std::uint32_t x0 = im.interlace ? kAdam7[p][0] : 0u, y0 = im.interlace ? kAdam7[p][1] : 0u;
    const std::uint32_t dx = im.interlace ? kAdam7[p][2] : 1u, dy = im.interlace ? kAdam7[p][3] : 1u;
    if (x0 >= im.width || y0 >= im.height) continue;
    const std::uint32_t pw = (im.width - x0 + dx - 1) / dx;
    const std::size_t rowbytes = static_cast<std::size_t>(pw) * static_cast<std::size_t>(ch);
    Bytes prior(rowbytes, 0), row(rowbytes);
    for (std::uint32_t y = y0; y < im.height; y += dy) {
      std::size_t i = 0;
      for (std::uint32_t x = x0; x < im.width; x += dx)
        for (int c = 0; c < ch; ++c) row[i++] = static_cast<unsigned char>(sampler.sample(x, y, c));
      // Indexed rows are never filtered, as encoders do for palettes.
      if (im.colour_type == 3) {
        filtered.push_back(0);
        filtered.insert(filtered.end(), row.begin(), row.end());
      } else {
        filter_row(row, prior, static_cast<std::size_t>(ch), filtered);
      }
      prior.swap(row);
    }
  }
  return filtered;
}

// The zlib stream of `data`, deflated in 1 MiB pieces as an encoder would.
Bytes zlib_stream(const Bytes &data, int window_bits = 15) {
  Deflater z(window_bits);
  for (std::size_t at = 0; at < data.size(); at += 1U << 20) {
    const std::size_t n = data.size() - at < (1U << 20) ? data.size() - at : 1U << 20;
    z.add(data.data() + at, n, at + n == data.size() ? Z_FINISH : Z_NO_FLUSH);
  }
  if (data.empty()) z.add(data, true);
  return std::move(z.stream());
}

// `chunks` IDAT chunks of near-equal size when non-zero, else 8192-byte
// chunks as common encoders write them.
// `before_idat` holds whole chunks that go between IHDR and the first IDAT.
Bytes make_png(const Image &im, const Bytes &stream, std::size_t chunks, std::size_t *idat_count,
               const Bytes &before_idat = {}) {
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes ihdr;
  put32(ihdr, im.width);
  put32(ihdr, im.height);
  ihdr.push_back(8);
  ihdr.push_back(static_cast<unsigned char>(im.colour_type));
  ihdr.push_back(0);
  ihdr.push_back(0);
  ihdr.push_back(static_cast<unsigned char>(im.interlace));
  put_chunk(png, "IHDR", ihdr.data(), ihdr.size());
  png.insert(png.end(), before_idat.begin(), before_idat.end());
  *idat_count = 0;
  if (chunks != 0) {
    if (stream.size() < chunks) die("stream too short for " + std::to_string(chunks) + " chunks");
    const std::size_t base = stream.size() / chunks, extra = stream.size() % chunks;
    std::size_t at = 0;
    for (std::size_t i = 0; i < chunks; ++i) {
      const std::size_t n = base + (i < extra ? 1 : 0);
      put_chunk(png, "IDAT", stream.data() + at, n);
      at += n;
      ++*idat_count;
    }
  } else {
    for (std::size_t at = 0; at < stream.size(); at += 8192) {
      const std::size_t n = stream.size() - at < 8192 ? stream.size() - at : 8192;
      put_chunk(png, "IDAT", stream.data() + at, n);
      ++*idat_count;
    }
  }
  put_chunk(png, "IEND", nullptr, 0);
  return png;
}

// Deflate fields, least significant bit first (RFC 1951, 3.1.1).
class Bits {
 public:
  void field(unsigned value, int count) {
    for (int i = 0; i < count; ++i) bit((value >> i) & 1U);
  }
  void code(unsigned code, int length) {
    for (int i = length - 1; i >= 0; --i) bit((code >> i) & 1U);
  }
  // An empty stored block brings the stream to a byte boundary.
  void align_with_stored_block() {
    field(0, 3);
    if (used_ != 0) field(0, 8 - used_);
    for (unsigned b : {0x00U, 0x00U, 0xFFU, 0xFFU}) field(b, 8);
  }
  void pad() {
    if (used_ != 0) field(0, 8 - used_);
  }
  const Bytes &bytes() const { return out_; }

 private:
  void bit(unsigned b) {
    acc_ = static_cast<unsigned char>(acc_ | (b << used_));
    if (++used_ == 8) {
      out_.push_back(acc_);
      acc_ = 0;
      used_ = 0;
    }
  }
  Bytes out_;
  unsigned char acc_ = 0;
  int used_ = 0;
};

// One fixed-Huffman block holding one match of length 16 or 258 and a
// distance of 300 or 20000, its extra bits written out.
Bytes match_block(unsigned length, unsigned distance, bool final) {
  Bits w;
  w.field(final ? 1 : 0, 1);
  w.field(1, 2);
  if (length == 16) {
    w.code(267 - 256, 7); // lengths 15-16
    w.field(1, 1);
  } else if (length == 258) {
    w.code(0xC0 + (285 - 280), 8);
  } else {
    die("match_block: length");
  }
  if (distance == 300) {
    w.code(16, 5); // distances 257-384
    w.field(300 - 257, 7);
  } else if (distance == 20000) {
    w.code(28, 5); // distances 16385-24576
    w.field(20000 - 16385, 13);
  } else {
    die("match_block: distance");
  }
  w.code(0, 7); // end of block
  if (final) w.pad();
  else w.align_with_stored_block();
  return w.bytes();
}

Bytes zlib_header(int bits) {
  const unsigned cmf = 0x08U | static_cast<unsigned>(bits - 8) << 4, flg = 0x80U;
  return {static_cast<unsigned char>(cmf), static_cast<unsigned char>(flg + 31 - (cmf * 256 + flg) % 31)};
}

void put_adler(Bytes &stream, uLong adler) { put32(stream, static_cast<std::uint32_t>(adler)); }

// Image data deflated with a 9-bit window, and every `every` bytes one match
// that reaches 300 bytes back, coded by hand between full flushes: zlib's
// own deflate never reaches beyond 250 bytes with this window, so without
// them the stream would decode with 8 bits. The matched bytes are made equal
// to their source in `data`, away from the rows' filter bytes.
Bytes needs_nine_bits(Bytes &data, std::size_t row, std::size_t every) {
  Deflater z(-9);
  Bytes stream = zlib_header(9);
  std::size_t start = 0;
  for (std::size_t at = every; at + row < data.size(); at += every) {
    const std::size_t pos = at - at % row + row / 2;
    for (std::size_t i = 0; i < 16; ++i) data[pos + i] = data[pos - 300 + i];
    z.add(data.data() + start, pos - start, Z_FULL_FLUSH);
    stream.insert(stream.end(), z.stream().begin(), z.stream().end());
    z.stream().clear();
    const Bytes m = match_block(16, 300, false);
    stream.insert(stream.end(), m.begin(), m.end());
    start = pos + 16;
  }
  z.add(data.data() + start, data.size() - start, Z_FINISH);
  stream.insert(stream.end(), z.stream().begin(), z.stream().end());
  put_adler(stream, adler32(adler32(0L, Z_NULL, 0), data.data(), static_cast<uInt>(data.size())));
  return stream;
}

// 2^30 zero bytes with an 8-bit window, and at the very end one match of
// 258 zeros from 20000 bytes back: every window below 15 bits fails there.
Bytes zero_bomb() {
  const Bytes zeros(1U << 20, 0);
  Deflater z(-9, 9);
  uLong adler = adler32(0L, Z_NULL, 0);
  for (int i = 0; i < 1024; ++i) {
    z.add(zeros.data(), zeros.size(), i == 1023 ? Z_FULL_FLUSH : Z_NO_FLUSH);
    adler = adler32(adler, zeros.data(), static_cast<uInt>(zeros.size()));
  }
  adler = adler32(adler, zeros.data(), 258);
  Bytes stream = zlib_header(8);
  stream.insert(stream.end(), z.stream().begin(), z.stream().end());
  const Bytes m = match_block(258, 20000, true);
  stream.insert(stream.end(), m.begin(), m.end());
  put_adler(stream, adler);
  return stream;
}

// `count` private ancillary chunks of 44 data bytes, each with its CRC;
// with `lie` every length field claims 0x7FFF0000 bytes.
Bytes chunk_storm(std::size_t count, bool lie) {
  Bytes out;
  for (std::size_t i = 0; i < count; ++i) {
    Bytes data;
    for (int k = 0; k < 44; ++k) data.push_back(static_cast<unsigned char>(mix(i * 64 + static_cast<unsigned>(k))));
    Bytes one;
    put_chunk(one, "prIv", data.data(), data.size());
    if (lie) {
      one[0] = 0x7F;
      one[1] = 0xFF;
    }
    out.insert(out.end(), one.begin(), one.end());
  }
  return out;
}

} // namespace

constexpr std::uint32_t BITFLIP_HEIGHT = 2667;

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "Usage: bench_images DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  std::string manifest;
  // kind: image (checks clean), repair (too far back, repaired), bomb (a
  // zTXt too far back), storm (chunk lengths to resynchronise). floor: what
  // the row is paired with: "decode" (bare_decode of the file),
  // "inflate:FILE" (bare_inflate of a zlib stream), "check:FILE" (a plain
  // chunkmend check of another file).
  auto emit = [&](const Image &im, const Bytes &stream, std::uint64_t data_size, std::size_t chunks,
                  const std::string &file, const std::string &kind = "image",
                  const std::string &floor = "decode", const Bytes &before_idat = {}) {
    std::size_t idats = 0;
    const Bytes png = make_png(im, stream, chunks, &idats, before_idat);
    write_file(dir + "/" + file, png);
    if (kind.empty()) return;
    manifest += file + " " + std::to_string(im.width) + " " + std::to_string(im.height) + " " +
                std::to_string(data_size) + " " + std::to_string(png.size()) + " " +
                std::to_string(idats) + " " + kind + " " + floor + "\n";
  };

  // Over 30 MB of image data: 2800 rows of 1 + 3840 * 3 bytes.
  const Image photo{"photo-rgb.png", 3840, 2800, 2, 0, 1, 6};
  Bytes data = filtered_data(photo, Scene(photo.width, photo.height, photo.seed, photo.noise_amp));
  Bytes photo_stream = zlib_stream(data);
  emit(photo, photo_stream, data.size(), 0, photo.file);
  const std::uint64_t photo_size = data.size();

  const Image grey{"grey-large.png", 5000, 4000, 0, 0, 2, 4};
  data = filtered_data(grey, Scene(grey.width, grey.height, grey.seed, grey.noise_amp));
  emit(grey, zlib_stream(data), data.size(), 0, grey.file);

  const Image adam7{"adam7-rgba.png", 2000, 1500, 6, 1, 3, 6};
  data = filtered_data(adam7, Scene(adam7.width, adam7.height, adam7.seed, adam7.noise_amp));
  emit(adam7, zlib_stream(data), data.size(), 0, adam7.file);

  const Image split{"idat-10000.png", 1600, 1200, 2, 0, 4, 6};
  data = filtered_data(split, Scene(split.width, split.height, split.seed, split.noise_amp));
  emit(split, zlib_stream(data), data.size(), 10000, split.file);

  // The repair path: the photo's data, its header declaring a 1 KiB window.
  declare_window(photo_stream, 10);
  emit(photo, photo_stream, photo_size, 0, "photo-rgb-tfb.png", "repair");

  // A diagram of the size of a 4K screen, its stream needing the full
  // 32 KiB window; and the same picture indexed.
  const Image plot{"plot-rgb.png", 3840, 2160, 2, 0, 5, 0};
  const Plot scene(plot.width, plot.height, plot.seed);
  data = filtered_data(plot, scene);
  emit(plot, zlib_stream(data), data.size(), 0, plot.file);
  const Image indexed{"plot-indexed.png", 3840, 2160, 3, 0, 5, 0};
  data = filtered_data(indexed, IndexedPlot{scene});
  {
    Bytes plte;
    const Bytes p = IndexedPlot::palette();
    put_chunk(plte, "PLTE", p.data(), p.size());
    emit(indexed, zlib_stream(data), data.size(), 0, indexed.file, "image", "decode", plte);
  }

  // A photo deflated with a 9-bit window that it needs in full; and the
  // same stream declaring 8 bits, repaired to 9.
  const Image small{"window9.png", 1920, 1080, 2, 0, 6, 6};
  data = filtered_data(small, Scene(small.width, small.height, small.seed, small.noise_amp));
  Bytes nine = needs_nine_bits(data, 1 + 3 * small.width, 1U << 18);
  emit(small, nine, data.size(), 0, small.file);
  declare_window(nine, 8);
  emit(small, nine, data.size(), 0, "window8-tfb.png", "repair");

  // A zTXt chunk of about 1 MB inflating to 1 GiB, declaring 8 bits and
  // needing 15 only for its last match: every trial below 15 runs to its end.
  const Image tiny{"ztxt-bomb.png", 64, 64, 0, 0, 7, 6};
  data = filtered_data(tiny, Scene(tiny.width, tiny.height, tiny.seed, tiny.noise_amp));
  {
    const Bytes bomb = zero_bomb();
    write_file(dir + "/ztxt-bomb.zlib", bomb);
    Bytes text = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0, 0};
    text.insert(text.end(), bomb.begin(), bomb.end());
    Bytes ztxt;
    put_chunk(ztxt, "zTXt", text.data(), text.size());
    emit(tiny, zlib_stream(data), data.size(), 0, tiny.file, "bomb", "inflate:ztxt-bomb.zlib", ztxt);
  }

  // 64,000 chunks in 3.6 MB, each length field far beyond the end of the
  // file; paired with the same file with true lengths.
  const Image storm{"resync-storm.png", 256, 256, 2, 0, 8, 6};
  data = filtered_data(storm, Scene(storm.width, storm.height, storm.seed, storm.noise_amp));
  const Bytes storm_stream = zlib_stream(data);
  emit(storm, storm_stream, data.size(), 0, "resync-clean.png", "", "", chunk_storm(64000, false));
  emit(storm, storm_stream, data.size(), 0, storm.file, "storm", "check:resync-clean.png", chunk_storm(64000, true));

  // Bit repair: the photo's picture at a height whose image data makes one
  // IDAT chunk of just over 2^24 bytes, and a copy with one data bit flipped
  // halfway in. bitflip.txt: clean flipped width height image-data-bytes
  // chunk-bytes flipped-byte-offset
  {
    const Image tall{"idat-16m.png", 3840, BITFLIP_HEIGHT, 2, 0, 1, 6};
    data = filtered_data(tall, Scene(tall.width, tall.height, tall.seed, tall.noise_amp));
    const std::uint64_t size = data.size();
    const Bytes stream = zlib_stream(data);
    std::size_t idats = 0;
    Bytes png = make_png(tall, stream, 1, &idats);
    write_file(dir + "/" + tall.file, png);
    const std::size_t at = 33 + 8 + stream.size() / 2; // signature 8 + IHDR 25, IDAT header 8
    png[at] ^= 0x08;
    write_file(dir + "/idat-16m-flip.png", png);
    const std::string line = tall.file + " idat-16m-flip.png " + std::to_string(tall.width) + " " +
                             std::to_string(tall.height) + " " + std::to_string(size) + " " +
                             std::to_string(stream.size()) + " " + std::to_string(at) + "\n";
    write_file(dir + "/bitflip.txt", Bytes(line.begin(), line.end()));
    std::fputs(line.c_str(), stderr);
  }

  write_file(dir + "/images.txt", Bytes(manifest.begin(), manifest.end()));
  std::fputs(manifest.c_str(), stdout);
  return 0;
}
