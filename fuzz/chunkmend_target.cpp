// Fuzz target for chunkmend's whole per-file run. The input bytes become a
// file (with a space in its name, which the last field of every line keeps),
// and chunkmend runs over it under several option sets, each without and
// with an output file. Beyond "no crash", every run must:
//   - leave the input byte for byte as it was;
//   - exit with a status in 0..127;
//   - print only summary lines and ERR lines, each of eight well-formed
//     fields, an ERR line exactly when FILE_ERROR is set, and last (or,
//     salvaged with --salvage, at most one for the cut or the failed stream,
//     which the later chunks' summary lines may follow);
//   - print and return the same whether or not an output is written;
//   - print and return the same as the build whose every inflate pass goes
//     one byte at a time (the reference the faster passes must match);
//   - print, return and write the same with the image data's zlib check on a
//     second thread (--threads=2) as on one;
//   - print and return the same when the input comes through a FIFO, which
//     it copies to a temporary file first;
//   - when the status is below 16 and an output was written, leave an output
//     that plain libpng reads to its end, and that chunkmend then finds clean;
//   - when the status is 16 or more, leave the output file that was there
//     before byte for byte as it was;
//   - when plain libpng reads the input, follow readable_input_fault
//     (libpng_oracle.h): never 0x40, and 0x10 only where one of
//     chunkmend's own checks explains it;
//   - leave no temporary file behind;
//   - in place (without options): give the same result, and leave the file
//     byte for byte as it was when the status is 16 or more, else replace it
//     by exactly the copy written to another file.
// A failed check prints what was seen and aborts, which libFuzzer and the
// replay driver both report.
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cli/program.h"
#include "fuzz_target.h"
#include "libpng_oracle.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct workspace {
  std::string dir;
  std::string input;    // the fuzz input as a file
  std::string output;   // chunkmend's corrected copy
  std::string captured; // chunkmend's standard output
  std::string fifo;     // the fuzz input again, as a stream
  std::string in_place; // the fuzz input repaired in place
  std::FILE *quiet_err = nullptr;
};

void remove_workspace();

[[noreturn]] void fail_setup(const char *what) {
  std::perror(what);
  std::abort();
}

workspace &ws() {
  static workspace w = [] {
    workspace n;
    n.dir = fuzz_scratch_dir("chunkmend-fuzz");
    n.input = n.dir + "/in put.png";
    n.output = n.dir + "/out.png";
    n.captured = n.dir + "/stdout.txt";
    n.fifo = n.dir + "/in fifo";
    n.in_place = n.dir + "/in place.png";
    if (mkfifo(n.fifo.c_str(), 0600) != 0) fail_setup("mkfifo");
    // Traces and messages go here; sanitizer reports still reach fd 2.
    n.quiet_err = std::fopen("/dev/null", "w");
    if (n.quiet_err == nullptr) fail_setup("/dev/null");
    return n;
  }();
  static const bool cleanup_registered = std::atexit(remove_workspace) == 0;
  static_cast<void>(cleanup_registered);
  return w;
}

void remove_workspace() {
  workspace &w = ws();
  for (const std::string *p : {&w.input, &w.output, &w.captured, &w.fifo, &w.in_place}) unlink(p->c_str());
  rmdir(w.dir.c_str());
}

bool read_all(const std::string &path, Bytes *bytes) {
  bytes->clear();
  std::FILE *f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  unsigned char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes->insert(bytes->end(), buf, buf + n);
  bool ok = !std::ferror(f);
  return std::fclose(f) == 0 && ok;
}

void write_all(const std::string &path, const std::uint8_t *data, std::size_t size) {
  std::FILE *f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) fail_setup(path.c_str());
  if ((size > 0 && std::fwrite(data, 1, size, f) != size) || std::fclose(f) != 0)
    fail_setup(path.c_str());
}

