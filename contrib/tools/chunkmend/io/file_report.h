// Reporting about a file record: its message lines and the stop. Reads the
// record's name, status, error numbers, settings and the chunk a failure is
// attributed to, and hands them to report/ for printing.
#ifndef CHUNKMEND_IO_FILE_REPORT_H
#define CHUNKMEND_IO_FILE_REPORT_H

#include <cstdint>

#include "report/report.h"

namespace chunkmend {

struct file;

// Always writes "<file>: <prefix> <message>[ [<strerror>]]" to standard error.
void emit_error(struct file *file, int kind, const char *message);
// emit_error only when --errors is set.
void log_error(struct file *file, int kind, const char *message);
// With --errors: "<file>: <type>: <message>" on standard error.
void type_message(struct file *file, std::uint32_t type, const char *message);
// With --errors: "<file>: <message>" on standard error.
void file_message(struct file *file, const char *message);
// The chunk type a failure of `kind` is attributed to: the chunk record's
// while there is one, else the header read last; 0 (HEAD) is the head of the
// IDAT stream (a decoder failure when only an IDAT header has been handed over).
[[nodiscard]] std::uint32_t current_type(const struct file *file, int kind);
// The lines of a stop without the stop: the message (with --errors) and,
// at quiet < 2, the ERR line naming `type`, with the status as it is. A
// salvage prints them for the stop it replaces.
void stop_lines(struct file *file, int kind, std::uint32_t type, const char *message);
// Logs the message, ORs UNEXPECTED_ERROR into the status for KIND_UNEXPECTED,
// prints the ERR line (quiet < 2; not when a salvage printed one already),
// ORs FILE_ERROR into the status and jumps
// back to the file's jump target with `kind`. Every frame between the target
// and the caller must hold no object with a non-trivial destructor; records
// still set up (chunk, IDAT, stream check) are ended by file_end.
[[noreturn]] void stop(struct file *file, int kind, const char *message);
[[noreturn]] void stop_invalid(struct file *file, const char *message);

} // namespace chunkmend

#endif
