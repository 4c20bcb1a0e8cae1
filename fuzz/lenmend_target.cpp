// Fuzz target for the lenmend filter, its source built in with main renamed.
// The input becomes standard input, standard output goes to a file. Beyond
// "no crash": the signature bytes come through unchanged, and a second run
// over the same input writes the same bytes, so nothing of one run (the
// static chunk buffer, the end-of-input flag) leaks into the next. A run can
// cost a 500000-byte chunk, so under libFuzzer only inputs of even size get
// the second run; the replay (FUZZ_REPLAY) gives it to every input.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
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
  int status = lenmend_main();
  std::fflush(stdout);
  if (dup2(saved, 1) < 0) fail_setup("restore stdout");
  close(saved);
  if (status != 0) {
    std::fprintf(stderr, "\n*** lenmend exited with %d\n", status);
    std::abort();
  }
  return read_all(w.output);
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
  std::size_t signature = size < 8 ? size : 8;
  if (first.size() < signature || !std::equal(data, data + signature, first.begin())) {
    std::fprintf(stderr, "\n*** lenmend changed or dropped signature bytes\n");
    std::abort();
  }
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