// The names in the scratch folder, sorted.
std::vector<std::string> folder_entries() {
  std::vector<std::string> names;
  if (DIR *d = opendir(ws().dir.c_str())) {
    while (const dirent *e = readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// What the output file holds before each run that writes it.
const std::uint8_t OLD_OUTPUT[] = "an earlier output, kept unless the file is read";

struct run_result {
  int status;
  std::string out;
};

const char *current_options = "";
bool salvaging = false; // the options in force have --salvage

[[noreturn]] void fail(const std::string &what, const run_result &r) {
  std::fprintf(stderr, "\n*** chunkmend check failed: %s\n*** options: %s\n*** status: %d\n*** stdout:\n%s\n",
               what.c_str(), current_options, r.status, r.out.c_str());
  std::abort();
}

// chunkmend_main (or, with `literal`, the one-byte reference's main) over
// `file` with `options`, standard output captured.
run_result run(const std::vector<const char *> &options, const std::string &file,
               const std::string *out_name, bool literal = false) {
  workspace &w = ws();
  std::vector<std::string> args{"chunkmend"};
  for (const char *o : options) args.emplace_back(o);
  if (out_name != nullptr) args.push_back("--out=" + *out_name);
  args.push_back(file);
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);

  std::fflush(stdout);
  std::fflush(stderr);
  int saved_out = dup(1);
  int fd = open(w.captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (saved_out < 0 || fd < 0 || dup2(fd, 1) < 0) fail_setup("redirect stdout");
  close(fd);
  std::FILE *saved_err = stderr;
  stderr = w.quiet_err;
  run_result r;
  r.status = literal ? chunkmend::chunkmend_main_literal(static_cast<int>(args.size()), argv.data())
                     : chunkmend::chunkmend_main(static_cast<int>(args.size()), argv.data());
  std::fflush(stdout);
  std::fflush(stderr);
  stderr = saved_err;
  if (dup2(saved_out, 1) < 0) fail_setup("restore stdout");
  close(saved_out);
  Bytes captured;
  if (!read_all(w.captured, &captured)) fail_setup("read stdout");
  r.out.assign(captured.begin(), captured.end());
  return r;
}

// Waits up to ten seconds for an open of the watched FIFO; false if none.
bool await_open(int watch) {
  alignas(inotify_event) char events[4096];
  struct pollfd p = {watch, POLLIN, 0};
  while (poll(&p, 1, 10000) > 0) {
    ssize_t n = read(watch, events, sizeof events);
    bool opened = false;
    for (ssize_t at = 0; at < n;) {
      const auto *e = reinterpret_cast<const inotify_event *>(events + at);
      opened = opened || (e->mask & IN_OPEN) != 0;
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
    if (opened) return true;
  }
  return false;
}

// chunkmend over the FIFO while a thread writes `bytes` into it. The FIFO is
// held open for writing before chunkmend opens it, and closed, which ends
// chunkmend's input, only once inotify has seen chunkmend open it: so it
// never meets the FIFO without a writer, however it opens it.
run_result run_through_fifo(const std::vector<const char *> &options, const Bytes &bytes) {
  workspace &w = ws();
  int watch = inotify_init1(IN_CLOEXEC);
  if (watch < 0 || inotify_add_watch(watch, w.fifo.c_str(), IN_OPEN) < 0) fail_setup("inotify");
  int fd = open(w.fifo.c_str(), O_RDWR | O_CLOEXEC);
  // This side's own open is taken first, so that chunkmend's is not merged
  // into it as an identical event.
  if (fd < 0 || !await_open(watch)) fail_setup("open fifo");
  std::thread writer([fd, watch, &bytes] {
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    static_cast<void>(await_open(watch));
    close(fd);
    close(watch);
  });
  run_result r = run(options, w.fifo, nullptr);
  writer.join();
  return r;
}

std::string renamed(std::string line, const std::string &from, const std::string &to) {
  if (line.size() >= from.size() && line.compare(line.size() - from.size(), from.size(), from) == 0)
    line.replace(line.size() - from.size(), from.size(), to);
  return line;
}

std::vector<std::string> split_lines(const std::string &text, bool *ends_with_newline) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string::npos) {
      lines.push_back(text.substr(start));
      *ends_with_newline = false;
      return lines;
    }
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  *ends_with_newline = true;
  return lines;
}

bool one_of(const std::string &s, std::initializer_list<const char *> words) {
  for (const char *w : words)
    if (s == w) return true;
  return false;
}

bool all_of(const std::string &s, const char *set) {
  return !s.empty() && s.find_first_not_of(set) == std::string::npos;
}

bool decimal(const std::string &s) { return all_of(s, "0123456789") && (s == "0" || s[0] != '0'); }

// 8..23 for a declared window, 16 until a header byte was read.
bool window_bits(const std::string &s, int low, int high) {
  if (!decimal(s) || s.size() > 2) return false;
  int v = std::atoi(s.c_str());
  return v >= low && v <= high;
}

// Every chunk-type byte prints as one of these (HEAD is made of them too).
const char *const TYPE_CHARS = "!abcdefghijklmnopqrstuvwxyz56789@ABCDEFGHIJKLMNOPQRSTUVWXYZ01234";

// An escaped field: graphic characters only, since spaces became '_' and
// everything else a backslash and three octal digits.
bool escaped_field(const std::string &s) {
  if (s.empty()) return false;
  for (char ch : s) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c >= 0x7f) return false;
  }
  return true;
}

