// Batch runs through the program: each file's own result line, parallel
// runs against one worker, folders with --recursive.

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "chunkmend/cli/samples.h"
#include "support/case_name.h"
#include "support/png_builder.h"
#include "support/run_program.h"

namespace {

using fixture::operator<<;

using fixture::Bytes;
using fixture::ImageSpec;
using fixture::RunResult;
using fixture::TempDir;
using samples::lines_of;
using samples::run_in;

// Rows that repeat the row 30 above: the stream needs a 12-bit window.
Bytes repeating_rows_stream() {
  Bytes raw = fixture::image_data(100, 64, 8, 0, 0, 7);
  for (std::size_t y = 30; y < 64; ++y)
    for (std::size_t x = 0; x < 101; ++x) raw[y * 101 + x] = raw[(y - 30) * 101 + x];
  return fixture::zlib_compress(raw, 9, 15);
}

Bytes with_stream(const Bytes &stream) {
  ImageSpec grey;
  grey.width = 100;
  grey.height = 64;
  return fixture::wrap_png(grey, fixture::idat_chunks(stream, {}));
}

Bytes text_chunk() { return fixture::chunk("tEXt", samples::text_data()); }

Bytes with_before_idat(std::vector<Bytes> chunks) {
  ImageSpec spec;
  spec.before_idat = std::move(chunks);
  return fixture::make_png(spec);
}

Bytes bad_crc(const Bytes &chunk) {
  Bytes c = chunk;
  c.back() ^= 0x01;
  return c;
}

// One flipped bit in the data, which the CRC names: restored.
Bytes flipped_bit(const Bytes &chunk) {
  Bytes c = chunk;
  c[8] ^= 0x04;
  return c;
}

// A tEXt chunk whose length field is 3 too large.
Bytes long_length_text() {
  Bytes c = text_chunk();
  c[3] = static_cast<std::uint8_t>(c[3] + 3);
  return c;
}

// A zTXt chunk whose stream stops halfway: it cannot be decoded and is left out.
Bytes cut_ztxt() {
  Bytes stream = fixture::zlib_compress(fixture::text("a comment long enough to need some deflate blocks"));
  stream.resize(stream.size() / 2);
  return fixture::chunk("zTXt", fixture::concat({fixture::text(std::string("Comment\0\0", 9)), stream}));
}

struct ResultCase {
  const char *file;
  Bytes png;               // empty: the file is not written
  std::vector<std::string> options; // given before this file
  const char *expected;    // the line's fields before the file name
};

// One file for each kind of finding; the options that some need come last,
// since they hold for every file after them.
std::vector<ResultCase> result_cases() {
  Bytes tfb = repeating_rows_stream();
  fixture::set_window(tfb, 10);
  Bytes bad_check = repeating_rows_stream();
  bad_check[1] ^= 0x01;
  return {
      {"clean.png", samples::clean_png(), {}, "RESULT 00 clean 0 0 0 0"},
      {"crc.png", with_before_idat({bad_crc(text_chunk())}), {}, "RESULT 02 crc 1 0 0 0"},
      {"bit.png", with_before_idat({flipped_bit(text_chunk())}), {}, "RESULT 02 bit-restored 0 0 0 0"},
      {"bit-and-crc.png", with_before_idat({flipped_bit(text_chunk()), bad_crc(fixture::chunk("gAMA", fixture::be32(45455)))}),
       {}, "RESULT 02 crc,bit-restored 1 0 0 0"},
      {"two-crc.png", with_before_idat({bad_crc(text_chunk()), bad_crc(fixture::chunk("gAMA", fixture::be32(45455)))}),
       {}, "RESULT 02 crc 2 0 0 0"},
      {"length.png", with_before_idat({long_length_text()}), {}, "RESULT 04 length 0 1 0 0"},
      {"tfb.png", with_stream(tfb), {}, "RESULT 01 too-far-back 0 0 1 0"},
      // Without --optimize a wrong check value still makes the window search
      // run, and the copy declares the 12 bits that suffice.
      {"check.png", with_stream(bad_check), {}, "RESULT 00 zlib-check,smaller-window 0 0 1 0"},
      {"ztxt.png", with_before_idat({cut_ztxt()}), {}, "RESULT 00 dropped 0 0 0 1"},
      {"short.png", samples::first_bytes(fixture::signature(), 3), {}, "RESULT 18 truncated,unreadable 0 0 0 0"},
      {"cut.png", samples::first_bytes(with_before_idat({text_chunk()}), 60), {},
       "RESULT 1c length,truncated,unreadable 0 1 0 0"},
      {"missing.png", {}, {}, "RESULT 10 unreadable 0 0 0 0"},
      {"unwritable.png", samples::clean_png(), {"--out=nowhere/o.png"}, "RESULT 20 write-error 0 0 0 0"},
      {"stripped.png", with_before_idat({bad_crc(text_chunk())}), {"--strip=crc"}, "RESULT 02 crc,dropped 1 0 0 1"},
      {"optimize.png", with_stream(repeating_rows_stream()), {"-o"}, "RESULT 00 smaller-window 0 0 1 0"},
      // Not read at all, its output name being too long.
      {"refused.png", samples::clean_png(), {"--prefix=" + std::string(1030, 'p')}, "RESULT 20 write-error 0 0 0 0"},
  };
}

TEST(CliResults, OneLinePerFileWithItsOwnFindings) {
  TempDir dir;
  std::vector<std::string> args = {"-q", "-q", "--results"};
  std::string expected;
  int status = 0;
  for (const ResultCase &c : result_cases()) {
    if (!c.png.empty()) dir.write(c.file, c.png);
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(c.file);
    expected += std::string(c.expected) + " " + c.file + "\n";
    status |= std::stoi(std::string(c.expected).substr(7, 2), nullptr, 16);
  }
  RunResult r = run_in(dir, args);
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.status, status) << "the exit code is still the OR of every file";
}

