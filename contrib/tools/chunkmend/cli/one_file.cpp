#include "cli/one_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "cli/decode.h"
#include "cli/plan.h"
#include "cli/tree.h"
#include "report/findings.h"
#include "report/json.h"
#include "report/report.h"
#include "run/global.h"

namespace chunkmend {

namespace {

// A file the plan refused: its status is in the run status since the plan
// was made.
std::int32_t refused_file(const struct global *global, const struct file_plan *file) {
  struct findings none;
  findings_init(&none);
  if (global->json)
    json_unread(file->file_name, nullptr, file->refused,
                (file->refused & FILE_ERROR) != 0 ? "not read: an earlier file reads the same pipe or device"
                                                  : "not read: its output name was refused",
                stdout);
  else if (global->settings.results)
    result_line(&none, file->refused, file->file_name, stdout);
  return file->refused;
}

} // namespace

std::int32_t run_one_file(struct global *global, const struct file_plan *file) {
  global->settings = file->settings;
  if (file->refused != 0) return refused_file(global, file);
  std::string made, failed;
  // Only for an input that is there: a missing one leaves no empty folders.
  if (file->make_folders && access(file->file_name, R_OK) == 0) {
    int err = make_parent_folders(file->out_name, &made, &failed);
    if (err != 0) {
      // The folder's own reason, not the later "no such file" of the copy.
      report_name_line(failed.c_str(), "%s", std::strerror(err));
      remove_made_folders(file->out_name, made);
      return mend_file(global, file->file_name, nullptr, WRITE_ERROR);
    }
  }
  std::int32_t outcome = 0;
  std::int32_t status =
      mend_file(global, file->file_name, file->out_name, file->out_refused ? WRITE_ERROR : 0, &outcome);
  // Folders made for a copy that did not come are removed again.
  struct stat st;
  if (!made.empty() && lstat(file->out_name, &st) != 0) remove_made_folders(file->out_name, made);
  return status | outcome;
}

std::int32_t mend_file(struct global *global, const char *file_name, const char *out_name,
                       std::int32_t preset, std::int32_t *outcome) {
  struct control control;
  const struct report_streams caller = report_use({global->out, global->err});
  if (global->settings.verbose) {
    struct message_line line;
    std::FILE *s = message_line_open(&line);
    std::fputs("FILE ", s);
    emit_name(file_name, s);
    std::fputs(" -> ", s);
    emit_name(out_name ? out_name : "<none>", s);
    std::fputc('\n', s);
    message_line_close(&line);
  }
  // The object is the run's, on the heap: the jump target is below this frame.
  if (global->json) global->json_file = json_open(file_name, out_name);
  std::int32_t opened = control_init(&control, global, file_name, out_name);
  control.file.status_code |= preset;
  if (opened == 0) (void)read_png(&control);
  // The record is scrubbed when it ends; what it found is needed after that,
  // with the status that closing the output may still add to.
  struct findings found = control.file.found;
  std::int32_t read_errno = control.file.read_errno, write_errno = control.file.write_errno;
  std::int32_t status = control_end(&control);
  const bool written = out_name != nullptr && (status & (FILE_ERROR | WRITE_ERROR)) == 0;
  if (outcome != nullptr) {
    char kinds[FINDINGS_KINDS_MAX + 1];
    findings_kinds(&found, status, kinds);
    *outcome = (std::strcmp(kinds, "clean") != 0 ? OUTCOME_FOUND : 0) | (written ? OUTCOME_WRITTEN : 0);
  }
  if (global->json) {
    json_close(global->json_file, status, &found, written, read_errno, write_errno, report_out());
    global->json_file = nullptr;
  } else if (global->settings.results) {
    result_line(&found, status, file_name, report_out());
  }
  report_use(caller);
  return status;
}

} // namespace chunkmend
