#include "cli/program.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "cli/file_jobs.h"
#include "cli/one_file.h"
#include "cli/overlap.h"
#include "cli/parse.h"
#include "cli/plan.h"
#include "cli/pool.h"
#include "cli/progress.h"
#include "cli/summary.h"
#include "cli/usage.h"
#include "io/interrupt.h"
#include "io/output_name.h"
#include "report/report.h"
#include "run/global.h"

namespace chunkmend {

namespace {

// A copy that goes to standard output: "-", or a name such as /dev/stdout
// that leads to the same file, which is then named "-": once the lines go
// to standard error, descriptor 1 is no longer the copy's.
bool copies_to_stdout(struct run_plan *plan) {
  struct stat standard, st;
  bool known = fstat(STDOUT_FILENO, &standard) == 0, any = false;
  for (struct file_plan &file : plan->files) {
    if (file.out_name == nullptr) continue;
    if (std::strcmp(file.out_name, "-") == 0) any = true;
    else if (known && output_names_descriptor(file.out_name) && stat(file.out_name, &st) == 0 &&
             st.st_dev == standard.st_dev && st.st_ino == standard.st_ino)
      file.out_name = "-", any = true;
  }
  return any;
}

// Standard output then carries the copy alone: the lines go to standard
// error, each whole (line buffered) and in order with the messages.
void lines_to_stderr(struct global *global) {
  std::fflush(stdout);
  int fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) return; // no standard output: the copy's open reports it
  if (dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    close(fd);
    return;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  global->copy_out_fd = fd;
}

void lines_back(struct global *global) {
  if (global->copy_out_fd < 0) return;
  std::fflush(stdout);
  dup2(global->copy_out_fd, STDOUT_FILENO);
  close(global->copy_out_fd);
  global->copy_out_fd = -1;
}

// Lines lost on standard output (a full disk, a closed pipe with SIGPIPE
// ignored) are reported once, at the end, and count as a write error.
void report_stdout_failure(struct global *global, const char *program) {
  errno = 0;
  bool failed = std::fflush(stdout) != 0;
  int err = errno;
  if (!failed && std::ferror(stdout)) failed = true, err = EIO;
  if (!failed) return;
  if (stdout_error() != 0) err = stdout_error();
  std::fprintf(stderr, "%s: standard output: %s\n", program, std::strerror(err));
  global->status_code |= WRITE_ERROR;
}

// A usage mistake: its line, the pointer to --help, exit status 255.
int mistaken(struct global *global, const char *program, const char *mistake) {
  print_mistake(program, mistake);
  (void)global_end(global);
  return 255;
}

// Both streams are line-buffered with room for the longest line (a name of
// PATH_MAX bytes, every one escaped), so each line leaves in one write and
// standard output holds no finished line when standard error is written:
// merged (2>&1), every line stays whole and in order. Static: the streams
// are flushed once more after the run returns.
char out_buffer[1 << 16], err_buffer[1 << 16];
// The same for the streams that stand in for them under the progress line.
char progress_out_buffer[1 << 16], progress_err_buffer[1 << 16];

// The end of the walk when it is not PLAN_FILES, or a command line that
// names no file: the exit code; -1 when the files are to be run.
int ended_early(struct global *global, const struct arg_state *state, int argc, plan_end end,
                const struct run_plan *plan) {
  switch (end) {
    case PLAN_FILES: break;
    case PLAN_USAGE: {
      for (const struct plan_item &item : plan->items)
        if (item.list != nullptr && item.list != stdin) std::fclose(item.list);
      std::string line = escaped_name(plan->mistake_arg.c_str()) + ": " + escaped_name(plan->mistake.c_str());
      return mistaken(global, state->program, line.c_str());
    }
    case PLAN_HELP:
    case PLAN_VERSION: {
      if (end == PLAN_HELP) print_usage(stdout, state->program);
      else print_version();
      (void)global_end(global);
      // Asked for on standard output, the text must have got there.
      if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
      std::fprintf(stderr, "%s: standard output: %s\n", state->program, std::strerror(errno));
      return WRITE_ERROR;
    }
  }
  if (argc < 2) {
    print_usage(stderr, state->program);
    (void)global_end(global);
    return 255;
  }
  if (plan->items.empty()) return mistaken(global, state->program, "no file named");
  return -1;
}

// Plans the files and runs each, in this process or on the worker pool;
// the pool's status bits go into the run status. The interrupt handlers
// are in place while files run.
void dispatch_files(struct global *global, struct arg_state *state, struct run_plan *plan,
                    struct run_context *context) {
  const job_hooks hooks = file_job_hooks(context);
  // Without outputs nothing needs the whole plan first: the workers start on
  // the first files while the folders are still being walked. Workers
  // inherit the handlers: each removes its own temporary file.
  const bool stream = state->jobs != 0 && !plan_writes(plan);
  struct interrupt_saved saved;
  if (stream) interrupt_install(&saved);
  job_pool *pool = stream ? jobs_open(state->jobs, hooks) : nullptr;
  plan_files(global, state, plan, pool != nullptr ? hand_on : nullptr, pool);
  if (pool == nullptr) {
    refuse_outputs_over_inputs(global, state->program, plan);
    if (!stream) interrupt_install(&saved);
    // Copies on standard output follow each other there in this process.
    const bool to_stdout = copies_to_stdout(plan);
    if (to_stdout) lines_to_stderr(global);
    // Two files written to one output: in parallel the copy that stayed would
    // be the one that happened to finish last, not the one named last.
    if (state->jobs != 0 && !outputs_shared(plan) && !to_stdout) pool = jobs_open(state->jobs, hooks);
    if (pool != nullptr)
      for (std::size_t i = 0; i < plan->files.size(); ++i) hand_on(pool, plan, i);
    else
      for (const struct file_plan &file : plan->files) file_done(context, run_one_file(global, &file));
  }
  // Each worker ORs into its own copy of the run status; here only the
  // files' results count, without the outcome bits above them.
  if (pool != nullptr) global->status_code |= jobs_close(pool) & STATUS_BITS;
  interrupt_restore(&saved);
}

// The map of a whole run: the command line read and checked, then the files
// planned and run, then what is reported at the end.
int run(int argc, char **argv, bool literal_passes) {
  std::setvbuf(stdout, out_buffer, _IOLBF, sizeof out_buffer);
  std::setvbuf(stderr, err_buffer, _IOLBF, sizeof err_buffer);
  stdout_error_reset();
  struct global global;
  struct arg_state state;
  global_init(&global);
  global.literal_passes = literal_passes ? 1U : 0U;
  arg_state_init(&state, argv[0]);

  // A usage error anywhere on the line must come before any file is touched.
  struct run_plan plan;
  const plan_end end = plan_arguments(&global, &state, argc, argv, &plan);
  const int early = ended_early(&global, &state, argc, end, &plan);
  if (early >= 0) return early;
  // Workers of their own fork from here, each with no core to spare.
  global.spare_core = allowed_cpus() > 1 && state.jobs <= 1 ? 1U : 0U;

  struct run_summary summary{};
  clock_gettime(CLOCK_MONOTONIC, &summary.start);
  struct progress progress;
  const int show = state.progress >= 0 ? state.progress : isatty(STDERR_FILENO) && global.settings.quiet == 0;
  progress_start(&progress, show, progress_out_buffer, progress_err_buffer, sizeof progress_out_buffer);
  struct run_context context{&global, &plan, state.program, &summary, &progress};
  dispatch_files(&global, &state, &plan, &context);

  report_stdout_failure(&global, state.program);
  lines_back(&global);
  if (state.summary) summary_line(&summary, state.program);
  progress_end(&progress);
  return global_end(&global);
}

} // namespace

int chunkmend_main(int argc, char **argv) { return run(argc, argv, false); }

int chunkmend_main_literal(int argc, char **argv) { return run(argc, argv, true); }

} // namespace chunkmend
