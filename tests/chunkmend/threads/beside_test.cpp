// The image data's zlib check on a second thread beside the decoder, against
// the same file read on one thread: the same status, the same lines in the
// same order (standard output and standard error into one stream), the same
// copy, whenever the check's verdict arrives; and the read stands or is read
// again as the verdict says, that read taking the check already made.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/parse.h"
#include "cli/one_file.h"
#include "png/speculate.h"
#include "report/report.h"
#include "run/global.h"

#include "chunkmend/run/global_record.h"
#include "support/case_name.h"
#include "support/png_builder.h"

namespace {

using fixture::Bytes;
using fixture::operator<<;

// AFRESH: dropped by what the hand-over or the end found of the skimmed
// IDAT chunks, so the read again makes its own check.
enum Path { ONE_THREAD, STANDS, DROPPED, AFRESH };

struct Outcome {
  std::int32_t status;
  std::string lines;
  bool has_copy;
  Bytes copy;
  std::uint32_t stood, dropped, taken;
};

// One file through mend_file in this process, every line into one stream.
// In place: the copy replaces the input, which is then the copy looked at.
// An empty `png` reads the input written last.
Outcome run(const fixture::TempDir &dir, const Bytes &png, const std::vector<std::string> &options, unsigned threads,
        int delay_ms, bool spare_core = false, bool in_place = false) {
  const std::string in = png.empty() ? dir.file("in.png") : dir.write("in.png", png);
  const std::string out = in_place ? in : dir.file("out.png");
  if (!in_place) std::remove(out.c_str());
  samples::Global global;
  struct chunkmend::arg_state state;
  chunkmend::arg_state_init(&state, "chunkmend");
  for (const std::string &o : options)
    EXPECT_EQ(chunkmend::apply_option(&global.g, &state, o.c_str()), chunkmend::ARG_OPTION) << o;
  global.g.settings.threads = threads & 3U;
  global.g.spare_core = spare_core ? 1U : 0U;
  char *text = nullptr;
  std::size_t size = 0;
  std::FILE *lines = open_memstream(&text, &size);
  global.g.out = global.g.err = lines;
  if (delay_ms >= 0) setenv("CHUNKMEND_CHECK_DELAY_MS", std::to_string(delay_ms).c_str(), 1);
  else unsetenv("CHUNKMEND_CHECK_DELAY_MS");
  Outcome r;
  r.status = chunkmend::mend_file(&global.g, in.c_str(), out.c_str());
  unsetenv("CHUNKMEND_CHECK_DELAY_MS");
  std::fclose(lines);
  r.lines.assign(text, size);
  std::free(text);
  r.has_copy = fixture::file_exists(out);
  if (r.has_copy) r.copy = fixture::read_file(out);
  r.stood = global.g.beside_stood;
  r.dropped = global.g.beside_dropped;
  r.taken = global.g.beside_taken;
  return r;
}

struct BesideCase {
  const char *name;
  Bytes png;
  std::vector<std::string> options;
  Path path;
};

std::vector<BesideCase> cases() {
  using namespace fixture;
  std::vector<BesideCase> out;
  ImageSpec grey;
  grey.width = 200;
  grey.height = 120;
  const Bytes raw = repeating_rows(200, 120, 20); // distance 4020: 12 bits
  const Bytes z = zlib_compress(raw, 6, 15);
  const Bytes pieces = idat_chunks(z, {0, 1, 700, 0, 3, 2000});
  out.push_back({"sound", wrap_png(grey, pieces), {}, STANDS});
  out.push_back({"sound, traced", wrap_png(grey, pieces), {"-e", "-w", "-v", "-v", "-v"}, STANDS});
  out.push_back({"sound, rechunked", wrap_png(grey, pieces), {"--max=100", "-e"}, STANDS});
  out.push_back({"sound, quiet", wrap_png(grey, pieces), {"-q", "-q", "--results"}, STANDS});
  out.push_back({"smallest window declared, optimized", wrap_png(grey, idat_chunks(zlib_compress(raw, 6, 12), {500})),
                 {"-o", "-e"}, STANDS});
  out.push_back({"window larger than needed, optimized", wrap_png(grey, pieces), {"-o", "-e"}, DROPPED});
  {
    Bytes tfb = zlib_compress(raw, 6, 15);
    set_window(tfb, 9);
    out.push_back({"too far back", wrap_png(grey, idat_chunks(tfb, {1, 1, 4000})), {"-e"}, DROPPED});
    Bytes chk = z;
    chk[1] ^= 1;
    out.push_back({"wrong check value", wrap_png(grey, idat_chunks(chk, {64, 64})), {"-e"}, DROPPED});
    // The decoder does not evaluate the Adler-32 of a read beside the check.
    Bytes adler = z;
    adler.back() ^= 0x10;
    out.push_back({"wrong Adler-32", wrap_png(grey, idat_chunks(adler, {64, 64})), {"-e"}, DROPPED});
    Bytes bad = z;
    bad[bad.size() / 2] ^= 0x33;
    out.push_back({"corrupted stream", wrap_png(grey, idat_chunks(bad, {})), {"-e"}, DROPPED});
    out.push_back(
        {"corrupted stream, salvaged", wrap_png(grey, idat_chunks(bad, {300})), {"-e", "--salvage"}, DROPPED});
    Bytes cut(z.begin(), z.end() - 30);
    out.push_back({"stream cut short", wrap_png(grey, idat_chunks(cut, {100})), {"-e"}, DROPPED});
  }
  out.push_back({"bytes after the stream in its last chunk",
                 wrap_png(grey, idat_chunks(concat({z, Bytes{9, 9}}), {500})), {"-e"}, DROPPED});
  // Left as they are, the empty chunks would be cut into empty chunks without end.
  out.push_back({"empty IDAT chunks after the stream, rechunked",
                 wrap_png(grey, concat({idat_chunks(z, {500}), chunk("IDAT", {}), chunk("IDAT", {})})),
                 {"--max=7", "-e"}, ONE_THREAD});
  out.push_back({"an IDAT chunk after the stream's end",
                 wrap_png(grey, concat({idat_chunks(z, {500}), chunk("IDAT", Bytes(40, 7))})), {"-e"}, DROPPED});
  {
    // A sound stream the decoder refuses: filter type 9 on row 60.
    Bytes filtered = raw;
    filtered[201 * 60] = 9;
    const Bytes refused = wrap_png(grey, idat_chunks(zlib_compress(filtered, 6, 15), {900}));
    out.push_back({"sound stream, bad filter type", refused, {"-e"}, STANDS});
    // The decoder stops before the last chunk is handed over: its CRC is
    // still found wrong, as the pre-pass on one thread finds it.
    Bytes later_crc = refused;
    later_crc[later_crc.size() - 12 - 1] ^= 0x21;
    out.push_back({"sound stream, bad filter type, a wrong CRC after the stop", later_crc, {"-e"}, AFRESH});
    ImageSpec taller = grey;
    taller.height = 121;
    out.push_back({"too little image data", wrap_png(taller, pieces), {"-e"}, DROPPED});
    ImageSpec shorter = grey;
    shorter.height = 119;
    out.push_back({"too much image data", wrap_png(shorter, pieces), {"-e"}, DROPPED});
  }
  {
    // One bit flipped in an IDAT chunk, put back from its CRC: the check
    // on its own thread reads the bit back too.
    Bytes png = wrap_png(grey, idat_chunks(z, {1000}));
    png[33 + 8 + 400] ^= 0x10;
    out.push_back({"an IDAT bit put back", png, {"-e"}, AFRESH});
  }
  {
    // The pre-pass takes every IDAT CRC as stored: the hand-over finds out.
    const Bytes two = wrap_png(grey, idat_chunks(z, {300, 300}));
    const std::size_t second = 33 + 12 + 300, second_data = second + 8, second_crc = second_data + 300;
    Bytes crc = two;
    crc[second_crc + 1] ^= 0x5A;
    out.push_back({"a wrong CRC in a later IDAT chunk", crc, {"-e"}, AFRESH});
    Bytes bit = two;
    bit[second_data + 100] ^= 0x04;
    out.push_back({"a bit flipped in a later IDAT chunk", bit, {"-e"}, AFRESH});
    const Bytes cut(two.begin(), two.begin() + static_cast<std::ptrdiff_t>(second_data + 100));
    out.push_back({"an IDAT chunk cut short", cut, {"-e"}, AFRESH});
    out.push_back({"an IDAT chunk cut short, salvaged", cut, {"-e", "--salvage"}, AFRESH});
    for (std::uint32_t length : {290U, 310U, 1U << 20}) {
      Bytes wrong = two;
      wrong[second + 1] = static_cast<std::uint8_t>(length >> 16);
      wrong[second + 2] = static_cast<std::uint8_t>(length >> 8);
      wrong[second + 3] = static_cast<std::uint8_t>(length);
      out.push_back({length == 290 ? "an IDAT length too short" : length == 310 ? "an IDAT length too long"
                                                                               : "an IDAT length past the end",
                     wrong, {"-e"}, AFRESH});
    }
  }
  {
    // 1000 bytes three times over: distances of 1000, past the declared 256.
    std::string words;
    for (std::uint32_t i = 0, x = 1; i < 1000; ++i)
      words += static_cast<char>('a' + (x = x * 1103515245U + 12345U) % 26);
    ImageSpec spec = grey;
    spec.before_idat = {chunk("zTXt", concat({text("Comment"), Bytes{0, 0},
                                              zlib_compress(text(words + words + words), 9, 15, 8)}))};
    out.push_back({"a zTXt too far back before sound image data", make_png(spec), {"-e"}, STANDS});
  }
  out.push_back({"--json", wrap_png(grey, pieces), {"--json"}, ONE_THREAD});
  {
    ImageSpec large;
    large.width = 900;
    large.height = 700;
    large.colour_type = 2;
    large.idat_sizes = {8192};
    out.push_back({"large, sound", make_png(large), {"-e"}, STANDS});
    ImageSpec wide;
    wide.width = 2700;
    wide.height = 700;
    Bytes s = zlib_compress(repeating_rows(2700, 700, 5), 6, 15); // distance 13505: 14 bits
    set_window(s, 10);
    out.push_back({"large, too far back", wrap_png(wide, idat_chunks(s, {8192})), {"-e"}, DROPPED});
  }
  return out;
}

class Beside : public ::testing::TestWithParam<BesideCase> {};

// 0: no wait; 3: the verdict while the decoder reads the stream; 300: after
// the decoder's end of the stream, or after a stop cut it short.
TEST_P(Beside, SameAsOneThreadWheneverTheVerdictComes) {
  const BesideCase &c = GetParam();
  fixture::TempDir dir;
  const Outcome one = run(dir, c.png, c.options, 1, -1);
  EXPECT_EQ(one.stood + one.dropped, 0U);
  for (int delay : {0, 3, 300}) {
    SCOPED_TRACE("delay " + std::to_string(delay));
    const Outcome two = run(dir, c.png, c.options, 2, delay);
    EXPECT_EQ(two.status, one.status);
    EXPECT_EQ(two.lines, one.lines);
    EXPECT_EQ(two.has_copy, one.has_copy);
    EXPECT_TRUE(two.copy == one.copy);
    EXPECT_EQ(two.stood, c.path == STANDS ? 1U : 0U);
    EXPECT_EQ(two.dropped, c.path == DROPPED || c.path == AFRESH ? 1U : 0U);
    if (c.path == AFRESH) EXPECT_EQ(two.taken, 0U) << "what the check read is not what one thread reads";
    else EXPECT_EQ(two.taken, two.dropped) << "the read again takes the check already made";
  }
}

INSTANTIATE_TEST_SUITE_P(Files, Beside, ::testing::ValuesIn(cases()));

// The copy's IDAT chunks come from the check's thread where the verdict
// stands: into a new file or in place, and a write of them that fails is
// the failure one thread meets, with its status and message.
TEST(BesideCopy, SameAsOneThread) {
  using namespace fixture;
  ImageSpec spec;
  spec.width = 600;
  spec.height = 400;
  spec.colour_type = 2;
  spec.idat_sizes = {5000, 0, 1, 20000};
  spec.after_idat = {chunk("tEXt", concat({text("Comment"), Bytes{0}, text("after the image data")}))};
  const Bytes png = make_png(spec);
  fixture::TempDir dir;
  for (bool in_place : {false, true}) {
    SCOPED_TRACE(in_place ? "in place" : "new file");
    const Outcome one = run(dir, png, {"-e"}, 1, -1, false, in_place);
    const Outcome two = run(dir, png, {"-e"}, 2, 0, false, in_place);
    EXPECT_EQ(two.stood, 1U);
    EXPECT_EQ(two.status, one.status);
    EXPECT_EQ(two.lines, one.lines);
    EXPECT_TRUE(two.copy == one.copy);
  }
  // Limits on the file size: within the image data, and after it.
  const ChunkView last = parse_chunks(png)[parse_chunks(png).size() - 3];
  ASSERT_EQ(last.type, "IDAT");
  struct rlimit was;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &was), 0);
  void (*had)(int) = std::signal(SIGXFSZ, SIG_IGN);
  dir.write("in.png", png);
  for (rlim_t limit : {static_cast<rlim_t>(33 + 12 + 5000 + 100), static_cast<rlim_t>(last.offset + 12 + last.length + 10)}) {
    SCOPED_TRACE("file size limit " + std::to_string(limit));
    struct rlimit now = was;
    now.rlim_cur = limit;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &now), 0);
    const Outcome one = run(dir, {}, {"-e"}, 1, -1);
    const Outcome two = run(dir, {}, {"-e"}, 2, 0);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &was), 0);
    EXPECT_EQ(one.status, chunkmend::WRITE_ERROR);
    EXPECT_EQ(two.stood, 1U);
    EXPECT_EQ(two.status, one.status);
    EXPECT_EQ(two.lines, one.lines);
    EXPECT_FALSE(two.has_copy);
  }
  std::signal(SIGXFSZ, had);
}

