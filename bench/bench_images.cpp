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

namespace {

using Bytes = std::vector<unsigned char>;

[[noreturn]] void die(const std::string &what) {
  std::fprintf(stderr, "bench_images: %s\n", what.c_str());
  std::exit(1);
}

// Noise from the pixel's position rather than a running generator, so a
// pixel is the same whichever pass or order asks for it.
std::uint64_t mix(std::uint64_t v) {
  v += 0x9E3779B97F4A7C15ull;
  v = (v ^ (v >> 30)) * 0xBF58476D1CE4E5B9ull;
  v = (v ^ (v >> 27)) * 0x94D049BB133111EBull;
  return v ^ (v >> 31);
}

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
  Deflater() {
    std::memset(&z_, 0, sizeof z_);
    if (deflateInit(&z_, Z_DEFAULT_COMPRESSION) != Z_OK) die("deflateInit failed");
  }
  ~Deflater() { deflateEnd(&z_); }
  Deflater(const Deflater &) = delete;
  Deflater &operator=(const Deflater &) = delete;

  void add(const Bytes &data, bool last) {
    z_.next_in = const_cast<Bytef *>(data.data());
    z_.avail_in = static_cast<uInt>(data.size());
    unsigned char buf[65536];
    int rc;
    do {
      z_.next_out = buf;
      z_.avail_out = sizeof buf;
      rc = deflate(&z_, last ? Z_FINISH : Z_NO_FLUSH);
      if (rc == Z_STREAM_ERROR) die("deflate failed");
      out_.insert(out_.end(), buf, buf + (sizeof buf - z_.avail_out));
    } while (z_.avail_out == 0 || (last && rc != Z_STREAM_END));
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

int channels(int colour_type) { return colour_type == 0 ? 1 : colour_type == 2 ? 3 : 4; }

// The Adam7 passes: x0, y0, dx, dy.
const std::uint32_t kAdam7[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                          {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};

// Returns the zlib stream of the image data; *data_size gets its
// uncompressed size.
Bytes image_stream(const Image &im, std::uint64_t *data_size) {
  const Scene scene(im.width, im.height, im.seed, im.noise_amp);
  const int ch = channels(im.colour_type);
  Deflater z;
  *data_size = 0;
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
        for (int c = 0; c < ch; ++c) row[i++] = static_cast<unsigned char>(scene.sample(x, y, c));
      filter_row(row, prior, static_cast<std::size_t>(ch), filtered);
      prior.swap(row);
      // Feed deflate in large pieces; the last piece goes with Z_FINISH.
      if (filtered.size() >= (1u << 20)) {
        *data_size += filtered.size();
        z.add(filtered, false);
        filtered.clear();
      }
    }
  }
  *data_size += filtered.size();
  z.add(filtered, true);
  return std::move(z.stream());
}

void put32(Bytes &b, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<unsigned char>(v >> s));
}

void put_chunk(Bytes &png, const char *type, const unsigned char *data, std::size_t n) {
  put32(png, static_cast<std::uint32_t>(n));
  const std::size_t start = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data, data + n);
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, png.data() + start, static_cast<uInt>(png.size() - start));
  put32(png, static_cast<std::uint32_t>(crc));
}

// `chunks` IDAT chunks of near-equal size when non-zero, else 8192-byte
// chunks as common encoders write them.
Bytes make_png(const Image &im, const Bytes &stream, std::size_t chunks, std::size_t *idat_count) {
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

// Declares a window of `bits` in the zlib header and fixes FCHECK, leaving
// the deflate data as it is: inflate then finds distances too far back.
void declare_window(Bytes &stream, int bits) {
  stream[0] = static_cast<unsigned char>((stream[0] & 0x0F) | ((bits - 8) << 4));
  const unsigned flg = stream[1] & 0xE0u;
  const unsigned rem = (stream[0] * 256u + flg) % 31u;
  stream[1] = static_cast<unsigned char>(flg + (rem == 0 ? 0 : 31 - rem));
}

void write_file(const std::string &path, const Bytes &data) {
  std::FILE *f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(data.data(), 1, data.size(), f) != data.size() ||
      std::fclose(f) != 0)
    die("cannot write " + path);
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
  auto emit = [&](const Image &im, const Bytes &stream, std::uint64_t data_size,
                  std::size_t chunks, const std::string &file) {
    std::size_t idats = 0;
    const Bytes png = make_png(im, stream, chunks, &idats);
    write_file(dir + "/" + file, png);
    manifest += file + " " + std::to_string(im.width) + " " + std::to_string(im.height) + " " +
                std::to_string(data_size) + " " + std::to_string(png.size()) + " " +
                std::to_string(idats) + "\n";
  };

  // Over 30 MB of image data: 2800 rows of 1 + 3840 * 3 bytes.
  const Image photo{"photo-rgb.png", 3840, 2800, 2, 0, 1, 6};
  std::uint64_t size = 0;
  Bytes stream = image_stream(photo, &size);
  emit(photo, stream, size, 0, photo.file);
  Bytes photo_stream = std::move(stream);
  const std::uint64_t photo_size = size;

  const Image grey{"grey-large.png", 5000, 4000, 0, 0, 2, 4};
  stream = image_stream(grey, &size);
  emit(grey, stream, size, 0, grey.file);

  const Image adam7{"adam7-rgba.png", 2000, 1500, 6, 1, 3, 6};
  stream = image_stream(adam7, &size);
  emit(adam7, stream, size, 0, adam7.file);

  const Image split{"idat-10000.png", 1600, 1200, 2, 0, 4, 6};
  stream = image_stream(split, &size);
  emit(split, stream, size, 10000, split.file);

  // The repair path: the photo's data, its header declaring a 1 KiB window.
  declare_window(photo_stream, 10);
  emit(photo, photo_stream, photo_size, 0, "photo-rgb-tfb.png");

  // Bit repair: the photo's picture at a height whose image data makes one
  // IDAT chunk of just over 2^24 bytes, and a copy with one data bit flipped
  // halfway in. bitflip.txt: clean flipped width height image-data-bytes
  // chunk-bytes flipped-byte-offset
  {
    const Image tall{"idat-16m.png", 3840, BITFLIP_HEIGHT, 2, 0, 1, 6};
    stream = image_stream(tall, &size);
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
