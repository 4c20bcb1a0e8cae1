/*
 * Starts a program in a child process, feeds its standard input and collects its output, exit
 * status and peak memory; temporary folders and file helpers for tests follow. run_program sets up
 * three pipes, forks, applies the RunOptions in the child and then serves all pipes from one poll
 * loop until both outputs close or time runs out. Only after that does it reap the child and fill
 * in the status. run_chunkmend and run_lenmend are thin wrappers that choose the executable.
 */
#include "support/run_program.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace fixture {

// A final newline adds no empty line, but blank lines inside count: "a\n\nb\n" gives "a", "" and
// "b". Empty output gives no lines.
std::vector<std::string> RunResult::out_lines() const {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

namespace {

// Keeps the other flags. Without this, writing a large input could block the parent while the
// child blocks on a full output pipe, and neither would move again.
void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

} // namespace

RunResult run_program(const std::string &exe, const std::vector<std::string> &args,
                      const RunOptions &options) {
  // A program may stop reading its input early (lenmend at IEND); the write
  // must then fail with EPIPE instead of killing the test.
  signal(SIGPIPE, SIG_IGN);
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe(in_pipe) || pipe(out_pipe) || pipe(err_pipe)) throw std::runtime_error("pipe");

  std::vector<std::string> argv_store;
  argv_store.push_back(exe);
  argv_store.insert(argv_store.end(), args.begin(), args.end());
  std::vector<char *> argv;
  // These pointers refer to the strings in argv_store, so that vector must not change from here
  // until execv.
  for (auto &a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork");
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    // The pipe ends now live on as 0, 1 and 2. If the child kept its copy of the input's write
    // end, it would never see end of file on its own standard input.
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
      close(fd);
    // Setup failures show up as exit statuses: 126 for the folder, 125 for a limit, 124 for the
    // user change, 127 for execv. _exit avoids flushing stdio buffers copied from the parent a
    // second time.
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    if (options.stack_limit != 0) {
      struct rlimit rl;
      rl.rlim_cur = options.stack_limit;
      // Lowering the hard limit too keeps an unprivileged program from raising it again. The
      // limits come before the user change, while the rights to set them are still there.
      rl.rlim_max = options.stack_limit;
      if (setrlimit(RLIMIT_STACK, &rl) != 0) _exit(125);
    }
    if (options.open_files_limit != 0) {
      struct rlimit rl;
      rl.rlim_cur = options.open_files_limit;
      rl.rlim_max = options.open_files_limit;
      if (setrlimit(RLIMIT_NOFILE, &rl) != 0) _exit(125);
    }
    if (options.file_size_limit != 0) {
      struct rlimit rl;
      rl.rlim_cur = options.file_size_limit;
      rl.rlim_max = options.file_size_limit;
      if (setrlimit(RLIMIT_FSIZE, &rl) != 0) _exit(125);
    }
    // Replaces the pipe as standard output, so the parent soon reads end of file there and
    // result.out stays empty.
    if (options.output_fd >= 0) dup2(options.output_fd, 1);
    if (options.run_as >= 0) {
      gid_t gid = static_cast<gid_t>(options.run_as);
      // setuid must be last, since it gives up the rights the two group calls need. Clearing the
      // supplementary groups stops the program from keeping access through the parent's groups.
      if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(static_cast<uid_t>(options.run_as)) != 0)
        _exit(124);
    }
    // No PATH search takes place, and a relative exe is resolved after the chdir above, so against
    // options.cwd.
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  // While the parent held these write ends, reading the outputs would never reach end of file.
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  set_nonblocking(in_pipe[1]);
  set_nonblocking(out_pipe[0]);
  set_nonblocking(err_pipe[0]);

  RunResult result;
  const Bytes empty;
  const Bytes &input = options.input ? *options.input : empty;
  std::size_t written = 0;
  // Without input the pipe closes at once, so the program reads end of file. From here on -1 marks
  // it as closed.
  if (input.empty()) {
    close(in_pipe[1]);
    in_pipe[1] = -1;
  }
  bool out_open = true, err_open = true;
  std::time_t deadline = std::time(nullptr) + options.timeout_seconds;
  char buf[65536];
  while (out_open || err_open) {
    struct pollfd fds[3];
    int n = 0;
    if (out_open) fds[n++] = {out_pipe[0], POLLIN, 0};
    if (err_open) fds[n++] = {err_pipe[0], POLLIN, 0};
    if (in_pipe[1] >= 0) fds[n++] = {in_pipe[1], POLLOUT, 0};
    // Waits at most a second, so the deadline is checked even when the program is silent. A
    // program killed for it reports 128 + 9 = 137.
    int r = poll(fds, static_cast<nfds_t>(n), 1000);
    if (std::time(nullptr) > deadline) {
      kill(pid, SIGKILL);
      break;
    }
    if (r < 0 && errno != EINTR) break;
    for (int i = 0; i < n; ++i) {
      if (!fds[i].revents) continue;
      if (fds[i].fd == in_pipe[1]) {
        ssize_t w = write(in_pipe[1], input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<std::size_t>(w);
        // When the reader has gone, the rest of the input is dropped by counting it as written.
        // The loop goes on collecting output.
        if (w < 0 && errno != EAGAIN) written = input.size();
        if (written == input.size()) {
          close(in_pipe[1]);
          in_pipe[1] = -1;
        }
        continue;
      }
      ssize_t got = read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        (fds[i].fd == out_pipe[0] ? result.out : result.err).append(buf, static_cast<std::size_t>(got));
      } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
        if (fds[i].fd == out_pipe[0]) out_open = false;
        else err_open = false;
      }
    }
  }
  // Still open if the program closed its outputs before taking all its input. Closing it before
  // wait4 gives a child waiting for input its end of file.
  if (in_pipe[1] >= 0) close(in_pipe[1]);
  close(out_pipe[0]);
  close(err_pipe[0]);
  int wstatus = 0;
  struct rusage usage;
  std::memset(&usage, 0, sizeof usage);
  // wait4 reports the resource use of this child alone, and a signal that interrupts the wait just
  // repeats it.
  while (wait4(pid, &wstatus, 0, &usage) < 0 && errno == EINTR) {
  }
  // After exec the child's maximum resident set is its own, in kilobytes.
  result.peak_rss_kb = usage.ru_maxrss;
  if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  else if (WIFSIGNALED(wstatus)) result.status = 128 + WTERMSIG(wstatus);
  return result;
}

