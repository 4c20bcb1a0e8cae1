// Fuzz target for one file's check and repair in this process: the input is
// a memory file, the copy a memory stream, and no program runs, so an input
// costs a few decodes and libFuzzer can go deep (long IDAT lists, many
// resynchronisation candidates, bit repair's syndromes, the scan's block
// boundaries). The options come from a fixed list, chosen by the input's
// size. Beyond "no crash, no leak", every input must meet these:
//   - the status is in 0..0x7f;
//   - when plain libpng reads the input, the verdict follows
//     readable_input_fault (libpng_oracle.h): never 0x40, and 0x10 only
//     where one of chunkmend's own checks explains it;
//   - when the status is below 0x10, libpng reads the copy, and the copy
//     checked again with the same options has status 0 and a copy of its own
//     byte for byte the same: a repair leaves nothing for a second pass
//     (but for the window of a salvaged stream under --optimize, which the
//     first pass does not search);
//   - bit repair never makes a file unreadable that is readable without it:
//     when the status is 0x10 or more and libpng reads the input or bit
//     repair restored a bit (or held one for a trial), the same options with
//     --no-bit-repair give 0x10 or more too, or a copy that --salvage
//     completed (0x08), which is no readable file either;
//   - with the image data's zlib check on a second thread (--threads=2) the
//     status, the lines and the copy are byte for byte those of one thread:
//     for every replayed input, and for one fuzzed input in four (by its
//     last byte), since that second run and its thread double an input's cost.
// Salvage runs only for images of at most SALVAGE_PIXELS_MAX pixels.
// A failed check prints what was seen and aborts, which libFuzzer and the
// replay driver both report.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/parse.h"
#include "cli/decode.h"
#include "fuzz_target.h"
#include "libpng_oracle.h"
#include "report/report.h"
#include "run/block_cache.h"
#include "run/global.h"
#include "run/idat_list.h"

