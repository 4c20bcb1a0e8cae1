// Status bits, error kinds and every message chunkmend prints about a file.
//
// Only this module (and the zlib record's summary line) writes to the
// standard streams. Message lines go to standard error, the ERR line to
// standard output.
#ifndef CHUNKMEND_REPORT_REPORT_H
#define CHUNKMEND_REPORT_REPORT_H

#include <cstdint>
#include <cstdio>

namespace chunkmend {

struct file;
struct chunk;

// Status bits; below FILE_ERROR the file could be read, possibly repaired.
enum : std::int32_t {
  TOO_FAR_BACK = 0x01,     // a zlib stream had "invalid distance too far back"
  CRC_ERROR = 0x02,        // a chunk CRC did not match its data
  STREAM_ERROR = 0x04,     // a chunk length was wrong; stream resynchronised
  TRUNCATED = 0x08,        // the file ended early or a read failed
  FILE_ERROR = 0x10,       // the file could not be read to its end
  WRITE_ERROR = 0x20,      // the output could not be opened, written or closed
  UNEXPECTED_ERROR = 0x40  // unexpected, possibly internal, failure
};

// Error kinds: select the ERR code word, the message prefix and the errno shown.
enum : int {
  KIND_WARNING = 1,   // "warning"
  KIND_DECODER = 2,   // "pixdec"
  KIND_ZLIB = 3,      // "zlib"
  KIND_INVALID = 4,   // "invalid"
  KIND_READ = 5,      // "read", shows read_errno
  KIND_WRITE = 6,     // "write", shows write_errno
  KIND_UNEXPECTED = 7 // "unexpected", shows read_errno, else write_errno
};

// Writes `text` as one space-free field: graphic characters as they are,
// white space as '_', anything else as a backslash and three octal digits.
void emit_string(const char *text, std::FILE *stream);
// The code word of a kind; "INVALID" outside 1..7.
[[nodiscard]] const char *strcode(int kind);
// Always writes "<file>: <prefix> <message>[ [<strerror>]]" to standard error.
void emit_error(struct file *file, int kind, const char *message);
// emit_error only when --errors is set.
void log_error(struct file *file, int kind, const char *message);
// The visible character for one chunk type byte (its low six bits decide).
[[nodiscard]] char type_char(std::uint32_t byte);
// The four characters of a chunk type, most significant byte first.
void type_name(std::uint32_t type, std::FILE *stream);
// ": "
void type_sep(std::FILE *stream);
// With --errors: "<file>: <type>: <message>" on standard error.
void type_message(struct file *file, std::uint32_t type, const char *message);
void chunk_message(struct chunk *chunk, const char *message);
// The chunk type a failure of `kind` is attributed to; 0 is the head of the
// IDAT stream (a decoder failure when only an IDAT header has been handed over).
[[nodiscard]] std::uint32_t current_type(struct file *file, int kind);
// Logs the message, prints the ERR line (quiet < 2), ORs FILE_ERROR into the
// file's status and jumps back to the file's jump target with `kind`.
// Callers must hold no object with a non-trivial destructor.
[[noreturn]] void stop(struct file *file, int kind, const char *message);
[[noreturn]] void stop_invalid(struct file *file, const char *message);

} // namespace chunkmend

#endif
