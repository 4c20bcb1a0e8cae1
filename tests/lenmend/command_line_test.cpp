// lenmend's command line and exit statuses: --help and --version, usage
// errors, a terminal as standard input, and read and write errors. The
// filter itself is tested in lenmend_test.cpp.

#include <gtest/gtest.h>
#include <zlib.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "support/png_builder.h"
#include "support/run_program.h"

namespace {

using fixture::Bytes;
using fixture::chunk;
using fixture::chunk_crc;
using fixture::chunk_raw;
using fixture::concat;
using fixture::RunResult;
using namespace std::string_literals;

const std::string VERSION_LINE =
    std::string("lenmend ") + LENMEND_PROJECT_VERSION + " (zlib " + zlibVersion() + ")\n";

// A stream with one iTXt chunk 3 bytes short and a trailer, and the stream
// lenmend makes of it.
Bytes short_stream() {
  const Bytes data = fixture::text("Comment\0\0\0\0\0a short length"s);
  return concat({fixture::signature(), chunk("IHDR", fixture::ihdr_data(8, 8, 8, 0)),
                 chunk_raw(static_cast<std::uint32_t>(data.size() - 3), "iTXt", data,
                           chunk_crc("iTXt", data)),
                 chunk("IDAT", Bytes(300000, 0x5A)), fixture::iend(), fixture::text("trailer")});
}

Bytes mended_stream() {
  const Bytes data = fixture::text("Comment\0\0\0\0\0a short length"s);
  return concat({fixture::signature(), chunk("IHDR", fixture::ihdr_data(8, 8, 8, 0)),
                 chunk("iTXt", data), chunk("IDAT", Bytes(300000, 0x5A)), fixture::iend()});
}

// Runs lenmend through the shell with `script`, in which "$1" is lenmend
// and "$2" a file in a scratch folder; `input` is standard input.
RunResult run_shell(const std::string &script, const Bytes &input, const std::string &file = "") {
  fixture::RunOptions options;
  options.input = &input;
  return fixture::run_program("/bin/sh", {"-c", script, "sh", LENMEND_EXE, file}, options);
}

std::size_t line_count(const std::string &s) {
  std::size_t n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

// ---------------------------------------------------------------------------
// Arguments. Standard input always carries a repairable stream, which must
// not be read.

struct ArgumentCase {
  const char *name;
  std::vector<std::string> args;
  int status;
  bool help;  // standard output is the usage text (else the version line or nothing)
};

TEST(LenmendArguments, HelpVersionAndUsageErrors) {
  const std::vector<ArgumentCase> cases = {
      {"help", {"--help"}, 0, true},
      {"version", {"--version"}, 0, false},
      {"a file name", {"short-itxt-length.png"}, 2, false},
      {"a short option", {"-h"}, 2, false},
      {"an unknown option", {"--bogus"}, 2, false},
      {"standard input named", {"-"}, 2, false},
      {"end of options", {"--"}, 2, false},
      {"empty", {""}, 2, false},
      {"help and a file", {"--help", "x.png"}, 2, false},
      {"version and help", {"--version", "--help"}, 2, false},
      {"a name with a newline", {"a\nb.png"}, 2, false},
  };
  const Bytes input = short_stream();
  for (const ArgumentCase &c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = fixture::run_lenmend(input, c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status == 0) {
      EXPECT_EQ(r.err, "");
      if (c.help) {
        EXPECT_EQ(r.out.rfind("Usage: lenmend < in.png > out.png\n", 0), 0U) << r.out;
        EXPECT_NE(r.out.find("--version"), std::string::npos);
        EXPECT_NE(r.out.find("Exit status"), std::string::npos);
      } else {
        EXPECT_EQ(r.out, VERSION_LINE);
      }
    } else {
      // One line, naming standard input, whatever the argument held.
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(line_count(r.err), 1U) << r.err;
      EXPECT_EQ(r.err.rfind("usage: lenmend < in.png > out.png", 0), 0U) << r.err;
      EXPECT_NE(r.err.find("standard input"), std::string::npos) << r.err;
    }
  }
}

TEST(LenmendArguments, NoArgumentsFiltersEvenEmptyInput) {
  const RunResult empty = fixture::run_lenmend({});
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.out, "");
  EXPECT_EQ(empty.err, "");
  const RunResult r = fixture::run_lenmend(short_stream());
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(Bytes(r.out.begin(), r.out.end()) == mended_stream());
}

// ---------------------------------------------------------------------------
// A terminal as standard input: lenmend says so and never reads it, which
// would wait for typing.

struct TerminalResult {
  int status = -1;
  std::string out, err;
};

std::string slurp(const std::string &path) {
  const Bytes b = fixture::read_file(path);
  return std::string(b.begin(), b.end());
}

// Runs lenmend with the slave side of a new pseudo-terminal as standard
// input; killed (status -1) when it has not ended after 20 seconds.
TerminalResult run_on_terminal(const std::vector<std::string> &args) {
  TerminalResult result;
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
    return result;
  }
  const std::string slave_name = ptsname(master);
  fixture::TempDir dir;
  const std::string out = dir.file("out"), err = dir.file("err");

