#include "report/report.h"

#include <cctype>
#include <csetjmp>
#include <cstring>

#include "settings/global.h"
#include "png/chunk.h"
#include "io/file.h"

namespace chunkmend {

void emit_string(const char *text, std::FILE *stream) {
  for (; *text; ++text) {
    unsigned char c = static_cast<unsigned char>(*text);
    if (std::isgraph(c)) std::putc(c, stream);
    else if (std::isspace(c)) std::putc('_', stream);
    else std::fprintf(stream, "\\%.3o", c);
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

void emit_error(struct file *file, int kind, const char *message) {
  const char *prefix;
  int err = 0;
  switch (kind) {
    case KIND_WARNING: prefix = "pixdec warning:"; break;
    case KIND_DECODER: prefix = "pixdec error:"; break;
    case KIND_ZLIB: prefix = "zlib error:"; break;
    case KIND_INVALID: prefix = "invalid"; break;
    case KIND_READ: prefix = "read failure:"; err = file->read_errno; break;
    case KIND_WRITE: prefix = "write error"; err = file->write_errno; break;
    case KIND_UNEXPECTED:
      prefix = "unexpected error:";
      err = file->read_errno != 0 ? file->read_errno : file->write_errno;
      break;
    default: prefix = "INVALID (internal error):"; break;
  }
  if (err != 0)
    std::fprintf(stderr, "%s: %s %s [%s]\n", file->file_name, prefix, message, std::strerror(err));
  else
    std::fprintf(stderr, "%s: %s %s\n", file->file_name, prefix, message);
}

void log_error(struct file *file, int kind, const char *message) {
  if (file->global->errors) emit_error(file, kind, message);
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

void type_message(struct file *file, std::uint32_t type, const char *message) {
  if (!file->global->errors) return;
  std::fputs(file->file_name, stderr);
  type_sep(stderr);
  type_name(type, stderr);
  type_sep(stderr);
  std::fputs(message, stderr);
  std::fputc('\n', stderr);
}

void chunk_message(struct chunk *chunk, const char *message) {
  type_message(chunk->file, chunk->chunk_type, message);
}

std::uint32_t current_type(struct file *file, int kind) {
  if (file->chunk == nullptr) return file->type;
  std::uint32_t type = file->chunk->chunk_type;
  if ((kind == KIND_WARNING || kind == KIND_DECODER) && type == CHUNK_IDAT && file->write_count == 8)
    return 0; // the decoder failed at the head of the IDAT stream
  return type;
}

void stop(struct file *file, int kind, const char *message) {
  log_error(file, kind, message);
  if (file->global->quiet < 2) {
    std::uint32_t type = current_type(file, kind);
    if (type == 0) std::fputs("HEAD", stdout);
    else type_name(type, stdout);
    std::printf(" ERR %.2x %s ", static_cast<unsigned>(file->status_code), strcode(kind));
    emit_string(std::strerror(file->read_errno), stdout);
    std::putc(' ', stdout);
    emit_string(std::strerror(file->write_errno), stdout);
    std::putc(' ', stdout);
    emit_string(message, stdout);
    std::putc(' ', stdout);
    std::fputs(file->file_name, stdout);
    std::putc('\n', stdout);
  }
  file->status_code |= FILE_ERROR;
  std::longjmp(file->jmpbuf, kind);
}

void stop_invalid(struct file *file, const char *message) { stop(file, KIND_INVALID, message); }

} // namespace chunkmend