struct line_info {
  std::string type, reason, flevel, f4, f5, f6, f7;
};

// Splits "TYPE REASON f3 f4 f5 f6 f7 NAME"; the reason "OK " brings its own
// space, so two spaces follow it.
bool parse_line(const std::string &line, const std::string &name, line_info *info) {
  std::string tail = " " + name;
  if (line.size() < 9 + tail.size() || line.compare(line.size() - tail.size(), tail.size(), tail) != 0)
    return false;
  std::string head = line.substr(0, line.size() - tail.size());
  if (head[4] != ' ') return false;
  info->type = head.substr(0, 4);
  info->reason = head.substr(5, 3);
  if (head[8] != ' ') return false;
  std::vector<std::string> fields;
  std::size_t at = 9;
  for (;;) {
    std::size_t sp = head.find(' ', at);
    fields.push_back(head.substr(at, sp == std::string::npos ? std::string::npos : sp - at));
    if (sp == std::string::npos) break;
    at = sp + 1;
  }
  if (fields.size() != 5) return false;
  for (const std::string &f : fields)
    if (f.empty()) return false;
  info->flevel = fields[0];
  info->f4 = fields[1];
  info->f5 = fields[2];
  info->f6 = fields[3];
  info->f7 = fields[4];
  return info->type.size() == 4 && all_of(info->type, TYPE_CHARS);
}

// Checks every line; returns them with the FLEVEL field blanked, since for a
// stream without a header byte that word comes from scrubbed memory.
std::vector<std::string> check_lines(const run_result &r, const std::string &name) {
  bool newline = true;
  std::vector<std::string> lines = split_lines(r.out, &newline);
  if (!newline) fail("standard output does not end with a newline", r);
  std::vector<std::string> masked;
  int err_lines = 0;
  bool tfb = false;
  // A salvaged file (0x08 below 0x10) keeps the ERR line of its cut. So does
  // one that a later stop failed (0x18): its one ERR line may be the
  // salvage's, with the lines of the chunks after it.
  const bool salvaged = salvaging && (r.status & 0x18) == 0x08;
  const bool err_then_more = salvaging && (r.status & 0x08) != 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string &line = lines[i];
    line_info l;
    if (!parse_line(line, name, &l)) fail("not a line of eight fields: " + line, r);
    if (l.reason == "ERR") {
      ++err_lines;
      if (i + 1 != lines.size() && !err_then_more) fail("ERR line is not the last line", r);
      if (l.flevel.size() < 2 || !all_of(l.flevel, "0123456789abcdef"))
        fail("ERR status is not hexadecimal: " + line, r);
      if (!one_of(l.f4, {"warning", "libpng", "zlib", "invalid", "read", "write", "unexpected"}))
        fail("ERR code word: " + line, r);
      if (!escaped_field(l.f5) || !escaped_field(l.f6) || !escaped_field(l.f7))
        fail("ERR field not escaped: " + line, r);
      // The status printed is the one before FILE_ERROR was added.
      long printed = std::strtol(l.flevel.c_str(), nullptr, 16);
      if ((printed & ~static_cast<long>(r.status)) != 0) fail("ERR status not in exit status: " + line, r);
      masked.push_back(line);
      continue;
    }
    if (!one_of(l.flevel, {"supfast", "stdfast", "default", "maximum"})) fail("FLEVEL word: " + line, r);
    if (l.reason == "SKP") {
      if (!window_bits(l.f4, 8, 23)) fail("SKP file bits: " + line, r);
      if (!one_of(l.f5, {"Z_OK", "Z_STREAM_END", "Z_NEED_DICT", "Z_ERRNO", "Z_STREAM_ERROR",
                         "Z_DATA_ERROR", "Z_MEM_ERROR", "Z_BUF_ERROR", "Z_VERSION_ERROR",
                         "Z_*INVALID_RC*"}))
        fail("SKP return code word: " + line, r);
      if (!decimal(l.f6)) fail("SKP compressed count: " + line, r);
      if (!escaped_field(l.f7)) fail("SKP message not escaped: " + line, r);
    } else {
      if (!one_of(l.reason, {"OK ", "CHK", "TFB", "OPT"})) fail("reason: " + line, r);
      // The declared window may be any CINFO; the working one is a real window.
      if (!window_bits(l.f4, 8, 23) || !window_bits(l.f5, 8, 15)) fail("window bits: " + line, r);
      if (!decimal(l.f6) || !decimal(l.f7)) fail("byte counts: " + line, r);
      int file_bits = std::atoi(l.f4.c_str()), ok_bits = std::atoi(l.f5.c_str());
      if ((l.reason == "TFB" && ok_bits <= file_bits) || (l.reason == "OK " && ok_bits != file_bits) ||
          (l.reason == "OPT" && ok_bits >= file_bits))
        fail("reason contradicts its window bits: " + line, r);
      tfb = tfb || l.reason == "TFB";
    }
    masked.push_back(line.substr(0, 9) + "*" + line.substr(9 + l.flevel.size()));
  }
  if (!(salvaged && err_lines <= 1) && err_lines != ((r.status & 0x10) != 0 ? 1 : 0))
    fail("ERR line without FILE_ERROR, or the reverse", r);
  if (tfb && (r.status & 0x01) == 0) fail("TFB line without TOO_FAR_BACK", r);
  return masked;
}

