#include "report/report.h"

#include <cctype>
#include <cstring>

namespace chunkmend {

void emit_string(const char *text, std::FILE *stream) {
  for (; *text; ++text) {
    unsigned char c = static_cast<unsigned char>(*text);
    if (std::isgraph(c)) std::putc(c, stream);
    else if (std::isspace(c)) std::putc('_', stream);
    else std::fprintf(stream, "\\%.3o", c);
  }
}

void emit_name(const char *name, std::FILE *stream) {
  for (; *name; ++name) {
    unsigned char c = static_cast<unsigned char>(*name);
    if (c < 0x20 || c == 0x7f) std::fprintf(stream, "\\%.3o", c);
    else std::putc(c, stream);
  }
}

const char *strcode(int kind) {
  switch (kind) {
    case KIND_WARNING: return "warning";
    case KIND_DECODER: return "pixdec";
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
    case KIND_WARNING: prefix = "pixdec warning:"; break;
    case KIND_DECODER: prefix = "pixdec error:"; break;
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
  if (err != 0)
    std::fprintf(stderr, "%s: %s %s [%s]\n", subject->file_name, prefix, message, std::strerror(err));
  else
    std::fprintf(stderr, "%s: %s %s\n", subject->file_name, prefix, message);
}

void report_type_message(const char *file_name, std::uint32_t type, const char *message) {
  std::fputs(file_name, stderr);
  type_sep(stderr);
  type_name(type, stderr);
  type_sep(stderr);
  std::fputs(message, stderr);
  std::fputc('\n', stderr);
}

void report_file_message(const char *file_name, const char *message) {
  std::fputs(file_name, stderr);
  type_sep(stderr);
  std::fputs(message, stderr);
  std::fputc('\n', stderr);
}

void report_err_line(const struct report_subject *subject, int kind, std::uint32_t type,
                     const char *message) {
  if (type == 0) std::fputs("HEAD", stdout);
  else type_name(type, stdout);
  std::printf(" ERR %.2x %s ", static_cast<unsigned>(subject->status_code), strcode(kind));
  emit_string(std::strerror(subject->read_errno), stdout);
  std::putc(' ', stdout);
  emit_string(std::strerror(subject->write_errno), stdout);
  std::putc(' ', stdout);
  emit_string(message, stdout);
  std::putc(' ', stdout);
  emit_name(subject->file_name, stdout);
  std::putc('\n', stdout);
}

} // namespace chunkmend
