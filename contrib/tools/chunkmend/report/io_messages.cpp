/*
 * Writes the error lines about reading the input and writing the copy. Lines with one name go
 * through report_name_line, those with two names through two_names_line, and report_plan_refused
 * assembles its own from optional parts. The system error comes in as an argument instead of being
 * read from errno, which the calls that open and write a line could change.
 */
#include "report/io_messages.h"

#include <cstdio>
#include <cstring>

#include "report/report.h"

namespace chunkmend {

namespace {

// The user's name for the copy: "-" is standard output.
const char *shown_output(const char *out_name) {
  // Used where the message should name standard output; the other functions here print the name
  // they are given, "-" included.
  return std::strcmp(out_name, "-") == 0 ? "standard output" : out_name;
}

// "<a><middle><b><tail>" as one line, both names escaped.
void two_names_line(const char *a, const char *middle, const char *b, const char *tail) {
  struct message_line line;
  std::FILE *s = message_line_open(&line);
  emit_name(a, s);
  std::fputs(middle, s);
  emit_name(b, s);
  std::fputs(tail, s);
  std::fputc('\n', s);
  message_line_close(&line);
}

} // namespace

void report_plan_refused(const char *program, const char *name, const char *out_name, const char *what,
                         const char *other, const char *tail) {
  struct message_line line;
  std::FILE *s = message_line_open(&line);
  std::fprintf(s, "%s: ", program);
  emit_name(name, s);
  // A null out_name means the input itself is refused. With one, the line reads "p: a.png: output
  // b.png " before `what`. No space is put around `other`, so `what` and `tail` must bring their
  // own.
  if (out_name != nullptr) {
    std::fputs(": output ", s);
    emit_name(out_name, s);
    std::fputc(' ', s);
  } else {
    std::fputs(": ", s);
  }
  std::fputs(what, s);
  emit_name(other, s);
  std::fputs(tail, s);
  std::fputc('\n', s);
  message_line_close(&line);
}

// The error text is passed as an argument to "%s", so a percent sign in it is not taken as a
// format.
void report_system_error(const char *name, int err) { report_name_line(name, "%s", std::strerror(err)); }

void report_output_error(const char *out_name, int err) {
  // An empty name would leave a line starting with a bare colon, so the error text is printed
  // alone.
  if (out_name[0] == '\0') std::fprintf(report_err(), "%s\n", std::strerror(err));
  else report_system_error(out_name, err);
}

void report_copy_failed(const char *name, const char *step, int err) {
  report_name_line(name, "%s: %s", step, std::strerror(err));
}

void report_not_in_place(const char *out_name, int err) {
  report_name_line(out_name, "cannot repair in place: %s", std::strerror(err));
}

void report_output_is_input(const char *out_name, const char *in_name) {
  two_names_line(shown_output(out_name), ": is the input ", in_name, "; not written");
}

void report_output_replaced(const char *out_name) {
  report_name_line(out_name, "replaced while it was opened; not written");
}

void report_keep_failed(const char *in_name, const char *what, int err) {
  report_name_line(in_name, "cannot keep the input's %s [%s]; the repair is not applied", what,
                   std::strerror(err));
}

void report_input_changed(const char *in_name) {
  report_name_line(in_name, "changed while it was being repaired; the repair is not applied");
}

void report_newer_kept(const char *in_name, const char *temp_name, int err) {
  // two_names_line takes finished strings only, so the error text is formatted here first;
  // snprintf cuts it to the buffer if it is too long.
  char tail[256];
  std::snprintf(tail, sizeof tail, " [%s]", std::strerror(err));
  two_names_line(in_name,
                 ": changed while it was being repaired, and the newer version could not be put back: it is ",
                 temp_name, tail);
}

void report_folder_not_synced(const char *out_name, const char *folder, int err) {
  char tail[256];
  std::snprintf(tail, sizeof tail, " was not synced: %s", std::strerror(err));
  two_names_line(out_name, ": the copy was written but its folder ", folder, tail);
}

// Only fills the caller's buffer and prints nothing; "-" gives "in the copy to standard output".
void copy_write_message(const char *out_name, char *text, std::size_t size) {
  std::snprintf(text, size, "in the copy to %s", shown_output(out_name));
}

} // namespace chunkmend
