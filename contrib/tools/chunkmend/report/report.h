// Status bits, error kinds, and the formatting of every message line and ERR
// line about a file. Nothing here reads the reader's records: the callers
// (io/file_report.h for a file record) pass what is printed. Message lines go
// to the run's error stream, the ERR line to its output stream (standard
// error and standard output for the programs); the lines about a zlib
// stream, its summary line among them, are made in report/stream_messages.h.
#ifndef CHUNKMEND_REPORT_REPORT_H
#define CHUNKMEND_REPORT_REPORT_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <type_traits>

namespace chunkmend {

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
  KIND_DECODER = 2,   // "libpng"
  KIND_ZLIB = 3,      // "zlib"
  KIND_INVALID = 4,   // "invalid"
  KIND_READ = 5,      // "read", shows read_errno
  KIND_WRITE = 6,     // "write", shows write_errno
  KIND_UNEXPECTED = 7 // "unexpected", shows read_errno, else write_errno
};

// What the lines about one file show of it.
struct report_subject {
  const char *file_name;
  std::int32_t status_code;
  std::int32_t read_errno;
  std::int32_t write_errno;
};

// The streams of the run in progress on this thread: summary, ERR and result
// lines go to `out`, every other line to `err`. Held per thread, so that runs
// on several threads at once (the library's callers) print each to its own.
struct report_streams {
  std::FILE *out;
  std::FILE *err;
};
static_assert(std::is_trivially_copyable_v<report_streams>, "a plain record");
// This thread's streams; standard output and standard error until set.
[[nodiscard]] std::FILE *report_out();
[[nodiscard]] std::FILE *report_err();
// Makes `streams` this thread's and returns the ones it replaces, for the
// caller to put back when its run ends.
struct report_streams report_use(struct report_streams streams);

// Writes `text` as one space-free field: graphic characters as they are,
// white space as '_', anything else as a backslash and three octal digits.
void emit_string(const char *text, std::FILE *stream);
// Writes a file name as the last field of a line: every byte as it is except
// the control bytes 0x01-0x1f and 0x7f and the backslash, written as a
// backslash and three octal digits, so that no name can end the line or
// forge another, and every name can be read back exactly.
void emit_name(const char *name, std::FILE *stream);
// The same text as emit_name writes.
[[nodiscard]] std::string escaped_name(const char *name);
// Ends a line on `stream`. Standard output is line-buffered, so a failed
// write is seen here: the error number of the first one is kept for
// stdout_error, since the buffer it failed to write is gone by the end.
void line_end(std::FILE *stream);
// Notes a failed write after bytes were put on standard output some other way.
void stdout_check();
// The error number of the first failed write to standard output; 0 for none.
[[nodiscard]] int stdout_error();
// Forgets it, for a new run in the same process.
void stdout_error_reset();
// The code word of a kind; "INVALID" outside 1..7.
[[nodiscard]] const char *strcode(int kind);
// The visible character for one chunk type byte (its low six bits decide).
[[nodiscard]] char type_char(std::uint32_t byte);
// The four characters of a chunk type, most significant byte first.
void type_name(std::uint32_t type, std::FILE *stream);
// ": "
void type_sep(std::FILE *stream);
// "<file>: <prefix> <message>[ [<strerror>]]" on standard error; the kind
// chooses the prefix and which error number is shown. Here and below the
// file name is escaped as emit_name does.
void report_message(const struct report_subject *subject, int kind, const char *message);
// "<file>: <type>: <message>" on standard error.
void report_type_message(const char *file_name, std::uint32_t type, const char *message);
// "<file>: <message>" on standard error.
void report_file_message(const char *file_name, const char *message);
// A line for standard error made in pieces and written whole: open gives
// the stream to print the pieces into (names through emit_name), close
// writes the line. Without memory for it the pieces go to standard error
// as they come. A thread's stream is kept from one line to its next.
struct message_line {
  std::FILE *stream;
  char *text;
  std::size_t size;
};
static_assert(std::is_trivially_copyable_v<message_line>, "a plain record");
[[nodiscard]] std::FILE *message_line_open(struct message_line *line);
void message_line_close(struct message_line *line);
// "<name>: <format...>" as one line on standard error, the name escaped as
// emit_name does: every line there that names a file or folder goes through
// this (or report_type_line), so that no name can reach the terminal raw.
[[gnu::format(printf, 2, 3)]] void report_name_line(const char *name, const char *format, ...);
// "<name>: <type>: <format...>" the same way.
[[gnu::format(printf, 3, 4)]] void report_type_line(const char *name, std::uint32_t type, const char *format,
                                                    ...);
// "<file>: <type>: salvaged: <rows> of <height> rows kept, the rest filled
// with zeros" as one line on standard error (report_type_line); for an
// interlaced image (`pass` 1..7, 0 when not interlaced) "pass <pass> of 7
// reached, <rows> of its <height> rows kept, ...".
void report_salvaged(const char *file_name, std::uint32_t type, unsigned pass, std::uint64_t rows,
                     std::uint64_t height);
// The ERR line on standard output: "<type> ERR <status> <code> <read errno
// text> <write errno text> <message> <file>", type 0 printed as HEAD.
void report_err_line(const struct report_subject *subject, int kind, std::uint32_t type,
                     const char *message);

} // namespace chunkmend

#endif