// Left to the program, the second thread is taken only for a large stream
// or much image data, in a file not too short, on a run with a core to
// spare; --threads=1 never takes it.
TEST(BesideChoice, OnlyWhenItPays) {
  using namespace fixture;
  ImageSpec small;
  small.width = 200;
  small.height = 120;
  ImageSpec large;
  large.width = 800;
  large.height = 500;
  large.colour_type = 2;
  large.level = 0; // stored: over 1 MiB of IDAT data
  large.idat_sizes = {65536};
  const Bytes small_png = make_png(small), large_png = make_png(large);
  ASSERT_GE(large_png.size(), chunkmend::SPECULATE_MIN_BYTES);
  // A short stream of much image data: the check's time goes with the data.
  ImageSpec flat;
  flat.width = 1024;
  flat.height = 1024;
  const Bytes flat_stream = zlib_compress(Bytes(std::size_t{1025} * 1024, 0), 9, 15);
  ASSERT_LT(flat_stream.size(), chunkmend::SPECULATE_MIN_BYTES);
  const Bytes padding = chunk("prIv", Bytes(chunkmend::SPECULATE_MIN_FILE_BYTES, 1));
  const Bytes flat_png = wrap_png(flat, concat({padding, idat_chunks(flat_stream, {})}));
  // The same without the padding: too short a file to take the thread.
  const Bytes flat_short_png = wrap_png(flat, idat_chunks(flat_stream, {}));
  struct Choice {
    const Bytes *png;
    unsigned threads;
    bool spare_core;
    std::uint32_t stood;
  };
  const Choice choices[] = {
      {&large_png, 0, true, 1},  {&large_png, 0, false, 0}, {&large_png, 1, true, 0},
      {&small_png, 0, true, 0},  {&small_png, 2, false, 1}, {&flat_png, 0, true, 1},
      {&flat_short_png, 0, true, 0}, {&flat_short_png, 2, true, 1},
  };
  fixture::TempDir dir;
  for (const Choice &c : choices) {
    SCOPED_TRACE(std::to_string(c.png->size()) + " bytes, threads " + std::to_string(c.threads) +
                 (c.spare_core ? ", a core to spare" : ""));
    const Outcome r = run(dir, *c.png, {"-e"}, c.threads, -1, c.spare_core);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.stood, c.stood);
    EXPECT_EQ(r.dropped, 0U);
  }
}

