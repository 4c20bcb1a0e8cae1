// Runs a built program as a user would and captures everything it does.
#ifndef TESTS_SUPPORT_RUN_PROGRAM_H
#define TESTS_SUPPORT_RUN_PROGRAM_H

#include <cstdint>
#include <string>
#include <vector>

namespace fixture {

using Bytes = std::vector<std::uint8_t>;

struct RunResult {
  int status = -1;        // exit status, or 128 + signal when killed
  std::string out;        // standard output
  std::string err;        // standard error
  long peak_rss_kb = -1;   // the child's own peak resident set (wait4)
  std::vector<std::string> out_lines() const;
};

struct RunOptions {
  const Bytes *input = nullptr;     // standard input (empty when null)
  std::string cwd;                  // working directory, empty: inherit
  unsigned long stack_limit = 0;    // RLIMIT_STACK in bytes, 0: inherit
  unsigned long open_files_limit = 0; // RLIMIT_NOFILE, 0: inherit
  unsigned long file_size_limit = 0;  // RLIMIT_FSIZE in bytes (ulimit -f), 0: inherit
  int output_fd = -1;               // standard output, when not captured: -1 captures
  int run_as = -1;                  // user and group id to run as (needs root), -1: inherit
  unsigned timeout_seconds = 300;   // killed after this
};

RunResult run_program(const std::string &exe, const std::vector<std::string> &args,
                      const RunOptions &options = {});
RunResult run_chunkmend(const std::vector<std::string> &args, const RunOptions &options = {});
RunResult run_lenmend(const Bytes &input, const std::vector<std::string> &args = {});

// A fresh directory, removed with everything in it when the object dies.
class TempDir {
 public:
  TempDir();
  // Inside `base` instead of $TMPDIR or /tmp.
  explicit TempDir(const std::string &base);
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;
  const std::string &path() const { return path_; }
  std::string file(const std::string &name) const { return path_ + "/" + name; }
  // Writes `bytes` to `name` inside the directory; returns the full path.
  std::string write(const std::string &name, const Bytes &bytes) const;

 private:
  std::string path_;
};

void write_file(const std::string &path, const Bytes &bytes);
Bytes read_file(const std::string &path);
bool file_exists(const std::string &path);
// A memory-backed folder (/dev/shm) where one is writable, else $TMPDIR or
// /tmp: for tests that write thousands of copies, each of which the program
// syncs to disk.
std::string memory_folder();

} // namespace fixture

#endif
