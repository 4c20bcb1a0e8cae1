// The message lines of the byte input and output: opening, copying and
// positioning the input, and opening, replacing and syncing the copy. The
// callers say what happened with plain values (names, the step that failed,
// the system's error number); every line here goes whole to the run's error
// stream (report_err), each name escaped as emit_name does.
#ifndef CHUNKMEND_REPORT_IO_MESSAGES_H
#define CHUNKMEND_REPORT_IO_MESSAGES_H

#include <cstddef>

namespace chunkmend {

// "<name>: <strerror(err)>".
void report_system_error(const char *name, int err);
// As perror does: report_system_error, or the error text alone for an empty
// name.
void report_output_error(const char *out_name, int err);
// "<name>: <step>: <strerror(err)>", a step of copying an input that cannot
// be positioned ("temporary copy", "read").
void report_copy_failed(const char *name, const char *step, int err);
// "<out>: cannot repair in place: <strerror(err)>".
void report_not_in_place(const char *out_name, int err);
// "<out>: is the input <in>; not written", with "-" shown as "standard output".
void report_output_is_input(const char *out_name, const char *in_name);
// "<out>: replaced while it was opened; not written".
void report_output_replaced(const char *out_name);
// "<in>: cannot keep the input's <what> [<strerror(err)>]; the repair is not applied".
void report_keep_failed(const char *in_name, const char *what, int err);
// "<in>: changed while it was being repaired; the repair is not applied".
void report_input_changed(const char *in_name);
// "<in>: changed while it was being repaired, and the newer version could not
// be put back: it is <temp> [<strerror(err)>]".
void report_newer_kept(const char *in_name, const char *temp_name, int err);
// "<out>: the copy was written but its folder <folder> was not synced: <strerror(err)>".
void report_folder_not_synced(const char *out_name, const char *folder, int err);
// "<program>: <name>: <what> <other><tail>", both names escaped: a file, or
// its output, that the run's plan refuses before any file is read
// (<what> is "output <out>" for an output, itself escaped).
void report_plan_refused(const char *program, const char *name, const char *out_name, const char *what,
                         const char *other, const char *tail);
// The message of a failed write of the copy, "in the copy to <out>" ("-"
// shown as "standard output"), into `text` (cut short to `size` bytes with
// its NUL), for the file's write error line.
void copy_write_message(const char *out_name, char *text, std::size_t size);

} // namespace chunkmend

#endif
