/*
 * Formats the message and ERR lines about files, and keeps the two pieces of output state they
 * depend on. A message line is made in memory between message_line_open and message_line_close,
 * with put_line filling it, and then goes to this thread's error stream whole. The ERR line is
 * instead printed field by field to the output stream and ended by line_end, which notes a failed
 * write. The chosen streams and the reusable line buffer belong to each thread, while the first
 * standard output error is one value for the process.
 */
#include "report/report.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace chunkmend {

namespace {
// Null until a run sets them: a thread that never did prints to the
// standard streams.
thread_local struct report_streams current = {nullptr, nullptr};
} // namespace

// Each stream falls back on its own, so a run may set one and leave the other null. The choice is
// made at every call; a pointer kept across report_use may be out of date.
std::FILE *report_out() { return current.out != nullptr ? current.out : stdout; }
std::FILE *report_err() { return current.err != nullptr ? current.err : stderr; }

struct report_streams report_use(struct report_streams streams) {
  // The stored values are returned, nulls included, so putting them back also restores the
  // fallback to the standard streams.
  struct report_streams previous = current;
  current = streams;
  return previous;
}

void emit_string(const char *text, std::FILE *stream) {
  for (; *text; ++text) {
    // The character tests accept only values of an unsigned char or EOF; a plain char above 0x7f
    // could be negative.
    unsigned char c = static_cast<unsigned char>(*text);
    // "No such file" becomes "No_such_file" and byte 0x07 becomes \007. Empty text writes nothing,
    // so the separators around it then stand side by side.
    if (std::isgraph(c)) std::putc(c, stream);
    else if (std::isspace(c)) std::putc('_', stream);
    else std::fprintf(stream, "\\%.3o", c);
  }
}

namespace {

// The one fact kept about the process's standard output, which is itself
// one for the whole process.
int first_stdout_errno = 0;

// The one rule behind emit_name and escaped_name, so the two cannot differ. Spaces and bytes from
// 0x80 up pass unchanged, which keeps UTF-8 names readable.
bool name_escapes(unsigned char c) { return c < 0x20 || c == 0x7f || c == '\\'; }

} // namespace

void emit_name(const char *name, std::FILE *stream) {
  for (; *name; ++name) {
    unsigned char c = static_cast<unsigned char>(*name);
    // Always three digits, so a digit that follows in the name is not taken for part of the
    // escape: a newline is \012, a backslash \134.
    if (name_escapes(c)) std::fprintf(stream, "\\%.3o", c);
    else std::putc(c, stream);
  }
}

std::string escaped_name(const char *name) {
  std::string text;
  for (; *name; ++name) {
    unsigned char c = static_cast<unsigned char>(*name);
    if (name_escapes(c)) {
      // Room for the backslash, three digits and the terminator; the largest byte escaped, 0x7f,
      // gives \177.
      char octal[5];
      std::snprintf(octal, sizeof octal, "\\%.3o", c);
      text += octal;
    } else {
      text += static_cast<char>(c);
    }
  }
  return text;
}

void stdout_check() {
  // Call this right after the write, before anything else can change errno. EIO stands in when
  // errno is 0, because 0 means that no write failed.
  if (first_stdout_errno == 0 && std::ferror(stdout)) first_stdout_errno = errno != 0 ? errno : EIO;
}

void line_end(std::FILE *stream) {
  std::putc('\n', stream);
  if (stream == stdout) stdout_check();
}

int stdout_error() { return first_stdout_errno; }

void stdout_error_reset() { first_stdout_errno = 0; }

// The words appear both on the ERR line and as "code" in the JSON object, so changing one changes
// both outputs.
const char *strcode(int kind) {
  switch (kind) {
    case KIND_WARNING: return "warning";
    case KIND_DECODER: return "libpng";
    case KIND_ZLIB: return "zlib";
    case KIND_INVALID: return "invalid";
    case KIND_READ: return "read";
    case KIND_WRITE: return "write";
    case KIND_UNEXPECTED: return "unexpected";
    default: return "INVALID";
  }
}

