// Small PNG files with one known problem each, and a way to run the program
// inside a scratch folder, for the end-to-end tests of the command line, the
// per-file run and the ERR line.
#ifndef TESTS_CHUNKMEND_CLI_SAMPLES_H
#define TESTS_CHUNKMEND_CLI_SAMPLES_H

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "support/png_builder.h"
#include "support/run_program.h"

namespace samples {

using fixture::Bytes;

inline Bytes clean_png() { return fixture::make_png(fixture::ImageSpec{}); }

inline Bytes text_data() { return fixture::text(std::string("Comment\0hello", 13)); }

// A tEXt chunk whose stored CRC is one bit off: repaired, status CRC_ERROR.
inline Bytes bad_crc_text() {
  fixture::ImageSpec spec;
  Bytes data = text_data();
  spec.before_idat.push_back(fixture::chunk_raw(static_cast<std::uint32_t>(data.size()), "tEXt", data,
                                                fixture::chunk_crc("tEXt", data) ^ 1U));
  return fixture::make_png(spec);
}

// A sound gAMA chunk where IHDR must be: the file is refused at once.
inline Bytes gama_first() {
  Bytes png = clean_png();
  return fixture::concat({fixture::signature(), fixture::chunk("gAMA", fixture::be32(45455)),
                          Bytes(png.begin() + 8, png.end())});
}

// Two gAMA chunks: the decoder warns about the second and goes on.
inline Bytes duplicate_gama() {
  fixture::ImageSpec spec;
  Bytes gama = fixture::chunk("gAMA", fixture::be32(45455));
  spec.before_idat = {gama, gama};
  return fixture::make_png(spec);
}

// A palette image with no PLTE: the decoder refuses it on the IDAT header,
// before it has been handed any image data.
inline Bytes palette_without_plte() {
  fixture::ImageSpec spec;
  spec.colour_type = 3;
  return fixture::wrap_png(spec, fixture::idat_chunks(fixture::image_stream(spec), {}));
}

// Sound zlib data whose first row has filter type 7: only the decoder, once
// it has the data, can refuse it.
inline Bytes bad_first_filter() {
  fixture::ImageSpec spec;
  Bytes raw = fixture::image_data(spec.width, spec.height, spec.bit_depth, spec.colour_type, 0);
  raw[0] = 7;
  return fixture::wrap_png(spec, fixture::idat_chunks(fixture::zlib_compress(raw), {}));
}

inline Bytes first_bytes(const Bytes &b, std::size_t n) {
  return Bytes(b.begin(), b.begin() + static_cast<long>(std::min(n, b.size())));
}

// Bytes that look like nothing at all.
inline Bytes garbage(std::size_t n) {
  Bytes b(n);
  std::uint32_t x = 12345;
  for (std::uint8_t &v : b) {
    x = x * 1103515245U + 12345U;
    v = static_cast<std::uint8_t>(x >> 23);
  }
  return b;
}

inline fixture::RunResult run_in(const fixture::TempDir &dir, const std::vector<std::string> &args) {
  fixture::RunOptions options;
  options.cwd = dir.path();
  return fixture::run_chunkmend(args, options);
}

// The names in a folder, sorted, without "." and "..".
inline std::vector<std::string> entries(const std::string &path) {
  std::vector<std::string> names;
  if (DIR *d = opendir(path.c_str())) {
    while (const dirent *e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

inline std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return lines;
}

// The text of an error number as an ERR line field shows it.
inline std::string errno_field(int err) {
  std::string s = std::strerror(err);
  for (char &c : s)
    if (c == ' ') c = '_';
  return s;
}

// The eight fields of an ERR line: seven without spaces, then the file name.
inline std::vector<std::string> err_fields(const std::string &line) {
  std::vector<std::string> fields;
  std::size_t at = 0;
  for (int i = 0; i < 7; ++i) {
    std::size_t space = line.find(' ', at);
    if (space == std::string::npos) return fields;
    fields.push_back(line.substr(at, space - at));
    at = space + 1;
  }
  fields.push_back(line.substr(at));
  return fields;
}

inline bool is_err_line(const std::string &line) {
  return line.size() > 9 && line.compare(4, 5, " ERR ") == 0;
}

inline std::vector<std::string> err_lines(const fixture::RunResult &r) {
  std::vector<std::string> out;
  for (const std::string &line : r.out_lines())
    if (is_err_line(line)) out.push_back(line);
  return out;
}

inline std::vector<std::string> summary_lines(const fixture::RunResult &r) {
  std::vector<std::string> out;
  for (const std::string &line : r.out_lines())
    if (!is_err_line(line)) out.push_back(line);
  return out;
}

} // namespace samples

#endif