// The line comes after the file's summary and ERR lines, whatever the
// --quiet level; without the option nothing changes.
TEST(CliResults, FollowsTheFileLinesAndSurvivesQuiet) {
  TempDir dir;
  dir.write("a b.png", samples::clean_png());
  dir.write("short.png", samples::first_bytes(fixture::signature(), 3));
  RunResult plain = run_in(dir, {"a b.png", "short.png"});
  RunResult with = run_in(dir, {"--results", "a b.png", "short.png"});
  std::vector<std::string> lines = lines_of(plain.out), got = lines_of(with.out);
  ASSERT_EQ(lines.size(), 2U) << plain.out;
  EXPECT_EQ(got, (std::vector<std::string>{lines[0], "RESULT 00 clean 0 0 0 0 a b.png", lines[1],
                                            "RESULT 18 truncated,unreadable 0 0 0 0 short.png"}));
  EXPECT_EQ(with.status, plain.status);
  EXPECT_EQ(with.err, plain.err);

  RunResult quiet = run_in(dir, {"-q", "-q", "--results", "a b.png", "short.png"});
  EXPECT_EQ(quiet.out, "RESULT 00 clean 0 0 0 0 a b.png\nRESULT 18 truncated,unreadable 0 0 0 0 short.png\n");
}

// ---------------------------------------------------------------------------
// Parallel runs: byte for byte what one worker prints.

// Damaged, unreadable, missing and clean files, some with messages on
// standard error, some with outputs.
std::vector<std::string> mixed_set(const TempDir &dir) {
  EXPECT_EQ(mkdir(dir.file("out").c_str(), 0755), 0);
  EXPECT_EQ(mkdir(dir.file("folder").c_str(), 0755), 0);
  std::vector<std::string> args = {"-e", "-w", "--results", "--suffix=.fixed"};
  Bytes tfb = repeating_rows_stream();
  fixture::set_window(tfb, 10);
  const std::vector<std::pair<std::string, Bytes>> kinds = {
      {"clean", samples::clean_png()},
      {"crc", with_before_idat({bad_crc(text_chunk())})},
      {"length", with_before_idat({long_length_text()})},
      {"tfb", with_stream(tfb)},
      {"ztxt", with_before_idat({cut_ztxt()})},
      {"warn", samples::duplicate_gama()},
      {"short", samples::first_bytes(fixture::signature(), 3)},
      {"garbage", samples::garbage(300)},
      {"noplte", samples::palette_without_plte()},
  };
  for (int round = 0; round < 5; ++round) {
    for (const auto &k : kinds) {
      std::string name = k.first + std::to_string(round) + ".png";
      dir.write(name, k.second);
      args.push_back(name);
    }
    args.push_back("missing" + std::to_string(round) + ".png");
    args.push_back("folder");
    args.push_back("--out=out/one" + std::to_string(round) + ".png");
    args.push_back("clean" + std::to_string(round) + ".png");
    args.push_back("--out=nowhere/o.png");
    args.push_back("crc" + std::to_string(round) + ".png");
  }
  return args;
}

