// What the benchmark's file makers share: noise, PNG chunks and zlib
// headers written by hand, and files written whole.
#ifndef CHUNKMEND_BENCH_PNG_WRITE_H
#define CHUNKMEND_BENCH_PNG_WRITE_H

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace bench {

using Bytes = std::vector<unsigned char>;

// The maker's name in its messages; each program defines it.
extern const char *const program_name;

[[noreturn]] inline void die(const std::string &what) {
  std::fprintf(stderr, "%s: %s\n", program_name, what.c_str());
  std::exit(1);
}

// Noise from a position rather than a running generator, so a pixel is the
// same whichever pass or order asks for it.
inline std::uint64_t mix(std::uint64_t v) {
  v += 0x9E3779B97F4A7C15ull;
  v = (v ^ (v >> 30)) * 0xBF58476D1CE4E5B9ull;
  v = (v ^ (v >> 27)) * 0x94D049BB133111EBull;
  return v ^ (v >> 31);
}

inline void put32(Bytes &b, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<unsigned char>(v >> s));
}

// Appends a chunk with its length and a true CRC.
inline void put_chunk(Bytes &png, const char *type, const unsigned char *data, std::size_t n) {
  put32(png, static_cast<std::uint32_t>(n));
  const std::size_t start = png.size();
  png.insert(png.end(), type, type + 4);
  png.insert(png.end(), data, data + n);
  const uLong crc = crc32(crc32(0L, Z_NULL, 0), png.data() + start, static_cast<uInt>(png.size() - start));
  put32(png, static_cast<std::uint32_t>(crc));
}

inline void put_chunk(Bytes &png, const char *type, const Bytes &data) {
  put_chunk(png, type, data.data(), data.size());
}

// Declares a window of `bits` in the zlib header and fixes FCHECK, leaving
// the deflate data as it is: inflate then finds distances too far back.
inline void declare_window(Bytes &stream, int bits) {
  stream[0] = static_cast<unsigned char>((stream[0] & 0x0F) | ((bits - 8) << 4));
  const unsigned flg = stream[1] & 0xE0u;
  const unsigned rem = (stream[0] * 256u + flg) % 31u;
  stream[1] = static_cast<unsigned char>(flg + (rem == 0 ? 0 : 31 - rem));
}

inline void write_file(const std::string &path, const Bytes &data) {
  std::FILE *f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(data.data(), 1, data.size(), f) != data.size() || std::fclose(f) != 0)
    die("cannot write " + path);
}

} // namespace bench

#endif