  std::vector<std::string> store = {LENMEND_EXE};
  store.insert(store.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (std::string &a : store) argv.push_back(a.data());
  argv.push_back(nullptr);

  const pid_t pid = fork();
  if (pid == 0) {
    const int slave = open(slave_name.c_str(), O_RDWR | O_NOCTTY);
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (slave < 0 || o < 0 || e < 0 || dup2(slave, 0) < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0)
      _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int wstatus = 0;
  pid_t done = 0;
  for (int tick = 0; tick < 2000 && (done = waitpid(pid, &wstatus, WNOHANG)) == 0; ++tick) usleep(10000);
  if (done == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &wstatus, 0);
    ADD_FAILURE() << "lenmend still running after 20 s: it waits for the terminal";
  } else if (done == pid && WIFEXITED(wstatus)) {
    result.status = WEXITSTATUS(wstatus);
  }
  close(master);
  result.out = slurp(out);
  result.err = slurp(err);
  return result;
}

struct TerminalCase {
  const char *name;
  std::vector<std::string> args;
  int status;
};

TEST(LenmendTerminal, TerminalInputIsRefusedUnlessNotRead) {
  const std::vector<TerminalCase> cases = {
      {"filter", {}, 2},
      {"help", {"--help"}, 0},
      {"version", {"--version"}, 0},
      {"usage error", {"x.png"}, 2},
  };
  for (const TerminalCase &c : cases) {
    SCOPED_TRACE(c.name);
    const TerminalResult r = run_on_terminal(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.args.empty()) {
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(line_count(r.err), 1U) << r.err;
      EXPECT_NE(r.err.find("standard input is a terminal"), std::string::npos) << r.err;
    } else if (c.status == 0) {
      EXPECT_NE(r.out, "");
      EXPECT_EQ(r.err, "");
    }
  }
}

// ---------------------------------------------------------------------------
// Write and read errors end lenmend with status 1 and one message.

struct WriteCase {
  const char *name;
  std::vector<std::string> args;
};

TEST(LenmendErrors, FullDeviceIsAWriteError) {
  const std::vector<WriteCase> cases = {
      {"filter", {}},
      {"help", {"--help"}},
      {"version", {"--version"}},
  };
  for (const WriteCase &c : cases) {
    SCOPED_TRACE(c.name);
    std::string script = "exec \"$1\"";
    for (const std::string &a : c.args) script += " " + a;
    const RunResult r = run_shell(script + " > /dev/full", short_stream());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("lenmend: cannot write standard output: ") + std::strerror(ENOSPC) + "\n");
  }
}

// A write that fails part way (a file size limit): a write error, whether or
// not the caller ignores the signal, and what was written is the start of
// the repaired stream, byte for byte.
TEST(LenmendErrors, WriteFailingPartWayLeavesAPrefixOfTheStream) {
  for (const char *signal : {"", "trap '' XFSZ; "}) {
    SCOPED_TRACE(signal);
    fixture::TempDir dir;
    const std::string out = dir.file("out.png");
    const RunResult r = run_shell(std::string(signal) + "ulimit -f 64 && exec \"$1\" > \"$2\"", short_stream(), out);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("lenmend: cannot write standard output: ") + std::strerror(EFBIG) + "\n");
    const Bytes written = fixture::read_file(out);
    const Bytes expected = mended_stream();
    ASSERT_GT(written.size(), 0U);
    ASSERT_LT(written.size(), expected.size());
    EXPECT_TRUE(written == Bytes(expected.begin(), expected.begin() + static_cast<long>(written.size())));
  }
}

TEST(LenmendErrors, UnreadableInputIsAReadError) {
  const RunResult r = run_shell("exec \"$1\" < /", {});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, std::string("lenmend: cannot read standard input: ") + std::strerror(EISDIR) + "\n");
}

} // namespace
