/*
 * Turns a failure in a file record into message lines and, for a stop, a jump out of the read. A
 * stop picks the chunk type to blame, prints, marks the record and then jumps to jmpbuf, which a
 * frame still active must have set. The printers get a snapshot of the record's status and error
 * numbers, so a bit set after the snapshot is not in it.
 */
#include "io/file_report.h"

#include <csetjmp>

#include "io/file.h"
#include "report/json.h"
#include "run/global.h"

namespace chunkmend {

namespace {

struct report_subject subject_of(const struct file *file) {
  return report_subject{file->file_name, file->status_code, file->read_errno, file->write_errno};
}

} // namespace

void emit_error(struct file *file, int kind, const char *message) {
  const struct report_subject subject = subject_of(file);
  report_message(&subject, kind, message);
  json_message(file->global->json_file, kind, 0, message);
}

void log_error(struct file *file, int kind, const char *message) {
  if (file->global->settings.errors) emit_error(file, kind, message);
}

void type_message(struct file *file, std::uint32_t type, const char *message) {
  if (!file->global->settings.errors) return;
  report_type_message(file->file_name, type, message);
  json_message(file->global->json_file, 0, type, message);
}

void file_message(struct file *file, const char *message) {
  if (!file->global->settings.errors) return;
  report_file_message(file->file_name, message);
  json_message(file->global->json_file, 0, 0, message);
}

std::uint32_t current_type(const struct file *file, int kind) {
  if (file->chunk == nullptr) return file->type;
  const std::uint32_t type = file->chunk_type;
  // 8 is the 4 length bytes plus the 4 type bytes, with no data byte yet; at 9 the same failure
  // names IDAT.
  if ((kind == KIND_WARNING || kind == KIND_DECODER) && type == CHUNK_IDAT && file->write_count == 8)
    return 0; // the decoder failed at the head of the IDAT stream
  return type;
}

void stop_lines(struct file *file, int kind, std::uint32_t type, const char *message) {
  log_error(file, kind, message);
  // A JSON stream replaces the ERR line and is written whatever quiet is, even at 2.
  if (file->global->json_file != nullptr) {
    const struct report_subject subject = subject_of(file);
    json_err(file->global->json_file, &subject, kind, type, message);
  } else if (file->global->settings.quiet < 2) {
    const struct report_subject subject = subject_of(file);
    report_err_line(&subject, kind, type, message);
  }
}

void stop(struct file *file, int kind, const char *message) {
  // Set before printing so that the snapshot holds this bit; FILE_ERROR follows the printing, so
  // it shows only if set earlier.
  if (kind == KIND_UNEXPECTED) file->status_code |= UNEXPECTED_ERROR;
  // One ERR line per file: a salvage that fails later has printed its own.
  if (file->lost_kind >= 0) stop_lines(file, kind, current_type(file, kind), message);
  else log_error(file, kind, message);
  file->status_code |= FILE_ERROR;
  file->stop_kind = kind;
  // A kind of 0 would reach setjmp as 1, while stop_kind would say there was no stop.
  std::longjmp(file->jmpbuf, kind);
}

void stop_invalid(struct file *file, const char *message) { stop(file, KIND_INVALID, message); }

} // namespace chunkmend
