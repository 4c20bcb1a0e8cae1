// Shared by the chunk stream tests: run chunkmend on one file with an output,
// and the pieces of its expected reports.
#ifndef TESTS_CHUNKMEND_STREAM_STREAM_SUPPORT_H
#define TESTS_CHUNKMEND_STREAM_STREAM_SUPPORT_H

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/png_builder.h"
#include "support/run_program.h"

namespace stream_test {

using fixture::Bytes;

// Status bits as the exit code shows them.
constexpr int CRC = 0x02, STREAM = 0x04, TRUNC = 0x08, FILE_ERR = 0x10;

struct Processed {
  fixture::RunResult run;
  std::string in_name;  // as passed on the command line, so as printed
  Bytes out;
  bool out_exists = false;
};

// chunkmend [options] --out=<dir>/out.png <dir>/in.png
inline Processed process(const Bytes &png, const std::vector<std::string> &options = {},
                         const fixture::RunOptions &run_options = {}) {
  fixture::TempDir dir;
  Processed p;
  p.in_name = dir.write("in.png", png);
  std::vector<std::string> args = options;
  args.push_back("--out=" + dir.file("out.png"));
  args.push_back(p.in_name);
  p.run = fixture::run_chunkmend(args, run_options);
  p.out_exists = fixture::file_exists(dir.file("out.png"));
  if (p.out_exists) p.out = fixture::read_file(dir.file("out.png"));
  return p;
}

// The same with the output on a FIFO, which is written as the bytes come: it
// shows what was handed to the decoder before a stop, which a regular output
// file never keeps. The FIFO holds 64 KiB, plenty for these small files.
inline Processed process_streamed(const Bytes &png, const std::vector<std::string> &options = {}) {
  fixture::TempDir dir;
  Processed p;
  p.in_name = dir.write("in.png", png);
  const std::string fifo = dir.file("out.fifo");
  EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  EXPECT_GE(reader, 0);
  std::vector<std::string> args = options;
  args.push_back("--out=" + fifo);
  args.push_back(p.in_name);
  p.run = fixture::run_chunkmend(args);
  unsigned char buf[65536];
  for (ssize_t n; (n = read(reader, buf, sizeof buf)) > 0;) p.out.insert(p.out.end(), buf, buf + n);
  close(reader);
  p.out_exists = true;
  return p;
}

// The ERR line of a file whose error numbers are both 0.
inline std::string err_line(const std::string &type, int status, const std::string &code,
                            const std::string &message, const std::string &file) {
  std::string no_error = std::strerror(0);
  for (char &c : no_error)
    if (c == ' ') c = '_';
  char status_text[16];
  std::snprintf(status_text, sizeof status_text, "%.2x", static_cast<unsigned>(status));
  return type + " ERR " + status_text + " " + code + " " + no_error + " " + no_error + " " +
         message + " " + file;
}

inline std::vector<std::string> err_lines(const fixture::RunResult &r) {
  std::vector<std::string> found;
  for (const std::string &line : r.out_lines())
    if (line.find(" ERR ") != std::string::npos) found.push_back(line);
  return found;
}

inline std::vector<std::string> types_of(const Bytes &png) {
  std::vector<std::string> types;
  for (const fixture::ChunkView &c : fixture::parse_chunks(png)) types.push_back(c.type);
  return types;
}

inline Bytes prefix(const Bytes &b, std::size_t n) {
  return Bytes(b.begin(), b.begin() + static_cast<long>(n));
}

inline bool starts_with(const Bytes &whole, const Bytes &part) {
  return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

inline void put_be32(Bytes &b, std::size_t at, std::uint32_t v) {
  Bytes w = fixture::be32(v);
  std::copy(w.begin(), w.end(), b.begin() + static_cast<long>(at));
}

// The n-th (from 0) chunk of `type` in a well-formed file.
inline fixture::ChunkView find_chunk(const Bytes &png, const std::string &type, int n = 0) {
  for (const fixture::ChunkView &c : fixture::parse_chunks(png))
    if (c.type == type && n-- == 0) return c;
  ADD_FAILURE() << "no chunk " << type;
  return {};
}

// The file without the chunk `c`.
inline Bytes without(const Bytes &png, const fixture::ChunkView &c) {
  Bytes out = prefix(png, c.offset);
  out.insert(out.end(), png.begin() + static_cast<long>(c.offset + 12 + c.length), png.end());
  return out;
}

// Cuts a stream into pieces of the sizes in `pattern`, repeated, leaving at
// least one byte for a last piece, so no chunk of the split is empty.
inline std::vector<std::uint32_t> split_pattern(std::size_t size, const std::vector<std::uint32_t> &pattern) {
  std::vector<std::uint32_t> sizes;
  std::size_t used = 0;
  for (std::size_t i = 0; !pattern.empty(); ++i) {
    std::uint32_t n = pattern[i % pattern.size()];
    if (used + n >= size) break;
    sizes.push_back(n);
    used += n;
  }
  return sizes;
}

} // namespace stream_test

#endif