RunResult run_chunkmend(const std::vector<std::string> &args, const RunOptions &options) {
  return run_program(CHUNKMEND_EXE, args, options);
}

RunResult run_lenmend(const Bytes &input, const std::vector<std::string> &args) {
  RunOptions options;
  options.input = &input;
  return run_program(LENMEND_EXE, args, options);
}

namespace {

// An empty TMPDIR counts as unset; otherwise the test folders would land in the root directory.
std::string temp_base() {
  const char *base = std::getenv("TMPDIR");
  return base && *base ? base : "/tmp";
}

} // namespace

TempDir::TempDir() : TempDir(temp_base()) {}

TempDir::TempDir(const std::string &base) {
  std::string tmpl = base + "/chunkmend-test-XXXXXX";
  // mkdtemp replaces the six X in place, so it needs a writable, NUL-terminated copy. It creates
  // the folder with mode 0700, which shuts out a program run under another unprivileged id until
  // the mode is widened.
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  if (!mkdtemp(name.data())) throw std::runtime_error("mkdtemp");
  path_ = name.data();
}

TempDir::~TempDir() {
  std::string cmd = "rm -rf '" + path_ + "'";
  // A destructor should not throw, so a failed removal is only reported.
  if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", path_.c_str());
}

std::string TempDir::write(const std::string &name, const Bytes &bytes) const {
  std::string p = file(name);
  write_file(p, bytes);
  return p;
}

void write_file(const std::string &path, const Bytes &bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // One check covers a failed open as well, because write does nothing on a stream already in
  // error.
  if (!out) throw std::runtime_error("cannot write " + path);
}

Bytes read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  // Stream buffer iterators take every byte as it is; istream_iterator would skip whitespace.
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Folders count too. stat follows symbolic links, so a link to nothing counts as absent.
bool file_exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::string memory_folder() {
  struct stat st;
  // Creating files in a folder takes both write and search permission on it.
  if (stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && access("/dev/shm", W_OK | X_OK) == 0) return "/dev/shm";
  return temp_base();
}

} // namespace fixture