namespace {

using fuzz_oracle::Bytes;

// The settings an input runs under. The first is the default; each strips,
// re-chunks, optimizes, skips bit repair or salvages, some together.
const std::vector<std::vector<const char *>> OPTION_SETS = {
    {},
    {"--optimize"},
    {"--strip=crc"},
    {"--max=7"},
    {"--no-bit-repair"},
    {"--strip=unsafe", "--optimize"},
    {"--errors", "--warnings", "-v", "-v", "-v"},
    {"--strip=all", "--optimize", "--max=1"},
    {"--strip=color", "--max=300"},
    {"--salvage"},
    {"--salvage", "--optimize", "--max=5"},
};

struct setup {
  int memory_file;       // the input, a regular file in memory
  int copy_file;         // the copy, the same: the second thread needs a copy it can empty again
  std::FILE *quiet_out;  // what reaches the standard streams goes here
  std::FILE *lines;      // a check's lines, from its start: lines_size is its position
};

char *lines_text = nullptr;
std::size_t lines_size = 0;

[[noreturn]] void fail_setup(const char *what) {
  std::perror(what);
  std::abort();
}

const setup &once() {
  static const setup s = [] {
    setup n;
    n.memory_file = memfd_create("fuzz input", MFD_CLOEXEC);
    if (n.memory_file < 0) fail_setup("memfd_create");
    n.copy_file = memfd_create("fuzz copy", MFD_CLOEXEC);
    if (n.copy_file < 0) fail_setup("memfd_create");
    n.quiet_out = std::fopen("/dev/null", "w");
    if (n.quiet_out == nullptr) fail_setup("/dev/null");
    n.lines = open_memstream(&lines_text, &lines_size);
    if (n.lines == nullptr) fail_setup("open_memstream");
    return n;
  }();
  return s;
}

struct outcome {
  int status;
  bool bits_touched;  // bit repair restored a bit, or held one to try
  Bytes copy;
  std::string lines;  // summary lines, messages and traces, as they came
};

struct run_options {
  const std::vector<const char *> *set;
  bool without_strip;    // every --strip=, and --max's raise of it, undone
  bool keep_bits;        // --no-bit-repair added
  bool beside = false;   // --threads=2 in place of --threads=1
};

std::string shown(const run_options &o) {
  std::string s;
  for (const char *a : *o.set) s += std::string(s.empty() ? "" : " ") + a;
  if (o.without_strip) s += " --strip=none";
  if (o.keep_bits) s += " --no-bit-repair";
  if (o.beside) s += " --threads=2";
  return s.empty() ? "(none)" : s;
}

// The run's settings and storage as global_init leaves them, made once:
// every check starts from a copy of that record and frees the storage it
// took, so that no input depends on the one before. Setting up and ending a
// record of its own, a scrub of 16 KB each way (stdio buffers and all), took
// a fifth of every input's time. Only the block decoder's self-check, a fact
// about zlib that no input changes, is kept from check to check, as in a run
// of many files.
struct run_globals {
  chunkmend::global fresh;
  chunkmend::global live;
  unsigned back_check;
};

run_globals the_globals;

run_globals &globals() {
  static const bool made = [] {
    chunkmend::global_init(&the_globals.fresh);
    the_globals.back_check = 0;
    return true;
  }();
  (void)made;
  return the_globals;
}

// What the memory files hold: an input is checked several times in a row,
// and each truncation and write is a system call.
Bytes memory_file_holds;
off_t copy_file_size = 0;

outcome check(const Bytes &bytes, const run_options &o) {
  const setup &s = once();
  if (bytes != memory_file_holds) {
    // Written over and cut to size, not emptied first: emptied, its pages
    // are freed only to be taken again.
    if (!bytes.empty() && pwrite(s.memory_file, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
      fail_setup("pwrite");
    if (bytes.size() < memory_file_holds.size() && ftruncate(s.memory_file, static_cast<off_t>(bytes.size())) != 0)
      fail_setup("ftruncate");
    memory_file_holds = bytes;
  }
  // A descriptor of its own, which file_end closes; the offset is shared.
  int fd = dup(s.memory_file);
  std::FILE *in = fd >= 0 && lseek(fd, 0, SEEK_SET) == 0 ? fdopen(fd, "rb") : nullptr;
  if (in == nullptr) fail_setup("input stream");
  if (copy_file_size != 0 && ftruncate(s.copy_file, 0) != 0) fail_setup("ftruncate");
  int copy_fd = dup(s.copy_file);
  std::FILE *out = copy_fd >= 0 && lseek(copy_fd, 0, SEEK_SET) == 0 ? fdopen(copy_fd, "w+b") : nullptr;
  if (out == nullptr) fail_setup("copy stream");
  std::FILE *line_stream = s.lines;
  if (std::fseek(line_stream, 0, SEEK_SET) != 0) fail_setup("line stream");

  run_globals &run = globals();
  chunkmend::global *g = &run.live;
  *g = run.fresh;
  g->back_check = run.back_check & 3U;
  chunkmend::arg_state state;
  chunkmend::arg_state_init(&state, "chunkmend");
  std::vector<const char *> args = *o.set;
  if (o.without_strip) args.push_back("--strip=none");
  if (o.keep_bits) args.push_back("--no-bit-repair");
  args.push_back(o.beside ? "--threads=2" : "--threads=1");
  for (const char *a : args)
    if (chunkmend::apply_option(g, &state, a) != chunkmend::ARG_OPTION) {
      std::fprintf(stderr, "not an option: %s\n", a);
      std::abort();
    }

  std::fflush(stdout);
  std::fflush(stderr);
  std::FILE *saved_out = stdout, *saved_err = stderr;
  stdout = s.quiet_out;
  stderr = s.quiet_out;
  const chunkmend::report_streams caller = chunkmend::report_use({line_stream, line_stream});
  chunkmend::control control;
  chunkmend::file_init_streams(&control.file, g, "fuzz input.png", in, out, &control, chunkmend::allocate,
                               chunkmend::release);
  (void)chunkmend::read_png(&control);
  outcome r;
  const chunkmend::file &f = control.file;
  r.bits_touched = f.found.bits_restored != 0 || f.flip_count != 0 || f.pending_type_mask != 0;
  r.status = chunkmend::control_end(&control);
  chunkmend::report_use(caller);
  std::fflush(stdout);
  stdout = saved_out;
  stderr = saved_err;
  run.back_check = g->back_check;
  // What global_end frees; its scrub is for a run that may use the record
  // after its end, and the next check overwrites the record whole.
  chunkmend::IDAT_list_end(&g->idat_list_first);
  chunkmend::block_cache_end(&g->blocks);
  const off_t copy_size = lseek(s.copy_file, 0, SEEK_END);
  if (copy_size < 0) fail_setup("lseek");
  copy_file_size = copy_size;
  r.copy.resize(static_cast<std::size_t>(copy_size));
  if (copy_size > 0 && pread(s.copy_file, r.copy.data(), r.copy.size(), 0) != copy_size) fail_setup("pread");
  if (std::fflush(line_stream) != 0) fail_setup("line stream");
  r.lines.assign(lines_text, lines_size);
  return r;
}

[[noreturn]] void fail(const std::string &what, const run_options &o, const outcome &r) {
  std::fprintf(stderr, "\n*** chunkmend check failed: %s\n*** options: %s\n*** status: 0x%02x\n", what.c_str(),
               shown(o).c_str(), r.status);
  std::abort();
}

bool strips(const std::vector<const char *> &set) {
  for (const char *a : set) {
    std::string s = a;
    if ((s.rfind("--strip=", 0) == 0 && s != "--strip=none") || s.rfind("--max", 0) == 0) return true;
  }
  return false;
}

bool has(const std::vector<const char *> &set, const char *option) {
  for (const char *a : set)
    if (std::string(a) == option) return true;
  return false;
}

// Whether plain libpng reads the input: a whole decode, asked only of an
// input whose check failed, and then once for all its option sets.
struct readable_input {
  const Bytes &input;
  int known = -1;
  bool get() {
    std::string error;
    if (known < 0) known = fuzz_oracle::libpng_reads(input, &error) ? 1 : 0;
    return known == 1;
  }
};

void check_under(const Bytes &input, readable_input &readable, const std::vector<const char *> &set,
                 bool both_paths) {
  const run_options plain{&set, false, false};
  const outcome first = check(input, plain);
  if (first.status < 0 || first.status > 0x7f) fail("status outside 0..0x7f", plain, first);
  if (both_paths) {
    run_options beside = plain;
    beside.beside = true;
    const outcome second = check(input, beside);
    if (second.status != first.status || second.lines != first.lines || second.copy != first.copy)
      fail("the check beside the decoder differs from one thread", beside, second);
  }

  const bool input_readable = first.status >= fuzz_oracle::FILE_ERROR && readable.get();
  if (input_readable) {
    int without_strip = -1;
    if (strips(set)) without_strip = check(input, run_options{&set, true, false}).status;
    if (const char *fault = fuzz_oracle::readable_input_fault(input, first.status, without_strip))
      fail(fault, plain, first);
  }
  // Without a bit restored or held for a trial, bit repair changed nothing.
  // A file that salvage completed with made-up rows is no readable file.
  if (first.status >= fuzz_oracle::FILE_ERROR && (input_readable || first.bits_touched) &&
      !has(set, "--no-bit-repair")) {
    const outcome kept = check(input, run_options{&set, false, true});
    const bool salvaged = has(set, "--salvage") && (kept.status & fuzz_oracle::TRUNCATED) != 0;
    if (kept.status < fuzz_oracle::FILE_ERROR && !salvaged)
      fail("bit repair made unreadable a file that is readable without it", plain, first);
  }
  if (first.status >= fuzz_oracle::FILE_ERROR) return;

  std::string error;
  if (!fuzz_oracle::libpng_reads(first.copy, &error)) fail("libpng cannot read the copy: " + error, plain, first);
  const outcome again = check(first.copy, plain);
  if (again.status != 0) fail("the copy checked again is not clean", plain, again);
  // The window search does not run over a stream that salvage made up: the
  // second pass may still declare a smaller window there.
  const bool salvaged_optimized = (first.status & 0x08) != 0 && has(set, "--salvage") && has(set, "--optimize");
  if (again.copy != first.copy && !salvaged_optimized) fail("the copy's own copy differs from it", plain, again);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const Bytes input(data, data + size);
  readable_input readable{input};
  const bool may_salvage = fuzz_oracle::declared_pixels(input) <= fuzz_oracle::SALVAGE_PIXELS_MAX;
#ifdef FUZZ_REPLAY
  for (const std::vector<const char *> &set : OPTION_SETS)
    if (may_salvage || !has(set, "--salvage")) check_under(input, readable, set, true);
#else
  const std::vector<const char *> &set = OPTION_SETS[size % OPTION_SETS.size()];
  const bool both_paths = size == 0 || (data[size - 1] & 3U) == 0;
  if (may_salvage || !has(set, "--salvage")) check_under(input, readable, set, both_paths);
#endif
  return 0;
}
