// Fuzz target for the lenmend filter, its source built in with main renamed.
// The input becomes standard input, standard output goes to a file. Beyond
// "no crash", the output must be what the filter promises, checked here by
// walking its chunks with zlib's crc32:
// - the exit status is 0 (the input is a readable file, the output a file);
// - the output is never longer than the input and equals it except in iTXt
//   length fields; it is all of the input unless it ends with a whole IEND;
// - an iTXt chunk declared below 499988 bytes and whole in the input gets the
//   first length, from its declared one up to 499987, at which its CRC
//   matches (so a changed field only grows, to a matching length), and keeps
//   its declared length when none does; any other chunk keeps its length;
// - a second run over the same input writes the same bytes, so nothing of
//   one run (the static chunk buffer, the pending bytes, the end-of-input
//   flag) leaks into the next.
// A run can cost a 500000-byte search, so under libFuzzer only inputs of
// even size get the second run; the replay (FUZZ_REPLAY) gives it to every
// input.
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_target.h"
#include "lenmend_main.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct workspace {
  std::string dir, input, output;
};

void remove_workspace();

[[noreturn]] void fail_setup(const char *what) {
  std::perror(what);
  std::abort();
}

workspace &ws() {
  static workspace w = [] {
    workspace n;
    n.dir = fuzz_scratch_dir("lenmend-fuzz");
    n.input = n.dir + "/stdin";
    n.output = n.dir + "/stdout";
    return n;
  }();
  static const bool cleanup_registered = std::atexit(remove_workspace) == 0;
  static_cast<void>(cleanup_registered);
  return w;
}

void remove_workspace() {
  workspace &w = ws();
  unlink(w.input.c_str());
  unlink(w.output.c_str());
  rmdir(w.dir.c_str());
}

Bytes read_all(const std::string &path) {
  Bytes bytes;
  std::FILE *f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) fail_setup(path.c_str());
  unsigned char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  if (std::ferror(f) || std::fclose(f) != 0) fail_setup(path.c_str());
  return bytes;
}

Bytes run_filter() {
  workspace &w = ws();
  if (std::freopen(w.input.c_str(), "rb", stdin) == nullptr) fail_setup("stdin");
  std::fflush(stdout);
  int saved = dup(1);
  int fd = open(w.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (saved < 0 || fd < 0 || dup2(fd, 1) < 0) fail_setup("redirect stdout");
  close(fd);
  char name[] = "lenmend";
  char *argv[] = {name, nullptr};
  int status = lenmend_main(1, argv);
  std::fflush(stdout);
  if (dup2(saved, 1) < 0) fail_setup("restore stdout");
  close(saved);
  if (status != 0) {
    std::fprintf(stderr, "\n*** lenmend exited with %d\n", status);
    std::abort();
  }
  return read_all(w.output);
}


constexpr std::uint64_t LENGTH_LIMIT = 499988;

[[noreturn]] void fail(const char *what, std::size_t at) {
  std::fprintf(stderr, "\n*** lenmend output: %s (chunk at %zu)\n", what, at);
  std::abort();
}

std::uint64_t be32_at(const std::uint8_t *p) {
  return (std::uint64_t{p[0]} << 24) | (std::uint64_t{p[1]} << 16) | (std::uint64_t{p[2]} << 8) | p[3];
}

// The length the search must give the iTXt chunk whose header is at `at` in
// the input: the first from `declared` on, below LENGTH_LIMIT, whose CRC
// matches within the input; `declared` when there is none.
std::uint64_t expected_itxt_length(const std::uint8_t *in, std::size_t size, std::size_t at,
                                   std::uint64_t declared) {
  if (declared >= LENGTH_LIMIT) return declared;
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, in + at + 4, 4);
  std::uint64_t data_end = at + 8;
  for (std::uint64_t length = 0; length < LENGTH_LIMIT && at + 12 + length <= size; ++length) {
    for (; data_end < at + 8 + length; ++data_end) crc = crc32(crc, in + data_end, 1);
    if (length >= declared && be32_at(in + at + 8 + length) == crc) return length;
  }
  return declared;
}

// Walks the output's chunks beside the input and checks every promise above
// but the second run.
void check_output(const std::uint8_t *in, std::size_t size, const Bytes &out) {
  if (out.size() > size) fail("longer than the input", 0);
  std::vector<bool> length_field(out.size(), false);
  std::size_t at = 8;
  bool ended_by_iend = false;
  while (at < out.size()) {
    if (out.size() - at < 8) break;  // a partial header, at the end of input
    const std::uint64_t in_length = be32_at(in + at), out_length = be32_at(out.data() + at);
    const bool itxt = std::memcmp(in + at + 4, "iTXt", 4) == 0;
    const std::uint64_t want = itxt ? expected_itxt_length(in, size, at, in_length) : in_length;
    if (out_length != want) fail(itxt ? "iTXt length not the first matching one" : "length changed", at);
    for (std::size_t i = 0; i < 4; ++i) length_field[at + i] = true;
    if (out.size() - at - 8 < out_length + 4) break;  // cut short, at the end of input
    at += 12 + out_length;
    if (std::memcmp(in + at - out_length - 8, "IEND", 4) == 0) {
      ended_by_iend = true;
      break;
    }
  }
  if (at < out.size() && ended_by_iend) fail("bytes after IEND", at);
  if (out.size() < size && !(ended_by_iend && at == out.size())) fail("input dropped", at);
  for (std::size_t i = 0; i < out.size(); ++i)
    if (out[i] != in[i] && !length_field[i]) fail("a byte other than a length field changed", i);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  workspace &w = ws();
  std::FILE *f = std::fopen(w.input.c_str(), "wb");
  if (f == nullptr || (size > 0 && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0)
    fail_setup("write input");

  const Bytes first = run_filter();
#ifdef FUZZ_REPLAY
  const bool twice = true;
#else
  const bool twice = size % 2 == 0;
#endif
  check_output(data, size, first);
  if (twice) {
    const Bytes second = run_filter();
    if (first != second) {
      std::fprintf(stderr, "\n*** lenmend wrote %zu bytes, then %zu for the same input\n", first.size(),
                   second.size());
      std::abort();
    }
  }
  return 0;
}