TEST(CliJobs, FourWorkersPrintWhatOnePrints) {
  TempDir one, four;
  std::vector<std::string> args = mixed_set(one);
  (void)mixed_set(four);
  RunResult sequential = run_in(one, args);
  std::vector<std::string> j4 = {"-j", "4"};
  j4.insert(j4.end(), args.begin(), args.end());
  RunResult parallel = run_in(four, j4);
  ASSERT_NE(sequential.err, "");
  EXPECT_EQ(parallel.out, sequential.out);
  EXPECT_EQ(parallel.err, sequential.err);
  EXPECT_EQ(parallel.status, sequential.status);
  EXPECT_EQ(sequential.status, 0x3f) << "every bit but the internal error";
  EXPECT_EQ(samples::entries(four.file("out")), samples::entries(one.file("out")));
  EXPECT_EQ(fixture::read_file(four.file("crc0.png.fixed")), fixture::read_file(one.file("crc0.png.fixed")));

  // The option's other spellings, anywhere on the line, change nothing.
  for (const std::vector<std::string> &jobs : {std::vector<std::string>{"--jobs=3"}, {"-j2"}, {"-j"}}) {
    TempDir dir;
    std::vector<std::string> a = args;
    (void)mixed_set(dir);
    a.insert(a.begin() + 6, jobs.begin(), jobs.end());
    RunResult r = run_in(dir, a);
    EXPECT_EQ(r.out, sequential.out) << jobs[0];
    EXPECT_EQ(r.err, sequential.err) << jobs[0];
    EXPECT_EQ(r.status, sequential.status) << jobs[0];
  }
}

// An option between two files changes what the second gets and not the
// first, in one process and on workers alike.
struct BetweenCase {
  const char *name;
  Bytes png; // both files
  std::string option;
  const char *first, *second; // their result lines, before the name
};

class CliOptionBetweenFiles : public ::testing::TestWithParam<BetweenCase> {};