// The thread starts away from the reader's CPU and then may use every CPU
// again; on a single CPU it starts where it can. Either way the read stands,
// prints what one thread prints, and leaves the reader's CPUs as they were.
TEST(BesidePlacement, StandsOnOneCpuOrTwo) {
  using namespace fixture;
  ImageSpec spec;
  spec.width = 300;
  spec.height = 200;
  spec.colour_type = 2;
  spec.idat_sizes = {3000};
  const Bytes png = make_png(spec);
  cpu_set_t was;
  ASSERT_EQ(sched_getaffinity(0, sizeof was, &was), 0);
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(static_cast<std::size_t>(c), &was)) cpus.push_back(c);
  fixture::TempDir dir;
  const Outcome one = run(dir, png, {"-e", "-v"}, 1, -1);
  for (std::size_t n = 1; n <= 2 && n <= cpus.size(); ++n) {
    SCOPED_TRACE(std::to_string(n) + " CPU(s)");
    cpu_set_t some;
    CPU_ZERO(&some);
    for (std::size_t k = 0; k < n; ++k) CPU_SET(static_cast<std::size_t>(cpus[k]), &some);
    ASSERT_EQ(sched_setaffinity(0, sizeof some, &some), 0);
    const Outcome two = run(dir, png, {"-e", "-v"}, 2, 0);
    cpu_set_t after;
    ASSERT_EQ(sched_getaffinity(0, sizeof after, &after), 0);
    ASSERT_EQ(sched_setaffinity(0, sizeof was, &was), 0);
    EXPECT_TRUE(CPU_EQUAL(&after, &some));
    EXPECT_EQ(two.stood, 1U);
    EXPECT_EQ(two.status, one.status);
    EXPECT_EQ(two.lines, one.lines);
    EXPECT_TRUE(two.copy == one.copy);
  }
}

} // namespace