using fuzz_oracle::libpng_reads;

// Each set runs without and with an output file. Under libFuzzer an input
// runs one set, chosen by its size so that a mutation keeps it and every set
// gets its share; the replay (FUZZ_REPLAY) runs every input under all sets.
const std::vector<std::vector<const char *>> OPTION_SETS = {
    {},
    {"--optimize"},
    {"--strip=crc"},
    {"--max=7"},
    {"--no-bit-repair"},
    {"-v", "-v", "-v"},
    {"--errors", "--warnings", "--strip=all", "--optimize", "--max=1"},
    {"--salvage"},
};

std::string joined(const std::vector<const char *> &options) {
  std::string s;
  for (const char *o : options) s += std::string(s.empty() ? "" : " ") + o;
  return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  workspace &w = ws();
  write_all(w.input, data, size);
  const Bytes original(data, data + size);
  std::string unaided_error;
  const bool input_readable = libpng_reads(original, &unaided_error);

#ifdef FUZZ_REPLAY
  const std::size_t first = 0, last = OPTION_SETS.size();
#else
  const std::size_t first = size % OPTION_SETS.size(), last = first + 1;
#endif
  const bool may_salvage = fuzz_oracle::declared_pixels(original) <= fuzz_oracle::SALVAGE_PIXELS_MAX;
  for (std::size_t set = first; set < last; ++set) {
    const std::vector<const char *> &options = OPTION_SETS[set];
    if (!may_salvage && std::find_if(options.begin(), options.end(), [](const char *o) {
                          return std::strcmp(o, "--salvage") == 0;
                        }) != options.end())
      continue;
    std::string shown = joined(options);
    current_options = shown.c_str();
    salvaging = std::find_if(options.begin(), options.end(),
                             [](const char *o) { return std::strcmp(o, "--salvage") == 0; }) != options.end();
    unlink(w.output.c_str());
    run_result plain = run(options, w.input, nullptr);
    std::vector<std::string> plain_lines = check_lines(plain, w.input);
    if (input_readable && plain.status >= fuzz_oracle::FILE_ERROR) {
      int without_strip = -1;
      for (const char *o : options) {
        std::string opt = o;
        if ((opt.rfind("--strip=", 0) == 0 && opt != "--strip=none") || opt.rfind("--max", 0) == 0) {
          std::vector<const char *> unstripped = options;
          unstripped.push_back("--strip=none");
          without_strip = run(unstripped, w.input, nullptr).status;
          break;
        }
      }
      if (const char *fault = fuzz_oracle::readable_input_fault(original, plain.status, without_strip)) fail(fault, plain);
    }
    run_result reference = run(options, w.input, nullptr, true);
    if (reference.status != plain.status || reference.out != plain.out)
      fail("the one-byte reference gave another result; the reference:\n" + reference.out, plain);
    write_all(w.output, OLD_OUTPUT, sizeof OLD_OUTPUT);
    run_result copied = run(options, w.input, &w.output);
    std::vector<std::string> copied_lines = check_lines(copied, w.input);
    const std::vector<std::string> expected_entries = {"in fifo", "in put.png", "out.png", "stdout.txt"};
    if (folder_entries() != expected_entries) fail("a temporary file was left in the output's folder", copied);
    {
      Bytes one_thread, beside_copy;
      if (!read_all(w.output, &one_thread)) fail_setup("read the copy");
      std::vector<const char *> beside_options = options;
      beside_options.push_back("--threads=2");
      write_all(w.output, OLD_OUTPUT, sizeof OLD_OUTPUT);
      run_result beside = run(beside_options, w.input, &w.output);
      if (!read_all(w.output, &beside_copy)) fail_setup("read the copy");
      if (beside.status != copied.status || beside.out != copied.out || beside_copy != one_thread)
        fail("the check beside the decoder gave another result; on one thread:\n" + copied.out, beside);
      if (folder_entries() != expected_entries) fail("a temporary file was left in the output's folder", beside);
    }

    for (const run_result *r : {&plain, &copied}) {
      if (r->status < 0 || r->status > 127) fail("exit status outside 0..127", *r);
      Bytes now;
      if (!read_all(w.input, &now) || now != original) fail("the input file was changed", *r);
    }
    if (plain.status != copied.status || plain_lines != copied_lines)
      fail("writing an output changed the result; without output:\n" + plain.out, copied);
    run_result streamed = run_through_fifo(options, original);
    std::vector<std::string> streamed_lines = check_lines(streamed, w.fifo);
    for (std::string &line : streamed_lines) line = renamed(line, w.fifo, w.input);
    if (streamed.status != plain.status || streamed_lines != plain_lines)
      fail("a FIFO gave another result than the file; from the file:\n" + plain.out, streamed);

    if (options.empty()) {
      // In place: the same result; the file replaced by the copy only when
      // the status is below 16, else left byte for byte; no temporary file.
      current_options = "(in place)";
      write_all(w.in_place, data, size);
      run_result in_place = run({}, w.in_place, &w.in_place);
      std::vector<std::string> in_place_lines = check_lines(in_place, w.in_place);
      for (std::string &line : in_place_lines) line = renamed(line, w.in_place, w.input);
      if (in_place.status != plain.status || in_place_lines != plain_lines)
        fail("in place gave another result; to another file:\n" + plain.out, in_place);
      Bytes now, copy;
      if (!read_all(w.in_place, &now) || !read_all(w.output, &copy)) fail("in place: file gone", in_place);
      if (now != (in_place.status >= 16 ? original : copy))
        fail(in_place.status >= 16 ? "in place: an unreadable file was changed" : "in place: not the copy", in_place);
      unlink(w.in_place.c_str());
      if (folder_entries() != expected_entries) fail("in place: a temporary file was left", in_place);
      current_options = shown.c_str();
    }
    if (copied.status >= 16) {
      Bytes kept;
      if (!read_all(w.output, &kept) || kept != Bytes(OLD_OUTPUT, OLD_OUTPUT + sizeof OLD_OUTPUT))
        fail("the status is 16 or more but the earlier output was changed", copied);
      continue;
    }
    Bytes out;
    if (!read_all(w.output, &out)) fail("status below 16 but no output file", copied);
    std::string error;
    if (!libpng_reads(out, &error)) fail("libpng cannot read the output: " + error, copied);
    if (options.empty()) {
      // What chunkmend wrote is what it repaired: checked again, it is clean.
      current_options = "(the output of the run without options, checked again)";
      run_result again = run({}, w.output, nullptr);
      static_cast<void>(check_lines(again, w.output));
      if (again.status != 0) fail("the repaired output is not clean; first run:\n" + copied.out, again);
    }
  }
  current_options = "";
  return 0;
}