TEST_P(CliOptionBetweenFiles, HoldsForTheSecondOnly) {
  const BetweenCase &c = GetParam();
  TempDir dir;
  dir.write("first.png", c.png);
  dir.write("second.png", c.png);
  const std::string expected =
      std::string(c.first) + " first.png\n" + c.second + " second.png\n";
  for (const std::vector<std::string> &jobs : {std::vector<std::string>{}, {"-j", "2"}}) {
    std::vector<std::string> args = jobs;
    for (const std::string &a : {std::string("-q"), std::string("-q"), std::string("--results"),
                                 std::string("first.png"), c.option, std::string("second.png")})
      args.push_back(a);
    RunResult r = run_in(dir, args);
    EXPECT_EQ(r.out, expected) << (jobs.empty() ? "one process" : "-j 2") << "\n" << r.err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliOptionBetweenFiles,
    ::testing::Values(
        BetweenCase{"no_bit_repair", with_before_idat({flipped_bit(text_chunk())}), "--no-bit-repair",
                    "RESULT 02 bit-restored 0 0 0 0", "RESULT 02 crc 1 0 0 0"},
        BetweenCase{"strip", with_before_idat({bad_crc(text_chunk())}), "--strip=crc", "RESULT 02 crc 1 0 0 0",
                    "RESULT 02 crc,dropped 1 0 0 1"},
        BetweenCase{"optimize", with_stream(repeating_rows_stream()), "-o", "RESULT 00 clean 0 0 0 0",
                    "RESULT 00 smaller-window 0 0 1 0"}));

// Two files written to one output: the copy that stays is the one named
// last, even when the first takes far longer, however the two name it.
struct SharedCase {
  const char *name;
  const char *first, *second; // the options before big.png and before small.png
  const char *kept;           // where the copy of small.png must be
  const char *folder;         // made before the run, or null
};

class CliSharedOutput : public ::testing::TestWithParam<SharedCase> {};

TEST_P(CliSharedOutput, KeepsTheLastNamed) {
  const SharedCase &c = GetParam();
  TempDir dir;
  if (c.folder != nullptr) {
    ASSERT_EQ(mkdir(dir.file(c.folder).c_str(), 0755), 0);
  }
  ImageSpec big;
  big.width = 600;
  big.height = 600;
  big.colour_type = 2;
  dir.write("big.png", fixture::make_png(big));
  const Bytes small = samples::clean_png();
  dir.write("small.png", small);
  RunResult r = run_in(dir, {"-q", "-j", "2", c.first, "big.png", c.second, "small.png"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(fixture::read_file(dir.file(c.kept)), small);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliSharedOutput,
    ::testing::Values(
        SharedCase{"same_name", "--out=same.png", "--out=same.png", "same.png", nullptr},
        SharedCase{"dot_folder", "--out=o.png", "--out=./o.png", "o.png", nullptr},
        SharedCase{"through_a_folder_and_back", "--out=o.png", "--out=sub/../o.png", "o.png", "sub"},
        SharedCase{"doubled_slash", "--out=sub/o.png", "--out=sub//o.png", "sub/o.png", "sub"},
        // The folder is made by the first file's --prefix=, after the plan.
        SharedCase{"folder_not_there_yet", "--prefix=new/", "--out=new/./big.png", "new/big.png", nullptr}));

// The same file repaired in place under two names is repaired once, in
// order, as one process does it: the second finds it sound.
TEST(CliJobs, InPlaceUnderTwoNamesIsOneProcess) {
  for (const std::vector<std::string> &jobs : {std::vector<std::string>{}, {"-j", "2"}}) {
    TempDir dir;
    dir.write("ip.png", samples::bad_crc_text());
    std::vector<std::string> args = jobs;
    for (const char *a : {"--results", "-q", "-q", "--suffix=", "ip.png", "./ip.png"}) args.push_back(a);
    RunResult r = run_in(dir, args);
    const std::string label = jobs.empty() ? "one process" : "-j 2";
    EXPECT_EQ(r.status, 0x02) << label << "\n" << r.err;
    EXPECT_EQ(r.out, "RESULT 02 crc 1 0 0 0 ip.png\nRESULT 00 clean 0 0 0 0 ./ip.png\n") << label;
    EXPECT_TRUE(fixture::decodes(fixture::read_file(dir.file("ip.png")))) << label;
  }
}

TEST(CliJobs, BadCountsAreUsageErrors) {
  TempDir dir;
  dir.write("a.png", samples::clean_png());
  for (const char *bad : {"--jobs=0", "--jobs=", "--jobs=x", "-j0", "-jx", "--jobs=100000"}) {
    RunResult r = run_in(dir, {bad, "a.png"});
    EXPECT_EQ(r.status, 255) << bad;
    EXPECT_EQ(r.out, "") << bad;
  }
  // "-j" before something that is not a count takes the CPUs, and the
  // argument stays a file.
  RunResult r = run_in(dir, {"--results", "-j", "a.png"});
  EXPECT_EQ(r.out, "IDAT OK  default 15 15 83 72 a.png\nRESULT 00 clean 0 0 0 0 a.png\n");
}

// The program a process runs.
std::string exe_of(const std::string &pid) {
  char target[PATH_MAX];
  ssize_t n = readlink(("/proc/" + pid + "/exe").c_str(), target, sizeof target - 1);
  return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

// Every process that has `path` open, other than this one and its children
// that have not yet started the program (they hold this process's
// descriptors until exec).
std::vector<pid_t> holders(const std::string &path) {
  std::vector<pid_t> found;
  DIR *proc = opendir("/proc");
  if (proc == nullptr) return found;
  const std::string self = exe_of("self");
  while (const dirent *e = readdir(proc)) {
    pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0 || pid == getpid() || exe_of(e->d_name) == self) continue;
    std::string fds = std::string("/proc/") + e->d_name + "/fd";
    if (DIR *d = opendir(fds.c_str())) {
      while (const dirent *f = readdir(d)) {
        char target[PATH_MAX];
        ssize_t n = readlink((fds + "/" + f->d_name).c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == path) found.push_back(pid);
      }
      closedir(d);
    }
  }
  closedir(proc);
  return found;
}

// A worker killed while it reads a file: that file is reported as an
// internal error, and the files after it are checked as usual.
TEST(CliJobs, KilledWorkerIsReportedAndTheRunGoesOn) {
  TempDir dir;
  std::vector<std::string> args = {"-q", "--results", "-j", "2"};
  std::string expected;
  for (int i = 0; i < 6; ++i) {
    std::string name = "f" + std::to_string(i) + ".png";
    if (i == 2) {
      // A pipe: the worker that opens it waits for bytes that never come.
      ASSERT_EQ(mkfifo(dir.file(name).c_str(), 0644), 0);
      expected += "RESULT 40 internal-error 0 0 0 0 " + name + "\n";
    } else {
      dir.write(name, i == 4 ? with_before_idat({bad_crc(text_chunk())}) : samples::clean_png());
      expected += std::string(i == 4 ? "RESULT 02 crc 1 0 0 0 " : "RESULT 00 clean 0 0 0 0 ") + name + "\n";
    }
    args.push_back(name);
  }
  std::string fifo = dir.file("f2.png");
  char real[PATH_MAX];
  ASSERT_NE(realpath(fifo.c_str(), real), nullptr);
  // Held open for writing, so that the worker's reads wait instead of
  // finding the end at once; O_RDWR opens a pipe without waiting for a
  // reader, and the program must not inherit it.
  int writer = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  RunResult r;
  std::thread run([&] { r = run_in(dir, args); });
  std::vector<pid_t> workers;
  for (int tries = 0; tries < 3000 && workers.empty(); ++tries) {
    workers = holders(real);
    if (workers.empty()) usleep(10000);
  }
  EXPECT_EQ(workers.size(), 1U);
  for (pid_t pid : workers) kill(pid, SIGKILL);
  run.join();
  close(writer);
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.err, std::string("f2.png: unexpected error: worker ended by signal 9 (") + strsignal(SIGKILL) + ")\n");
  EXPECT_EQ(r.status, 0x42);
}

// ---------------------------------------------------------------------------
// Folders with --recursive.

TEST(CliRecursive, FolderStandsForItsPngFilesInByteOrder) {
  TempDir dir;
  for (const char *d : {"icons", "icons/sub", "icons/sub/deeper", "icons/empty"})
    ASSERT_EQ(mkdir(dir.file(d).c_str(), 0755), 0);
  const Bytes png = samples::clean_png();
  // A folder "a" comes between "a.png" and "a0.png": '/' sorts between
  // '.' and '0', and "a-b.png" comes before all three.
  ASSERT_EQ(mkdir(dir.file("icons/a").c_str(), 0755), 0);
  for (const char *f : {"icons/b.png", "icons/A.PNG", "icons/sub/c.Png", "icons/sub/deeper/d.png", "icons/notes.txt",
                        "icons/e.png.bak", "icons/png", "icons/a0.png", "icons/a.png", "icons/a/x.png", "icons/a-b.png"})
    dir.write(f, png);
  // A link back up: followed, it would never end.
  ASSERT_EQ(symlink("..", dir.file("icons/sub/loop").c_str()), 0);
  // A link to a file counts as the file it leads to; a dangling one is nothing.
  ASSERT_EQ(symlink("b.png", dir.file("icons/link.png").c_str()), 0);
  ASSERT_EQ(symlink("gone.png", dir.file("icons/dangling.png").c_str()), 0);
  // A folder whose name looks like a file is walked, not read.
  ASSERT_EQ(mkdir(dir.file("icons/folder.png").c_str(), 0755), 0);
  dir.write("icons/folder.png/f.png", png);

  mode_t old = umask(027);
  RunResult r = run_in(dir, {"-q", "--results", "-r", "--prefix=fixed/", "icons/", "-j", "3"});
  umask(old);
  const std::vector<std::string> expected = {"icons/A.PNG",    "icons/a-b.png",          "icons/a.png",
                                             "icons/a/x.png",  "icons/a0.png",           "icons/b.png",
                                             "icons/folder.png/f.png", "icons/link.png", "icons/sub/c.Png",
                                             "icons/sub/deeper/d.png"};
  std::string out;
  for (const std::string &f : expected) out += "RESULT 00 clean 0 0 0 0 " + f + "\n";
  EXPECT_EQ(r.out, out);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  // The mirror tree: only the folders that lead to a copy, made with the umask.
  for (const std::string &f : expected) EXPECT_EQ(fixture::read_file(dir.file("fixed/" + f)), png) << f;
  EXPECT_EQ(samples::entries(dir.file("fixed/icons")),
            (std::vector<std::string>{"A.PNG", "a", "a-b.png", "a.png", "a0.png", "b.png", "folder.png", "link.png",
                                      "sub"}));
  struct stat st;
  ASSERT_EQ(stat(dir.file("fixed/icons/sub/deeper").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750U);

  // Without --recursive a folder is still an unreadable file.
  RunResult plain = run_in(dir, {"--results", "icons"});
  EXPECT_EQ(plain.status, 0x10);
  EXPECT_EQ(plain.out, "RESULT 10 unreadable 0 0 0 0 icons\n");
  EXPECT_EQ(plain.err, "icons: " + std::string(std::strerror(EISDIR)) + "\n");
  // A folder without PNG files was still named: no usage error.
  RunResult empty = run_in(dir, {"-r", "icons/empty"});
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.out + empty.err, "");
}

// A tree walked while its first files already run on the workers: whatever
// the number of workers, the lines of one run in the same order, and a
// folder that cannot be read reported once.
TEST(CliRecursive, TreeWalkedWhileFilesRunPrintsWhatOneRunPrints) {
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0) << "readable for the other user";
  for (const char *d : {"t", "t/a", "t/m", "t/m/locked", "t/z"}) ASSERT_EQ(mkdir(dir.file(d).c_str(), 0755), 0);
  const Bytes clean = samples::clean_png();
  const Bytes damaged = with_before_idat({bad_crc(text_chunk())});
  std::string expected;
  // More files than the first batch handed to the workers, in three folders.
  for (const char *d : {"t/a", "t/m", "t/z"})
    for (int i = 0; i < 100; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "%s/f%03d.png", d, i);
      dir.write(name, i % 7 == 3 ? damaged : clean);
      expected += std::string(i % 7 == 3 ? "RESULT 02 crc 1 0 0 0 " : "RESULT 00 clean 0 0 0 0 ") + name + "\n";
    }
  dir.write("t/m/locked/hidden.png", clean);
  ASSERT_EQ(chmod(dir.file("t/m/locked").c_str(), 0), 0);
  fixture::RunOptions options;
  options.cwd = dir.path();
  options.run_as = geteuid() == 0 ? 65534 : -1; // root reads any folder
  for (const std::vector<std::string> &jobs : {std::vector<std::string>{}, {"-j", "1"}, {"-j", "4"}, {"-j"}}) {
    std::vector<std::string> args = {"-q", "--results", "-r"};
    args.insert(args.end(), jobs.begin(), jobs.end());
    args.push_back("t");
    RunResult r = fixture::run_chunkmend(args, options);
    const std::string label = jobs.empty() ? "no -j" : jobs.back();
    EXPECT_EQ(r.out, expected) << label;
    EXPECT_EQ(r.err, "t/m/locked: " + std::string(std::strerror(EACCES)) + "\n") << label;
    EXPECT_EQ(r.status, 0x12) << label;
  }
  ASSERT_EQ(chmod(dir.file("t/m/locked").c_str(), 0755), 0);
}

} // namespace