char type_char(std::uint32_t byte) {
  static const char lower[] = "!abcdefghijklmnopqrstuvwxyz56789";
  static const char upper[] = "@ABCDEFGHIJKLMNOPQRSTUVWXYZ01234";
  // Bit 0x20 picks the table and the low five bits the entry, so the index stays within 32. ASCII
  // letters map to themselves: 0x49 is entry 9 of upper, 'I'. Other bytes still get a printable
  // character, and may share it with a letter: 0x0a shows as 'J'.
  return ((byte & 0x20U) ? lower : upper)[byte & 0x1fU];
}

void type_name(std::uint32_t type, std::FILE *stream) {
  for (int shift = 24; shift >= 0; shift -= 8) std::putc(type_char(type >> shift), stream);
}

void type_sep(std::FILE *stream) { std::fputs(": ", stream); }

void report_message(const struct report_subject *subject, int kind, const char *message) {
  const char *prefix;
  int err = 0;
  switch (kind) {
    case KIND_WARNING: prefix = "libpng warning:"; break;
    case KIND_DECODER: prefix = "libpng error:"; break;
    case KIND_ZLIB: prefix = "zlib error:"; break;
    case KIND_INVALID: prefix = "invalid"; break;
    case KIND_READ: prefix = "read failure:"; err = subject->read_errno; break;
    case KIND_WRITE: prefix = "write error"; err = subject->write_errno; break;
    case KIND_UNEXPECTED:
      prefix = "unexpected error:";
      err = subject->read_errno != 0 ? subject->read_errno : subject->write_errno;
      break;
    default: prefix = "INVALID (internal error):"; break;
  }
  // No bracket is printed for kinds that take no error number, nor for a read or write failure
  // whose number is 0.
  if (err != 0) report_name_line(subject->file_name, "%s %s [%s]", prefix, message, std::strerror(err));
  else report_name_line(subject->file_name, "%s %s", prefix, message);
}

void report_type_message(const char *file_name, std::uint32_t type, const char *message) {
  // The message is passed as an argument, not as the format, so a percent sign in it is printed as
  // it stands.
  report_type_line(file_name, type, "%s", message);
}

void report_file_message(const char *file_name, const char *message) {
  report_name_line(file_name, "%s", message);
}

namespace {

// The stream of this thread's last line, kept for the next: a memory stream
// costs an allocation and a cleared buffer of its own to open. A line opened
// while another is being made gets a stream of its own.
struct spare_line {
  std::FILE *stream = nullptr;
  char *text = nullptr;
  std::size_t size = 0;
  bool in_use = false;
  // The stream is closed before its buffer is freed, since it writes into that buffer until then.
  // Everything is reset, so the next message_line_open starts afresh.
  void release() {
    if (stream != nullptr) std::fclose(stream);
    std::free(text);
    stream = nullptr;
    text = nullptr;
    size = 0;
    in_use = false;
  }
  ~spare_line() { release(); }
};
// One for each thread, so no lock is needed; the destructor closes the stream when the thread
// ends.
thread_local spare_line spare;

// Past this a line's buffer is not kept for the next.
constexpr std::size_t SPARE_LINE_MAX = 16384;

} // namespace

std::FILE *message_line_open(struct message_line *line) {
  line->text = nullptr;
  line->size = 0;
  if (!spare.in_use) {
    // The stream keeps the addresses of these two members and updates them on a flush or close.
    if (spare.stream == nullptr) spare.stream = open_memstream(&spare.text, &spare.size);
    if (spare.stream != nullptr) {
      spare.in_use = true;
      line->stream = spare.stream;
      return line->stream;
    }
  }
  // The stream holds the addresses of the caller's members, so the message_line must stay in place
  // until it is closed. If this fails as well, the null stream tells message_line_close that the
  // pieces went out directly.
  line->stream = open_memstream(&line->text, &line->size);
  return line->stream != nullptr ? line->stream : report_err();
}

