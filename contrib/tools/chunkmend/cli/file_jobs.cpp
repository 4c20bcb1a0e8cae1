/*
 * Carries planned files through the worker pool as flat bytes. hand_on packs a plan entry into a
 * head and its names, and run_file_job unpacks them and runs the file. When the worker ends first,
 * lost_file_job reports the file from the parent's own plan instead. Both results reach file_done
 * through the pool's done hook. The pool numbers jobs in the order they are added, so files must
 * be handed on in plan order, from the first and without gaps, for a job's index to be its plan
 * index.
 */
#include "cli/file_jobs.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>

#include "cli/one_file.h"
#include "cli/plan.h"
#include "cli/progress.h"
#include "cli/summary.h"
#include "report/findings.h"
#include "report/json.h"
#include "report/report.h"
#include "run/global.h"

namespace chunkmend {

namespace {

void job_done(void *context, std::size_t, std::int32_t result) {
  file_done(static_cast<const run_context *>(context), result);
}

// A planned file as a worker is handed it: this head, then the file name
// and the output name, each ending in a zero byte.
struct job_head {
  struct file_settings settings;
  std::int32_t refused;
  int out_refused, make_folders, has_out;
  // Lengths without the closing zero byte; out_size stays 0 when has_out is 0.
  std::uint32_t name_size, out_size;
};
static_assert(std::is_trivially_copyable_v<job_head>, "copied as bytes");

std::int32_t run_file_job(void *context, std::size_t, const char *job, std::size_t size) {
  const run_context *c = static_cast<const run_context *>(context);
  job_head head;
  if (size >= sizeof head) std::memcpy(&head, job, sizeof head);
  // The first test keeps an unfilled head from being read. The size must then match exactly: names
  // of 5 and 7 characters need the head plus 6 plus 8 bytes, and without an output name the head
  // plus 6.
  if (size < sizeof head || size != sizeof head + head.name_size + 1 + (head.has_out ? head.out_size + 1 : 0)) {
    std::fprintf(stderr, "%s: unexpected error: a file's plan reached its worker cut short\n", c->program);
    return UNEXPECTED_ERROR;
  }
  struct file_plan file;
  // Both names point into the job's bytes, so they hold only as long as that buffer does, which
  // covers the run_one_file call.
  file.file_name = job + sizeof head;
  file.out_name = head.has_out ? file.file_name + head.name_size + 1 : nullptr;
  file.refused = head.refused;
  file.out_refused = head.out_refused;
  file.make_folders = head.make_folders;
  file.settings = head.settings;
  return run_one_file(c->global, &file);
}

// A worker ended while it had the file: report the file as an internal error.
std::int32_t lost_file_job(void *context, std::size_t index, int wait_status) {
  const run_context *c = static_cast<const run_context *>(context);
  const struct file_plan *file = &c->plan->files[index];
  // -1 is the pool's mark for a job whose bytes could not be read, not a status from waitpid, so
  // it is tested before the wait macros.
  if (wait_status == -1)
    report_name_line(file->file_name, "unexpected error: its plan could not be read back");
  else if (WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == JOB_LINES_LOST)
    report_name_line(file->file_name, "unexpected error: its worker could not keep its lines");
  else if (WIFSIGNALED(wait_status))
    report_name_line(file->file_name, "unexpected error: worker ended by signal %d (%s)", WTERMSIG(wait_status),
                     strsignal(WTERMSIG(wait_status)));
  else
    report_name_line(file->file_name, "unexpected error: worker ended with status %d",
                     WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1);
  if (c->global->json) {
    json_unread(file->file_name, file->out_name, UNEXPECTED_ERROR, "its worker ended while it checked the file",
                stdout);
  } else if (file->settings.results) {
    // Nothing is known of the file's content, so the result line is made from an empty set of
    // findings; the status carries the error.
    struct findings none;
    findings_init(&none);
    result_line(&none, UNEXPECTED_ERROR, file->file_name, stdout);
  }
  return UNEXPECTED_ERROR;
}

} // namespace

void file_done(const run_context *c, std::int32_t result) {
  summary_count(c->summary, result);
  progress_file(c->progress, c->plan->files.size());
}

job_hooks file_job_hooks(struct run_context *c) {
  return job_hooks{c, run_file_job, lost_file_job, nullptr, job_done};
}

void hand_on(void *pool, const struct run_plan *plan, std::size_t index) {
  const struct file_plan &file = plan->files[index];
  job_head head{file.settings, file.refused, file.out_refused, file.make_folders, file.out_name != nullptr, 0, 0};
  std::size_t name_size = std::strlen(file.file_name), out_size = head.has_out ? std::strlen(file.out_name) : 0;
  head.name_size = static_cast<std::uint32_t>(name_size);
  head.out_size = static_cast<std::uint32_t>(out_size);
  std::string job(reinterpret_cast<const char *>(&head), sizeof head);
  // The extra byte is the name's closing zero, which lets the worker use the name in place as a C
  // string.
  job.append(file.file_name, name_size + 1);
  if (head.has_out) job.append(file.out_name, out_size + 1);
  // The pool copies the bytes while adding them, so the local string may go afterwards.
  jobs_add(static_cast<job_pool *>(pool), job.data(), job.size());
}

} // namespace chunkmend