void message_line_close(struct message_line *line) {
  if (line->stream == nullptr) return;
  // Standard error is unbuffered: made in memory, the line goes out in one
  // write. Had the memory run out, part of it would be lost.
  if (line->stream == spare.stream && spare.in_use) {
    // The size is the stream's position: back at the start, the next line
    // writes over this one.
    const bool made = std::fflush(spare.stream) == 0;
    // The flush has brought text and size up to date. After a line of 100 bytes, one of 40 leaves
    // size at 40, so the old tail is not written.
    if (made) std::fwrite(spare.text, 1, spare.size, report_err());
    // Only a stream that flushed, stayed within the limit and went back to its start is kept;
    // otherwise it is dropped and the next line opens a new one.
    if (made && spare.size <= SPARE_LINE_MAX && std::fseek(spare.stream, 0, SEEK_SET) == 0) spare.in_use = false;
    else spare.release();
  } else {
    // The text and size are final only after the close, so they are read after it. The buffer is
    // the caller's to free even when the close fails.
    if (std::fclose(line->stream) == 0) std::fwrite(line->text, 1, line->size, report_err());
    std::free(line->text);
  }
  line->stream = nullptr;
  line->text = nullptr;
}

namespace {

// `type` is a pointer so that null can mean no type field, whatever the type's value. The newline
// is added here, so formats carry none.
[[gnu::format(printf, 4, 0)]] void put_line(std::FILE *stream, const char *name, const std::uint32_t *type,
                                            const char *format, std::va_list args) {
  emit_name(name, stream);
  type_sep(stream);
  if (type != nullptr) {
    type_name(*type, stream);
    type_sep(stream);
  }
  std::vfprintf(stream, format, args);
  std::putc('\n', stream);
}

[[gnu::format(printf, 3, 0)]] void put_whole_line(const char *name, const std::uint32_t *type, const char *format,
                                                  std::va_list args) {
  struct message_line line;
  put_line(message_line_open(&line), name, type, format, args);
  message_line_close(&line);
}

} // namespace

void report_name_line(const char *name, const char *format, ...) {
  std::va_list args;
  va_start(args, format);
  put_whole_line(name, nullptr, format, args);
  va_end(args);
}

void report_type_line(const char *name, std::uint32_t type, const char *format, ...) {
  std::va_list args;
  va_start(args, format);
  put_whole_line(name, &type, format, args);
  va_end(args);
}

void report_salvaged(const char *file_name, std::uint32_t type, unsigned pass, std::uint64_t rows,
                     std::uint64_t height) {
  // The format asks for unsigned long long, which need not be the type behind uint64_t.
  const auto r = static_cast<unsigned long long>(rows), h = static_cast<unsigned long long>(height);
  if (pass > 0)
    report_type_line(file_name, type, "salvaged: pass %u of 7 reached, %llu of its %llu rows kept, the rest filled with zeros",
                     pass, r, h);
  else
    report_type_line(file_name, type, "salvaged: %llu of %llu rows kept, the rest filled with zeros", r, h);
}

void report_err_line(const struct report_subject *subject, int kind, std::uint32_t type,
                     const char *message) {
  if (type == 0) std::fputs("HEAD", report_out());
  else type_name(type, report_out());
  std::fprintf(report_out(), " ERR %.2x %s ", static_cast<unsigned>(subject->status_code), strcode(kind));
  // strerror may reuse its buffer, so each text is printed before the next call. emit_string keeps
  // it free of spaces, while the file name, which may contain them, goes last.
  emit_string(std::strerror(subject->read_errno), report_out());
  std::putc(' ', report_out());
  emit_string(std::strerror(subject->write_errno), report_out());
  std::putc(' ', report_out());
  emit_string(message, report_out());
  std::putc(' ', report_out());
  emit_name(subject->file_name, report_out());
  line_end(report_out());
}

} // namespace chunkmend
